/*
 * Turns Intel HEX text into records. The device overload of load() fetches one line at a time
 * through IntelHex::readLine() and passes it, with its number, to the text overload, which checks
 * and decodes it and appends to m_records. Failures go through fail(), which keeps the message for
 * errorString(). An end-of-file record is stored like the others and does not stop the reading.
 */
#include "intelhexparser.h"

#include <QCoreApplication>
#include <QIODevice>

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The byte of the digit pair at `p`, or -1 when either is not a hexadecimal digit.
int hexByte(const char *p)
{
    const int hi = hexValue(p[0]);
    const int lo = hexValue(p[1]);
    // The -1 of a bad digit must be caught before shifting. "1A" gives 1 << 4 | 10 = 26.
    return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("IntelHexParser", text);
}

// The longest line with its "\r\n", and one character more to tell a line
// that is too long from one that is not.
constexpr int kLineBuffer = IntelHex::MaxLineLength + 3;
} // namespace

IntelHexParser::IntelHexParser() = default;
IntelHexParser::IntelHexParser(const IntelHexParser &other) = default;
IntelHexParser::IntelHexParser(IntelHexParser &&other) noexcept = default;
IntelHexParser &IntelHexParser::operator=(const IntelHexParser &other) = default;
IntelHexParser &IntelHexParser::operator=(IntelHexParser &&other) noexcept = default;
IntelHexParser::~IntelHexParser() = default;

const QList<IntelHex::Record> &IntelHexParser::records() const
{
    return m_records;
}

void IntelHexParser::clear()
{
    m_records.clear();
}

// Meaningful only after a load() that returned false: neither a later success nor clear() resets
// the text.
QString IntelHexParser::errorString() const
{
    return m_error;
}

// Bytes 0x10 and 0x20 with start 0x01 sum to 0x31 and give 0xCF; adding that to the sum gives 0
// modulo 256.
uchar IntelHexParser::chksum(const QByteArray &bytes, uchar start)
{
    uint sum = start;
    for (const char b : bytes)
        sum += uchar(b);
    return uchar(-sum);
}

bool IntelHexParser::isRecordType(uchar type)
{
    return type < 6;
}

bool IntelHexParser::fail(const QString &text)
{
    m_error = text;
    return false;
}

// Works on offsets from `p`, the colon of the current record: count at 1, address, type and data
// from 3, checksum at 2 * count + 9.
bool IntelHexParser::load(const QByteArray &text, int line)
{
    const char *s = text.constData();
    const int size = text.size();
    int p = 0;
    for (;;) {
        // Line ends are skipped without counting, so blank lines inside `text` do not raise
        // `line`. None is required between records either.
        while (p < size && (s[p] == '\r' || s[p] == '\n'))
            ++p;
        if (p >= size)
            return true;
        // 11 characters is a record without data: the colon and five digit pairs.
        if (size - p < 11)
            return fail(tr("corrupted data (too short) line:%1").arg(line));
        if (s[p] != ':')
            return fail(tr("delimiter not found on line:%1").arg(line));
        const int count = hexByte(s + p + 1);
        // Ensures that every later digit read stays inside the text; a count of 16 needs 43
        // characters.
        if (count < 0 || size - p < 2 * count + 11)
            return fail(tr("failed to parse line:%1").arg(line));

        // Address, type and data: count + 3 bytes after the count.
        QByteArray bytes(count + 3, Qt::Uninitialized);
        // The count is part of the checksum but not of `bytes`, so it is added here.
        uint sum = uint(count);
        for (int i = 0; i < count + 3; ++i) {
            const int b = hexByte(s + p + 3 + 2 * i);
            if (b < 0)
                return fail(tr("failed to read data line:%1").arg(line));
            bytes[i] = char(b);
            sum += uint(b);
        }
        const uchar type = uchar(bytes.at(2));
        if (!isRecordType(type))
            return fail(tr("failed to read data (wrong recordType:%2) line:%1").arg(line).arg(type));
        const int read = hexByte(s + p + 2 * count + 9);
        const uchar expected = uchar(-sum);
        if (read < 0 || uchar(sum + uint(read)) != 0)
            return fail(tr("wrong checksum (%1 != %2) line:%3")
                            .arg(QString::number(read < 0 ? 0 : read, 16), QString::number(expected, 16))
                            .arg(line));

        IntelHex::Record record;
        record.type = type;
        record.address = quint16(uchar(bytes.at(0)) << 8 | uchar(bytes.at(1)));
        record.data = bytes.mid(3);
        // Reached only after all checks, so a broken record is never stored in part.
        m_records.append(record);
        ++line;
        p += 2 * count + 11;
    }
}

IntelHex::LineStatus IntelHex::readLine(QIODevice &device, QByteArray &line)
{
    line.clear();
    if (device.atEnd())
        return EndOfData;
    // A full line takes 521 characters plus "\r\n", 523 in all. Up to 524 are read, so a longer
    // line shows as a length above 521 once its line end is removed.
    char buffer[kLineBuffer + 1]; // readLine() keeps one byte for its terminating zero
    const qint64 got = device.readLine(buffer, sizeof buffer);
    if (got < 0)
        return ReadFailed;
    if (got == 0)
        return EndOfData;
    qint64 length = got;
    // "\n" goes first, since "\r" is last only after that. A blank line ends up empty and still
    // counts as LineRead.
    if (buffer[length - 1] == '\n')
        --length;
    if (length > 0 && buffer[length - 1] == '\r')
        --length;
    // A line longer than any record is refused whole: cut into pieces it would
    // be read as several lines and every later number would be off.
    if (length > MaxLineLength)
        return LineTooLong;
    line = QByteArray(buffer, int(length));
    return LineRead;
}

bool IntelHexParser::load(QIODevice &device)
{
    if (!device.isReadable())
        return fail(tr("failed to read from device: %1").arg(device.errorString()));
    QByteArray text;
    for (int line = 1;; ++line) {
        switch (IntelHex::readLine(device, text)) {
        case IntelHex::EndOfData:
            return true;
        case IntelHex::ReadFailed:
            return fail(tr("failed to read from device: %1").arg(device.errorString()));
        case IntelHex::LineTooLong:
            // arg() fills the lowest marker first: the line number goes to %1, the limit to %2.
            // Reading must stop here, as the rest of the line is still in the device.
            return fail(tr("line too long (more than %2 characters) line:%1").arg(line).arg(IntelHex::MaxLineLength));
        case IntelHex::LineRead:
            if (!load(text, line))
                return false;
            // Leaves only the switch; the loop then counts the line, blank ones included, so
            // numbers match the file.
            break;
        }
    }
}
