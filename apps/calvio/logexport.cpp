/*
 * Turns the rows of a recorded traffic view into CSV text or a pcapng byte stream on a device the
 * caller supplies. write() first puts out a header, either the column names or the section and
 * interface blocks, then takes one frame at a time from a MonitorLog::Reader and sends it as one
 * row or one packet block. Records are built whole in memory before they are written, so block()
 * can take its length from the finished body. The first write that fails ends the export.
 */
#include "logexport.h"

#include "trafficmonitor.h"

#include <zvklistenerviewmodel.h>

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QtEndian>

namespace {

// ---- CSV (RFC 4180: quoted when a field needs it, CRLF line ends) ----

QByteArray csvField(const QString &text)
{
    // The search runs on UTF-8 bytes, which is sound because no byte of a multi-byte character
    // equals an ASCII comma, quote or line end.
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r')) {
        // Inner quotes are doubled before the outer pair goes on, or the outer pair would be
        // doubled too: 5" pipe becomes "5"" pipe".
        bytes.replace('"', "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

QByteArray csvLine(const QStringList &fields)
{
    QByteArray line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i)
            line += ',';
        line += csvField(fields.at(i));
    }
    return line + "\r\n";
}

QByteArray csvRow(const MonitorLog::Frame &f)
{
    // The order must match the column names in write(). A negative stamp leaves its column empty,
    // and a command byte of 10 is written as 0a.
    return csvLine({QString::number(f.id), QString::number(f.time),
                    f.stamp >= 0 ? QDateTime::fromMSecsSinceEpoch(f.stamp, Qt::UTC).toString(Qt::ISODateWithMs)
                                 : QString(),
                    f.sent ? QStringLiteral("sent") : QStringLiteral("received"), f.cmd,
                    QStringLiteral("%1").arg(uint(f.cmdByte), 2, 16, QLatin1Char('0')), f.src, f.srcType, f.dest,
                    f.destType, QString::fromLatin1(f.data), QString::fromLatin1(f.raw.toHex().toUpper())});
}

// ---- pcapng (little-endian sections) ----

void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void pad4(QByteArray &out)
{
    // Pads by the size of the whole buffer, not of the last value, so it relies on the value
    // having started at a multiple of 4.
    while (out.size() % 4)
        out.append('\0');
}

void option(QByteArray &out, quint16 code, const QByteArray &value)
{
    put16(out, code);
    // The length is that of the value without its padding: "calvio" is stored with length 6 but
    // takes 4 + 6 + 2 = 12 bytes.
    put16(out, quint16(value.size()));
    out += value;
    pad4(out);
}

void endOfOptions(QByteArray &out)
{
    put32(out, 0);
}

// Type, total length, body, total length again.
QByteArray block(quint32 type, const QByteArray &body)
{
    QByteArray out;
    // The 12 bytes are the type and the two length fields. The body must already be a multiple of
    // 4 long: the section header's 32 bytes give 44.
    const quint32 length = quint32(12 + body.size());
    put32(out, type);
    put32(out, length);
    out += body;
    put32(out, length);
    return out;
}

QByteArray sectionHeader()
{
    QByteArray body;
    put32(body, 0x1A2B3C4D); // byte-order magic
    put16(body, 1);          // version 1.0
    put16(body, 0);
    put32(body, 0xFFFFFFFF); // section length: not given
    put32(body, 0xFFFFFFFF);
    option(body, 4, QByteArrayLiteral("calvio")); // shb_userappl
    endOfOptions(body);
    return block(0x0A0D0D0A, body);
}

QByteArray interfaceDescription(const QString &name)
{
    QByteArray body;
    put16(body, LogExport::PcapngLinkType);
    put16(body, 0);
    put32(body, 0); // no snapshot limit
    option(body, 2, name.toUtf8());     // if_name
    // Has to agree with enhancedPacket(), which writes its stamps in milliseconds; without this
    // option readers assume microseconds.
    option(body, 9, QByteArray(1, 3));  // if_tsresol: 10^-3 s
    endOfOptions(body);
    return block(1, body);
}

QByteArray enhancedPacket(const MonitorLog::Frame &f)
{
    // Without a wall-clock stamp the relative time is used, held at 0 or above so that the
    // unsigned conversion cannot wrap to a huge value.
    const quint64 stamp = quint64(f.stamp >= 0 ? f.stamp : qMax<qint64>(f.time, 0));
    QByteArray body;
    put32(body, 0); // interface
    // The high half goes first, whatever the byte order: 1700000000000 is 0x18BCFE56800, written
    // as 0x18B and then 0xCFE56800.
    put32(body, quint32(stamp >> 32));
    put32(body, quint32(stamp & 0xFFFFFFFFu));
    // Captured and original length are equal because the frame is stored whole; both leave out the
    // padding that follows the data.
    put32(body, quint32(f.raw.size()));
    put32(body, quint32(f.raw.size()));
    body += f.raw;
    pad4(body);
    QByteArray flags;
    put32(flags, f.sent ? 2u : 1u); // epb_flags direction: outbound / inbound
    option(body, 2, flags);
    endOfOptions(body);
    return block(6, body);
}

bool put(QIODevice *out, const QByteArray &bytes, QString &error)
{
    if (out->write(bytes) == bytes.size())
        return true;
    error = out->errorString();
    return false;
}

} // namespace

namespace LogExport {

bool write(const ZVKListenerViewModel *view, Format format, const QString &interfaceName, QIODevice *out,
           qint64 &frames, QString &error)
{
    frames = 0;
    if (format == Csv) {
        if (!put(out,
                 csvLine({QStringLiteral("id"), QStringLiteral("time"), QStringLiteral("stamp"),
                          QStringLiteral("direction"), QStringLiteral("command"), QStringLiteral("cmd"),
                          QStringLiteral("source"), QStringLiteral("source type"), QStringLiteral("destination"),
                          QStringLiteral("destination type"), QStringLiteral("data"), QStringLiteral("raw")}),
                 error))
            return false;
    } else if (!put(out, sectionHeader() + interfaceDescription(interfaceName), error)) {
        return false;
    }
    // The row count is read once, so rows added to the view during the export are left out.
    MonitorLog::Reader reader(view);
    const int rows = view->rowCount();
    for (int row = 0; row < rows; ++row) {
        const MonitorLog::Frame frame = reader.frame(row);
        if (!put(out, format == Csv ? csvRow(frame) : enhancedPacket(frame), error))
            return false;
        // Counted only after a successful write, so on failure the caller still learns how many
        // frames were written before it.
        ++frames;
    }
    return true;
}

} // namespace LogExport
