// The package reader and writer: what goes in comes out, and a package that is
// short, long, inconsistent or altered is refused at the field that is wrong,
// never read out of bounds.

#include <fwz.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

namespace {
// Builds small packages with the fwz writer, damages them byte by byte and checks what the reader
// makes of them. The good package is written once in initTestCase() and only read afterwards;
// tests that alter one work on a copy in another file of the same temporary directory. Most damage
// goes through setField(), which renews the header checksum so that the check behind it is the one
// that answers. openStatus() then turns an attempt to open into a status and the index of the
// partition at fault, with -1 for the package as a whole.
const quint32 kHwid = 8241735;
const quint32 kOtherTag = 0x58585858;
// Fields used below, as offsets in the header: format 4, header size 6, HWID 8, count 12, body
// size 16, reserved flags 24, checksum 36. In a table row the tag is at 0, the offset at 8, the
// size at 16 and a reserved field at 28. All are little-endian.
constexpr int kHeaderSize = 40;
constexpr int kEntrySize = 32;

// Repeatable bytes that differ by seed: with seed 1 they begin 7, 38, 69. As 31 is odd, all 256
// values occur before the sequence repeats, so a read from a wrong position shows up in a
// comparison.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7) & 0xFF);
    return bytes;
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A failed check returns from this helper only; the test that called it is marked as failed
    // but goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Puts the header checksum right again after a field was changed, so that
// the structure checks behind it are reached.
void refreshHeaderCrc(QByteArray &package)
{
    // The count may be one of the damaged fields, so it is held within 0 to 64 before it sizes the
    // table: 0xFFFFFFFF becomes -1 and then 0, and 65 becomes 64.
    const int count = int(qFromLittleEndian<quint32>(package.constData() + 12));
    const int tableSize = qBound(0, count, 64) * kEntrySize;
    uLong crc = crc32(0L, Z_NULL, 0);
    // The checksum covers the first 36 bytes of the header and then the table, leaving out its own
    // four bytes in between.
    crc = crc32(crc, reinterpret_cast<const Bytef *>(package.constData()), kHeaderSize - 4);
    // The table is cut to what the package holds, so a count that is too large does not read past
    // the end of the array.
    crc = crc32(crc, reinterpret_cast<const Bytef *>(package.constData()) + kHeaderSize,
                uInt(qMin(tableSize, package.size() - kHeaderSize)));
    for (int i = 0; i < 4; ++i)
        package[36 + i] = char(crc >> (8 * i));
}

// Writes value with its low byte first, over as many bytes as T has, so the type named at the call
// must match the width of the field.
template<typename T> void setField(QByteArray &package, int offset, T value)
{
    for (int i = 0; i < int(sizeof(T)); ++i)
        package[offset + i] = char(quint64(value) >> (8 * i));
    refreshHeaderCrc(package);
}

fwz_status openStatus(const QString &path, int flags = 0, int *partition = nullptr)
{
    // The -1 stands until the reader names a partition.
    fwz_error error{FWZ_OK, -1};
    fwz_t *h = fwz_open_error(QFile::encodeName(path).constData(), flags, &error);
    if (h) {
        fwz_close(h);
        return FWZ_OK;
    }
    // On success the caller's variable is left alone. Callers start it at -2, which no expected
    // result uses, to tell "not written" from -1.
    if (partition)
        *partition = error.partition;
    return error.status;
}
} // namespace

// Lets fwz_status be a column of test data, to be fetched by type in refusedPackages().
Q_DECLARE_METATYPE(fwz_status)

class tst_Fwz : public QObject
{
    Q_OBJECT

private:
    // The files of all tests live here and go away with the test object.
    QTemporaryDir m_dir;
    QString m_path;
    QByteArray m_version = "5122040-D04";
    QByteArray m_app = pattern(7000, 1);
    QByteArray m_other = pattern(33, 2);

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // version, application, another tag for another HWID
    QByteArray makePackage(const QString &file)
    {
        // The result is 7180 bytes: 40 of header, 96 of table, then 11, 7000 and 33 bytes of data
        // with no gaps. The version starts at 136, the application at 147 and the last partition
        // at 7147; the damaged packages below rely on this layout.
        fwz_writer_t *w = fwz_writer_create(QFile::encodeName(file).constData(), kHwid);
        if (!w)
            return QByteArray();
        fwz_writer_add(w, FWZ_TAG_VERSION, kHwid, m_version.constData(), quint64(m_version.size()));
        fwz_writer_add(w, FWZ_TAG_APP, kHwid, m_app.constData(), quint64(m_app.size()));
        fwz_writer_add(w, kOtherTag, 42, m_other.constData(), quint64(m_other.size()));
        if (fwz_writer_finish(w) != 0)
            return QByteArray();
        return readAll(file);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = path(QStringLiteral("good.fwz"));
        QVERIFY(!makePackage(m_path).isEmpty());
    }

