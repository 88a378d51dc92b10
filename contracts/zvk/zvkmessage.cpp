/*
 * Reads and writes the fields of a ZVK frame directly in the inherited byte array, so nothing is
 * cached and the accessors reflect the current bytes. Getters answer 0 for missing bytes, while
 * setters first grow the array to reach their field. setPayload() keeps the length field in step
 * with the size, but the checksum is written only by prepare(), which must therefore come after
 * the last change. isValid() and errorString() judge the result.
 */
#include "zvkmessage.h"

namespace {
// The cast to quint8 keeps bytes from 0x80 up positive where char is signed; otherwise the shifts
// in the callers would spread sign bits into the higher bytes.
quint8 byteAt(const QByteArray &data, int i)
{
    return i >= 0 && i < data.size() ? quint8(data.at(i)) : 0;
}

quint32 read24(const QByteArray &data, int offset)
{
    return (quint32(byteAt(data, offset)) << 16) | (quint32(byteAt(data, offset + 1)) << 8)
        | quint32(byteAt(data, offset + 2));
}
} // namespace

ZVKMessage::ZVKMessage() = default;

ZVKMessage::ZVKMessage(const BusMessage &other) : BusMessage(other) {}

ZVKMessage::ZVKMessage(const QByteArray &data) : BusMessage(data) {}

ZVKMessage::ZVKMessage(quint8 cmd, ZVK::Addr src, ZVK::Addr dest, const QByteArray &payload,
                       bool ack)
{
    // Starts from an 11-byte zero frame. The header may be set before the payload because
    // setPayload() keeps the first nine bytes, and prepare() comes last because the checksum
    // covers all the others. With three payload bytes and ack set, the frame has 14 bytes and byte
    // 1 is 0x8E.
    m_data = QByteArray(MinSize, '\0');
    setCmd(cmd);
    setSrcAddr(src, true);
    setDestAddr(dest, true);
    setPayload(payload);
    setAck(ack);
    prepare();
}

ZVKMessage::~ZVKMessage() = default;

QString ZVKMessage::errorString() const
{
    // The tests mirror isValid() in the same order, so a rule changed in one must be changed in
    // the other. Checking the size first ensures that the later fields exist.
    const int size = m_data.size();
    if (size < MinSize)
        return QStringLiteral("frame of %1 bytes is shorter than %2").arg(size).arg(MinSize);
    if (size > MaxSize)
        return QStringLiteral("frame of %1 bytes is longer than %2").arg(size).arg(MaxSize);
    if (len() != size)
        return QStringLiteral("length field %1 does not match the frame size %2").arg(len()).arg(size);
    if (checksum() != computeChecksum(m_data, 0, size - ChecksumSize))
        return QStringLiteral("checksum %1 should be %2")
            .arg(checksum(), 4, 16, QLatin1Char('0'))
            .arg(computeChecksum(m_data, 0, size - ChecksumSize), 4, 16, QLatin1Char('0'));
    if (srcNodeType() == ZVK::NODETYPE_ALL)
        return QStringLiteral("source node type %1 names no single node").arg(int(srcNodeType()));
    return QString();
}

bool ZVKMessage::isValid() const
{
    const int size = m_data.size();
    return size >= MinSize && size <= MaxSize && len() == size
        && checksum() == computeChecksum(m_data, 0, size - ChecksumSize)
        && srcNodeType() != ZVK::NODETYPE_ALL;
}

void ZVKMessage::prepare()
{
    const int size = m_data.size();
    // A shorter frame has no room for header and checksum, so it is left alone rather than having
    // header bytes overwritten.
    if (size < MinSize)
        return;
    // The range stops before the checksum's own two bytes, so calling prepare() again without
    // changes gives the same frame.
    const quint16 crc = computeChecksum(m_data, 0, size - ChecksumSize);
    m_data[size - 2] = char(crc >> 8);
    m_data[size - 1] = char(crc & 0xFF);
}

quint8 ZVKMessage::cmd() const
{
    return byteAt(m_data, 0);
}

void ZVKMessage::setCmd(quint8 cmd)
{
    if (m_data.size() < 1)
        m_data.resize(1);
    m_data[0] = char(cmd);
}

int ZVKMessage::len() const
{
    return byteAt(m_data, 1) & LengthMask;
}

void ZVKMessage::setLen(int len)
{
    if (m_data.size() < 2)
        m_data.resize(2);
    // The range check below also protects the flags: 64 is 0x40, the group flag's bit, so a frame
    // of 64 bytes would otherwise mark itself as a group frame.
    const quint8 flags = quint8(m_data.at(1)) & quint8(~LengthMask);
    // A length the field cannot hold is written as 0, which no frame matches.
    const quint8 field = len >= 0 && len <= LengthMask ? quint8(len) : 0;
    m_data[1] = char(flags | field);
}

bool ZVKMessage::isAck() const
{
    return byteAt(m_data, 1) & AckFlag;
}

void ZVKMessage::setAck(bool ack)
{
    if (m_data.size() < 2)
        m_data.resize(2);
    const quint8 b = quint8(m_data.at(1));
    m_data[1] = char(ack ? (b | AckFlag) : (b & ~AckFlag));
}

