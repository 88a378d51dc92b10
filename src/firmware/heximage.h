#pragma once

#include "calvio_export.h"

#include <intelhexparser.h>

#include <QByteArray>
#include <QList>
#include <QString>

// A flat firmware image made from the records of an Intel HEX file: extended
// segment (type 2) and extended linear (type 4) address records applied, gaps
// between data filled with 0xFF, overlapping data refused. The parser only
// reads records; this is the addressing a packer needs on top.
//
// In segment mode a record's 16-bit offset wraps inside its 64 KiB segment; in
// linear mode addresses run on across the 64 KiB boundary, as the format says.
// Start address records (types 3 and 5) carry no image bytes and are passed
// over. The file must end with its end-of-file record.
class CALVIO_EXPORT HexImage
{
public:
    // The largest span from the lowest to the highest address that is built
    // into one image (so that two bytes 4 GiB apart are refused rather than
    // filled in with 0xFF).
    static constexpr qint64 DefaultMaxSpan = 64 * 1024 * 1024;

    quint32 baseAddress = 0; // the address of the first byte
    QByteArray bytes;        // from baseAddress on

    // False with a message naming the record (records count from 1, in file
    // order) when the records do not make an image.
    static bool fromRecords(const QList<IntelHex::Record> &records, HexImage &image, QString &error,
                            qint64 maxSpan = DefaultMaxSpan);
    // Reads and builds a HEX file; messages start with the file name.
    static bool load(const QString &fileName, HexImage &image, QString &error, qint64 maxSpan = DefaultMaxSpan);
};
