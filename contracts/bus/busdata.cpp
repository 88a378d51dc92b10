/*
 * Reads and writes integers and byte runs at a moving position inside a clamped range of a byte
 * array, in either byte order. Reader and writer fix their range at construction and check the
 * space left through take() or room() before they touch bytes and advance. A failed check is
 * sticky: the position jumps to the end and later checks fail too, even for zero bytes.
 */
#include "busdata.h"

#include <QtGlobal>

namespace {
// Size 10, offset 4 and length 20 give begin 4 and end 10. A negative offset becomes 0 without
// shortening the length, and a negative length gives an empty range. The 64-bit sum keeps a huge
// length from overflowing.
void clampRange(int size, int offset, int length, int &begin, int &end)
{
    begin = qBound(0, offset, size);
    const qint64 last = qint64(begin) + qMax(0, length);
    end = int(qMin<qint64>(last, size));
}
} // namespace

BusDataReader::BusDataReader(const BusMessage &message, int offset, int length, ByteOrder order)
    : BusDataReader(message.data(), offset, length, order)
{
}

BusDataReader::BusDataReader(const QByteArray &data, int offset, int length, ByteOrder order)
    : m_data(data), m_order(order)
{
    clampRange(m_data.size(), offset, length, m_begin, m_end);
    m_pos = m_begin;
    // A range that starts beyond the data is empty; the first read fails.
}

BusDataReader::~BusDataReader() = default;

bool BusDataReader::take(int count)
{
    // Comparing with the space left, instead of adding count to the position, avoids overflow. The
    // caller advances the position itself after copying.
    if (m_fail || count < 0 || count > m_end - m_pos) {
        m_fail = true;
        m_pos = m_end;
        return false;
    }
    return true;
}

quint32 BusDataReader::readUnsigned(int bytes)
{
    if (!take(bytes))
        return 0;
    quint32 value = 0;
    const auto *p = reinterpret_cast<const uchar *>(m_data.constData() + m_pos);
    for (int i = 0; i < bytes; ++i) {
        // For bytes 12 34, big-endian shifts by 8 then 0 and gives 0x1234; little-endian shifts by
        // 0 then 8 and gives 0x3412.
        const int shift = (m_order == BigEndian) ? 8 * (bytes - 1 - i) : 8 * i;
        value |= quint32(p[i]) << shift;
    }
    m_pos += bytes;
    return value;
}

quint8 BusDataReader::readUint8()
{
    return quint8(readUnsigned(1));
}

quint16 BusDataReader::readUint16()
{
    return quint16(readUnsigned(2));
}

quint32 BusDataReader::readUint24()
{
    return readUnsigned(3);
}

quint32 BusDataReader::readUint32()
{
    return readUnsigned(4);
}

bool BusDataReader::readByteArray(QByteArray &out)
{
    if (!take(out.size()))
        return false;
    if (!out.isEmpty())
        memcpy(out.data(), m_data.constData() + m_pos, size_t(out.size()));
    m_pos += out.size();
    return true;
}

QByteArray BusDataReader::readBytes(int count)
{
    if (!take(count))
        return QByteArray();
    const QByteArray bytes = m_data.mid(m_pos, count);
    m_pos += count;
    return bytes;
}

QByteArray BusDataReader::readRemaining()
{
    if (m_fail)
        return QByteArray();
    // At the end of the range this asks for 0 bytes, which succeeds and leaves fail() false.
    return readBytes(m_end - m_pos);
}

void BusDataReader::fwd(int count)
{
    if (take(count))
        m_pos += count;
}

BusDataWriter::BusDataWriter(BusMessage &message, int offset, int length, ByteOrder order)
    : BusDataWriter(message.data(), offset, length, order)
{
}

// Keeps a pointer to the caller's array, which must outlive the writer and must not shrink below
// the range fixed here.
BusDataWriter::BusDataWriter(QByteArray &data, int offset, int length, ByteOrder order)
    : m_data(&data), m_order(order)
{
    clampRange(m_data->size(), offset, length, m_begin, m_end);
    m_pos = m_begin;
}

BusDataWriter::~BusDataWriter() = default;

bool BusDataWriter::room(int count)
{
    if (m_fail || count < 0 || count > m_end - m_pos) {
        m_fail = true;
        m_pos = m_end;
        return false;
    }
    return true;
}

bool BusDataWriter::writeUnsigned(quint32 value, int bytes)
{
    if (!room(bytes))
        return false;
    // data() detaches a shared array, so copies made earlier keep their old bytes.
    char *p = m_data->data() + m_pos;
    for (int i = 0; i < bytes; ++i) {
        const int shift = (m_order == BusDataReader::BigEndian) ? 8 * (bytes - 1 - i) : 8 * i;
        p[i] = char((value >> shift) & 0xFF);
    }
    m_pos += bytes;
    return true;
}

bool BusDataWriter::writeUint8(quint8 value)
{
    return writeUnsigned(value, 1);
}

bool BusDataWriter::writeUint16(quint16 value)
{
    return writeUnsigned(value, 2);
}

bool BusDataWriter::writeUint24(quint32 value)
{
    // Higher bits are dropped without failing: 0x1234567 is written as 0x234567.
    return writeUnsigned(value & 0xFFFFFF, 3);
}

bool BusDataWriter::writeUint32(quint32 value)
{
    return writeUnsigned(value, 4);
}

bool BusDataWriter::writeByteArray(const QByteArray &bytes)
{
    if (!room(bytes.size()))
        return false;
    if (!bytes.isEmpty())
        memcpy(m_data->data() + m_pos, bytes.constData(), size_t(bytes.size()));
    m_pos += bytes.size();
    return true;
}

void BusDataWriter::fwd(int count)
{
    if (room(count))
        m_pos += count;
}
