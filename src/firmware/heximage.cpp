/*
 * Turns Intel HEX records into one contiguous block of bytes with a base address. Both entry
 * points feed a Builder record by record and then call finish(), which alone writes the caller's
 * image, so a failed build leaves that image as it was. The Builder carries the current address
 * base and the lowest and highest address from one record to the next, which makes record order
 * matter. After the first false it must be dropped, because a refused record may already be partly
 * stored.
 */
#include "heximage.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {
constexpr int kPageBits = 16;
constexpr quint32 kPageSize = 1u << kPageBits;

QString hex32(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// Builds the image record by record, so that a file is read line by line and
// never held whole as records: the bytes go into 64 KiB pages at once, a bit
// per byte tells what is written (overlaps), and the span is checked with
// every record, so that memory stays within the span an image may have.
class Builder
{
public:
    // Capped at half of INT_MAX because finish() passes the span to QByteArray as an int; a
    // negative limit becomes 0, which refuses any data.
    explicit Builder(qint64 maxSpan) : m_maxSpan(quint64(qBound(qint64(0), maxSpan, qint64(INT_MAX / 2)))) {}

    // `number`: the record's place in the file, from 1.
    bool add(const IntelHex::Record &r, int number, QString &error)
    {
        // Checked before the type, so even a second end-of-file record or a start address record
        // is refused here.
        if (m_ended) {
            error = QStringLiteral("record %1 comes after the end-of-file record").arg(number);
            return false;
        }
        switch (r.type) {
        case 0: {
            const int length = r.data.size();
            const char *data = r.data.constData();
            // Offset 0xFFFE with four bytes gives first = 2: two bytes land at m_base + 0xFFFE and
            // the other two at m_base itself. In linear mode the same record runs straight on past
            // 0xFFFF.
            if (m_segmentMode && r.address + length > 0x10000) {
                // The offset wraps to the start of the segment.
                const int first = 0x10000 - r.address;
                return put(m_base + r.address, data, first, number, error)
                    && put(m_base, data + first, length - first, number, error);
            }
            return put(m_base + r.address, data, length, number, error);
        }
        case 1:
            if (!r.data.isEmpty()) {
                error = QStringLiteral("record %1: the end-of-file record carries data").arg(number);
                return false;
            }
            m_ended = true;
            return true;
        case 2:
        case 4: {
            if (r.data.size() != 2) {
                error = QStringLiteral("record %1: an extended address record carries %2 bytes, not 2")
                            .arg(number)
                            .arg(r.data.size());
                return false;
            }
            // The uchar casts keep a byte such as 0x80 from being sign-extended over the high
            // half. The value 0x1000 gives base 0x10000 in a type 2 record and 0x10000000 in a
            // type 4 record; each replaces the previous base and mode.
            const quint64 value = quint64(uchar(r.data.at(0))) << 8 | uchar(r.data.at(1));
            m_segmentMode = r.type == 2;
            m_base = m_segmentMode ? value << 4 : value << 16;
            return true;
        }
        default: // 3 and 5: start addresses, no image bytes
            return true;
        }
    }

    bool finish(HexImage &image, QString &error)
    {
        if (!m_ended) {
            error = QStringLiteral("no end-of-file record");
            return false;
        }
        if (m_pages.empty()) {
            error = QStringLiteral("no data records");
            return false;
        }
        // Filled with 0xFF first, so addresses in pages that were never created read as gaps too.
        QByteArray bytes(int(m_high - m_low), char(0xFF));
        for (const auto &entry : m_pages) {
            const quint64 pageStart = quint64(entry.first) << kPageBits;
            // Clips the page to the used span. With data from 0x1FFF0 to below 0x20010, page 1
            // supplies 16 bytes at offset 0 and page 2 supplies 16 at offset 16; the map's order
            // does not matter.
            const quint64 from = qMax(pageStart, m_low);
            const quint64 to = qMin(pageStart + kPageSize, m_high);
            memcpy(bytes.data() + (from - m_low), entry.second->bytes + (from - pageStart), size_t(to - from));
        }
        image.baseAddress = quint32(m_low);
        image.bytes = bytes;
        return true;
    }

private:
    struct Page
    {
        char bytes[kPageSize];
        quint64 written[kPageSize / 64] = {};
        Page() { memset(bytes, 0xFF, sizeof bytes); }
    };

    bool put(quint64 start, const char *data, int length, int number, QString &error)
    {
        // An empty record must not move m_low or m_high, or it would stretch the image without
        // adding data.
        if (length == 0)
            return true;
        const quint64 end = start + quint64(length);
        if (end > Q_UINT64_C(0x100000000)) {
            error = QStringLiteral("record %1 reaches past the 4 GiB address space").arg(number);
            return false;
        }
        const quint64 low = qMin(m_low, start);
        const quint64 high = qMax(m_high, end);
        // Tested before any page is allocated, and m_low and m_high are stored only when it
        // passes.
        if (high - low > m_maxSpan) {
            error = QStringLiteral("the data spans %1 bytes from %2 to %3, more than the %4 an image may span")
                        .arg(high - low)
                        .arg(hex32(low), hex32(high - 1))
                        .arg(m_maxSpan);
            return false;
        }
        m_low = low;
        m_high = high;
        // One pass per page touched: four bytes at 0x1FFFE go as offset 0xFFFE, n = 2, then as
        // offset 0, n = 2 in the next page.
        for (quint64 at = start; at < end;) {
            std::unique_ptr<Page> &page = m_pages[quint32(at >> kPageBits)];
            if (!page)
                page.reset(new Page);
            const quint32 offset = quint32(at & (kPageSize - 1));
            const quint32 n = quint32(qMin<quint64>(end - at, kPageSize - offset));
            for (quint32 i = offset; i < offset + n; ++i) {
                // Offset 69 is bit 5 of word 1.
                quint64 &word = page->written[i / 64];
                const quint64 bit = quint64(1) << (i % 64);
                if (word & bit) {
                    error = QStringLiteral("record %1 overlaps data written before at address %2")
                                .arg(number)
                                .arg(hex32((at & ~quint64(kPageSize - 1)) + i));
                    return false;
                }
                word |= bit;
            }
            memcpy(page->bytes + offset, data, n);
            data += n;
            at += n;
        }
        return true;
    }

    quint64 m_maxSpan;
    quint64 m_base = 0;
    bool m_segmentMode = false;
    bool m_ended = false;
    // Opposite extremes, so the first data record sets both through qMin and qMax.
    quint64 m_low = ~quint64(0);
    quint64 m_high = 0;
    std::unordered_map<quint32, std::unique_ptr<Page>> m_pages;
};
} // namespace

