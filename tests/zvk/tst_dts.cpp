// Addresses, node types, the DTS command table and the RTQv2 names.

#include <dts.h>
#include <dtsstdproxy.h>
#include <motordiagnostic.h>
#include <rtqv2.h>
#include <zvk.h>
#include <zvkmessage.h>

#include <QMetaEnum>
#include <QtTest>

// Checks the fixed values of the protocol layer without any device: how addresses are packed,
// which names and meta types exist, what the command table says about each request and its reply,
// and how a refusal is read from a message. The data-driven tests list single known values, while
// the loops over the table, the node types and all byte values look for gaps and contradictions
// between the enums and the tables. The tests share no state and can run in any order.
class TestDTS : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void addresses_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<uint>("id");
        QTest::addColumn<uint>("addr");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << 0u << 0u << "000000";
        // The type sits above the 24 ID bits: 7 shifted left by 24 gives 0x07000000, and the ID
        // fills the rest. The text leaves the type out and shows six upper-case hex digits with
        // leading zeros.
        QTest::newRow("corvo") << 7 << 0x123456u << 0x07123456u << "123456";
        QTest::newRow("hex letters") << 2 << 0x1A2B3Cu << 0x021A2B3Cu << "1A2B3C";
        QTest::newRow("broadcast all") << 15 << 0xFFFFFFu << 0x0FFFFFFFu << "FFFFFF";
        // Only four type bits and 24 ID bits are kept.
        QTest::newRow("masked") << 0x17 << 0x01000001u << 0x07000001u << "000001";
    }
    void addresses()
    {
        QFETCH(int, type);
        QFETCH(uint, id);
        QFETCH(uint, addr);
        QFETCH(QString, text);
        const ZVK::Addr a = ZVK::makeAddr(quint8(type), id);
        QCOMPARE(a, addr);
        QCOMPARE(int(ZVK::getType(a)), type & 0x0F);
        QCOMPARE(ZVK::nodeId(a), id & 0xFFFFFF);
        QCOMPARE(ZVK::toString(a), text);
        // The text reads back as the node ID (project files rely on it).
        bool ok = false;
        QCOMPARE(ZVK::toString(a).toUInt(&ok, 16), id & 0xFFFFFF);
        QVERIFY(ok);
    }

    void nodeTypeTexts()
    {
        const QMetaEnum e = QMetaEnum::fromType<ZVK::NodeType>();
        // Runs through all values that four type bits can hold. valueToKey() returns null for a
        // value without an enumerator, such as 9, and the text must then be empty.
        for (int t = 0; t < 16; ++t) {
            const QString text = ZVK::toString(ZVK::NodeType(t));
            if (e.valueToKey(t))
                QVERIFY2(text.startsWith(QLatin1String("NODETYPE_")), qPrintable(text));
            else
                QVERIFY(text.isEmpty());
        }
        QCOMPARE(ZVK::toString(ZVK::NODETYPE_CORVO40), QStringLiteral("NODETYPE_CORVO40"));
        QVERIFY(ZVK::toString(ZVK::NodeType(9)).isEmpty());
        // The node types that discovery maps to device classes all have names.
        for (int t : {1, 2, 6, 7, 8})
            QVERIFY(!ZVK::toString(ZVK::NodeType(t)).isEmpty());
    }

    void metaTypes()
    {
        // QMetaType::type() finds a type by name only once it is registered, which signals using
        // that name in queued connections depend on.
        for (const char *name : {"ZVK::Addr", "ZVK::NodeType", "DTSStdProxy::AppVersion",
                                 "DTSStdProxy::NetworkStat", "DTSStdProxy::NetworkErrorStat",
                                 "DTSStdProxy::NetworkConfig", "MotorDiagnostic", "ZVKMessage"})
            QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
        // ZVK::Addr is another name for an unsigned int, so it resolves to the built-in type. Code
        // that looks at a QVariant's type can't tell an address from any other uint.
        QCOMPARE(QMetaType::type("ZVK::Addr"), int(QMetaType::UInt));
        const QVariant v = QVariant::fromValue(DTSStdProxy::AppVersion(8816302, 'C', 7));
        // The revision is padded to two digits, so 7 reads as 07.
        QCOMPARE(v.value<DTSStdProxy::AppVersion>().toString(), QStringLiteral("8816302-C07"));
        QCOMPARE(ZVK::staticMetaObject.className(), "ZVK");
        QVERIFY(ZVK::staticMetaObject.indexOfEnumerator("NodeType") >= 0);
    }

    // Every request names a reply the table knows; replies expect nothing;
    // sizes are consistent and fit a frame.
    void commandTable()
    {
        const auto &table = DTS::cmds();
        QVERIFY(table.size() > 40);
        const QMetaEnum e = QMetaEnum::fromType<DTS::Cmd>();
        // With one entry per enum key, a command added to the enum but not to the table makes the
        // counts differ. The name check in the loop ties each entry to its own key.
        QCOMPARE(table.size(), e.keyCount());
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            const ZVKCmdInfo &info = it.value();
            QVERIFY(info.isValid());
            QCOMPARE(info.cmd(), it.key());
            QCOMPARE(info.name(), QString::fromLatin1(e.valueToKey(it.key())));
            QCOMPARE(DTS::toString(DTS::Cmd(it.key())), info.name());
            QVERIFY(info.minPayloadSize() <= info.maxPayloadSize());
            QVERIFY(info.maxPayloadSize() <= ZVKMessage::MaxPayloadSize);
            // A reply byte of 0 means that the entry names no reply.
            if (info.reply() != 0) {
                QVERIFY2(table.contains(info.reply()), qPrintable(info.name()));
                const ZVKCmdInfo reply = table.value(info.reply());
                // The chain ends after one step: a reply must not expect a reply of its own.
                QCOMPARE(reply.reply(), quint8(0));
                // The request's entry repeats the size limits of its reply, so a change to the
                // reply's sizes has to show in both.
                QCOMPARE(info.replyMinSize(), reply.minPayloadSize());
                QCOMPARE(info.replyMaxSize(), reply.maxPayloadSize());
                // A request and its reply never share a byte.
                QVERIFY(info.reply() != info.cmd());
            }
        }
        QCOMPARE(DTS::info(0x40).reply(), quint8(0x60));
        QVERIFY(DTS::info(0x56).isSetting());
        QCOMPARE(DTS::info(0x56).payloadSize(), 7);
        QCOMPARE(DTS::info(0x50).payloadSize(), 1);
        // Looking up a byte that isn't in the table gives an invalid entry, so callers can test
        // isValid().
        QVERIFY(!DTS::info(0x0A).isValid());
    }

    // The reply bytes the device tasks rely on.
    void fixedReplies_data()
    {
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("reply");
        QTest::newRow("label") << int(DTS::GET_NODE_LABEL) << 0x65;
        QTest::newRow("group") << int(DTS::GET_GROUP_ADDR) << 0x61;
        QTest::newRow("direction") << int(DTS::GET_MOTOR_DIRECTION) << 0x32;
        QTest::newRow("limits") << int(DTS::GET_MOTOR_LIMITS) << 0x31;
        QTest::newRow("position") << int(DTS::GET_MOTOR_POSITION) << 0x0D;
        QTest::newRow("speed") << int(DTS::GET_MOTOR_ROLLING_SPEED) << 0x23;
        QTest::newRow("ramps") << int(DTS::GET_MOTOR_SOFT_START_STOP) << 0x29;
        QTest::newRow("ip") << int(DTS::GET_MOTOR_IP) << 0x35;
        QTest::newRow("net stat") << int(DTS::GET_NETWORK_STAT) << 0x6E;
        QTest::newRow("net errors") << int(DTS::GET_NETWORK_ERROR_STAT) << 0x6D;
        // Requests 0xB0 to 0xB6 pair with replies 0xC0 to 0xC6. No brackets are needed, since +
        // binds tighter than <<.
        for (int i = 0; i < 7; ++i)
            QTest::addRow("diag %d", i) << 0xB0 + i << 0xC0 + i;
        // These three setting commands share one reply, 0x7F, so that byte alone doesn't tell
        // which of them it answers.
        QTest::newRow("set label") << int(DTS::SET_NODE_LABEL) << 0x7F;
        QTest::newRow("set network config") << 0x56 << 0x7F;
        QTest::newRow("set node discovery") << 0x50 << 0x7F;
    }
    void fixedReplies()
    {
        QFETCH(int, request);
        QFETCH(int, reply);
        QCOMPARE(int(DTS::info(quint8(request)).reply()), reply);
    }

    void rtqv2Names()
    {
        QCOMPARE(RTQv2::toString(0x80), QStringLiteral("SET_CHANNEL"));
        // Both names may be empty, as for 0x0A, but a byte with two names would make a logged
        // frame ambiguous.
        for (int b = 0; b < 256; ++b) {
            // A byte names a command of at most one of the two sets.
            QVERIFY(DTS::toString(DTS::Cmd(b)).isEmpty() || RTQv2::toString(quint8(b)).isEmpty());
        }
        QVERIFY(DTS::toString(DTS::Cmd(0x0A)).isEmpty());
        QVERIFY(RTQv2::toString(0x0A).isEmpty());
    }

    void nackStatus_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("cmd");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // The status is the second payload byte: 0x10 in 5110.
        QTest::newRow("out of range") << QByteArray::fromHex("5110") << 0x6F
                                      << int(DTS::NACK_DATA_OUT_OF_RANGE) << "DATA_OUT_OF_RANGE";
        QTest::newRow("unknown message") << QByteArray::fromHex("0301") << 0x6F
                                         << int(DTS::NACK_UNKNOWN_MESSAGE) << "UNKNOWN_MESSAGE";
        // A status without a name keeps its number, 0x77, and the text shows it in hex.
        QTest::newRow("unlisted status") << QByteArray::fromHex("0377") << 0x6F << 0x77 << "UNKNOWN(77)";
        QTest::newRow("no status byte") << QByteArray::fromHex("03") << 0x6F
                                        << int(DTS::NACK_UNKNOWN) << "UNKNOWN";
        // The payload has a status byte, but the command is 0x7F and not 0x6F, so it isn't read as
        // a refusal.
        QTest::newRow("an ack") << QByteArray::fromHex("0310") << 0x7F << int(DTS::NACK_UNKNOWN) << "UNKNOWN";
    }
    void nackStatus()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, cmd);
        QFETCH(int, status);
        QFETCH(QString, text);
        const ZVKMessage m(quint8(cmd), ZVK::makeAddr(7, 1), ZVK::hostAddr(), payload);
        const DTS::NackStatus s = DTS::getNackReply(m);
        QCOMPARE(int(s), status);
        QCOMPARE(DTS::toString(s), text);
    }

    void nackOfBrokenFrame()
    {
        ZVKMessage m(0x6F, ZVK::makeAddr(7, 1), ZVK::hostAddr(), QByteArray::fromHex("5110"));
        // Changes one byte through data() without a new checksum. The same message unchanged gives
        // DATA_OUT_OF_RANGE in the test above, so the frame must be checked before its status is
        // believed.
        m.data()[9] = 0x52; // checksum no longer matches
        QCOMPARE(DTS::getNackReply(m), DTS::NACK_UNKNOWN);
        // A lone command byte and an empty message must also be handled without reading past their
        // end. For the refused command, 0 stands for none.
        QCOMPARE(DTS::getNackReply(BusMessage(QByteArray::fromHex("6F"))), DTS::NACK_UNKNOWN);
        QCOMPARE(DTS::getRefusedCmd(BusMessage()), quint8(0));
    }
};

QTEST_GUILESS_MAIN(TestDTS)
#include "tst_dts.moc"