    void walkGivesWhatWasWritten()
    {
        fwz_t *h = fwz_open(QFile::encodeName(m_path).constData(), 0);
        QVERIFY(h);
        QCOMPARE(fwz_check_crc(h), 0);
        QCOMPARE(fwz_count(h), 3);
        // In the order of writing, which is the order the walk must follow.
        const QList<QPair<quint32, QByteArray>> expected = {
            {FWZ_TAG_VERSION, m_version}, {FWZ_TAG_APP, m_app}, {kOtherTag, m_other}};
        for (const auto &part : expected) {
            uint64_t size = 0;
            uint32_t crc = 0;
            uint32_t hwid = 0;
            QCOMPARE(fwz_next(h, &size, &crc, &hwid), part.first);
            // The HWID handed out is the package's and not the partition's: the third one was
            // added with 42, and kHwid is expected for it too.
            QCOMPARE(hwid, kHwid);
            QCOMPARE(size, quint64(part.second.size()));
            QCOMPARE(crc, quint32(crc32(0, reinterpret_cast<const Bytef *>(part.second.constData()),
                                        uInt(part.second.size()))));
            // In uneven pieces, and nothing past the end of the partition.
            QByteArray got;
            char buffer[1000];
            quint64 n = 0;
            // 997 does not divide 7000, so the application takes seven full reads and one of 21
            // bytes before the read that returns 0.
            while ((n = fwz_read(h, buffer, 997)) > 0)
                got.append(buffer, int(n));
            QCOMPARE(got, part.second);
            QCOMPARE(fwz_read(h, buffer, sizeof buffer), quint64(0));
        }
        uint32_t hwid = 0;
        // At the end the HWID is still filled in, and asking again gives FWZ_END again. Output
        // pointers may be null.
        QCOMPARE(fwz_next(h, nullptr, nullptr, &hwid), FWZ_END);
        QCOMPARE(hwid, kHwid);
        QCOMPARE(fwz_next(h, nullptr, nullptr, nullptr), FWZ_END);
        char c;
        QCOMPARE(fwz_read(h, &c, 1), quint64(0));
        // 0 means the package carries no signature.
        QCOMPARE(fwz_signature(h, nullptr, nullptr), 0);
        fwz_close(h);
    }

    // The steps the bootloader update takes: header check, find, data check,
    // find again, read.
    void findChecksAndRepositions()
    {
        fwz_t *h = fwz_open(QFile::encodeName(m_path).constData(), 0);
        QVERIFY(h);
        uint32_t stored = 0;
        QCOMPARE(fwz_find(h, FWZ_TAG_APP, kHwid, 0, &stored), 0);
        // Computing the checksum uses up the read position, which is why the partition has to be
        // found again before its data can be read.
        QCOMPARE(fwz_compute_data_crc(h), stored);
        char c;
        QCOMPARE(fwz_read(h, &c, 1), quint64(0)); // the check read it all
        QCOMPARE(fwz_find(h, FWZ_TAG_APP, kHwid, 0, &stored), 0);
        QByteArray head(16, '\0');
        QCOMPARE(fwz_read(h, head.data(), 16), quint64(16));
        QCOMPARE(head, m_app.left(16));

        QCOMPARE(fwz_find(h, FWZ_TAG_APP, 8473019, 0, &stored), -1); // another device's HWID
        // Nothing found is reported through the last error, and the handle stays usable: the next
        // find succeeds.
        QCOMPARE(fwz_last_error(h).status, FWZ_ERR_NOT_FOUND);
        QCOMPARE(fwz_find(h, kOtherTag, 42, 0, nullptr), 0);
        QCOMPARE(fwz_find(h, FWZ_TAG_APP, kHwid, 1, &stored), -1); // no flags are known
        fwz_close(h);
    }

    void refusedPackages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("flags");
        QTest::addColumn<fwz_status>("status");
        QTest::addColumn<int>("partition");

