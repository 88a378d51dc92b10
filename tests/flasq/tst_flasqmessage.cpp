// Frames, the frame checksum, payload access, call data and the identity record.
//
// The checksum vectors were not made with FlasqBus::crc: the short ones are
// worked by hand (a message shorter than the generator is its own remainder;
// 01 00 00 is x^16, whose remainder is the generator's low part 0x8408), the
// others by dividing the message polynomial by x^16 + 0x8408 with integer
// arithmetic in a short script.

#include <flasq.h>
#include <flasqbus.h>
#include <flasqcall.h>
#include <flasqmessage.h>

#include <QtTest>

// These tests work on values alone, with no bus and no event loop. The frame layout they rely on
// is: bytes 0 and 1 the total length, 2 to 4 the control field, 5 the type, 6 the command, the
// payload from byte 7, and the checksum in the last two bytes. Numbers are stored high byte first.
class TestFlasqMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void crc_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("crc");
        // No bytes leave the register at its start value, so this row fixes that value at 0 and
        // rules out a final XOR.
        QTest::newRow("empty") << QByteArray() << 0x0000;
        QTest::newRow("one bit") << QByteArray::fromHex("01") << 0x0001;
        QTest::newRow("below the generator") << QByteArray::fromHex("00ff") << 0x00ff;
        QTest::newRow("x^16") << QByteArray::fromHex("010000") << 0x8408;
        // x^17 = x * 0x8408 = 0x10810; XOR the generator 0x18408 leaves 0x8c18.
        QTest::newRow("x^17") << QByteArray::fromHex("020000") << 0x8c18;
        QTest::newRow("123456789") << QByteArray("123456789") << 0x9fd9;
        QByteArray all;
        // Puts each byte value into the message once.
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        QTest::newRow("00..ff") << all << 0x7ee7;
        // The frame rows leave out the two checksum bytes, though the length field counts them: 7
        // bytes are given here and the field says 9.
        QTest::newRow("identity request") << QByteArray::fromHex("0009000000e049") << 0xb199;
        QTest::newRow("erase 0x1234") << QByteArray::fromHex("000b000000e0451234") << 0x56ac;
        QTest::newRow("quit/restart") << QByteArray::fromHex("0009000000e051") << 0xb181;
        QTest::newRow("erase accepted") << QByteArray::fromHex("000a000000e146ff") << 0x23cf;
    }
    void crc()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, crc);
        QCOMPARE(int(FlasqBus::crc(data)), crc);
        QCOMPARE(int(FlasqBus::crc(data.constData(), data.size())), crc);
        // Continuing from a split point gives the same register.
        const int half = data.size() / 2;
        // The second argument is the register to start from. Nine digits split into 4 and 5 bytes,
        // and the empty row continues from 0 over nothing.
        QCOMPARE(int(FlasqBus::crc(data.mid(half), FlasqBus::crc(data.left(half)))), crc);
    }

    // A length outside 9 to 271 is moved to the nearer limit, not refused. 9 is the 7-byte header
    // plus the checksum, a frame without payload.
    void setLenClamps_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("len");
        QTest::newRow("0") << 0 << 9;
        QTest::newRow("8") << 8 << 9;
        QTest::newRow("9") << 9 << 9;
        QTest::newRow("141") << 141 << 141;
        QTest::newRow("271") << 271 << 271;
        QTest::newRow("272") << 272 << 271;
        QTest::newRow("300") << 300 << 271;
    }
    void setLenClamps()
    {
        QFETCH(int, asked);
        QFETCH(int, len);
        // The braces matter: with round brackets this line would declare a function taking a
        // ushort.
        FlasqMessage m{ushort(asked)};
        QCOMPARE(m.len(), len);
        QCOMPARE(m.size(), len);
        // The constructor already fills in the length field, with the clamped value: for 300
        // asked, 1 * 256 + 15 = 271.
        QCOMPARE(quint8(m.data().at(0)) * 256 + quint8(m.data().at(1)), len);
        // Growing keeps the header and zeroes the new bytes.
        m.setCmd(0x57);
        // From 9 this grows to 14 and the last five bytes must be zero. From 271 the length is
        // clamped to 271 again, so there are no new bytes and the count is 0 on both sides.
        m.setLen(ushort(len + 5));
        QCOMPARE(m.cmd(), quint8(0x57));
        QVERIFY(m.data().mid(len).count('\0') == m.len() - len);
    }

    void headerFields()
    {
        FlasqMessage m(12);
        QCOMPARE(m.control(), 0u);
        QCOMPARE(m.type(), Flasq::CmdType(0));
        // The control field is three bytes wide, so this value fills it completely.
        m.setControl(0xABCDEF);
        m.setType(Flasq::Reply);
        m.setCmd(Flasq::WriteDataReplyCmd);
        QCOMPARE(m.data().left(7), QByteArray::fromHex("000cabcdefe158"));
        QCOMPARE(m.control(), 0xABCDEFu);
        QCOMPARE(m.type(), Flasq::Reply);
        // prepare() puts the checksum of everything before it into the last two bytes, here that
        // of 10 bytes into bytes 10 and 11. It has to follow the setters, since a later change
        // would leave the checksum stale.
        m.prepare();
        QCOMPARE(int(FlasqBus::crc(m.data().left(10))), quint8(m.data().at(10)) * 256 + quint8(m.data().at(11)));
    }

    // A valid message has at least 9 bytes, a length field equal to its real size and a command
    // other than 0. The checksum is not part of it: the first row is valid with 0000, although the
    // checksum of those bytes is b199.
    void validity_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("9 bytes") << QByteArray::fromHex("0009000000e0490000") << true;
        QTest::newRow("8 bytes") << QByteArray::fromHex("0008000000e04900") << false;
        QTest::newRow("length field too big") << QByteArray::fromHex("000a000000e0490000") << false;
        QTest::newRow("length field too small") << QByteArray::fromHex("0009000000e049000000") << false;
        QTest::newRow("cmd 0") << QByteArray::fromHex("0009000000e0000000") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void validity()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(FlasqMessage(BusMessage(bytes)).isValid(), valid);
    }

    // With too few bytes for a header, the setters and prepare() leave the message as it is and
    // the getters return 0, so no caller has to check the size first.
    void shortMessagesAreHarmless()
    {
        FlasqMessage m{BusMessage(QByteArray::fromHex("0009"))};
        m.setCmd(0x49);
        m.setControl(1);
        m.prepare();
        QCOMPARE(m.data(), QByteArray::fromHex("0009"));
        QCOMPARE(m.cmd(), quint8(0));
        QCOMPARE(m.control(), 0u);
    }

    void readerAndWriter()
    {
        // Header and checksum take 9 bytes. The payload is 2 + 4 + 3, one byte too few for the
        // four-byte array written last.
        FlasqMessage m(9 + 2 + 4 + 3);
        FlasqDataWriter w(m);
        QVERIFY(w.writeUint16(0x1234));
        QVERIFY(w.writeUint32(0xA1B2C3D4));
        QVERIFY(!w.writeByteArray("abcd")); // 3 bytes of room left: nothing written
        QVERIFY(w.fail());
        QCOMPARE(m.data().mid(7, 9), QByteArray::fromHex("1234a1b2c3d4000000"));

        FlasqDataReader r(m);
        // The reader counts payload only: 18 - 7 - 2 = 9.
        QCOMPARE(r.length(), 9);
        QCOMPARE(r.readUint16(), quint16(0x1234));
        QCOMPARE(r.readUint32(), 0xA1B2C3D4u);
        QByteArray four(4, 'x');
        // The array's own size says how much to read. With 3 bytes left for 4 the read fails and
        // the array stays untouched.
        QVERIFY(!r.readByteArray(four));
        QCOMPARE(four, QByteArray(4, 'x'));
        QVERIFY(r.fail());
        QCOMPARE(r.readUint8(), quint8(0));
    }

    // A reply closes a call if it is a valid frame carrying the expected command. The checksums
    // here are 0000, so the comparison does not depend on them.
    void callData_data()
    {
        QTest::addColumn<int>("expected");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("closes");
        QTest::newRow("erase reply") << int('F') << QByteArray::fromHex("000a000000e146ff0000") << true;
        QTest::newRow("other cmd") << int('F') << QByteArray::fromHex("000a000000e153ff0000") << false;
        QTest::newRow("invalid frame") << int('F') << QByteArray::fromHex("000b000000e146ff0000") << false;
        // A 0xFF command also counts as the answer when 'T' is expected, the reply to
        // quit/restart, and for no other expected reply tried here.
        QTest::newRow("restart answers T") << int('T') << QByteArray::fromHex("0009000000e1ff0000") << true;
        QTest::newRow("0xFF closes nothing else") << int('F') << QByteArray::fromHex("0009000000e1ff0000") << false;
    }
    void callData()
    {
        QFETCH(int, expected);
        QFETCH(QByteArray, reply);
        QFETCH(bool, closes);
        const FlasqCall call(11, 'E', quint8(expected));
        QVERIFY(call.callData());
        QCOMPARE(call.callData()->isReply(call, BusMessage(reply)), closes);
    }

    void call()
    {
        // The arguments are the frame length, the command, the expected reply and the timeout in
        // milliseconds, which is 1000 when left out, as checked below.
        FlasqCall call(9, Flasq::QuitRestartCmd, Flasq::QuitRestartReplyCmd, FlasqCall::RestartTimeoutMs);
        QCOMPARE(call.data().left(7), QByteArray::fromHex("0009000000e051"));
        const BusMessageData *data = call.callData();
        QVERIFY(data->replyExpected());
        QCOMPARE(data->collectWindow(), 0);
        QCOMPARE(data->timeout(), 15000);
        QCOMPARE(FlasqCall(9, 'I', 'J').callData()->timeout(), 1000);
        // An expected reply of 0 means that no reply is awaited.
        QVERIFY(!FlasqCall(9, 'I', 0).callData()->replyExpected());

        // Changing the expected reply of a copy leaves the original alone.
        FlasqCall copy = call;
        copy.setReply('X');
        QCOMPARE(copy.reply(), quint8('X'));
        QCOMPARE(call.reply(), quint8('T'));
        // clone() returns a new object that the caller owns, hence the scoped pointer. It must
        // keep the derived type and both values, or the cast below would not hold.
        QScopedPointer<BusMessageData> clone(copy.callData()->clone());
        QCOMPARE(static_cast<FlasqCallData *>(clone.data())->reply(), quint8('X'));
        QCOMPARE(clone->timeout(), 15000);
    }

    // A default identity has no record, and its getters return 0 or empty. Copies share their
    // record until data() is used to write, which gives the written copy one of its own.
    void identity()
    {
        Flasq::Identity a;
        QVERIFY(!a.isValid());
        QCOMPARE(a.startAddr(), 0u);
        QVERIFY(a.hwVersion().isEmpty());
        Flasq::Identity b = a;
        // Writing a single field is enough to make b valid, while a must stay without a record.
        b.data()->startAddr = 0x3400;
        QVERIFY(b.isValid());
        QVERIFY(!a.isValid());
        QVERIFY(a != b);
        Flasq::Identity c = b;
        c.data()->writingTempo = 50; // not compared
        QVERIFY(c == b);
        c.data()->swVersion = "x";
        QVERIFY(c != b);
        c.clear();
        QVERIFY(!c.isValid());
        // Two identities without a record are equal, however they came to be so.
        QVERIFY(c == a);

        // Looking the type up by name finds it only if it has been registered, not merely
        // declared.
        QVERIFY(QMetaType::type("Flasq::Identity") != QMetaType::UnknownType);
        const QVariant v = QVariant::fromValue(b);
        QCOMPARE(v.value<Flasq::Identity>().startAddr(), 0x3400u);
    }
};

QTEST_GUILESS_MAIN(TestFlasqMessage)
#include "tst_flasqmessage.moc"
