// HEX files to flat images: the addressing the parser leaves to its user, on
// hand-made records and on files written by objcopy and srec_cat from known
// binaries, compared byte for byte.

#include <heximage.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
IntelHex::Record rec(quint8 type, quint16 address, const QByteArray &data = QByteArray())
{
    IntelHex::Record r;
    r.type = type;
    r.address = address;
    r.data = data;
    return r;
}

// Builds an extended address record: the 16-bit value goes into the data high byte first, and the
// record's own address stays 0. For example, ext(4, 0x0801) carries the bytes 08 01.
IntelHex::Record ext(quint8 type, quint16 value)
{
    return rec(type, 0, QByteArray(1, char(value >> 8)) + char(value & 0xFF));
}

const IntelHex::Record kEnd = rec(1, 0);
} // namespace

// Lets a list of records travel through QVariant, which addColumn and QFETCH need. The macro has
// to stand at global scope, before the class that uses the type.
Q_DECLARE_METATYPE(QList<IntelHex::Record>)

class tst_HexImage : public QObject
{
    Q_OBJECT

private:
    // One directory for the whole run, so rows that write in.bin and out.hex reuse the same two
    // paths.
    QTemporaryDir m_dir;

    // Waits up to 60 seconds for the program. A failed start, a timeout, a crash and a non-zero
    // exit code all give false, with the program's standard error in the log to tell them apart.
    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess p;
        p.start(program, arguments);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning() << program << arguments << p.readAllStandardError();
            return false;
        }
        return true;
    }

