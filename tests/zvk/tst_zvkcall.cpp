// Call data of ZVK requests: which frames close a call, what a broadcast
// collects, what is never answered, and the time-outs and windows.

#include <dts.h>
#include <zvk.h>
#include <zvkbus.h>
#include <zvkcall.h>
#include <zvkmcastbus.h>
#include <zvkmessage.h>

#include <QtTest>

namespace {
// The two nodes share type 7 and their ids differ in the lowest bit only, so a reply check that
// looked at the type alone would take one for the other.
const ZVK::Addr kNode = ZVK::makeAddr(7, 0x000010);
const ZVK::Addr kOther = ZVK::makeAddr(7, 0x000011);

// Builds a frame from a node to this host. The ZVKMessage constructor writes the checksum, so a
// row rejected below fails for its command, sender or destination and not for a damaged frame.
// Pass another destination to get a reply meant for a different host.
ZVKMessage answer(quint8 cmd, ZVK::Addr from, const QByteArray &payload = QByteArray(),
                  ZVK::Addr to = ZVK::hostAddr())
{
    return ZVKMessage(cmd, from, to, payload);
}
} // namespace

class TestZVKCall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isReply_data()
    {
        QTest::addColumn<int>("cmd");
        QTest::addColumn<int>("addrType");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("accepted");

        const int node = ZVKCall::AddrNode;
        const int bcast = ZVKCall::AddrBroadcast;
        // The reads here are answered by their own code plus 0x20: 0x45 is closed by 0x65, and
        // 0x40 by 0x60. Sender and destination must fit as well, so the same 0x65 from kOther or
        // to another host leaves the call open.
        QTest::newRow("label from the node") << 0x45 << node << answer(0x65, kNode, "x").data() << true;
        QTest::newRow("label from another node") << 0x45 << node << answer(0x65, kOther, "x").data() << false;
        QTest::newRow("label to another host")
            << 0x45 << node << answer(0x65, kNode, "x", ZVK::makeAddr(14, 0x000001)).data() << false;
        QTest::newRow("wrong reply command") << 0x45 << node << answer(0x61, kNode, QByteArray(4, 0)).data() << false;
        // The first payload byte of a nack (0x6F) or an ack (0x7F) is the command it answers. A
        // call of 0x45 is closed by the nack 45 10 but not by 55 10, which refuses 0x55.
        QTest::newRow("nack from the node") << 0x45 << node << answer(0x6F, kNode, QByteArray::fromHex("4510")).data() << true;
        QTest::newRow("nack of another command") << 0x45 << node << answer(0x6F, kNode, QByteArray::fromHex("5510")).data() << false;
        QTest::newRow("nack from another node") << 0x45 << node << answer(0x6F, kOther, QByteArray::fromHex("4510")).data() << false;
        QTest::newRow("ack of the setting") << 0x55 << node << answer(0x7F, kNode, QByteArray::fromHex("55")).data() << true;
        QTest::newRow("ack of another setting") << 0x55 << node << answer(0x7F, kNode, QByteArray::fromHex("51")).data() << false;
        // An acknowledge brings no data, so it closes a setting but not a read, even when it names
        // the read's command.
        QTest::newRow("ack to a read") << 0x45 << node << answer(0x7F, kNode, QByteArray::fromHex("45")).data() << false;
        // Flipping the lowest bit of the last byte damages only the checksum. Command, sender and
        // destination still fit the call, so validity is all that can turn this frame down.
        QByteArray broken = answer(0x65, kNode, "x").data();
        broken[broken.size() - 1] = char(broken.at(broken.size() - 1) ^ 1);
        QTest::newRow("broken frame") << 0x45 << node << broken << false;
        // The request itself, as a loopback bus hands it back.
        QTest::newRow("own request") << 0x45 << node
                                     << ZVKMessage(0x45, ZVK::hostAddr(), kNode, QByteArray(), true).data() << false;
        // The call is made with kNode, yet a broadcast takes replies from kOther too. The reply
        // command and the destination host still have to match.
        QTest::newRow("broadcast: any node") << 0x40 << bcast << answer(0x60, kOther).data() << true;
        QTest::newRow("broadcast: a nack") << 0x56 << bcast << answer(0x6F, kOther, QByteArray::fromHex("5610")).data() << true;
        QTest::newRow("broadcast: ack") << 0x56 << bcast << answer(0x7F, kOther, QByteArray::fromHex("56")).data() << true;
        QTest::newRow("broadcast: other reply") << 0x40 << bcast << answer(0x65, kOther, "x").data() << false;
        QTest::newRow("broadcast: another host's")
            << 0x40 << bcast << answer(0x60, kOther, QByteArray(), ZVK::makeAddr(14, 1)).data() << false;
    }
    void isReply()
    {
        QFETCH(int, cmd);
        QFETCH(int, addrType);
        QFETCH(QByteArray, reply);
        QFETCH(bool, accepted);
        const ZVKCall call(DTS::info(quint8(cmd)), kNode, addrType);
        QVERIFY(call.isValid());
        QVERIFY(call.hasCallData());
        QCOMPARE(call.callData()->isReply(call, BusMessage(reply)), accepted);
    }

    void callShapes_data()
    {
        QTest::addColumn<int>("cmd");
        QTest::addColumn<int>("addrType");
        QTest::addColumn<bool>("ack");
        QTest::addColumn<bool>("replyExpected");
        QTest::addColumn<int>("window");
        QTest::addColumn<uint>("dest");
        // In the ack column, false clears the flag by hand and true leaves what the constructor
        // chose. A read expects its reply with or without the flag, while a setting has nothing to
        // wait for once the flag is off.
        QTest::newRow("read") << 0x45 << 0 << true << true << 0 << kNode;
        QTest::newRow("setting") << 0x55 << 0 << true << true << 0 << kNode;
        QTest::newRow("setting without ack") << 0x55 << 0 << false << false << 0 << kNode;
        QTest::newRow("read without ack flag") << 0x45 << 0 << false << true << 0 << kNode;
        // A group frame keeps the id it was given and expects no reply, whereas a broadcast
        // replaces the id with 0xFFFFFF and keeps node type 7. Without a node count the window is
        // 1425 ms, the same as for 255 nodes.
        QTest::newRow("group move") << 0x04 << 1 << true << false << 0 << kNode;
        QTest::newRow("broadcast read") << 0x40 << 4 << true << true << 1425 << ZVK::makeAddr(7, 0xFFFFFF);
        QTest::newRow("broadcast setting, no ack") << 0x56 << 4 << false << false << 1425 << ZVK::makeAddr(7, 0xFFFFFF);
        QTest::newRow("reply byte") << 0x65 << 0 << true << false << 0 << kNode;
    }
    void callShapes()
    {
        QFETCH(int, cmd);
        QFETCH(int, addrType);
        QFETCH(bool, ack);
        QFETCH(bool, replyExpected);
        QFETCH(int, window);
        QFETCH(uint, dest);
        ZVKCall call(DTS::info(quint8(cmd)), kNode, addrType);
        if (!ack)
            call.setAck(false);
        // The ack flag lies inside the checksummed bytes, so prepare() has to come after setAck()
        // or isValid() would fail.
        call.prepare();
        QVERIFY(call.isValid());
        QCOMPARE(call.callData()->replyExpected(), replyExpected);
        QCOMPARE(call.callData()->collectWindow(), window);
        QCOMPARE(call.callData()->timeout(), ZVKCall::DefaultTimeoutMs);
        QCOMPARE(call.destAddr(true), dest);
        QCOMPARE(call.srcAddr(true), ZVK::hostAddr());
        QCOMPARE(call.isGroup(), addrType == ZVKCall::AddrGroup);
        // Group frames never ask for an acknowledge.
        QCOMPARE(call.isAck(), ack && addrType != ZVKCall::AddrGroup);
        QCOMPARE(call.payloadSize(), DTS::info(quint8(cmd)).payloadSize());
        // Copies of the request share the call data's settings.
        const BusMessage copy(call);
        QCOMPARE(copy.callData()->replyExpected(), replyExpected);
    }

    // The discovery broadcasts as the bus discovery builds them.
    void discoveryBroadcasts()
    {
        // Size 18 is 9 header bytes, 7 payload bytes and 2 checksum bytes, so the payload starts
        // at index 9. replace() writes over exactly those 7 bytes and leaves the size alone, but
        // the old checksum no longer fits until prepare() has run.
        ZVKCall deaf(DTS::cmds()[0x56], ZVK::makeAddr(15, 1), 4, 255);
        QCOMPARE(deaf.destAddr(true), ZVK::makeAddr(15, 0xFFFFFF));
        QCOMPARE(deaf.size(), 18);
        deaf.data().replace(9, 7, QByteArray::fromHex("FFFFFFFFFF00FF"));
        deaf.setAck(false);
        deaf.prepare();
        // 0x12 is the length 18 with no flag bits set, and EF holds source type 14 and destination
        // type 15. left(16) stops before the checksum.
        QCOMPARE(deaf.data().left(16).toHex().toUpper(), QByteArray("5612EFFFFFFEFFFFFFFFFFFFFFFF00FF"));
        QVERIFY(deaf.isValid());
        QVERIFY(!deaf.callData()->replyExpected());

        ZVKCall clear(DTS::cmds()[0x50], ZVK::makeAddr(15, 1), 4, 255);
        // The byte is already zero, so the checksum from the constructor still fits without
        // prepare(); any other value would need it.
        clear.data()[9] = 0x00;
        QVERIFY(clear.isValid()); // payload starts zeroed and prepared
        QCOMPARE(clear.callData()->collectWindow(), 255 * ZVKCall::SlotMs + ZVKCall::WindowMarginMs);

        const ZVKCall find(DTS::cmds()[0x40], ZVK::makeAddr(15, 1), 4, 255);
        QVERIFY(find.isValid());
        QCOMPARE(find.size(), 11);
        QVERIFY(find.callData()->replyExpected());
    }

    // A broadcast setting asks for no acknowledges unless told to: nobody reads
    // them, and every node would take a slot of the window for its own.
    void broadcastSettingAck()
    {
        ZVKCall clear(DTS::info(DTS::SET_NODE_DISCOVERY), kNode, ZVKCall::AddrBroadcast);
        QVERIFY(!clear.isAck());
        QVERIFY(!clear.callData()->replyExpected());
        clear.setAck(true);
        QVERIFY(clear.isAck());
        QVERIFY(clear.callData()->replyExpected());
        QCOMPARE(clear.callData()->collectWindow(), 1425);
        // A broadcast read still collects its answers.
        const ZVKCall find(DTS::info(DTS::GET_NODE_ADDR), kNode, ZVKCall::AddrBroadcast);
        QVERIFY(find.isAck());
        QVERIFY(find.callData()->replyExpected());
    }

    // Each transport counts its own reply slots; the call is fitted to the bus it
    // is made on, unless its caller fixed a window.
    void windowFitsTheBus()
    {
        ZVKBus serial{QString()};
        serial.setLoopback(true);
        ZVKMCastBus mcast(QHostAddress(QStringLiteral("239.255.41.77")), 47377, QStringLiteral("fit"),
                          QHostAddress::LocalHost);
        mcast.setLoopback(true);
        QCOMPARE(serial.collectWindowFor(255), 1425);
        // Slots are counted in microseconds, and multiplying before dividing means that only the
        // total is rounded down. 255 nodes give 355 ms and 4 nodes 104 ms.
        QCOMPARE(mcast.collectWindowFor(255), 255 * ZVKMCastBus::SlotUs / 1000 + ZVKMCastBus::MarginMs);
        QCOMPARE(mcast.collectWindowFor(4), 104);

        const ZVKCall find(DTS::info(DTS::GET_NODE_ADDR), kNode, ZVKCall::AddrBroadcast, 255);
        // Both calls start from the same request, and copies of a request share its call data.
        // Each bus therefore has to fit a separate set of call data: written in place, the 355 of
        // the multicast bus would also show up in onSerial and in find.
        const BusPendingCall onSerial = serial.call(find);
        const BusPendingCall onMcast = mcast.call(find);
        QCOMPARE(onSerial.request().callData()->collectWindow(), 1425);
        QCOMPARE(onMcast.request().callData()->collectWindow(), 355);
        // The caller's copy is left as it was.
        QCOMPARE(find.callData()->collectWindow(), 1425);

        ZVKCall fixed(DTS::info(DTS::GET_NODE_ADDR), kNode, ZVKCall::AddrBroadcast, 255);
        // A window set through setCollectWindow() counts as fixed, so the multicast bus keeps 40
        // where it would otherwise put 355.
        static_cast<ZVKCallData *>(fixed.callData())->setCollectWindow(40);
        QCOMPARE(mcast.call(fixed).request().callData()->collectWindow(), 40);
        // Point-to-point requests have no window to fit.
        const ZVKCall label(DTS::info(DTS::GET_NODE_LABEL), kNode);
        QCOMPARE(mcast.call(label).request().callData()->collectWindow(), 0);
    }

    void windowBounds()
    {
        // The node count is held between 1 and 255: 0 still gets one slot, and 1000 gets the
        // window of 255.
        QCOMPARE(ZVKCall::collectWindowFor(0), ZVKCall::SlotMs + ZVKCall::WindowMarginMs);
        QCOMPARE(ZVKCall::collectWindowFor(10), 10 * ZVKCall::SlotMs + ZVKCall::WindowMarginMs);
        QCOMPARE(ZVKCall::collectWindowFor(1000), ZVKCall::collectWindowFor(255));
        ZVKCall c(DTS::info(0x45), kNode);
        c.setTimeout(20);
        QCOMPARE(c.callData()->timeout(), 20);
    }
};

QTEST_GUILESS_MAIN(TestZVKCall)
#include "tst_zvkcall.moc"