bool ZVKMessage::isGroup() const
{
    return byteAt(m_data, 1) & GroupFlag;
}

void ZVKMessage::setGroup(bool group)
{
    if (m_data.size() < 2)
        m_data.resize(2);
    const quint8 b = quint8(m_data.at(1));
    m_data[1] = char(group ? (b | GroupFlag) : (b & ~GroupFlag));
}

ZVK::NodeType ZVKMessage::srcNodeType() const
{
    return ZVK::NodeType(byteAt(m_data, 2) >> 4);
}

ZVK::NodeType ZVKMessage::destNodeType() const
{
    return ZVK::NodeType(byteAt(m_data, 2) & 0x0F);
}

void ZVKMessage::setSrcNodeType(quint8 type)
{
    if (m_data.size() < 3)
        m_data.resize(3);
    // Both node types share this byte, so the other half is masked and kept: source type 3 turns
    // 0x25 into 0x35.
    m_data[2] = char((quint8(m_data.at(2)) & 0x0F) | ((type & 0x0F) << 4));
}

void ZVKMessage::setDestNodeType(quint8 type)
{
    if (m_data.size() < 3)
        m_data.resize(3);
    m_data[2] = char((quint8(m_data.at(2)) & 0xF0) | (type & 0x0F));
}

ZVK::Addr ZVKMessage::srcAddr(bool withType) const
{
    const ZVK::Addr id = read24(m_data, 3);
    return withType ? ZVK::makeAddr(srcNodeType(), id) : id;
}

ZVK::Addr ZVKMessage::destAddr(bool withType) const
{
    const ZVK::Addr id = read24(m_data, 6);
    return withType ? ZVK::makeAddr(destNodeType(), id) : id;
}

void ZVKMessage::setSrcAddr(ZVK::Addr addr, bool withType)
{
    if (m_data.size() < HeaderSize)
        m_data.resize(HeaderSize);
    // Only the low 24 bits go into the ID. Type bits in addr are dropped unless withType is set.
    m_data[3] = char((addr >> 16) & 0xFF);
    m_data[4] = char((addr >> 8) & 0xFF);
    m_data[5] = char(addr & 0xFF);
    if (withType)
        setSrcNodeType(ZVK::getType(addr));
}

void ZVKMessage::setDestAddr(ZVK::Addr addr, bool withType)
{
    if (m_data.size() < HeaderSize)
        m_data.resize(HeaderSize);
    m_data[6] = char((addr >> 16) & 0xFF);
    m_data[7] = char((addr >> 8) & 0xFF);
    m_data[8] = char(addr & 0xFF);
    if (withType)
        setDestNodeType(ZVK::getType(addr));
}

QByteArray ZVKMessage::payload() const
{
    // The smaller of length field and real size sets the end, so a wrong length cannot reach past
    // the data. A 14-byte frame gives end 12, hence payload bytes 9 to 11; a length field below 11
    // gives an empty payload.
    const int end = qMin(len(), m_data.size()) - ChecksumSize;
    if (end <= HeaderSize)
        return QByteArray();
    return m_data.mid(HeaderSize, end - HeaderSize);
}

int ZVKMessage::payloadSize() const
{
    // Uses the same bounds as payload(), without copying the bytes; the two must stay in step.
    const int end = qMin(len(), m_data.size()) - ChecksumSize;
    return end > HeaderSize ? end - HeaderSize : 0;
}

void ZVKMessage::setPayload(const QByteArray &payload)
{
    // Command, flags, node types and addresses survive; everything after them is rebuilt, with
    // zeros holding the checksum's place until prepare().
    QByteArray header = m_data.left(HeaderSize);
    header.resize(HeaderSize);
    m_data = header + payload + QByteArray(ChecksumSize, '\0');
    setLen(m_data.size());
}

quint16 ZVKMessage::checksum() const
{
    // The checksum is taken from the end of the array, not from where the length field points;
    // isValid() requires both to agree.
    const int size = m_data.size();
    if (size < ChecksumSize)
        return 0;
    return quint16((byteAt(m_data, size - 2) << 8) | byteAt(m_data, size - 1));
}

quint16 ZVKMessage::computeChecksum(const QByteArray &data, int offset, int length)
{
    // CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, no reflection,
    // no final XOR.
    quint16 crc = 0xFFFF;
    // A range reaching outside the data is cut to fit: offset -2 with length 5 covers bytes 0 to
    // 2. An empty range returns the initial 0xFFFF.
    const int begin = qMax(0, offset);
    const int end = qMin(data.size(), offset + qMax(0, length));
    for (int i = begin; i < end; ++i) {
        crc ^= quint16(quint8(data.at(i))) << 8;
        // The shift is done in int, so the cast to quint16 is needed to discard the bit pushed out
        // at the top, which the 0x8000 test has already used.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

quint16 ZVKMessage::computeChecksum(const QByteArray &data)
{
    return computeChecksum(data, 0, data.size());
}
