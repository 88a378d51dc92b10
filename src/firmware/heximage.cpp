#include "heximage.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {
// A run of bytes of one data record at its absolute address (a record that
// wraps inside its segment gives two).
struct Piece
{
    quint64 start;
    int record;
    int offset;
    int length;
};

QString hex32(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}
} // namespace

bool HexImage::fromRecords(const QList<IntelHex::Record> &records, HexImage &image, QString &error, qint64 maxSpan)
{
    std::vector<Piece> pieces;
    pieces.reserve(size_t(records.size()));
    quint64 base = 0;
    bool segmentMode = false;
    bool ended = false;
    for (int i = 0; i < records.size(); ++i) {
        const IntelHex::Record &r = records.at(i);
        const int number = i + 1;
        if (ended) {
            error = QStringLiteral("record %1 comes after the end-of-file record").arg(number);
            return false;
        }
        switch (r.type) {
        case 0: {
            if (r.data.isEmpty())
                break;
            const int length = r.data.size();
            if (segmentMode && r.address + length > 0x10000) {
                // The offset wraps to the start of the segment.
                const int first = 0x10000 - r.address;
                pieces.push_back({base + r.address, number, 0, first});
                pieces.push_back({base, number, first, length - first});
            } else {
                pieces.push_back({base + r.address, number, 0, length});
            }
            if (pieces.back().start + quint64(pieces.back().length) > Q_UINT64_C(0x100000000)) {
                error = QStringLiteral("record %1 reaches past the 4 GiB address space").arg(number);
                return false;
            }
            break;
        }
        case 1:
            if (!r.data.isEmpty()) {
                error = QStringLiteral("record %1: the end-of-file record carries data").arg(number);
                return false;
            }
            ended = true;
            break;
        case 2:
        case 4: {
            if (r.data.size() != 2) {
                error = QStringLiteral("record %1: an extended address record carries %2 bytes, not 2")
                            .arg(number)
                            .arg(r.data.size());
                return false;
            }
            const quint64 value = quint64(uchar(r.data.at(0))) << 8 | uchar(r.data.at(1));
            segmentMode = r.type == 2;
            base = segmentMode ? value << 4 : value << 16;
            break;
        }
        default: // 3 and 5: start addresses, no image bytes
            break;
        }
    }
    if (!ended) {
        error = QStringLiteral("no end-of-file record");
        return false;
    }
    if (pieces.empty()) {
        error = QStringLiteral("no data records");
        return false;
    }

    // Overlaps show between neighbours once the pieces are in address order;
    // files written by tools are in order already.
    const auto byStart = [](const Piece &a, const Piece &b) { return a.start < b.start; };
    if (!std::is_sorted(pieces.begin(), pieces.end(), byStart))
        std::stable_sort(pieces.begin(), pieces.end(), byStart);
    for (size_t i = 1; i < pieces.size(); ++i) {
        const Piece &a = pieces[i - 1];
        const Piece &b = pieces[i];
        if (b.start < a.start + quint64(a.length)) {
            error = QStringLiteral("records %1 and %2 overlap at address %3")
                        .arg(qMin(a.record, b.record))
                        .arg(qMax(a.record, b.record))
                        .arg(hex32(b.start));
            return false;
        }
    }
    const quint64 low = pieces.front().start;
    const quint64 high = pieces.back().start + quint64(pieces.back().length);
    if (high - low > quint64(qBound(qint64(0), maxSpan, qint64(INT_MAX / 2)))) {
        error = QStringLiteral("the data spans %1 bytes from %2 to %3, more than the %4 an image may span")
                    .arg(high - low)
                    .arg(hex32(low), hex32(high - 1))
                    .arg(maxSpan);
        return false;
    }

    QByteArray bytes(int(high - low), char(0xFF));
    char *out = bytes.data();
    for (const Piece &p : pieces)
        memcpy(out + (p.start - low), records.at(p.record - 1).data.constData() + p.offset, size_t(p.length));
    image.baseAddress = quint32(low);
    image.bytes = bytes;
    return true;
}

bool HexImage::load(const QString &fileName, HexImage &image, QString &error, qint64 maxSpan)
{
    const QString name = QFileInfo(fileName).fileName();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(name, file.errorString());
        return false;
    }
    IntelHexParser parser;
    if (!parser.load(file)) {
        error = QStringLiteral("%1: %2").arg(name, parser.errorString());
        return false;
    }
    if (!fromRecords(parser.records(), image, error, maxSpan)) {
        error = QStringLiteral("%1: %2").arg(name, error);
        return false;
    }
    return true;
}
