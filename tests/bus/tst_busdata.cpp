/*
 * Checks the bounded reader and writer that work on a byte array or a message. Each test lays a
 * range over known bytes and steps through it, the order of the calls fixing which bytes each one
 * touches. The values, the fail flag and the bytes outside the range are then compared. The rule
 * behind the tests is that an access which does not fit transfers nothing and leaves the object
 * failed for the calls after it.
 */
#include <busdata.h>
#include <busmessage.h>

#include <QtTest>

class TestBusData : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readValues_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<quint8>("u8");
        QTest::addColumn<quint16>("u16");
        // There is no 24-bit integer type, so the three-byte value travels in a quint32 with a
        // zero top byte.
        QTest::addColumn<quint32>("u24");
        QTest::addColumn<quint32>("u32");
        // Frame: 2 header bytes, then 01 | 02 03 | 04 05 06 | 07 08 09 0A, then 2 trailer bytes.
        QTest::newRow("big endian") << int(BusDataReader::BigEndian) << quint8(0x01)
                                    << quint16(0x0203) << quint32(0x040506) << quint32(0x0708090A);
        QTest::newRow("little endian") << int(BusDataReader::LittleEndian) << quint8(0x01)
                                       << quint16(0x0302) << quint32(0x060504) << quint32(0x0A090807);
    }

    void readValues()
    {
        QFETCH(int, order);
        QFETCH(quint8, u8);
        QFETCH(quint16, u16);
        QFETCH(quint32, u24);
        QFETCH(quint32, u32);
        const BusMessage m(QByteArray::fromHex("AABB0102030405060708090ACCDD"));
        // The range covers 1 + 2 + 3 + 4 = 10 bytes, so the four reads below end exactly at its
        // edge, which is not yet a failure.
        BusDataReader r(m, 2, 10, BusDataReader::ByteOrder(order));
        QCOMPARE(r.readUint8(), u8);
        QCOMPARE(r.readUint16(), u16);
        QCOMPARE(r.readUint24(), u24);
        QCOMPARE(r.readUint32(), u32);
        QVERIFY(!r.fail());
        QVERIFY(r.atEnd());
        QCOMPARE(r.readUint8(), quint8(0)); // the trailer is outside the range
        QVERIFY(r.fail());
    }

    void readerBounds_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("readable");
        QTest::newRow("range inside") << QByteArray(10, 'a') << 2 << 4 << 4;
        // Offset 6 of 10 bytes leaves 4, so the length of 100 is cut to 4.
        QTest::newRow("range longer than data") << QByteArray(10, 'a') << 6 << 100 << 4;
        QTest::newRow("offset past end") << QByteArray(10, 'a') << 20 << 4 << 0;
        // A negative length gives an empty range; it does not count back from the offset.
        QTest::newRow("negative length") << QByteArray(10, 'a') << 2 << -3 << 0;
        QTest::newRow("empty data") << QByteArray() << 0 << 4 << 0;
    }

    void readerBounds()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, offset);
        QFETCH(int, length);
        QFETCH(int, readable);
        BusDataReader r(data, offset, length);
        QCOMPARE(r.length(), readable);
        for (int i = 0; i < readable; ++i)
            r.readUint8();
        QVERIFY(!r.fail());
        r.readUint16();
        QVERIFY(r.fail());
        QCOMPARE(r.remaining(), 0);
        // Once failed, stays failed: a series is checked once at its end.
        QByteArray none(0, '\0');
        // An empty array needs no bytes and would fit even here, so the refusal can come from the
        // earlier failure alone.
        QVERIFY(!r.readByteArray(none));
        QVERIFY(r.fail());
    }

    void readByteArrayAllOrNothing()
    {
        const QByteArray data = QByteArray::fromHex("0102030405");
        BusDataReader r(data, 0, data.size());
        QByteArray three(3, '\0');
        QVERIFY(r.readByteArray(three));
        QCOMPARE(three, QByteArray::fromHex("010203"));
        QByteArray tooMany(3, 'z');
        QVERIFY(!r.readByteArray(tooMany));
        QCOMPARE(tooMany, QByteArray(3, 'z')); // untouched
        QVERIFY(r.fail());
        // Two bytes are still unread, but the failed read before blocks this one too.
        QCOMPARE(r.readBytes(1), QByteArray());
    }

    void writerBounds()
    {
        BusMessage m(QByteArray(8, '\0'));
        const BusMessage shared = m; // a copy must not see the writes
        BusDataWriter w(m, 2, 4);
        QVERIFY(w.writeUint16(0xA1B2));
        QVERIFY(w.writeUint8(0xC3));
        QVERIFY(!w.writeUint16(0xFFFF)); // one byte of room left
        QVERIFY(w.fail());
        QVERIFY(!w.writeUint8(0x01)); // failed for good
        QCOMPARE(m.data(), QByteArray::fromHex("0000A1B2C3000000"));
        QCOMPARE(shared.data(), QByteArray(8, '\0'));
    }

    void writerLittleEndianAndArrays()
    {
        QByteArray data(9, '\0');
        BusDataWriter w(data, 0, 9, BusDataReader::LittleEndian);
        QVERIFY(w.writeUint32(0x01020304));
        // The top byte 0xFF is dropped, and 07 06 05 follow the first four bytes.
        QVERIFY(w.writeUint24(0xFF050607)); // only 24 bits go out
        // 4 + 3 of 9 bytes are used, so three more do not fit and the last two stay zero.
        QVERIFY(!w.writeByteArray(QByteArray("abc")));
        QCOMPARE(data, QByteArray::fromHex("040302010706050000"));
        QVERIFY(w.fail());
    }
};

QTEST_GUILESS_MAIN(TestBusData)
#include "tst_busdata.moc"
