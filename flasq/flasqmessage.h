#pragma once

#include "flasq.h"
#include "flasq_export.h"

#include <busdata.h>
#include <busmessage.h>

// One bootloader frame:
//   len u16 | control u24 | type u8 | cmd u8 | payload (len - 9) | crc u16
// all big-endian; len is the whole frame, 9 to 271 bytes; crc is the frame
// checksum (FlasqBus::crc) over every byte before it. On the wire a frame is
// wrapped in one 0xC0 byte either side, without byte stuffing.
//
// The bytes are the BusMessage data; no member is added, so any BusMessage can
// be looked at as a FlasqMessage and handed back as one.
class FLASQ_EXPORT FlasqMessage : public BusMessage
{
public:
    static constexpr int HeaderSize = 7;
    static constexpr int MinSize = 9;
    static constexpr int MaxSize = 271;
    static constexpr int MaxPayload = MaxSize - MinSize;

    FlasqMessage();
    // A zeroed frame of `len` bytes (clamped as setLen does).
    explicit FlasqMessage(ushort len);
    // Shares the bytes (and call data) of `other`.
    FlasqMessage(const BusMessage &other);
    ~FlasqMessage() override;

    // Bytes held; for a valid frame, the length field.
    int len() const { return size(); }
    // Clamps to 9..271, resizes (new bytes are zero) and writes the length field.
    void setLen(ushort len);

    quint32 control() const;
    void setControl(quint32 control);
    Flasq::CmdType type() const;
    void setType(Flasq::CmdType type);
    quint8 cmd() const;
    void setCmd(quint8 cmd);

    // More than 8 bytes, the length field equals the size and cmd is not 0.
    // The checksum is checked by the transports when the frame arrives.
    bool isValid() const;

    // Writes the checksum into the last two bytes.
    void prepare() override;
};

// Reads the payload of a frame (offset 7, len - 9 bytes), big-endian, with the
// sticky fail state of BusDataReader.
class FLASQ_EXPORT FlasqDataReader : public BusDataReader
{
public:
    explicit FlasqDataReader(const FlasqMessage &message);
    ~FlasqDataReader() override;
};

// Writes the payload of a frame whose length is already set.
class FLASQ_EXPORT FlasqDataWriter : public BusDataWriter
{
public:
    explicit FlasqDataWriter(FlasqMessage &message);
    ~FlasqDataWriter() override;
};