bool HexImage::fromRecords(const QList<IntelHex::Record> &records, HexImage &image, QString &error, qint64 maxSpan)
{
    Builder builder(maxSpan);
    for (int i = 0; i < records.size(); ++i) {
        if (!builder.add(records.at(i), i + 1, error))
            return false;
    }
    return builder.finish(image, error);
}

bool HexImage::load(const QString &fileName, HexImage &image, QString &error, qint64 maxSpan)
{
    const QString name = QFileInfo(fileName).fileName();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(name, file.errorString());
        return false;
    }
    // Line by line through the parser, each record handed on at once.
    Builder builder(maxSpan);
    IntelHexParser parser;
    QByteArray text;
    // Counts records, not lines, so it matches the numbering of fromRecords().
    int number = 0;
    for (int line = 1;; ++line) {
        switch (IntelHex::readLine(file, text)) {
        case IntelHex::EndOfData:
            if (!builder.finish(image, error)) {
                error = QStringLiteral("%1: %2").arg(name, error);
                return false;
            }
            return true;
        case IntelHex::ReadFailed:
            error = QStringLiteral("%1: failed to read from device: %2").arg(name, file.errorString());
            return false;
        case IntelHex::LineTooLong:
            error = QStringLiteral("%1: line too long (more than %2 characters) line:%3")
                        .arg(name)
                        .arg(IntelHex::MaxLineLength)
                        .arg(line);
            return false;
        case IntelHex::LineRead:
            break;
        }
        // Leaves only this line's records in the parser, since the earlier ones have already gone
        // to the builder.
        parser.clear();
        if (!parser.load(text, line)) {
            error = QStringLiteral("%1: %2").arg(name, parser.errorString());
            return false;
        }
        for (const IntelHex::Record &record : parser.records()) {
            if (!builder.add(record, ++number, error)) {
                error = QStringLiteral("%1: %2 (line %3)").arg(name, error).arg(line);
                return false;
            }
        }
    }
}
