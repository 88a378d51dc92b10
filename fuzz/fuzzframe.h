#pragma once

// Shared by the harnesses: turning fuzzer bytes into frames that get past the
// checksum, so that what lies behind it (parsers, request handlers, reply
// matching) is what the fuzzer explores.

#include <zvkmessage.h>

#include <QByteArray>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

namespace FuzzFrame {

// The bytes as one frame with a length field and checksum that fit: cut or
// padded to 11..63 bytes, the length bits set to the size (the flag bits are
// kept), the checksum written. Everything else stays as the fuzzer chose it.
inline QByteArray fixedUp(const char *data, int size)
{
    QByteArray bytes(data, qBound(0, size, int(ZVKMessage::MaxSize)));
    if (bytes.size() < ZVKMessage::MinSize)
        bytes.append(QByteArray(ZVKMessage::MinSize - bytes.size(), '\0'));
    bytes[1] = char((quint8(bytes.at(1)) & ~ZVKMessage::LengthMask) | bytes.size());
    ZVKMessage frame(bytes);
    frame.prepare();
    return frame.data();
}

// A control byte decides: most inputs are fixed up, one in eight goes as it is
// (so that broken frames are still seen).
inline QByteArray fromInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return QByteArray();
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const int restSize = int(qMin<size_t>(size - 1, 4096));
    if (data[0] % 8 == 0)
        return QByteArray(rest, restSize);
    return fixedUp(rest, restSize);
}

// Warnings per rejected frame would be most of what a harness does.
inline void quiet()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
}

} // namespace FuzzFrame
