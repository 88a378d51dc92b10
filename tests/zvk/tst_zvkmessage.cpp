// ZVK frames: encoding and decoding against hex vectors computed independently,
// the checksum, validity, and accessors that never read past a short frame.

#include <zvk.h>
#include <zvkmessage.h>

#include <QtTest>

class TestZVKMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void checksum_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint16>("crc");
        // An empty input returns the start value 0xFFFF, and because that is not zero, a single
        // zero byte still changes the result. 0x29B1 for "123456789" is the well-known check value
        // of the CRC-16 with polynomial 0x1021 and start value 0xFFFF.
        QTest::newRow("empty") << QByteArray() << quint16(0xFFFF);
        QTest::newRow("check value") << QByteArray("123456789") << quint16(0x29B1);
        QTest::newRow("zero byte") << QByteArray(1, '\0') << quint16(0xE1F0);
        QTest::newRow("label request") << QByteArray::fromHex("458BE0FFFFFE123456") << quint16(0xEECC);
    }
    void checksum()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint16, crc);
        QCOMPARE(ZVKMessage::computeChecksum(data), crc);
        // A range outside the data is cut to what the data holds.
        QCOMPARE(ZVKMessage::computeChecksum(data, 0, data.size() + 10), crc);
    }

    void encode_data()
    {
        QTest::addColumn<int>("cmd");
        QTest::addColumn<uint>("src");
        QTest::addColumn<uint>("dest");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("ack");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QByteArray>("frame");

        const uint host = ZVK::makeAddr(ZVK::NODETYPE_HOST, 0xFFFFFE);
        // Byte by byte: 45 is the command; 8B is the ack flag 0x80 plus the length 11; E0 holds
        // source type 14 and destination type 0; FFFFFE and 123456 are the ids, source first; EECC
        // is the checksum, high byte first. The length counts the whole frame, here 9 header
        // bytes, no payload and 2 checksum bytes.
        QTest::newRow("get label, any type, ack")
            << 0x45 << host << ZVK::makeAddr(0, 0x123456) << QByteArray() << true << false
            << QByteArray::fromHex("458BE0FFFFFE123456EECC");
        QTest::newRow("label reply")
            << 0x65 << ZVK::makeAddr(7, 0x123456) << host << QByteArray("ABCD") << false << false
            << QByteArray::fromHex("650F7E123456FFFFFE41424344B725");
        QTest::newRow("ack")
            << 0x7F << ZVK::makeAddr(7, 0x123456) << host << QByteArray::fromHex("55") << false << false
            << QByteArray::fromHex("7F0C7E123456FFFFFE55EB58");
        // Differs from the row above in one bit, 0C against 8C, yet the checksum goes from EB58 to
        // 54EA. Flags therefore have to be set before prepare().
        QTest::newRow("ack flag set")
            << 0x7F << ZVK::makeAddr(7, 0x123456) << host << QByteArray::fromHex("55") << true << false
            << QByteArray::fromHex("7F8C7E123456FFFFFE5554EA");
        QTest::newRow("nack")
            << 0x6F << ZVK::makeAddr(7, 0xABCDEF) << ZVK::makeAddr(1, 0xFFFFFE)
            << QByteArray::fromHex("5510") << false << false
            << QByteArray::fromHex("6F0D71ABCDEFFFFFFE5510F116");
        // 4F is the group flag 0x40 plus the length 15, for 4 payload bytes. Both flags share this
        // byte with the length, which leaves six bits for it.
        QTest::newRow("group move to 50 percent")
            << 0x04 << host << ZVK::makeAddr(0, 5) << QByteArray::fromHex("04003200") << false << true
            << QByteArray::fromHex("044FE0FFFFFE000005040032003CF3");
        QTest::newRow("discovery broadcast")
            << 0x40 << host << ZVK::makeAddr(15, 0xFFFFFF) << QByteArray() << true << false
            << QByteArray::fromHex("408BEFFFFFFEFFFFFF1FE4");
        QTest::newRow("deaf mode off broadcast")
            << 0x56 << host << ZVK::makeAddr(15, 0xFFFFFF) << QByteArray::fromHex("FFFFFFFFFF00FF")
            << false << false << QByteArray::fromHex("5612EFFFFFFEFFFFFFFFFFFFFFFF00FF71CA");
        QTest::newRow("position reply")
            << 0x0D << ZVK::makeAddr(7, 1) << ZVK::makeAddr(1, 0xFFFFFE) << QByteArray::fromHex("04B0326402") << false << false
            << QByteArray::fromHex("0D1071000001FFFFFE04B0326402AA08");
    }
    void encode()
    {
        QFETCH(int, cmd);
        QFETCH(uint, src);
        QFETCH(uint, dest);
        QFETCH(QByteArray, payload);
        QFETCH(bool, ack);
        QFETCH(bool, group);
        QFETCH(QByteArray, frame);

        ZVKMessage m(quint8(cmd), src, dest, payload, ack);
        m.setGroup(group);
        m.prepare();
        QCOMPARE(m.data().toHex().toUpper(), frame.toHex().toUpper());
        QVERIFY(m.isValid());

        // Built field by field with the setters, the same bytes.
        ZVKMessage s(QByteArray(ZVKMessage::MinSize, '\0'));
        s.setCmd(quint8(cmd));
        s.setSrcAddr(src, true);
        s.setDestAddr(dest, true);
        s.setPayload(payload);
        s.setAck(ack);
        s.setGroup(group);
        s.prepare();
        QCOMPARE(s.data(), frame);
    }

    // Both directions use one table, so a row added to encode_data() is decoded as well.
    void decode_data() { encode_data(); }
    void decode()
    {
        QFETCH(int, cmd);
        QFETCH(uint, src);
        QFETCH(uint, dest);
        QFETCH(QByteArray, payload);
        QFETCH(bool, ack);
        QFETCH(bool, group);
        QFETCH(QByteArray, frame);

        // The braces matter: with parentheses this line would declare a function m that takes a
        // BusMessage.
        const ZVKMessage m{BusMessage(frame)};
        QVERIFY2(m.isValid(), qPrintable(m.errorString()));
        QVERIFY(m.errorString().isEmpty());
        QCOMPARE(int(m.cmd()), cmd);
        QCOMPARE(m.len(), frame.size());
        QCOMPARE(m.srcAddr(true), src);
        QCOMPARE(m.destAddr(true), dest);
        QCOMPARE(m.srcAddr(false), src & 0xFFFFFF);
        QCOMPARE(m.destAddr(false), dest & 0xFFFFFF);
        QCOMPARE(int(m.srcNodeType()), int(ZVK::getType(src)));
        QCOMPARE(int(m.destNodeType()), int(ZVK::getType(dest)));
        QCOMPARE(m.payload(), payload);
        QCOMPARE(m.payloadSize(), payload.size());
        QCOMPARE(m.isAck(), ack);
        QCOMPARE(m.isGroup(), group);
        // The casts keep bytes of 0x80 and above from being sign-extended where char is signed;
        // without them EE CC would come out as FFCC.
        QCOMPARE(m.checksum(), quint16((quint8(frame.at(frame.size() - 2)) << 8) | quint8(frame.at(frame.size() - 1))));
    }

    void invalid_data()
    {
        QTest::addColumn<QByteArray>("frame");
        // 15 bytes, and the length field 0F agrees. The truncated row has 14 bytes and the one
        // with a trailing byte 16, while the field still says 15.
        const QByteArray good = QByteArray::fromHex("650F7E123456FFFFFE41424344B725");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray::fromHex("65");
        QTest::newRow("header only") << good.left(9);
        QTest::newRow("truncated") << good.left(good.size() - 1);
        QTest::newRow("trailing byte") << good + char(0);
        QByteArray badCrc = good;
        badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0x01);
        QTest::newRow("checksum") << badCrc;
        QByteArray flipped = good;
        // Index 10 is 'B', the second payload byte. Size and length field stay right, so only the
        // checksum gives the change away.
        flipped[10] = 'X';
        QTest::newRow("payload changed") << flipped;
        QByteArray wrongLen = good;
        // The field now says 14 for 15 bytes, and since the checksum covers it, that no longer
        // fits either.
        wrongLen[1] = char(0x0E);
        QTest::newRow("length field") << wrongLen;
        // A valid checksum over a source node type 15, which names no single node.
        ZVKMessage all(0x65, ZVK::makeAddr(15, 1), ZVK::hostAddr());
        QTest::newRow("source type all") << all.data();
        // 64 bytes is one more than a six-bit length can state.
        QByteArray big(64, '\x01');
        QTest::newRow("oversized") << big;
    }
    void invalid()
    {
        QFETCH(QByteArray, frame);
        const ZVKMessage m(frame);
        QVERIFY(!m.isValid());
        QVERIFY(!m.errorString().isEmpty());
    }

    // Accessors on frames shorter than a header answer 0 instead of reading past them.
    void shortFrameAccessors_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("1") << QByteArray::fromHex("45");
        QTest::newRow("2") << QByteArray::fromHex("458B");
        QTest::newRow("5") << QByteArray::fromHex("458BE0FFFF");
        // BF is the ack flag plus a length of 63, but only 10 bytes are there. payload() must go
        // by the real size, which allows 1 byte at most after the 9 of the header.
        QTest::newRow("10 claiming 63") << QByteArray::fromHex("45BFE0FFFFFE12345601");
    }
    void shortFrameAccessors()
    {
        QFETCH(QByteArray, frame);
        const ZVKMessage m(frame);
        QVERIFY(!m.isValid());
        QVERIFY(m.payloadSize() >= 0);
        QVERIFY(m.payload().size() <= qMax(0, frame.size() - ZVKMessage::HeaderSize));
        // A full address has 28 bits, four of node type above 24 of id, so nothing may be set
        // higher up, even for a short frame.
        QVERIFY(m.srcAddr(true) <= 0x0FFFFFFFu);
        QVERIFY(m.destAddr(true) <= 0x0FFFFFFFu);
        (void)m.cmd();
        (void)m.len();
        (void)m.checksum();
        // The bytes themselves were not changed by reading them.
        QCOMPARE(m.data(), frame);
    }

    void lengthField()
    {
        ZVKMessage m(0x45, ZVK::hostAddr(), 0x123456, QByteArray(), true);
        m.setGroup(true);
        // The new length must leave both flags alone: 0x80 + 0x40 + 0x14 makes the byte 0xD4.
        m.setLen(20);
        QCOMPARE(m.len(), 20);
        QVERIFY(m.isAck());
        QVERIFY(m.isGroup());
        // A length the field cannot carry makes the frame invalid instead of wrapping.
        m.setLen(64);
        QCOMPARE(m.len(), 0);
        QVERIFY(m.isAck());
        QVERIFY(!m.isValid());
        // size() counts the real bytes, while len() reads the field, which is 0 at this point. The
        // field has to be right before prepare() computes the checksum over it.
        m.setLen(m.size());
        m.prepare();
        QVERIFY(m.isValid());
    }

    void payloadReplace()
    {
        ZVKMessage m(0x55, ZVK::hostAddr(), 0x000010, QByteArray("old"), true);
        m.setPayload(QByteArray("a longer label"));
        QCOMPARE(m.payload(), QByteArray("a longer label"));
        // A frame without payload has 11 bytes, so the 14 new ones make 25. The ack flag has to
        // survive the rewritten length.
        QCOMPARE(m.len(), 11 + 14);
        QVERIFY(m.isAck());
        QVERIFY(!m.isValid()); // checksum not yet written
        m.prepare();
        QVERIFY(m.isValid());
        // One byte over the limit: prepare() does not make such a frame valid.
        m.setPayload(QByteArray(ZVKMessage::MaxPayloadSize + 1, 'x'));
        m.prepare();
        QVERIFY(!m.isValid());
    }

    void addressSettersKeepType()
    {
        ZVKMessage m(0x45, ZVK::makeAddr(14, 0xFFFFFE), ZVK::makeAddr(7, 0x000001));
        // Without the second argument only the 24-bit id is written, and the type 7 stays.
        m.setDestAddr(0x00ABCD);
        QCOMPARE(m.destAddr(true), ZVK::makeAddr(7, 0x00ABCD));
        m.setSrcAddr(ZVK::makeAddr(3, 0x000002), true);
        QCOMPARE(m.srcAddr(true), ZVK::makeAddr(3, 0x000002));
        // The source type is the high half of its byte and the destination type the low half, so
        // 0x1F is cut to 0x0F and the 7 beside it must not change.
        m.setSrcNodeType(0x1F); // only four bits count
        QCOMPARE(int(m.srcNodeType()), 0x0F);
        QCOMPARE(int(m.destNodeType()), 7);
    }
};

QTEST_GUILESS_MAIN(TestZVKMessage)
#include "tst_zvkmessage.moc"
