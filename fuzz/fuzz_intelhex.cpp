// Any bytes as an Intel HEX file: the parser, as text and through a device,
// and the image builder on what it read. Records must be what a line can hold,
// a failure must come with a message, and an image must stay within its span.

#include <heximage.h>
#include <intelhexparser.h>

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr qint64 kSpan = 1 << 20;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));

    IntelHexParser parser;
    const bool parsed = parser.load(text, 1);
    check(parsed == parser.errorString().isEmpty());
    for (const IntelHex::Record &r : parser.records())
        check(r.type <= 5 && r.data.size() <= 255);

    QByteArray copy = text;
    QBuffer device(&copy);
    device.open(QIODevice::ReadOnly);
    IntelHexParser byLine;
    const bool loaded = byLine.load(device);
    check(loaded == byLine.errorString().isEmpty());
    // A device only ever sees lines, so it never reads more records than the text.
    check(byLine.records().size() <= parser.records().size() || !parsed);

    HexImage image;
    QString error;
    if (HexImage::fromRecords(byLine.records(), image, error, kSpan)) {
        check(image.bytes.size() > 0 && image.bytes.size() <= kSpan);
        check(quint64(image.baseAddress) + quint64(image.bytes.size()) <= Q_UINT64_C(0x100000000));
    } else {
        check(!error.isEmpty());
    }
    return 0;
}
