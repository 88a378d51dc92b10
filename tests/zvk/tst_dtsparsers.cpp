// Every reply parser of the proxies: true with the right values for a well-formed
// reply; false, with its outputs untouched, for anything else — a short or
// truncated frame, another command, a bad checksum, a payload of the wrong size.

#include <dts.h>
#include <dtsmotorproxy.h>
#include <dtsstdproxy.h>
#include <zvk.h>
#include <zvkmessage.h>

#include <QtTest>

#include <functional>

namespace {
// Parses a reply; on success describes what came out, so rows can compare it.
using Parser = std::function<bool(const BusMessage &, QString &)>;

// One row drives both tests: payload and parsed feed the good case, badPayloads the refusals. The
// bool from parse means that the parser behaved, not that it accepted: a refusal with all outputs
// untouched also gives true, but leaves the string empty. So parsed must never be empty, or a test
// could not tell acceptance from refusal.
struct ParserCase
{
    const char *name;
    quint8 cmd;
    QByteArray payload; // a well-formed one
    QString parsed;     // what the parser gives for it
    Parser parse;
    // These go out under the right command in a frame built like the good one, so nothing but the
    // parser's own check of the payload can turn them down.
    QList<QByteArray> badPayloads; // well-framed, but not acceptable
};

// The 64-bit parameter holds the whole quint32 range, so 0xFFFFFFFF prints as 4294967295 and not
// as -1. It also makes a quint8 print as a number.
QString num(qint64 v)
{
    return QString::number(v);
}

// The list is rebuilt on each call, in the same order each time. Test rows carry only a position
// in it, so the order must not depend on anything that changes between calls. In each lambda the
// outputs start from values that the good payload does not produce, which lets a stray write show
// up after a refusal.
QList<ParserCase> cases()
{
    using P = DTSStdProxy;
    using M = DTSMotorProxy;
    QList<ParserCase> list;
    // The reply has no payload: the address comes from the frame's sender, which replyFrame() sets
    // to makeAddr(7, 1), hence 07000001. A single payload byte is already too much.
    list.append({"getNodeAddrReply", 0x60, QByteArray(), "07000001",
                 [](const BusMessage &m, QString &out) {
                     ZVK::Addr a = 0xDEADBEEF;
                     if (!P::getNodeAddrReply(m, a))
                         return a == 0xDEADBEEF;
                     // The hex text of 0x07000001 has only seven digits, so it is padded to eight
                     // to keep the leading zero.
                     out = QString::number(a, 16).rightJustified(8, '0');
                     return true;
                 },
                 {QByteArray(1, 'x')}});
    // The first byte is the group index (05), the next three are the address, high byte first
    // (ABCDEF). One byte less or one more is refused.
    list.append({"getGroupAddrReply", 0x61, QByteArray::fromHex("05ABCDEF"), "5 abcdef",
                 [](const BusMessage &m, QString &out) {
                     quint8 i = 99;
                     quint32 a = 99;
                     if (!P::getGroupAddrReply(m, i, a))
                         return i == 99 && a == 99;
                     out = num(i) + ' ' + QString::number(a, 16);
                     return true;
                 },
                 {QByteArray::fromHex("05ABCD"), QByteArray::fromHex("05ABCDEF00")}});
    // The text has no fixed length, so the bad row is a payload that is too long: 17 bytes.
    list.append({"getNodeLabelReply", 0x65, QByteArray("Kitchen left"), "Kitchen left",
                 [](const BusMessage &m, QString &out) {
                     QByteArray l("untouched");
                     // On refusal the lambda reports whether the old text survived. A parser that
                     // cleared its output before checking the frame would fail here.
                     if (!P::getNodeLabelReply(m, l))
                         return l == "untouched";
                     out = QString::fromLatin1(l);
                     return true;
                 },
                 {QByteArray(17, 'x')}});
    list.append({"getNodeSerialNumberReply", 0x6C, QByteArray("SN-0042"), "SN-0042",
                 [](const BusMessage &m, QString &out) {
                     QByteArray l("untouched");
                     if (!P::getNodeSerialNumberReply(m, l))
                         return l == "untouched";
                     out = QString::fromLatin1(l);
                     return true;
                 },
                 {QByteArray(17, 'x')}});
    // Four bytes of reference, high byte first, then the letter and the number: 008686AE is
    // 8816302, 43 is 'C' and 07 prints as 07. The bad rows are one byte short and one byte long.
    list.append({"getNodeAppVersionReply", 0x74, QByteArray::fromHex("008686AE4307"), "8816302-C07",
                 [](const BusMessage &m, QString &out) {
                     P::AppVersion v(1, 'A', 1);
                     if (!P::getNodeAppVersionReply(m, v))
                         return v == P::AppVersion(1, 'A', 1);
                     out = v.toString();
                     return true;
                 },
                 {QByteArray::fromHex("008686AE43"), QByteArray::fromHex("008686AE430700")}});
    // The layout is that of the application version and only the command differs, so a parser that
    // skipped the command check would take one version for the other.
    list.append({"getNodeStackVersionReply", 0x77, QByteArray::fromHex("008686AE4304"), "8816302-C04",
                 [](const BusMessage &m, QString &out) {
                     P::AppVersion v(1, 'A', 1);
                     if (!P::getNodeStackVersionReply(m, v))
                         return v == P::AppVersion(1, 'A', 1);
                     out = v.toString();
                     return true;
                 },
                 {QByteArray::fromHex("0086")}});
    // Seven bytes: 10 is 16 slots, then 01 and 03, then the 16-bit time-out 0258 = 600, then two
    // zero bytes. The space in the text is skipped by fromHex(). The bad rows have six and eight
    // bytes.
    list.append({"getNetworkConfigReply", 0x66, QByteArray::fromHex("1001030258 0000"), "16 1 3 600 0 0",
                 [](const BusMessage &m, QString &out) {
                     P::NetworkConfig c(1, 1, 1, 1, 1, 1);
                     if (!P::getNetworkConfigReply(m, c))
                         return c == P::NetworkConfig(1, 1, 1, 1, 1, 1);
                     out = QStringLiteral("%1 %2 %3 %4 %5 %6").arg(c.slotCount()).arg(c.supervision())
                               .arg(c.maxRetry()).arg(c.supervisionTimeout()).arg(c.deafMode()).arg(c.uploadMode());
                     return true;
                 },
                 {QByteArray::fromHex("100103025800"), QByteArray::fromHex("10010302580000FF")}});
    // Mixed widths, high byte first: one 16-bit count, three of 32 bits, three more of 16 bits,
    // together 20 bytes. 00000102 gives 258, 00000304 gives 772 and 00000506 gives 1286. The bad
    // rows have 19 and 21 bytes.
    list.append({"getNetworkStatReply", 0x6E,
                 QByteArray::fromHex("0003" "00000102" "00000304" "00000506" "0007" "0008" "0009"),
                 "3 258 772 1286 7 8 9",
                 [](const BusMessage &m, QString &out) {
                     P::NetworkStat s;
                     // One counter is set so that the all-zero bad payloads cannot pass unnoticed:
                     // if one were taken, 42 would turn into 0. The frameSent() check covers the
                     // opposite case, a zero overwritten by a value.
                     s.setBusyCount(42);
                     if (!P::getNetworkStatReply(m, s))
                         return s.busyCount() == 42 && s.frameSent() == 0;
                     out = QStringLiteral("%1 %2 %3 %4 %5 %6 %7").arg(s.maxRetryCount()).arg(s.frameSent())
                               .arg(s.frameSeen()).arg(s.frameReceived()).arg(s.busyCount())
                               .arg(s.maxSlot()).arg(s.supervisionFailure());
                     return true;
                 },
                 {QByteArray(19, '\0'), QByteArray(21, '\0')}});
    // Nine 16-bit counters make 18 bytes. The last one, 01FF = 511, needs both of its bytes, so a
    // parser that read only the low byte would give 255.
    list.append({"getNetworkErrorStatReply", 0x6D,
                 QByteArray::fromHex("0001000200030004000500060007000801FF"), "1 2 3 4 5 6 7 8 511",
                 [](const BusMessage &m, QString &out) {
                     P::NetworkErrorStat s;
                     s.setCrcError(42);
                     if (!P::getNetworkErrorStatReply(m, s))
                         return s.crcError() == 42 && s.txFailures() == 0;
                     out = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9").arg(s.txFailures()).arg(s.collisions())
                               .arg(s.rxDataError()).arg(s.unknownMessage()).arg(s.msgLengthError())
                               .arg(s.rxFifoFull()).arg(s.txFifoFull()).arg(s.crcError()).arg(s.bundleSizeError());
                     return true;
                 },
                 {QByteArray(17, '\0'), QByteArray(19, '\0')}});
    // A 16-bit position followed by three single bytes: 04B0 is 1200, 32 is 50, 64 is 100 and FF
    // is 255.
    list.append({"getMotorPositionReply", 0x0D, QByteArray::fromHex("04B03264FF"), "1200 50 100 255",
                 [](const BusMessage &m, QString &out) {
                     quint16 p = 1;
                     quint8 pct = 1, tilt = 1, ip = 1;
                     if (!M::getMotorPositionReply(m, &p, &pct, &tilt, &ip))
                         return p == 1 && pct == 1 && tilt == 1 && ip == 1;
                     // Optional outputs may be left out.
                     if (!M::getMotorPositionReply(m, nullptr, nullptr, nullptr, nullptr))
                         return false;
                     // The second call wrote nothing here, so these are still the values from the
                     // first one.
                     out = QStringLiteral("%1 %2 %3 %4").arg(p).arg(pct).arg(tilt).arg(ip);
                     return true;
                 },
                 {QByteArray::fromHex("04B03264"), QByteArray::fromHex("04B03264FF00")}});
    // One byte, converted to the enumeration. The bad rows are an empty payload and a two-byte one
    // whose first byte alone would be acceptable.
    list.append({"getMotorDirectionReply", 0x32, QByteArray::fromHex("01"), "1",
                 [](const BusMessage &m, QString &out) {
                     DTSMotor::TurnDirection d = DTSMotor::UNKNOWN_DIRECTION;
                     if (!M::getMotorDirectionReply(m, d))
                         return d == DTSMotor::UNKNOWN_DIRECTION;
                     out = num(d);
                     return true;
                 },
                 {QByteArray(), QByteArray::fromHex("0100")}});
    // Two 16-bit values, the down limit first: 0FA0 is 4000 and 0000 is the up limit.
    list.append({"getMotorLimitsReply", 0x31, QByteArray::fromHex("0FA00000"), "4000 0",
                 [](const BusMessage &m, QString &out) {
                     quint16 down = 7, up = 7;
                     if (!M::getMotorLimitsReply(m, down, &up))
                         return down == 7 && up == 7;
                     // Only the up limit is optional; down is a reference and is written a second
                     // time, with the same value.
                     if (!M::getMotorLimitsReply(m, down, nullptr))
                         return false;
                     out = QStringLiteral("%1 %2").arg(down).arg(up);
                     return true;
                 },
                 {QByteArray::fromHex("0FA000"), QByteArray::fromHex("0FA0000000")}});
    // The 16-bit value sits between two single bytes: 03, then 0320 = 800, then 14 = 20. Reading
    // the fields in another order or width would change the numbers.
    list.append({"getMotorIPReply", 0x35, QByteArray::fromHex("030320 14"), "3 800 20",
                 [](const BusMessage &m, QString &out) {
                     quint8 n = 9, pct = 9;
                     quint16 p = 9;
                     if (!M::getMotorIPReply(m, &n, &p, &pct))
                         return n == 9 && p == 9 && pct == 9;
                     out = QStringLiteral("%1 %2 %3").arg(n).arg(p).arg(pct);
                     return true;
                 },
                 {QByteArray::fromHex("030320")}});
    // Three single bytes in the order up, down, slow: 18 is 24, 17 is 23 and 11 is 17. The slow
    // speed is passed by pointer, the other two by reference.
    list.append({"getMotorRollingSpeedReply", 0x23, QByteArray::fromHex("181711"), "24 23 17",
                 [](const BusMessage &m, QString &out) {
                     quint8 up = 1, down = 1, slow = 1;
                     if (!M::getMotorRollingSpeedReply(m, up, down, &slow))
                         return up == 1 && down == 1 && slow == 1;
                     out = QStringLiteral("%1 %2 %3").arg(up).arg(down).arg(slow);
                     return true;
                 },
                 {QByteArray::fromHex("1817"), QByteArray::fromHex("18171100")}});
    // Two pairs of a flag and a value: 01 and 96 = 150 for the start, 00 and 32 = 50 for the stop.
    // The second bad row has the right size and is refused for its content, because 02 is neither
    // of the two flag values.
    list.append({"getMotorSoftStartStopReply", 0x29, QByteArray::fromHex("01960032"), "1 150 0 50",
                 [](const BusMessage &m, QString &out) {
                     // Both flags start as the opposite of what the good payload carries, so a
                     // write to either is visible.
                     bool on = false, off = true;
                     quint8 a = 1, b = 1;
                     if (!M::getMotorSoftStartStopReply(m, on, a, off, b))
                         return !on && off && a == 1 && b == 1;
                     out = QStringLiteral("%1 %2 %3 %4").arg(on).arg(a).arg(off).arg(b);
                     return true;
                 },
                 {QByteArray::fromHex("019600"), QByteArray::fromHex("02960032")}});
    // A 32-bit count, high byte first: 00012345 is 74565. The bad row holds three bytes.
    list.append({"diagGetTotalMoveCountReply", 0xC0, QByteArray::fromHex("00012345"), "74565",
                 [](const BusMessage &m, QString &out) {
                     quint32 c = 5;
                     if (!M::diagGetTotalMoveCountReply(m, c))
                         return c == 5;
                     out = num(c);
                     return true;
                 },
                 {QByteArray::fromHex("000123")}});
    // The largest 32-bit value checks that the count stays unsigned all the way to the text.
    list.append({"diagGetTotalRevCountReply", 0xC1, QByteArray::fromHex("FFFFFFFF"), "4294967295",
                 [](const BusMessage &m, QString &out) {
                     quint32 c = 5;
                     if (!M::diagGetTotalRevCountReply(m, c))
                         return c == 5;
                     out = num(c);
                     return true;
                 },
                 {QByteArray::fromHex("FFFFFFFF00")}});
    // Two 16-bit counts: 0003 is 3 and 0010 is 16. The obstacle reply below has the same layout,
    // so only the command separates the two.
    list.append({"diagGetThermalCountReply", 0xC2, QByteArray::fromHex("00030010"), "3 16",
                 [](const BusMessage &m, QString &out) {
                     quint16 c = 5, p = 5;
                     if (!M::diagGetThermalCountReply(m, c, p))
                         return c == 5 && p == 5;
                     out = QStringLiteral("%1 %2").arg(c).arg(p);
                     return true;
                 },
                 {QByteArray::fromHex("000300")}});
    list.append({"diagGetObstacleCountReply", 0xC3, QByteArray::fromHex("00040011"), "4 17",
                 [](const BusMessage &m, QString &out) {
                     quint16 c = 5, p = 5;
                     if (!M::diagGetObstacleCountReply(m, c, p))
                         return c == 5 && p == 5;
                     out = QStringLiteral("%1 %2").arg(c).arg(p);
                     return true;
                 },
                 {QByteArray::fromHex("0004")}});
    // 0102 read high byte first is 258; with the bytes swapped it would be 513.
    list.append({"diagGetPowerCountReply", 0xC4, QByteArray::fromHex("0102"), "258",
                 [](const BusMessage &m, QString &out) {
                     quint16 c = 5;
                     if (!M::diagGetPowerCountReply(m, c))
                         return c == 5;
                     out = num(c);
                     return true;
                 },
                 {QByteArray::fromHex("01"), QByteArray::fromHex("010203")}});
    list.append({"diagGetResetCountReply", 0xC5, QByteArray::fromHex("0009"), "9",
                 [](const BusMessage &m, QString &out) {
                     quint16 c = 5;
                     if (!M::diagGetResetCountReply(m, c))
                         return c == 5;
                     out = num(c);
                     return true;
                 },
                 {QByteArray()}});
    // Zero is a proper result. The counter starts at 5, so the text "0" proves that the parser
    // wrote it.
    list.append({"diagGetEncoderErrorsReply", 0xC6, QByteArray::fromHex("0000"), "0",
                 [](const BusMessage &m, QString &out) {
                     quint16 c = 5;
                     if (!M::diagGetEncoderErrorsReply(m, c))
                         return c == 5;
                     out = num(c);
                     return true;
                 },
                 {QByteArray::fromHex("000000")}});
    return list;
}

// Builds the complete frame of a reply from one fixed node to the host. Tests that need a damaged
// frame take its bytes and change them afterwards.
ZVKMessage replyFrame(quint8 cmd, const QByteArray &payload)
{
    return ZVKMessage(cmd, ZVK::makeAddr(7, 1), ZVK::hostAddr(), payload);
}
} // namespace

