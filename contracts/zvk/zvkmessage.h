#pragma once

#include "zvk.h"
#include "zvk_export.h"

#include <busmessage.h>

#include <QByteArray>

// One ZVK frame:
//
//   byte 0      command
//   byte 1      bit 7 acknowledge request, bit 6 group destination,
//               bits 5..0 frame length (11..63, the whole frame)
//   byte 2      node types: source in the high four bits, destination in the low
//   bytes 3..5  source node ID, most significant byte first
//   bytes 6..8  destination node ID, most significant byte first
//   bytes 9..   payload (length - 11 bytes)
//   last two    CRC-16/CCITT-FALSE of every byte before it, most significant first
//
// Made from any BusMessage (it adds no members); the accessors never read past
// the bytes the frame holds, and answer 0 where a field is missing.
class ZVK_EXPORT ZVKMessage : public BusMessage
{
public:
    static constexpr int HeaderSize = 9;
    static constexpr int ChecksumSize = 2;
    static constexpr int MinSize = HeaderSize + ChecksumSize;
    static constexpr int MaxSize = 63;
    static constexpr int MaxPayloadSize = MaxSize - MinSize;
    static constexpr quint8 AckFlag = 0x80;
    static constexpr quint8 GroupFlag = 0x40;
    static constexpr quint8 LengthMask = 0x3F;

    ZVKMessage();
    ZVKMessage(const BusMessage &other);
    explicit ZVKMessage(const QByteArray &data);
    // A complete, prepared frame.
    ZVKMessage(quint8 cmd, ZVK::Addr src, ZVK::Addr dest, const QByteArray &payload = QByteArray(),
               bool ack = false);
    ~ZVKMessage() override;

    // Length field, size, checksum, and a source node type that names one node
    // (not NODETYPE_ALL).
    bool isValid() const;
    // Why isValid() is false, for warnings; empty for a valid frame.
    QString errorString() const;

    // Writes the checksum.
    void prepare() override;

    quint8 cmd() const;
    void setCmd(quint8 cmd);

    // The length field (bits 5..0 of byte 1).
    int len() const;
    // Sets the length field; the flags of byte 1 are kept. Values above 63 cannot
    // be carried and make the frame invalid.
    void setLen(int len);

    bool isAck() const;
    void setAck(bool ack);
    bool isGroup() const;
    void setGroup(bool group);

    ZVK::NodeType srcNodeType() const;
    ZVK::NodeType destNodeType() const;
    void setSrcNodeType(quint8 type);
    void setDestNodeType(quint8 type);

    // The 24-bit node ID, with the node type in bits 24..27 when withType is set.
    ZVK::Addr srcAddr(bool withType = false) const;
    ZVK::Addr destAddr(bool withType = false) const;
    // Sets the 24-bit node ID; with withType also the node type from addr.
    void setSrcAddr(ZVK::Addr addr, bool withType = false);
    void setDestAddr(ZVK::Addr addr, bool withType = false);

    // Bytes 9 .. len()-3 (within what the frame holds).
    QByteArray payload() const;
    int payloadSize() const;
    // Replaces the payload, resizes the frame and sets the length field; the
    // checksum must be written again (prepare()).
    void setPayload(const QByteArray &payload);

    quint16 checksum() const;
    static quint16 computeChecksum(const QByteArray &data, int offset, int length);
    static quint16 computeChecksum(const QByteArray &data);
};

Q_DECLARE_METATYPE(ZVKMessage)