private Q_SLOTS:
    // Each row gives the records, the lowest address they write, and the bytes expected from there
    // up to the highest one.
    void images_data()
    {
        QTest::addColumn<QList<IntelHex::Record>>("records");
        QTest::addColumn<quint32>("base");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("one record") << QList<IntelHex::Record>{rec(0, 0x100, "abc"), kEnd} << 0x100u
                                    << QByteArray("abc");
        // "ab" ends at 0x11 and "cd" starts at 0x14, so 0x12 and 0x13 are filled. The literal is
        // split after \xFF because a hex escape would otherwise swallow the following c and d as
        // further digits.
        QTest::newRow("gap filled with 0xFF")
            << QList<IntelHex::Record>{rec(0, 0x10, "ab"), rec(0, 0x14, "cd"), kEnd} << 0x10u
            << QByteArray("ab\xFF\xFF" "cd");
        QTest::newRow("out of order") << QList<IntelHex::Record>{rec(0, 0x14, "cd"), rec(0, 0x10, "ab"), kEnd}
                                      << 0x10u << QByteArray("ab\xFF\xFF" "cd");
        // The upper half 0x0800 puts "ab" at 0x0800FFFE and 0x0800FFFF. The next upper half puts
        // "cd" at 0x08010000, right behind it, so no filler appears.
        QTest::newRow("extended linear")
            << QList<IntelHex::Record>{ext(4, 0x0800), rec(0, 0xFFFE, "ab"), ext(4, 0x0801), rec(0, 0, "cd"), kEnd}
            << 0x0800FFFEu << QByteArray("abcd");
        // A single record crosses the boundary here: "ab" fills 0x1FFFE and 0x1FFFF, and "cd" goes
        // on at 0x20000 instead of returning to 0x10000.
        QTest::newRow("linear runs on across 64 KiB")
            << QList<IntelHex::Record>{ext(4, 0x0001), rec(0, 0xFFFE, "abcd"), kEnd} << 0x0001FFFEu
            << QByteArray("abcd");
        // A segment value counts in units of 16 bytes: 0x1000 * 16 + 4 = 0x10004.
        QTest::newRow("extended segment")
            << QList<IntelHex::Record>{ext(2, 0x1000), rec(0, 0x0004, "ab"), kEnd} << 0x10004u << QByteArray("ab");
        // In segment mode the 16-bit offset wraps: "ab" lands at 0x1FFFE, then "cd" at 0x10000,
        // which becomes the base. The gap from 0x10002 to 0x1FFFD is 0xFFFC bytes of filler.
        QTest::newRow("segment offset wraps inside the segment")
            << QList<IntelHex::Record>{ext(2, 0x1000), rec(0, 0xFFFE, "abcd"), kEnd} << 0x10000u
            << QByteArray("cd") + QByteArray(0xFFFC, '\xFF') + "ab";
        QTest::newRow("start addresses carry no bytes")
            << QList<IntelHex::Record>{rec(3, 0, "\x00\x00\x01\x00"), rec(0, 0, "a"),
                                       rec(5, 0, QByteArray("\x08\x00\x00\x00", 4)), kEnd}
            << 0u << QByteArray("a");
    }

    void images()
    {
        QFETCH(QList<IntelHex::Record>, records);
        QFETCH(quint32, base);
        QFETCH(QByteArray, bytes);
        HexImage image;
        QString error;
        QVERIFY2(HexImage::fromRecords(records, image, error), qPrintable(error));
        QCOMPARE(image.baseAddress, base);
        QCOMPARE(image.bytes, bytes);
    }

    // The whole message is compared, so a change of wording in the parser must be repeated here.
    // Records are numbered from 1, and the address records count too.
    void refused_data()
    {
        QTest::addColumn<QList<IntelHex::Record>>("records");
        QTest::addColumn<QString>("error");

        QTest::newRow("no end record") << QList<IntelHex::Record>{rec(0, 0, "ab")} << "no end-of-file record";
        QTest::newRow("record after the end") << QList<IntelHex::Record>{rec(0, 0, "ab"), kEnd, rec(0, 8, "c")}
                                              << "record 3 comes after the end-of-file record";
        QTest::newRow("no data") << QList<IntelHex::Record>{kEnd} << "no data records";
        // "abcd" covers 0x10 to 0x13, so "ef" collides on its first byte. The record at 0x20 in
        // between means that checking against the previous record alone would miss this.
        QTest::newRow("overlap") << QList<IntelHex::Record>{rec(0, 0x10, "abcd"), rec(0, 0x20, "x"), rec(0, 0x13, "ef"), kEnd}
                                 << "record 3 overlaps data written before at address 0x00000013";
        // Two addressing modes reach one place: linear 0x0008 << 16 and segment 0x8000 * 16 are
        // both 0x80000. The overlap has to be found on the resolved address, not on the record's
        // fields.
        QTest::newRow("same address twice")
            << QList<IntelHex::Record>{ext(4, 0x0008), rec(0, 0, "a"), ext(2, 0x8000), rec(0, 0, "b"), kEnd}
            << "record 4 overlaps data written before at address 0x00080000";
        QTest::newRow("end record with data") << QList<IntelHex::Record>{rec(0, 0, "a"), rec(1, 0, "x")}
                                              << "record 2: the end-of-file record carries data";
        QTest::newRow("short extended address") << QList<IntelHex::Record>{rec(4, 0, "a"), kEnd}
                                                << "record 1: an extended address record carries 1 bytes, not 2";
        // "a" takes the last address, 0xFFFFFFFF, and "b" would need a 33rd address bit. It must
        // be refused, not wrapped to 0.
        QTest::newRow("past 4 GiB") << QList<IntelHex::Record>{ext(4, 0xFFFF), rec(0, 0xFFFF, "ab"), kEnd}
                                    << "record 2 reaches past the 4 GiB address space";
        // Both ends count: 0xFFFF0000 - 0 + 1 = 4294901761. The limit of 67108864 bytes is 64 MiB,
        // and it keeps two stray bytes from demanding an image of almost 4 GiB.
        QTest::newRow("bytes 4 GiB apart")
            << QList<IntelHex::Record>{rec(0, 0, "a"), ext(4, 0xFFFF), rec(0, 0, "b"), kEnd}
            << "the data spans 4294901761 bytes from 0x00000000 to 0xFFFF0000, more than the 67108864 an image may span";
    }

    // Besides the message, a refusal must leave no bytes in the image that was passed in empty.
    void refused()
    {
        QFETCH(QList<IntelHex::Record>, records);
        QFETCH(QString, error);
        HexImage image;
        QString got;
        QVERIFY(!HexImage::fromRecords(records, image, got));
        QCOMPARE(got, error);
        QVERIFY(image.bytes.isEmpty());
    }

    // HEX files written by two independent tools from a known binary give that
    // binary back: objcopy uses segment records below 1 MiB and linear ones
    // above, srec_cat linear ones, or segment ones when asked.
    void filesWrittenByTools_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<quint32>("base");
        QTest::addColumn<bool>("crlf");

        // %in and %out are placeholders, which the test replaces with the real paths before it
        // starts the tool.
        QTest::newRow("objcopy at 0") << "objcopy" << QStringList{"-I", "binary", "-O", "ihex", "%in", "%out"} << 0u
                                      << false;
        QTest::newRow("objcopy at 0x08000000")
            << "objcopy"
            << QStringList{"-I", "binary", "-O", "ihex", "--change-addresses", "0x08000000", "%in", "%out"}
            << 0x08000000u << false;
        // An offset that is a multiple of neither 16 nor 64 KiB, so the base has to come from the
        // record addresses as well as from the extended ones.
        QTest::newRow("srec_cat linear") << "srec_cat"
                                         << QStringList{"%in", "-binary", "-offset", "0x00012345", "-o", "%out", "-intel"}
                                         << 0x00012345u << false;
        QTest::newRow("srec_cat segment")
            << "srec_cat"
            << QStringList{"%in", "-binary", "-offset", "0x1000", "-o", "%out", "-intel", "--address-length=3"}
            << 0x1000u << false;
        QTest::newRow("srec_cat linear, CRLF")
            << "srec_cat" << QStringList{"%in", "-binary", "-offset", "0x20000", "-o", "%out", "-intel"} << 0x20000u
            << true;
    }

    // Writes random bytes to a file, has the tool convert them, and loads the result. A row whose
    // tool is not installed is skipped, not failed.
    void filesWrittenByTools()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        QFETCH(quint32, base);
        QFETCH(bool, crlf);
        const QString program = QStandardPaths::findExecutable(tool);
        if (program.isEmpty())
            QSKIP("the tool is not installed (scripts/install-deps installs binutils and srecord)");
        QVERIFY(m_dir.isValid());
        const QString in = m_dir.filePath(QStringLiteral("in.bin"));
        const QString out = m_dir.filePath(QStringLiteral("out.hex"));
        // Three segments take 196608 bytes, which leaves 3395 for a fourth. Since 200003 is 3 more
        // than a multiple of 16, the data doesn't end on a 16-byte line.
        QByteArray binary(200003, Qt::Uninitialized); // more than three 64 KiB segments, an odd tail
        // The fixed seed gives the same bytes in every row and run, so a failure can be repeated.
        QRandomGenerator random(17);
        for (char &c : binary)
            c = char(random.bounded(256));
        {
            // The block closes the file, and so flushes it, before the tool opens it.
            QFile f(in);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(binary), qint64(binary.size()));
        }
        // Without this, a tool that reports success but writes nothing would be judged by the file
        // an earlier row left.
        QFile::remove(out);
        arguments.replaceInStrings(QStringLiteral("%in"), in);
        arguments.replaceInStrings(QStringLiteral("%out"), out);
        QVERIFY(run(program, arguments));
        if (crlf) {
            QFile f(out);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray text = f.readAll();
            f.close();
            // Reduces all line ends to \n first. Replacing \n directly would turn an existing \r\n
            // into \r\r\n.
            text.replace("\r\n", "\n").replace("\n", "\r\n");
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        }

        HexImage image;
        QString error;
        QVERIFY2(HexImage::load(out, image, error), qPrintable(error));
        QCOMPARE(image.baseAddress, base);
        // Compared on its own first, so that a wrong length is reported with both numbers; the
        // check of the contents only says that they differ.
        QCOMPARE(image.bytes.size(), binary.size());
        QVERIFY(image.bytes == binary);
    }

    // Messages start with the file name, without its directory. In the second record 01 + 42 = 43
    // hex, so the checksum should be 100 - 43 = BD, while the line carries BE. For the absent file
    // only the prefix is checked, not the reason that follows.
    void fileErrorsNameTheFile()
    {
        QVERIFY(m_dir.isValid());
        const QString path = m_dir.filePath(QStringLiteral("bad.hex"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(":0100000041BE\n:0100000042BE\n:00000001FF\n");
        f.close();
        HexImage image;
        QString error;
        QVERIFY(!HexImage::load(path, image, error));
        QCOMPARE(error, QStringLiteral("bad.hex: wrong checksum (be != bd) line:2"));
        QVERIFY(!HexImage::load(m_dir.filePath(QStringLiteral("absent.hex")), image, error));
        QVERIFY(error.startsWith(QLatin1String("absent.hex: ")));
    }
};

QTEST_GUILESS_MAIN(tst_HexImage)
#include "tst_heximage.moc"