        // This function runs after initTestCase(), so the good package already exists.
        const QByteArray good = readAll(m_path);
        const int table = kHeaderSize;
        const int entry1 = table + kEntrySize; // the application's row

        // An empty file fails on the magic, while the four magic bytes alone count as a package
        // cut short.
        QTest::newRow("empty") << QByteArray() << 0 << FWZ_ERR_MAGIC << -1;
        QTest::newRow("magic only") << good.left(4) << 0 << FWZ_ERR_TRUNCATED << -1;
        QTest::newRow("half a header") << good.left(20) << 0 << FWZ_ERR_TRUNCATED << -1;
        QTest::newRow("header only") << good.left(kHeaderSize) << 0 << FWZ_ERR_TRUNCATED << -1;
        // One whole row and eight bytes of the second.
        QTest::newRow("half the table") << good.left(kHeaderSize + 40) << 0 << FWZ_ERR_TRUNCATED << -1;
        QTest::newRow("last byte missing") << good.left(good.size() - 1) << 0 << FWZ_ERR_TRUNCATED << -1;
        QTest::newRow("one byte too many") << good + 'x' << 0 << FWZ_ERR_PADDED << -1;
        // As long as a signature trailer, but without its magic, so it is only surplus data.
        QTest::newRow("a trailer's size of zeros") << good + QByteArray(100, '\0') << 0 << FWZ_ERR_PADDED << -1;
        QTest::newRow("not a package") << QByteArray(4096, 'A') << 0 << FWZ_ERR_MAGIC << -1;

        QByteArray b = good;
        b[8] = char(b[8] ^ 0x01); // a bit of the HWID
        QTest::newRow("flipped HWID bit") << b << 0 << FWZ_ERR_HEADER_CRC << -1;
        b = good;
        // Byte 3 of the size, so bit 28 is flipped and 7000 grows by 268435456.
        b[entry1 + 19] = char(b[entry1 + 19] ^ 0x10); // a high bit of the application's size
        QTest::newRow("flipped size bit") << b << 0 << FWZ_ERR_HEADER_CRC << -1;
        // With the checksum not looked at, the size itself must be refused, and the fault now
        // names partition 1.
        QTest::newRow("flipped size bit, checksum ignored") << b << FWZ_OPEN_NO_HEADER_CRC
                                                            << FWZ_ERR_PARTITION_SIZE << 1;

