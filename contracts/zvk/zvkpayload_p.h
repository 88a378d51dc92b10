#pragma once

// Inside the ZVK library only: building request payloads.

#include <busdata.h>

#include <QByteArray>

#include <initializer_list>

namespace ZVKPayload {

inline QByteArray bytes(std::initializer_list<quint8> values)
{
    QByteArray b;
    for (quint8 v : values)
        b.append(char(v));
    return b;
}

// A function byte, a 16-bit value, one more byte (the move requests).
inline QByteArray byteWordByte(quint8 first, quint16 value, quint8 last)
{
    QByteArray b(4, '\0');
    BusDataWriter w(b, 0, 4);
    w.writeUint8(first);
    w.writeUint16(value);
    w.writeUint8(last);
    return b;
}

} // namespace ZVKPayload
