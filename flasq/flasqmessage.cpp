/*
 * Gives the bytes of a bus message the meaning of a frame. setLen() fixes the size, the setters
 * and a data writer fill in the fields, and prepare() comes last because it computes the checksum
 * over everything before it. Getters tolerate short data, while isValid() tells whether the bytes
 * form a frame.
 */
#include "flasqmessage.h"

#include "flasqbus.h"

#include <QtEndian>

namespace {
// Reads as 0 past the end, so the getters work on an empty message; its cmd() is then 0, which
// isValid() refuses.
quint8 byteAt(const QByteArray &data, int i)
{
    return i < data.size() ? quint8(data.at(i)) : 0;
}

int payloadLength(const BusMessage &m)
{
    return qMax(0, m.size() - FlasqMessage::MinSize);
}
} // namespace

FlasqMessage::FlasqMessage() = default;

FlasqMessage::FlasqMessage(ushort len)
{
    setLen(len);
}

FlasqMessage::FlasqMessage(const BusMessage &other) : BusMessage(other)
{
}

FlasqMessage::~FlasqMessage() = default;

void FlasqMessage::setLen(ushort len)
{
    // A request for 300 bytes gives 271, one for 0 gives 9.
    const int n = qBound(MinSize, int(len), MaxSize);
    const int old = m_data.size();
    m_data.resize(n);
    if (n > old)
        memset(m_data.data() + old, 0, size_t(n - old));
    qToBigEndian(quint16(n), m_data.data());
}

quint32 FlasqMessage::control() const
{
    return (quint32(byteAt(m_data, 2)) << 16) | (quint32(byteAt(m_data, 3)) << 8) | byteAt(m_data, 4);
}

void FlasqMessage::setControl(quint32 control)
{
    // Too short to hold the header: the call changes nothing.
    if (m_data.size() < HeaderSize)
        return;
    // Only the low 24 bits are kept: 0x123456 is stored as 12 34 56.
    m_data[2] = char((control >> 16) & 0xFF);
    m_data[3] = char((control >> 8) & 0xFF);
    m_data[4] = char(control & 0xFF);
}

Flasq::CmdType FlasqMessage::type() const
{
    return Flasq::CmdType(byteAt(m_data, 5));
}

void FlasqMessage::setType(Flasq::CmdType type)
{
    if (m_data.size() >= HeaderSize)
        m_data[5] = char(type);
}

quint8 FlasqMessage::cmd() const
{
    return byteAt(m_data, 6);
}

void FlasqMessage::setCmd(quint8 cmd)
{
    if (m_data.size() >= HeaderSize)
        m_data[6] = char(cmd);
}

bool FlasqMessage::isValid() const
{
    if (m_data.size() < MinSize)
        return false;
    const int field = qFromBigEndian<quint16>(m_data.constData());
    return field == m_data.size() && cmd() != 0;
}

void FlasqMessage::prepare()
{
    const int n = m_data.size();
    if (n >= MinSize) {
        // In a 9-byte frame the checksum covers bytes 0 to 6 and goes into 7 and 8. Any later
        // change to the frame makes it stale.
        const quint16 crc = FlasqBus::crc(m_data.constData(), n - 2);
        qToBigEndian(crc, m_data.data() + n - 2);
    }
    BusMessage::prepare();
}

FlasqDataReader::FlasqDataReader(const FlasqMessage &message)
    : BusDataReader(message, FlasqMessage::HeaderSize, payloadLength(message))
{
}

FlasqDataReader::~FlasqDataReader() = default;

FlasqDataWriter::FlasqDataWriter(FlasqMessage &message)
    : BusDataWriter(message, FlasqMessage::HeaderSize, payloadLength(message))
{
}

FlasqDataWriter::~FlasqDataWriter() = default;