        // Consistent checksums over inconsistent fields.
        b = good;
        // Each case starts again from the good package, because setField() changes b in place.
        setField<quint16>(b, 4, 2);
        QTest::newRow("format 2") << b << 0 << FWZ_ERR_FORMAT_VERSION << -1;
        b = good;
        setField<quint16>(b, 6, 48);
        QTest::newRow("header size") << b << 0 << FWZ_ERR_HEADER_SIZE << -1;
        b = good;
        setField<quint32>(b, 12, 0);
        QTest::newRow("no partition") << b << 0 << FWZ_ERR_COUNT << -1;
        b = good;
        setField<quint32>(b, 12, 65);
        QTest::newRow("65 partitions") << b << 0 << FWZ_ERR_COUNT << -1;
        b = good;
        setField<quint32>(b, 12, 0xFFFFFFFF);
        QTest::newRow("4 billion partitions") << b << 0 << FWZ_ERR_COUNT << -1;
        b = good;
        // Two rows end at 104, but the first partition still starts at 136.
        setField<quint32>(b, 12, 2);
        // With two rows the first partition must start where a two-row table ends.
        QTest::newRow("count one short") << b << 0 << FWZ_ERR_PARTITION_PLACE << 0;
        b = good;
        // The body size counts the whole package from its first byte, so 7181 asks for one byte
        // more than the file has.
        setField<quint64>(b, 16, quint64(good.size()) + 1);
        QTest::newRow("body larger than the file") << b << 0 << FWZ_ERR_TRUNCATED << -1;
        b = good;
        // The body now ends at 7179, inside the last partition, which runs to 7180; hence the
        // index 2.
        setField<quint64>(b, 16, quint64(good.size()) - 1);
        QTest::newRow("body smaller than the partitions") << b << 0 << FWZ_ERR_PARTITION_SIZE << 2;
        b = good;
        // Header and table alone take 136 bytes.
        setField<quint64>(b, 16, 10);
        QTest::newRow("body smaller than the table") << b << 0 << FWZ_ERR_BODY_SIZE << -1;
        b = good;
        setField<quint32>(b, 24, 1);
        QTest::newRow("reserved flags") << b << 0 << FWZ_ERR_RESERVED << -1;
        b = good;
        setField<quint64>(b, entry1 + 16, Q_UINT64_C(0x7FFFFFFFFFFFFFFF));
        QTest::newRow("huge size") << b << 0 << FWZ_ERR_PARTITION_SIZE << 1;
        b = good;
        // Added to the offset 147, this size wraps round to 146, which would look like an end
        // inside the file. The size has to be refused before such a sum is relied on.
        setField<quint64>(b, entry1 + 16, Q_UINT64_C(0xFFFFFFFFFFFFFFFF));
        QTest::newRow("size that wraps") << b << 0 << FWZ_ERR_PARTITION_SIZE << 1;
        b = good;
        setField<quint64>(b, entry1 + 8, 0);
        QTest::newRow("offset into the header") << b << 0 << FWZ_ERR_PARTITION_PLACE << 1;
        b = good;
        // 148 in place of 147: partitions must follow each other without a gap.
        setField<quint64>(b, entry1 + 8, qFromLittleEndian<quint64>(good.constData() + entry1 + 8) + 1);
        QTest::newRow("gap before a partition") << b << 0 << FWZ_ERR_PARTITION_PLACE << 1;
        b = good;
        // fwz_next() returns FWZ_END when no partition is left, so a partition with that tag could
        // not be told from the end of a walk.
        setField<quint32>(b, entry1, FWZ_END);
        QTest::newRow("end tag") << b << 0 << FWZ_ERR_PARTITION_TAG << 1;
        b = good;
        setField<quint32>(b, entry1 + 28, 5);
        QTest::newRow("reserved partition field") << b << 0 << FWZ_ERR_RESERVED << 1;
    }

    void refusedPackages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, flags);
        QFETCH(fwz_status, status);
        QFETCH(int, partition);
        const QString file = path(QStringLiteral("bad.fwz"));
        writeAll(file, bytes);
        int where = -2;
        QCOMPARE(openStatus(file, flags, &where), status);
        QCOMPARE(where, partition);
        char text[128];
        fwz_error e{status, partition};
        // Every status expected above must also have a text, written into the caller's buffer.
        QVERIFY(QByteArray(fwz_error_text(e, text, sizeof text)).size() > 5);
    }

    void versionTextHasALimit()
    {
        const QByteArray tooLong(FWZ_MAX_VERSION_SIZE + 1, 'A');
        fwz_writer_t *w = fwz_writer_create(QFile::encodeName(path(QStringLiteral("v.fwz"))).constData(), 1);
        QVERIFY(w);
        // One byte over the limit is refused when added; so is the end tag below. The writer is
        // then dropped with abort instead of finish.
        QCOMPARE(fwz_writer_add(w, FWZ_TAG_VERSION, 1, tooLong.constData(), quint64(tooLong.size())),
                 int(FWZ_ERR_ARGUMENT));
        QCOMPARE(fwz_writer_add(w, FWZ_END, 1, "x", 1), int(FWZ_ERR_ARGUMENT));
        fwz_writer_abort(w);

        // One written by someone else is refused on reading.
        QByteArray b = readAll(m_path);
        // The version grows at its end by the full limit, to 11 bytes more than is allowed. Its
        // size, the two later offsets and the body size are then moved to match, so that the
        // length is the only thing the structure checks can object to.
        b.insert(kHeaderSize + 3 * kEntrySize + m_version.size(), QByteArray(FWZ_MAX_VERSION_SIZE, 'x'));
        setField<quint64>(b, kHeaderSize + 16, quint64(m_version.size() + FWZ_MAX_VERSION_SIZE));
        for (int row = 1; row < 3; ++row) {
            const int at = kHeaderSize + row * kEntrySize + 8;
            setField<quint64>(b, at, qFromLittleEndian<quint64>(b.constData() + at) + FWZ_MAX_VERSION_SIZE);
        }
        setField<quint64>(b, 16, quint64(b.size()));
        const QString file = path(QStringLiteral("longversion.fwz"));
        writeAll(file, b);
        int where = -2;
        QCOMPARE(openStatus(file, 0, &where), FWZ_ERR_PARTITION_SIZE);
        QCOMPARE(where, 0);
    }

    void flippedDataBitFailsTheDataCheck()
    {
        QByteArray b = readAll(m_path);
        // Index 7047, which lies in the application's data and not in the last partition.
        b[b.size() - m_other.size() - 100] = char(b[b.size() - m_other.size() - 100] ^ 0x04);
        const QString file = path(QStringLiteral("flipped.fwz"));
        writeAll(file, b);
        fwz_t *h = fwz_open(QFile::encodeName(file).constData(), 0);
        // Opening does not compare data checksums; a caller has to ask for that.
        QVERIFY(h); // the structure is intact
        uint32_t stored = 0;
        QCOMPARE(fwz_find(h, FWZ_TAG_APP, kHwid, 0, &stored), 0);
        QVERIFY(fwz_compute_data_crc(h) != stored);
        QCOMPARE(fwz_check_partition_crc(h, 0), 0);
        // Only the altered partition fails, and the last error names it. Index 3 is past the last
        // partition and fails as well.
        QCOMPARE(fwz_check_partition_crc(h, 1), -1);
        QCOMPARE(fwz_last_error(h).status, FWZ_ERR_PARTITION_CRC);
        QCOMPARE(fwz_last_error(h).partition, 1);
        QCOMPARE(fwz_check_partition_crc(h, 2), 0);
        QCOMPARE(fwz_check_partition_crc(h, 3), -1);
        fwz_close(h);
    }

    // A single-bit change in every byte of header and table (the low bit, the
    // high bit and one in between in turn), with the checksum not looked at,
    // either is refused or leaves every partition inside the file.
    void anyHeaderBitFlipStaysInBounds()
    {
        const QByteArray good = readAll(m_path);
        const QString file = path(QStringLiteral("bits.fwz"));
        const int covered = kHeaderSize + 3 * kEntrySize;
        for (int byte = 0; byte < covered; ++byte) {
            // The bit's number counted from the start of the file. Byte 4 leaves remainder 1, so
            // its bit 7 is taken: 4 * 8 + 7 is 39, and 39 / 8 leads back to byte 4.
            const int bit = byte * 8 + (byte % 3 == 0 ? 0 : byte % 3 == 1 ? 7 : 3);
            QByteArray b = good;
            b[bit / 8] = char(b[bit / 8] ^ (1 << (bit % 8)));
            writeAll(file, b);
            // With the checksum in force every one of these changes is refused, those in the
            // stored checksum included.
            QVERIFY(openStatus(file) != FWZ_OK);
            fwz_t *h = fwz_open(QFile::encodeName(file).constData(), FWZ_OPEN_NO_HEADER_CRC);
            if (!h)
                continue;
            for (int i = 0; i < fwz_count(h); ++i) {
                fwz_partition p;
                QCOMPARE(fwz_partition_at(h, i, &p), 0);
                QVERIFY(p.offset + p.size <= quint64(b.size()));
            }
            // A package opened without the header check still fails when the check is asked for.
            QCOMPARE(fwz_check_crc(h), -1);
            fwz_close(h);
        }
    }

    void signatureTrailer()
    {
        const QString file = path(QStringLiteral("signed.fwz"));
        QVERIFY(!makePackage(file).isEmpty());
        const QByteArray key = pattern(FWZ_SIGNATURE_KEY_SIZE, 3);
        const QByteArray sig = pattern(FWZ_SIGNATURE_SIZE, 4);
        const auto *k = reinterpret_cast<const uint8_t *>(key.constData());
        const auto *s = reinterpret_cast<const uint8_t *>(sig.constData());
        QCOMPARE(fwz_append_signature(QFile::encodeName(file).constData(), k, s), 0);
        // A package takes one signature; a second is refused.
        QCOMPARE(fwz_append_signature(QFile::encodeName(file).constData(), k, s), int(FWZ_ERR_ARGUMENT));

        fwz_t *h = fwz_open(QFile::encodeName(file).constData(), 0);
        QVERIFY(h);
        QByteArray gotKey(FWZ_SIGNATURE_KEY_SIZE, '\0');
        QByteArray gotSig(FWZ_SIGNATURE_SIZE, '\0');
        QCOMPARE(fwz_signature(h, reinterpret_cast<uint8_t *>(gotKey.data()),
                               reinterpret_cast<uint8_t *>(gotSig.data())),
                 1);
        QCOMPARE(gotKey, key);
        QCOMPARE(gotSig, sig);
        const QByteArray whole = readAll(file);
        // The trailer is 100 bytes long and not part of the body.
        QCOMPARE(fwz_body_size(h), quint64(whole.size() - 100));
        // Ten bytes more than the body holds, so a read that ran on into the trailer would return
        // too much.
        QByteArray body(int(fwz_body_size(h)) + 10, '\0');
        QCOMPARE(fwz_read_body(h, 0, body.data(), quint64(body.size())), fwz_body_size(h));
        QCOMPARE(body.left(int(fwz_body_size(h))), whole.left(whole.size() - 100));
        QCOMPARE(fwz_read_body(h, fwz_body_size(h), body.data(), 1), quint64(0));
        fwz_close(h);

        QByteArray b = whole;
        // Without its magic the trailer is no longer recognised, and its 100 bytes count as
        // padding.
        b[b.size() - 100] = 'X'; // the trailer's magic
        writeAll(file, b);
        QCOMPARE(openStatus(file), FWZ_ERR_PADDED);
    }

    // A file that shrinks under an open handle gives short reads and a failed
    // check, not stale or out-of-bounds data.
    void fileShrinksWhileOpen()
    {
        const QString file = path(QStringLiteral("shrink.fwz"));
        QVERIFY(!makePackage(file).isEmpty());
        fwz_t *h = fwz_open(QFile::encodeName(file).constData(), 0);
        QVERIFY(h);
        // Cuts the file at byte 236, which leaves 89 of the application's 7000 bytes.
        QVERIFY(QFile::resize(file, kHeaderSize + 3 * kEntrySize + 100));
        uint32_t stored = 0;
        QCOMPARE(fwz_find(h, FWZ_TAG_APP, kHwid, 0, &stored), 0);
        // 0 could also be a real checksum, so a caller has to look at the last error to tell a
        // failed read from a result.
        QCOMPARE(fwz_compute_data_crc(h), quint32(0));
        QVERIFY(fwz_last_error(h).status != FWZ_OK);
        fwz_close(h);
    }

    void writerFailuresLeaveNothing()
    {
        const QString missing = path(QStringLiteral("no/such/dir/p.fwz"));
        fwz_writer_t *w = fwz_writer_create(QFile::encodeName(missing).constData(), 1);
        // A path that cannot be written is not noticed on creation or on adding; the error comes
        // from finish, which is why its result must be checked.
        QVERIFY(w);
        QCOMPARE(fwz_writer_add(w, FWZ_TAG_APP, 1, "abc", 3), 0);
        QCOMPARE(fwz_writer_finish(w), int(FWZ_ERR_IO));
        QVERIFY(!QFile::exists(missing));

        w = fwz_writer_create(QFile::encodeName(path(QStringLiteral("many.fwz"))).constData(), 1);
        for (int i = 0; i < FWZ_MAX_PARTITIONS; ++i)
            QCOMPARE(fwz_writer_add(w, quint32(i + 1), 1, "x", 1), 0);
        // One partition too many is refused, yet the writer stays good: finish succeeds and the
        // package opens.
        QCOMPARE(fwz_writer_add(w, 100, 1, "x", 1), int(FWZ_ERR_ARGUMENT));
        QCOMPARE(fwz_writer_finish(w), 0);
        QCOMPARE(openStatus(path(QStringLiteral("many.fwz"))), FWZ_OK);

        w = fwz_writer_create(QFile::encodeName(path(QStringLiteral("none.fwz"))).constData(), 1);
        QCOMPARE(fwz_writer_finish(w), int(FWZ_ERR_ARGUMENT)); // a package has a partition
        QVERIFY(!QFile::exists(path(QStringLiteral("none.fwz"))));
        QVERIFY(!fwz_writer_create(nullptr, 1));
    }

    void notAFile()
    {
        QCOMPARE(openStatus(m_dir.path()), FWZ_ERR_IO);
        QCOMPARE(openStatus(path(QStringLiteral("absent.fwz"))), FWZ_ERR_IO);
        // Null paths and null handles are answered with the ordinary failure values, and closing
        // null does nothing.
        QVERIFY(!fwz_open(nullptr, 0));
        QCOMPARE(fwz_next(nullptr, nullptr, nullptr, nullptr), FWZ_END);
        QCOMPARE(fwz_read(nullptr, nullptr, 1), quint64(0));
        QCOMPARE(fwz_check_crc(nullptr), -1);
        fwz_close(nullptr);
    }
};

QTEST_GUILESS_MAIN(tst_Fwz)
#include "tst_fwz.moc"
