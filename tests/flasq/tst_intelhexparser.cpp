// The Intel HEX reader: records as they stand on their lines, and for every
// broken line a message naming the fault and the line.

#include <intelhexparser.h>

#include <QBuffer>
#include <QTemporaryFile>
#include <QtTest>

// Checks IntelHexParser against records built by line() and against hand-written text with one
// thing wrong in it. Text reaches the parser in two ways: as a byte array, where the caller gives
// the number of the first line, or from a device, where counting starts at 1. A load that fails
// keeps the records read before the fault and leaves the reason in errorString(). Every test makes
// its own parser, so no state passes between them.
Q_DECLARE_METATYPE(IntelHex::Record)

namespace {
// A record line with a correct checksum.
QByteArray line(quint8 type, quint16 address, const QByteArray &data)
{
    // The checksum covers the count, address, type and data, so it goes on last. For line(0,
    // 0x0080, "AB") the bytes are 02 00 80 00 41 42, their sum is 0x105, and the negated low byte
    // is FB, giving ":020080004142FB".
    QByteArray bytes;
    // The count is a single byte, so data may hold at most 255 bytes.
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    bytes.append(char(IntelHexParser::chksum(bytes, 0)));
    return ':' + bytes.toHex().toUpper();
}
} // namespace

class tst_IntelHexParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endOfFileRecord()
    {
        IntelHexParser parser;
        QVERIFY(parser.load(QByteArray(":00000001FF"), 1));
        QCOMPARE(parser.records().size(), 1);
        QCOMPARE(parser.records().at(0).type, quint8(1));
        QCOMPARE(parser.records().at(0).address, quint16(0));
        QVERIFY(parser.records().at(0).data.isEmpty());
        QVERIFY(parser.errorString().isEmpty());
    }

    void addressHighBitsStayUnsigned()
    {
        IntelHexParser parser;
        // 0x80 is negative as a signed char. Widened with its sign it would turn this address into
        // 0xFF80, the same as the next record's; the second record does the same for the high
        // byte.
        QVERIFY(parser.load(line(0, 0x0080, "AB"), 1));
        QVERIFY(parser.load(line(0, 0xFF80, "CD"), 2));
        QCOMPARE(parser.records().at(0).address, quint16(0x0080));
        QCOMPARE(parser.records().at(1).address, quint16(0xFF80));
    }

    void recordsWithoutLineBreaks()
    {
        IntelHexParser parser;
        // Two records touch here with no line break between them, and the count field alone tells
        // where the first one ends. The explicit length of 2 is needed because the data starts
        // with a NUL, at which a plain literal would stop.
        QVERIFY(parser.load(line(0, 0x10, "\x01\x02\x03") + line(4, 0, QByteArray("\x00\x01", 2))
                                + "\r\n\r\n" + ":00000001FF\n",
                            1));
        QCOMPARE(parser.records().size(), 3);
        QCOMPARE(parser.records().at(0).data, QByteArray("\x01\x02\x03"));
        QCOMPARE(parser.records().at(1).type, quint8(4));
        QCOMPARE(parser.records().at(2).type, quint8(1));
        QVERIFY(parser.load(QByteArray(), 9)); // nothing to read is no fault
        QCOMPARE(parser.records().size(), 3);  // loads append
        parser.clear();
        QVERIFY(parser.records().isEmpty());
    }

    void longestRecord()
    {
        const QByteArray data(255, '\x5A');
        const QByteArray text = line(0, 0x1234, data);
        // 521 is one colon plus two digits for each of 260 bytes: count, two address bytes, type,
        // 255 data bytes and checksum.
        QCOMPARE(text.size(), IntelHex::MaxLineLength);
        IntelHexParser parser;
        QVERIFY(parser.load(text, 1));
        QCOMPARE(parser.records().at(0).data, data);
    }

    void checksum()
    {
        QCOMPARE(IntelHexParser::chksum(QByteArray(), 0), uchar(0));
        QCOMPARE(IntelHexParser::chksum(QByteArray("\x00\x00\x00\x01", 4), 0), uchar(0xFF));
        QCOMPARE(IntelHexParser::chksum(QByteArray("\x10", 1), 0xF0), uchar(0));
        QCOMPARE(IntelHexParser::chksum(QByteArray("\x01", 1), 0x02), uchar(0xFD));
        QVERIFY(IntelHexParser::isRecordType(5));
        QVERIFY(!IntelHexParser::isRecordType(6));
    }

    void brokenLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("kept");

        const QByteArray good = line(0, 0, "\x11\x22") + '\n';
        // Eight characters, where even a record without data needs eleven.
        QTest::newRow("too short") << good + ":0000000" << "corrupted data (too short) line:8" << 1;
        QTest::newRow("no colon") << good + ";00000001FF" << "delimiter not found on line:8" << 1;
        QTest::newRow("count not hexadecimal") << QByteArray(":G0000001FF") << "failed to parse line:7" << 0;
        // The count promises five data bytes, but only two and a checksum follow.
        QTest::newRow("count beyond the text") << QByteArray(":05000000AABBFF") << "failed to parse line:7" << 0;
        QTest::newRow("data not hexadecimal") << QByteArray(":0200000011X2FF") << "failed to read data line:7" << 0;
        // line() supplies a matching checksum, so the type is the only thing wrong in this row and
        // the next.
        QTest::newRow("record type 6") << line(6, 0, "") << "failed to read data (wrong recordType:6) line:7" << 0;
        QTest::newRow("record type 255") << line(0xFF, 0, "") << "failed to read data (wrong recordType:255) line:7"
                                         << 0;
        // 02 + 11 + 22 is 0x35, so the checksum should be CB; the text has 0A. The message prints
        // both without leading zeros, the one read first.
        QTest::newRow("wrong checksum") << good + ":0200000011220A"
                                        << "wrong checksum (a != cb) line:8" << 1;
        // Digits that cannot be read count as 0 in the message, against the computed FF.
        QTest::newRow("checksum not hexadecimal") << QByteArray(":00000001QQ")
                                                  << "wrong checksum (0 != ff) line:7" << 0;
    }

    void brokenLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QFETCH(int, kept);
        IntelHexParser parser;
        QVERIFY(!parser.load(text, 7));
        QCOMPARE(parser.errorString(), error);
        QCOMPARE(parser.records().size(), kept);
    }

    // From a device, "\r\n" ends a line like "\n", and a record as long as a
    // record can be, with "\r\n", still counts as one line.
    void deviceLinesAndNumbers_data()
    {
        QTest::addColumn<QByteArray>("eol");
        QTest::newRow("LF") << QByteArray("\n");
        QTest::newRow("CRLF") << QByteArray("\r\n");
    }

    void deviceLinesAndNumbers()
    {
        QFETCH(QByteArray, eol);
        QByteArray text;
        text += line(4, 0, QByteArray("\x00\x01", 2)) + eol;
        text += line(0, 0, QByteArray(255, '\x01')) + eol;
        // The data is 255 bytes again, so with "\r\n" this line takes 523 characters and must
        // still be read in one go.
        text += line(0, 0xFF, QByteArray(255, '\x02')) + eol;
        text += eol; // an empty line is a line
        text += ":0200000011220A" + eol;
        QBuffer buffer(&text);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        IntelHexParser parser;
        QVERIFY(!parser.load(buffer));
        QCOMPARE(parser.errorString(), QStringLiteral("wrong checksum (a != cb) line:5"));
        QCOMPARE(parser.records().size(), 3);
    }

    void lineLongerThanARecord_data()
    {
        QTest::addColumn<QByteArray>("tooLong");
        // 522 characters, one over the limit.
        QTest::newRow("one character") << line(0, 0, QByteArray(255, '\x03')) + '0';
        // From a byte array, records may follow each other without a break; from a device, the
        // line limit applies first and this line is refused.
        QTest::newRow("two records on a line") << line(0, 0, QByteArray(255, '\x03')) + ":00000001FF";
        QTest::newRow("a megabyte") << QByteArray(1 << 20, 'F');
    }

    void lineLongerThanARecord()
    {
        QFETCH(QByteArray, tooLong);
        // The record after the long line is valid, yet only the first one is kept: reading ends at
        // the fault.
        QByteArray text = line(0, 0, "\x01") + "\r\n" + tooLong + "\r\n:00000001FF\r\n";
        QBuffer buffer(&text);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        IntelHexParser parser;
        QVERIFY(!parser.load(buffer));
        QCOMPARE(parser.errorString(), QStringLiteral("line too long (more than 521 characters) line:2"));
        QCOMPARE(parser.records().size(), 1);
    }

    void lastLineWithoutLineEnd()
    {
        QByteArray text = line(0, 0, "\x01") + "\n:00000001FF";
        QBuffer buffer(&text);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        IntelHexParser parser;
        QVERIFY(parser.load(buffer));
        QCOMPARE(parser.records().size(), 2);
    }

    void unreadableDevice()
    {
        QBuffer closed;
        IntelHexParser parser;
        QVERIFY(!parser.load(closed));
        // What follows the prefix is left open, since that part is not fixed by this test.
        QVERIFY(parser.errorString().startsWith(QLatin1String("failed to read from device: ")));
    }

    void copiesAreIndependent()
    {
        IntelHexParser a;
        QVERIFY(a.load(QByteArray(":00000001FF"), 1));
        IntelHexParser b = a;
        // Clearing the copy must leave the source's record in place.
        b.clear();
        QCOMPARE(a.records().size(), 1);
        IntelHexParser c = std::move(a);
        QCOMPARE(c.records().size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_IntelHexParser)
#include "tst_intelhexparser.moc"
