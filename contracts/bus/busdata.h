#pragma once

#include "bus_export.h"
#include "busmessage.h"

#include <QByteArray>

// Positioned reads of a range of a frame. Any read past the end of the range
// sets the fail state and moves the position to the end; reads after that return
// 0 / nothing. Callers read a whole series and test fail() once.
class BUS_EXPORT BusDataReader
{
public:
    enum ByteOrder { BigEndian, LittleEndian };

    // The range [offset, offset + length) of the message, cut to what it holds.
    BusDataReader(const BusMessage &message, int offset, int length,
                  ByteOrder order = BigEndian);
    BusDataReader(const QByteArray &data, int offset, int length, ByteOrder order = BigEndian);
    virtual ~BusDataReader();

    ByteOrder byteOrder() const { return m_order; }
    void setByteOrder(ByteOrder order) { m_order = order; }

    quint8 readUint8();
    quint16 readUint16();
    quint32 readUint24();
    quint32 readUint32();
    // Fills the whole of `out` (its current size) or, when fewer bytes remain,
    // reads nothing and fails.
    bool readByteArray(QByteArray &out);
    // The next `count` bytes, or an empty array and the fail state.
    QByteArray readBytes(int count);
    // Everything left in the range.
    QByteArray readRemaining();
    void fwd(int count);

    int pos() const { return m_pos - m_begin; }
    int length() const { return m_end - m_begin; }
    int remaining() const { return m_end - m_pos; }
    bool atEnd() const { return m_pos >= m_end; }
    bool fail() const { return m_fail; }

private:
    bool take(int count);
    quint32 readUnsigned(int bytes);

    QByteArray m_data;
    int m_begin = 0;
    int m_end = 0;
    int m_pos = 0;
    bool m_fail = false;
    ByteOrder m_order;
};

// Positioned writes into a range of a frame. The frame's size is set first; a
// write that does not fit writes nothing, sets the fail state and moves the
// position to the end of the range.
class BUS_EXPORT BusDataWriter
{
public:
    using ByteOrder = BusDataReader::ByteOrder;

    BusDataWriter(BusMessage &message, int offset, int length,
                  ByteOrder order = BusDataReader::BigEndian);
    BusDataWriter(QByteArray &data, int offset, int length,
                  ByteOrder order = BusDataReader::BigEndian);
    virtual ~BusDataWriter();

    ByteOrder byteOrder() const { return m_order; }
    void setByteOrder(ByteOrder order) { m_order = order; }

    bool writeUint8(quint8 value);
    bool writeUint16(quint16 value);
    bool writeUint24(quint32 value);
    bool writeUint32(quint32 value);
    bool writeByteArray(const QByteArray &bytes);
    void fwd(int count);

    int pos() const { return m_pos - m_begin; }
    int length() const { return m_end - m_begin; }
    int remaining() const { return m_end - m_pos; }
    bool fail() const { return m_fail; }

private:
    bool room(int count);
    bool writeUnsigned(quint32 value, int bytes);

    QByteArray *m_data;
    int m_begin = 0;
    int m_end = 0;
    int m_pos = 0;
    bool m_fail = false;
    ByteOrder m_order;
};
