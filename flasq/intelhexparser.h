#pragma once

#include "flasq_export.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

namespace IntelHex {

// One record of an Intel HEX file as it stands on its line: extended address
// records (types 2 and 4) are records like any other, left to the caller to
// apply.
struct Record
{
    quint8 type = 0;      // 0 data, 1 end of file, 2 extended segment address,
                          // 3 start segment address, 4 extended linear address,
                          // 5 start linear address
    quint16 address = 0;  // the address field, big-endian on the line
    QByteArray data;      // the data bytes, as many as the byte count says
};

// The longest record a line can hold: colon, count, address, type, 255 data
// bytes and the checksum, all but the colon as digit pairs.
constexpr int MaxLineLength = 1 + 2 * (1 + 2 + 1 + 255 + 1);

enum LineStatus { LineRead, EndOfData, LineTooLong, ReadFailed };
// Reads the next line of a device as the parser does, into `line` without its
// "\n" or "\r\n". A line longer than MaxLineLength is LineTooLong (and is
// never cut into pieces that would read as lines of their own). For readers
// that take a file line by line themselves.
FLASQ_EXPORT LineStatus readLine(QIODevice &device, QByteArray &line);

} // namespace IntelHex

// Reads Intel HEX text into records, in the order they appear, and says in a
// translated text which line broke and how. It parses only: it does not apply
// extended addresses, fill gaps or look for overlaps.
class FLASQ_EXPORT IntelHexParser
{
public:
    IntelHexParser();
    IntelHexParser(const IntelHexParser &other);
    IntelHexParser(IntelHexParser &&other) noexcept;
    IntelHexParser &operator=(const IntelHexParser &other);
    IntelHexParser &operator=(IntelHexParser &&other) noexcept;
    ~IntelHexParser();

    // Reads the device line by line (lines numbered from 1; "\n" or "\r\n"
    // ends a line) and parses each. Stops with false at the first line that
    // does not parse, that is longer than a record can be, or when the device
    // cannot be read.
    bool load(QIODevice &device);
    // Parses the records in `text`; `line` is the number of the first record in
    // messages, and every further record counts one line more. An empty text
    // succeeds.
    bool load(const QByteArray &text, int line);

    // The records read so far; loads append to them, records before a failing
    // one stay.
    const QList<IntelHex::Record> &records() const;
    void clear();
    QString errorString() const;

    // The two's complement of (start + the sum of the bytes), modulo 256.
    static uchar chksum(const QByteArray &bytes, uchar start);
    static bool isRecordType(uchar type);

private:
    bool fail(const QString &text);

    QList<IntelHex::Record> m_records;
    QString m_error;
};