class TestDTSParsers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wellFormed_data()
    {
        QTest::addColumn<int>("index");
        const QList<ParserCase> all = cases();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(all.at(i).name) << i;
    }
    void wellFormed()
    {
        QFETCH(int, index);
        const ParserCase c = cases().at(index);
        QString out;
        const ZVKMessage reply = replyFrame(c.cmd, c.payload);
        // Guards the test data: if the frame itself were invalid, a refusal would say nothing
        // about the parser.
        QVERIFY(reply.isValid());
        QVERIFY(c.parse(reply, out));
        // This comparison is what proves acceptance, since the line above also passes when the
        // parser refuses cleanly and leaves the string empty.
        QCOMPARE(out, c.parsed);
    }

    // Each parser against every way a reply can be wrong.
    void malformed_data()
    {
        QTest::addColumn<int>("index");
        // Frames travel as raw bytes, because the damaged ones could not be built as a message.
        QTest::addColumn<QByteArray>("frame");
        const QList<ParserCase> all = cases();
        for (int i = 0; i < all.size(); ++i) {
            const ParserCase &c = all.at(i);
            const QByteArray good = replyFrame(c.cmd, c.payload).data();
            QTest::addRow("%s empty", c.name) << i << QByteArray();
            QTest::addRow("%s one byte", c.name) << i << good.left(1);
            QTest::addRow("%s header", c.name) << i << good.left(9);
            // The length field still counts the byte that was cut off, so it disagrees with the
            // real size.
            QTest::addRow("%s truncated", c.name) << i << good.left(good.size() - 1);
            QByteArray crc = good;
            // Flipping a single bit makes the byte differ whatever its value was, while the size
            // and all other bytes stay right.
            crc[crc.size() - 2] = char(crc.at(crc.size() - 2) ^ 0x40);
            QTest::addRow("%s checksum", c.name) << i << crc;
            // The right payload under a neighbouring command, and a NACK.
            QTest::addRow("%s other command", c.name) << i << replyFrame(quint8(c.cmd + 1), c.payload).data();
            // Both answers are frames of their own with another command, as a device sends instead
            // of data. A parser has to refuse them even though nothing in the framing is wrong.
            QTest::addRow("%s nack", c.name) << i << replyFrame(0x6F, QByteArray::fromHex("4510")).data();
            QTest::addRow("%s ack", c.name) << i << replyFrame(0x7F, QByteArray::fromHex("45")).data();
            for (int b = 0; b < c.badPayloads.size(); ++b)
                QTest::addRow("%s bad payload %d", c.name, b) << i << replyFrame(c.cmd, c.badPayloads.at(b)).data();
            // A length field that claims more than the frame holds.
            QByteArray lying = good;
            // The second byte is the length, and the checksum is left as it was. The row works
            // only while the good frame is shorter than MaxSize, so a payload added to the table
            // must not fill a frame completely.
            lying[1] = char(ZVKMessage::MaxSize);
            QTest::addRow("%s length beyond frame", c.name) << i << lying;
        }
    }
    void malformed()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, frame);
        const ParserCase c = cases().at(index);
        QString out;
        // The parser refuses and leaves its outputs as they were (checked inside).
        QVERIFY(c.parse(BusMessage(frame), out));
        // Without this check, a parser that accepted the frame would pass too, because its lambda
        // also returns true.
        QVERIFY(out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDTSParsers)
#include "tst_dtsparsers.moc"
