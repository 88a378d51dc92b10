// Value records of the protocol: versions and their text form, statistics,
// network configuration, motor diagnostics — copies, comparison, clearing and
// their payload forms.

#include <dtsstdproxy.h>
#include <motordiagnostic.h>

#include <QtTest>

using AppVersion = DTSStdProxy::AppVersion;
using NetworkConfig = DTSStdProxy::NetworkConfig;
using NetworkStat = DTSStdProxy::NetworkStat;
using NetworkErrorStat = DTSStdProxy::NetworkErrorStat;

class TestDTSRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Rows that must be refused expect zeros and an empty text, which means that parsing never
    // leaves half a version behind.
    void versionText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("reference");
        QTest::addColumn<int>("letter");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("plain") << "5063313-A02" << true << 5063313u << int('A') << 2 << "5063313-A02";
        // The part after the number is accepted but not kept, so the canonical text is shorter
        // than the input.
        QTest::newRow("build suffix") << "8816302-C07-04" << true << 8816302u << int('C') << 7 << "8816302-C07";
        // The number is padded to two digits in the text form: 9 becomes 09, while 255 in the next
        // row stays as it is.
        QTest::newRow("one digit") << "12-Z9" << true << 12u << int('Z') << 9 << "12-Z09";
        QTest::newRow("three digits") << "12-B255" << true << 12u << int('B') << 255 << "12-B255";
        QTest::newRow("spaces") << " 12-B01\n" << true << 12u << int('B') << 1 << "12-B01";
        QTest::newRow("empty") << "" << false << 0u << 0 << 0 << "";
        QTest::newRow("lower-case letter") << "12-b01" << false << 0u << 0 << 0 << "";
        // The number is held in a quint8, so 255 is the last one that fits.
        QTest::newRow("number too big") << "12-B256" << false << 0u << 0 << 0 << "";
        QTest::newRow("reference 0") << "0-A01" << false << 0u << 0 << 0 << "";
        // 4294967296 is one more than the largest 32-bit value. It must be refused, not wrapped
        // round to 0 or cut short.
        QTest::newRow("reference too big") << "4294967296-A01" << false << 0u << 0 << 0 << "";
        QTest::newRow("no letter") << "12-01" << false << 0u << 0 << 0 << "";
        QTest::newRow("trailing text") << "12-A01x" << false << 0u << 0 << 0 << "";
    }
    void versionText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(uint, reference);
        QFETCH(int, letter);
        QFETCH(int, number);
        QFETCH(QString, canonical);
        const AppVersion v = AppVersion::AppVersionFromString(text);
        QCOMPARE(v.isValid(), valid);
        QCOMPARE(v.reference(), reference);
        QCOMPARE(int(v.idxLetter()), letter);
        QCOMPARE(int(v.idxNum()), number);
        QCOMPARE(v.toString(), canonical);
        // The canonical text must lead back to the same version. For "8816302-C07-04" that means
        // parsing "8816302-C07" and getting an equal object.
        if (valid)
            QCOMPARE(AppVersion::AppVersionFromString(v.toString()), v);
    }

    void versionOrder()
    {
        const AppVersion a(100, 'B', 5);
        // The reference counts first, then the letter, then the number. Each row is lower in one
        // field and, where a less important field follows, higher in that one: 99-Z99 still comes
        // before 100-B05.
        QVERIFY(AppVersion(99, 'Z', 99) < a);
        QVERIFY(AppVersion(100, 'A', 99) < a);
        QVERIFY(AppVersion(100, 'B', 4) < a);
        QVERIFY(!(a < a));
        QVERIFY(a == AppVersion(100, 'B', 5));
        QVERIFY(a != AppVersion(100, 'B', 6));
        AppVersion copy = a;
        copy.setIdxNum(6);
        QCOMPARE(a.idxNum(), quint8(5)); // copies do not share changes
        copy.clear();
        QVERIFY(!copy.isValid());
        QCOMPARE(copy, AppVersion());
        QVERIFY(!AppVersion().isValid());
        // A reference other than 0 is not enough; the letter has to be a letter as well.
        QVERIFY(!AppVersion(100, '1', 5).isValid());
    }

    void versionPayload()
    {
        const AppVersion v(8816302, 'C', 7);
        QCOMPARE(v.toPayload(), QByteArray::fromHex("008686AE4307"));
        AppVersion back;
        QVERIFY(AppVersion::fromPayload(v.toPayload(), back));
        QCOMPARE(back, v);
        // A payload of five bytes is one short. The comparison after it shows that the refusal
        // left the earlier value in place.
        QVERIFY(!AppVersion::fromPayload(QByteArray(5, 0), back));
        QCOMPARE(back, v);
    }

    void networkConfig()
    {
        // A default configuration is invalid and its payload is FF in all seven bytes.
        NetworkConfig c;
        QVERIFY(!c.isValid());
        QCOMPARE(c.toPayload(), QByteArray::fromHex("FFFFFFFFFFFFFF"));
        // 255 in single fields does not make a configuration invalid: three of them hold it here,
        // and this one is valid and survives the trip through its payload.
        NetworkConfig deaf(255, 0, 255, 0, 1, 255);
        QVERIFY(deaf.isValid());
        QCOMPARE(deaf.toPayload(), QByteArray::fromHex("FF00FF000001FF"));
        NetworkConfig back;
        QVERIFY(NetworkConfig::fromPayload(deaf.toPayload(), back));
        QCOMPARE(back, deaf);
        QCOMPARE(back.deafMode(), quint8(1));
        QCOMPARE(back.supervisionTimeout(), quint16(0));
        back.setSlotCount(16);
        QVERIFY(back != deaf);
        back.clear();
        QCOMPARE(back, NetworkConfig());
        // Eight bytes are one too many.
        QVERIFY(!NetworkConfig::fromPayload(QByteArray(8, 0), back));
    }

    void networkStat()
    {
        NetworkStat s;
        QVERIFY(s.isNull());
        // Every counter gets a different value, so two fields swapped in the payload would show.
        // The 32-bit one has four different bytes, which fixes the byte order too, and 200 appears
        // as 00C8.
        s.setMaxRetryCount(3);
        s.setFrameSent(0x01020304);
        s.setFrameSeen(5);
        s.setFrameReceived(6);
        s.setBusyCount(7);
        s.setMaxSlot(200);
        s.setSupervisionFailure(9);
        QCOMPARE(s.toPayload(), QByteArray::fromHex("0003010203040000000500000006000700C80009"));
        NetworkStat back;
        QVERIFY(NetworkStat::fromPayload(s.toPayload(), back));
        QCOMPARE(back, s);
        NetworkStat copy = s;
        copy.clear();
        QVERIFY(copy.isNull());
        // Clearing the copy must leave the source alone.
        QCOMPARE(s.frameSent(), 0x01020304u);
        QVERIFY(copy != s);
    }

    void networkErrorStat()
    {
        NetworkErrorStat s;
        QVERIFY(s.isNull());
        s.setTxFailures(1);
        s.setCollisions(2);
        s.setRxDataError(3);
        s.setUnknownMessage(4);
        s.setMsgLengthError(5);
        s.setRxFifoFull(6);
        s.setTxFifoFull(7);
        s.setCrcError(8);
        s.setBundleSizeError(9);
        // Nine counters of 16 bits each, in the order in which they were set above.
        QCOMPARE(s.toPayload(), QByteArray::fromHex("000100020003000400050006000700080009"));
        NetworkErrorStat back;
        QVERIFY(NetworkErrorStat::fromPayload(s.toPayload(), back));
        QCOMPARE(back, s);
        QCOMPARE(back.bundleSizeError(), 9);
        back.clear();
        QVERIFY(back.isNull());
    }

    void motorDiagnostic()
    {
        MotorDiagnostic d;
        QVERIFY(d.isNull());
        d.setTotalMoveCount(100000);
        // This is above 2147483647, the signed 32-bit limit, so a signed counter on the way would
        // turn it negative.
        d.setTotalRevCount(4000000000u);
        d.setThermalCount(1);
        d.setPostThermalMove(2);
        d.setObstacleCount(3);
        d.setPostObstacleMove(4);
        d.setPowerCount(5);
        d.setResetCount(6);
        d.setEncoderErrCount(7);
        MotorDiagnostic copy = d;
        QCOMPARE(copy, d);
        copy.setEncoderErrCount(8);
        QVERIFY(copy != d);
        QCOMPARE(d.encoderErrCount(), quint16(7));
        QCOMPARE(d.totalRevCount(), 4000000000u);
        // The copy made above keeps its values and is used below, after the source has been
        // cleared.
        d.clear();
        QCOMPARE(d, MotorDiagnostic());
        // The round trip through QVariant needs the type to be known to Qt's meta-type system, and
        // has to give back an equal record.
        const QVariant v = QVariant::fromValue(copy);
        QCOMPARE(v.value<MotorDiagnostic>(), copy);
    }
};

QTEST_GUILESS_MAIN(TestDTSRecords)
#include "tst_dtsrecords.moc"
