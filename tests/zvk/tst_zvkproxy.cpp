// Proxies and nodes on a loopback bus: the frame every request puts on the wire,
// how nodes decide which frames are theirs, and request-reply through a small
// device of the test's own.

#include <dtsbcastproxy.h>
#include <dtsgroupproxy.h>
#include <dtsmotorproxy.h>
#include <dtsstdproxy.h>
#include <zvkbus.h>
#include <zvkcall.h>
#include <zvkdevice.h>

#include <busdispatcher.h>

#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {
// Records every frame it sees; answers GET_NODE_LABEL and refuses the rest.
class Recorder : public ZVKDevice
{
    Q_OBJECT
public:
    using ZVKDevice::ZVKDevice;

    // Holds frames meant for other nodes as well, since the hook runs before any addressing
    // decision matters to the tests. That lets a test examine traffic without being its
    // destination.
    QList<ZVKMessage> seen;
    // Holds just the frames handed to request(), so comparing its size with that of seen shows
    // whether a frame was merely observed or also accepted.
    QList<ZVKMessage> requests;
    // Group addresses without node type. Tests fill this directly before sending.
    QList<ZVK::Addr> groups;
    QByteArray label = "left window";

    // The list holds bare group addresses, so the base class must ask with the type stripped: a
    // frame to group 00C0DE of type 7 still has to match the entry 0x00C0DE.
    bool isMember(ZVK::Addr group) const override { return groups.contains(group); }

protected:
    void frameSeen(const ZVKMessage &m) override { seen.append(m); }
    // Appends before deciding on an answer, so refused requests are recorded too. A label write is
    // acknowledged only if the sender asked for it; without that flag it falls through to the base
    // class like an unknown command. The new label is not stored, so later queries still return
    // the old one.
    void request(const ZVKMessage &m) override
    {
        requests.append(m);
        if (m.cmd() == DTS::GET_NODE_LABEL)
            sendReply(m, DTS::POST_NODE_LABEL, label);
        else if (m.cmd() == DTS::SET_NODE_LABEL && m.isAck())
            sendAck(m);
        else
            ZVKDevice::request(m);
    }
};

using Request = std::function<BusPendingCall(DTSMotorProxy &)>;
} // namespace

// Lets a std::function travel through QVariant, which QTest uses for its data columns and QFETCH.
// The macro specialises a template, so it has to stand at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Request)

class TestZVKProxy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Frame of each request (checksum left out), from the tool to motor 00ABCD of type 7.
    void requestFrames_data()
    {
        // Storing the call itself as test data lets one test body run every request, whatever its
        // arguments.
        QTest::addColumn<Request>("request");
        QTest::addColumn<QByteArray>("frame");
        auto row = [](const char *name, Request r, const char *hex) {
            QTest::newRow(name) << r << QByteArray::fromHex(hex);
        };
        using M = DTSMotorProxy;
        using D = DTSMotor;
        // cmd, len|ack, types (E=host, 7), src FFFFFE, dest 00ABCD, payload
        row("getNodeAddr", [](M &p) { return p.getNodeAddr(); }, "408BE7FFFFFE00ABCD");
        // The payload is inverted with respect to the argument: false is sent as 01 and true as
        // 00. The length byte counts the whole frame: 9 header bytes, 1 payload byte and 2
        // checksum bytes make 12 (0C), and the ack flag 80 turns that into 8C.
        row("setNodeDiscovery(false)", [](M &p) { return p.setNodeDiscovery(false); }, "508CE7FFFFFE00ABCD01");
        row("setNodeDiscovery(true)", [](M &p) { return p.setNodeDiscovery(true); }, "508CE7FFFFFE00ABCD00");
        row("getGroupAddr", [](M &p) { return p.getGroupAddr(15); }, "418CE7FFFFFE00ABCD0F");
        // The index takes one byte and the group address three, high byte first, so the payload is
        // 4 bytes and the length 9 + 4 + 2 = 15, sent as 8F.
        row("setGroupAddr", [](M &p) { return p.setGroupAddr(3, 0x123456); }, "518FE7FFFFFE00ABCD03123456");
        row("getNodeLabel", [](M &p) { return p.getNodeLabel(); }, "458BE7FFFFFE00ABCD");
        row("setNodeLabel", [](M &p) { return p.setNodeLabel("abc"); }, "558EE7FFFFFE00ABCD616263");
        row("getNodeSerialNumber", [](M &p) { return p.getNodeSerialNumber(); }, "4C8BE7FFFFFE00ABCD");
        row("getNodeAppVersion", [](M &p) { return p.getNodeAppVersion(); }, "548BE7FFFFFE00ABCD");
        row("getNodeStackVersion", [](M &p) { return p.getNodeStackVersion(); }, "578BE7FFFFFE00ABCD");
        row("getNetworkConfig", [](M &p) { return p.getNetworkConfig(); }, "468BE7FFFFFE00ABCD");
        // Six arguments give seven payload bytes because the fifth is 16 bits wide: 1 becomes
        // 0001. The length is 9 + 7 + 2 = 18, hex 12, or 92 with the ack flag.
        row("setNetworkConfig deaf", [](M &p) { return p.setNetworkConfig(255, 0, 255, 0, 1, 255); },
            "5692E7FFFFFE00ABCDFF00FF000001FF");
        row("setNetworkConfig upload", [](M &p) { return p.setNetworkConfig(255, 255, 255, 0, 0, 1); },
            "5692E7FFFFFE00ABCDFFFFFF00000001");
        row("getNetworkStat", [](M &p) { return p.getNetworkStat(); }, "4E8BE7FFFFFE00ABCD");
        row("getNetworkErrorStat", [](M &p) { return p.getNetworkErrorStat(); }, "4D8BE7FFFFFE00ABCD");
        row("setNetworkStat", [](M &p) { return p.setNetworkStat(1, 255); }, "5E8DE7FFFFFE00ABCD01FF");
        row("ctrlMove", [](M &p) { return p.ctrlMove(D::MV_UP, 10, 2); }, "018EE7FFFFFE00ABCD010A02");
        row("ctrlStop", [](M &p) { return p.ctrlStop(255); }, "028CE7FFFFFE00ABCDFF");
        row("setMotorRollingSpeed", [](M &p) { return p.setMotorRollingSpeed(24, 23, 17); },
            "038EE7FFFFFE00ABCD181711");
        // 16-bit values go high byte first: 1200 is 04B0, placed between the one-byte function
        // code 02 and the trailing FF.
        row("ctrlMoveTo", [](M &p) { return p.ctrlMoveTo(D::MVTO_IP, 1200, 255); }, "048FE7FFFFFE00ABCD0204B0FF");
        row("ctrlMoveOf", [](M &p) { return p.ctrlMoveOf(D::MVOF_JOG_UP_MS, 500, 255); },
            "058FE7FFFFFE00ABCD0501F4FF");
        row("ctrlWink", [](M &p) { return p.ctrlWink(); }, "068BE7FFFFFE00ABCD");
        row("setMotorSoftStartStop", [](M &p) { return p.setMotorSoftStartStop(2, 1, 5); },
            "098EE7FFFFFE00ABCD020105");
        row("getMotorPosition", [](M &p) { return p.getMotorPosition(); }, "0C8BE7FFFFFE00ABCD");
        // A negative value is passed as its two's complement: quint16(-10) is 65526, sent as FFF6.
        row("setMotorLimits", [](M &p) { return p.setMotorLimits(2, D::UP_LIMIT, quint16(-10)); },
            "118FE7FFFFFE00ABCD0201FFF6");
        row("setMotorDirection", [](M &p) { return p.setMotorDirection(D::REVERSED_DIRECTION); },
            "128CE7FFFFFE00ABCD01");
        row("getMotorRollingSpeed", [](M &p) { return p.getMotorRollingSpeed(); }, "138BE7FFFFFE00ABCD");
        // Function code 02, then position 3, then 800 as the 16-bit value 0320.
        row("setMotorIP", [](M &p) { return p.setMotorIP(D::IP_AT_PULSE, 3, 800); }, "158FE7FFFFFE00ABCD02030320");
        row("getMotorSoftStartStop", [](M &p) { return p.getMotorSoftStartStop(); }, "198BE7FFFFFE00ABCD");
        row("setFactoryDefault", [](M &p) { return p.setFactoryDefault(D::FACTORY_IPS); }, "1F8CE7FFFFFE00ABCD15");
        row("getMotorLimits", [](M &p) { return p.getMotorLimits(); }, "218BE7FFFFFE00ABCD");
        row("getMotorDirection", [](M &p) { return p.getMotorDirection(); }, "228BE7FFFFFE00ABCD");
        row("getMotorIP", [](M &p) { return p.getMotorIP(16); }, "258CE7FFFFFE00ABCD10");
        row("diagGetTotalMoveCount", [](M &p) { return p.diagGetTotalMoveCount(); }, "B08BE7FFFFFE00ABCD");
        row("diagGetTotalRevCount", [](M &p) { return p.diagGetTotalRevCount(); }, "B18BE7FFFFFE00ABCD");
        row("diagGetThermalCount", [](M &p) { return p.diagGetThermalCount(); }, "B28BE7FFFFFE00ABCD");
        row("diagGetObstacleCount", [](M &p) { return p.diagGetObstacleCount(); }, "B38BE7FFFFFE00ABCD");
        row("diagGetPowerCount", [](M &p) { return p.diagGetPowerCount(); }, "B48BE7FFFFFE00ABCD");
        row("diagGetResetCount", [](M &p) { return p.diagGetResetCount(); }, "B58BE7FFFFFE00ABCD");
        row("diagGetEncoderErrors", [](M &p) { return p.diagGetEncoderErrors(); }, "B68BE7FFFFFE00ABCD");
    }
    void requestFrames()
    {
        QFETCH(Request, request);
        QFETCH(QByteArray, frame);
        // The braces matter: with parentheses this line would declare a function taking a
        // function, not a bus object.
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        // A listener of another type and ID still sees every frame.
        Recorder listener(ZVK::makeAddr(3, 0x000001), &bus);
        // No device on this bus has the address 00ABCD, so nothing answers. The test needs just
        // the outgoing frame and lets the call go out of scope unanswered.
        DTSMotorProxy proxy(ZVK::makeAddr(7, 0x00ABCD), &bus);
        QSignalSpy written(&bus, &Bus::bytesWritten);
        const BusPendingCall call = request(proxy);
        QVERIFY(call.isValid());
        // Runs the event loop until the frame has come round to the listener; checking directly
        // after the call could be too early.
        QTRY_COMPARE(listener.seen.size(), 1);
        const ZVKMessage sent = listener.seen.first();
        QVERIFY(sent.isValid());
        // Drops the two checksum bytes at the end, which the expected frames omit. Comparing as
        // hex text makes a mismatch readable in the test output.
        QCOMPARE(sent.data().left(sent.size() - 2).toHex().toUpper(), frame.toHex().toUpper());
        QCOMPARE(written.size(), 1);
        QVERIFY(listener.requests.isEmpty());
    }

    void addressed_data()
    {
        QTest::addColumn<uint>("device");
        QTest::addColumn<uint>("dest");
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("taken");
        // Type 7 with ID 000010. The rows vary one part of the destination at a time: a type of 0
        // beside an ID or group, or 15 beside the broadcast ID, is expected to match this node,
        // while a different concrete type is not.
        const uint corvo = ZVK::makeAddr(7, 0x000010);
        QTest::newRow("own id, any type") << corvo << ZVK::makeAddr(0, 0x10) << false << true;
        QTest::newRow("own id and type") << corvo << ZVK::makeAddr(7, 0x10) << false << true;
        QTest::newRow("own id, other type") << corvo << ZVK::makeAddr(8, 0x10) << false << false;
        QTest::newRow("other id") << corvo << ZVK::makeAddr(0, 0x11) << false << false;
        QTest::newRow("broadcast all") << corvo << ZVK::makeAddr(15, 0xFFFFFF) << false << true;
        QTest::newRow("broadcast own type") << corvo << ZVK::makeAddr(7, 0xFFFFFF) << false << true;
        QTest::newRow("broadcast other type") << corvo << ZVK::makeAddr(2, 0xFFFFFF) << false << false;
        QTest::newRow("member group") << corvo << ZVK::makeAddr(0, 0x000500) << true << true;
        QTest::newRow("member group, other type") << corvo << ZVK::makeAddr(8, 0x000500) << true << false;
        QTest::newRow("other group") << corvo << ZVK::makeAddr(0, 0x000501) << true << false;
        // A group with the node's own ID is still a group.
        QTest::newRow("group equal to own id") << corvo << ZVK::makeAddr(0, 0x10) << true << false;
        // Must be refused even though the test body lists group 0 among the memberships, so the
        // refusal cannot come from isMember().
        QTest::newRow("group 0") << corvo << ZVK::makeAddr(0, 0) << true << false;
    }
    void addressed()
    {
        QFETCH(uint, device);
        QFETCH(uint, dest);
        QFETCH(bool, group);
        QFETCH(bool, taken);
        // No bus is needed, because the addressing decision is called directly on the node.
        Recorder r(device);
        r.groups = {0x000500, 0};
        ZVKMessage m(0x04, ZVK::hostAddr(), dest, QByteArray::fromHex("04003200"));
        // The constructor builds a point-to-point frame, so the group flag is set afterwards and
        // prepare() is run last, once the contents are final.
        m.setGroup(group);
        m.prepare();
        QCOMPARE(r.isAddressed(m), taken);
    }

    // Three exchanges run in turn on one bus: an answered query, a refused one and an acknowledged
    // write. The counts on the recorders are checked after the first, before the later requests
    // add to them.
    void requestReply()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Recorder device(ZVK::makeAddr(7, 0x000020), &bus);
        Recorder neighbour(ZVK::makeAddr(7, 0x000021), &bus);
        // Type 0 leaves the node type open, so the device of type 7 accepts the request by its ID
        // alone.
        DTSStdProxy proxy(ZVK::makeAddr(0, 0x000020), &bus);

        BusPendingCallWatcher label(proxy.getNodeLabel());
        // The spy is connected after the request was issued. That works because the call finishes
        // from the event loop, which does not run until the QTRY below.
        QSignalSpy done(&label, &BusPendingCallWatcher::finished);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(label.error(), int(BusPendingCall::NoError));
        QByteArray text;
        QVERIFY(DTSStdProxy::getNodeLabelReply(label.reply(), text));
        QCOMPARE(text, QByteArray("left window"));
        // The reply carries the device's full address, including type 7, which the proxy did not
        // specify.
        QCOMPARE(ZVKMessage(label.reply()).srcAddr(true), ZVK::makeAddr(7, 0x000020));
        QCOMPARE(device.requests.size(), 1);
        QVERIFY(neighbour.requests.isEmpty());
        // The neighbour saw the request (the reply was taken by the call).
        QCOMPARE(neighbour.seen.size(), 1);

        // A command the device does not know: refused, and the refusal closes the call.
        BusPendingCallWatcher wink(proxy.getNodeAppVersion());
        QSignalSpy winkDone(&wink, &BusPendingCallWatcher::finished);
        QTRY_COMPARE(winkDone.size(), 1);
        // A refusal counts as a completed call, not as an error. Callers therefore have to look at
        // the reply's command to tell a refusal from an answer.
        QCOMPARE(wink.error(), int(BusPendingCall::NoError));
        QCOMPARE(ZVKMessage(wink.reply()).cmd(), quint8(0x6F));
        QCOMPARE(DTS::getNackReply(wink.reply()), DTS::NACK_UNKNOWN_MESSAGE);
        DTSStdProxy::AppVersion v;
        // The parser must reject a reply carrying another command, here the refusal, instead of
        // filling v from it.
        QVERIFY(!DTSStdProxy::getNodeAppVersionReply(wink.reply(), v));

        BusPendingCallWatcher set(proxy.setNodeLabel("new"));
        QSignalSpy setDone(&set, &BusPendingCallWatcher::finished);
        QTRY_COMPARE(setDone.size(), 1);
        // The acknowledgement comes from the recorder's sendAck(), reached because setNodeLabel()
        // sends its request with the ack flag set.
        QCOMPARE(ZVKMessage(set.reply()).cmd(), quint8(0x7F));
    }

    void broadcastCollects()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Recorder a(ZVK::makeAddr(7, 0x000001), &bus);
        Recorder b(ZVK::makeAddr(8, 0x000002), &bus);
        Recorder c(ZVK::makeAddr(2, 0x000003), &bus);
        // The bare broadcast ID is enough for the proxy to classify itself as a broadcast, with no
        // separate setAddrType() call.
        DTSStdProxy proxy(0xFFFFFF, &bus);
        QVERIFY(proxy.isBroadcast());
        QCOMPARE(proxy.addrType(), int(ZVKCall::AddrBroadcast));
        BusPendingCallWatcher all(proxy.getNodeLabel());
        QSignalSpy done(&all, &BusPendingCallWatcher::finished);
        // A broadcast call cannot know how many nodes will answer, so it does not finish on the
        // first reply but goes on collecting. The timeout is raised above QTest's default of 5
        // seconds to leave room for that.
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
        QCOMPARE(all.error(), int(BusPendingCall::NoError));
        // One reply from each recorder, although their types 7, 8 and 2 all differ.
        QCOMPARE(all.replies().size(), 3);
        QCOMPARE(a.requests.size(), 1);

        // Back to one node: only its answer closes the call.
        proxy.setAddr(0x000002);
        proxy.setAddrType(0);
        QVERIFY(!proxy.isBroadcast());
        BusPendingCallWatcher one(proxy.getNodeLabel());
        QSignalSpy oneDone(&one, &BusPendingCallWatcher::finished);
        QTRY_COMPARE(oneDone.size(), 1);
        // The other two recorders are still on the bus but no longer addressed, so they add no
        // replies.
        QCOMPARE(one.replies().size(), 1);
        QCOMPARE(ZVKMessage(one.reply()).srcAddr(false), 0x000002u);
    }

    void groupAndBroadcastProxies()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Recorder member(ZVK::makeAddr(7, 0x000001), &bus);
        member.groups = {0x00C0DE};
        Recorder outsider(ZVK::makeAddr(7, 0x000002), &bus);
        Recorder dc(ZVK::makeAddr(8, 0x000003), &bus);
        // Same group as member but type 8, so the type filter is the sole thing that can keep it
        // from taking the command.
        dc.groups = {0x00C0DE};

        DTSGroupProxy group(0x00C0DE, &bus);
        group.setDestNodeType(ZVK::NODETYPE_CORVO40);
        QCOMPARE(group.groupAddr(), 0x00C0DEu);
        QCOMPARE(int(group.destNodeType()), 7);
        BusPendingCallWatcher move(group.ctrlMoveTo(DTSMotor::MVTO_PCT, 50, 0));
        QSignalSpy moveDone(&move, &BusPendingCallWatcher::finished);
        // The call finishes without a reply, since a group command does not ask for one. Delivery
        // to the member is a separate event, hence the second wait below.
        QTRY_COMPARE(moveDone.size(), 1);
        QCOMPARE(move.error(), int(BusPendingCall::NoError));
        QTRY_COMPARE(member.requests.size(), 1);
        const ZVKMessage sent = member.requests.first();
        QVERIFY(sent.isGroup());
        QVERIFY(!sent.isAck());
        QCOMPARE(sent.destAddr(true), ZVK::makeAddr(7, 0x00C0DE));
        // Function code 04, then 50 as the 16-bit value 0032, then the last argument 00.
        QCOMPARE(sent.payload(), QByteArray::fromHex("04003200"));
        QVERIFY(outsider.requests.isEmpty());
        QVERIFY(dc.requests.isEmpty()); // a member, but not of the type asked for
        // Nobody answers a group command, not even with a refusal.
        QCOMPARE(member.seen.size(), 1);

        DTSBCastProxy bcast(&bus);
        bcast.setDestNodeType(ZVK::NODETYPE_MERLIN45);
        BusPendingCallWatcher stop(bcast.ctrlStop(255));
        QSignalSpy stopDone(&stop, &BusPendingCallWatcher::finished);
        QTRY_COMPARE(stopDone.size(), 1);
        QTRY_COMPARE(dc.requests.size(), 1);
        // The type set on the proxy is combined with the broadcast ID, so the frame reaches nodes
        // of type 8 and the two recorders of type 7 leave it alone.
        QCOMPARE(dc.requests.first().destAddr(true), ZVK::makeAddr(8, 0xFFFFFF));
        QVERIFY(!dc.requests.first().isGroup());
        // Still the one request from the group command above.
        QCOMPARE(member.requests.size(), 1);
        QVERIFY(outsider.requests.isEmpty());
    }

    // What a bare device does with frames it gets: refuses unknown point-to-point
    // requests, stays silent to broadcasts, groups and replies, ignores its own
    // frames and counts broken ones.
    void deviceDefaults()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        ZVKDevice device(ZVK::makeAddr(7, 0x000030), &bus);
        QSignalSpy sent(&bus, &Bus::bytesWritten);
        // Feeds a frame in as if received, without writing it. The spy on bytesWritten therefore
        // counts just what the device itself sends.
        auto deliver = [&bus](const ZVKMessage &m) { bus.dispatcher()->dispatch(m.data()); };

        deliver(ZVKMessage(0x4C, ZVK::hostAddr(), 0x000030, QByteArray(), true));
        QTRY_COMPARE(sent.size(), 1);
        // Taking the entry out empties the spy, which the final check for zero written frames
        // depends on.
        const ZVKMessage nack(sent.takeFirst().at(0).toByteArray());
        QCOMPARE(nack.cmd(), quint8(0x6F));
        QCOMPARE(nack.srcAddr(true), ZVK::makeAddr(7, 0x000030));
        QCOMPARE(nack.destAddr(true), ZVK::hostAddr());
        // The refusal names the refused command, 4C, followed by the reason code 01.
        QCOMPARE(nack.payload(), QByteArray::fromHex("4C01"));

        deliver(ZVKMessage(0x4C, ZVK::hostAddr(), ZVK::makeAddr(15, 0xFFFFFF), QByteArray(), true));
        // The group address equals the device's own ID, so a device that overlooked the group flag
        // would answer this frame.
        ZVKMessage group(0x06, ZVK::hostAddr(), 0x000030);
        group.setGroup(true);
        group.prepare();
        deliver(group);
        deliver(ZVKMessage(0x65, ZVK::makeAddr(7, 0x000031), 0x000030, "x"));
        // Source and device share the address 000030 of type 7, which marks the frame as the
        // device's own.
        deliver(ZVKMessage(0x45, ZVK::makeAddr(7, 0x000030), 0x000030));
        QByteArray broken = ZVKMessage(0x45, ZVK::hostAddr(), 0x000030).data();
        // Byte 4 is the middle byte of the source address, FF in a frame from the host. Changing
        // it after the frame was built leaves the checksum wrong.
        broken[4] = 0;
        bus.dispatcher()->dispatch(broken);
        // Silence cannot be polled for, so the test gives any unwanted answer a fixed time to
        // appear.
        QTest::qWait(50);
        QCOMPARE(sent.size(), 0);
        // Exactly one: the frames ignored earlier were well formed and must not be counted as
        // broken.
        QCOMPARE(device.invalidFrameCount(), 1u);
    }

    void unavailableBus()
    {
        DTSMotorProxy none(0x000001);
        QCOMPARE(none.ctrlWink().error(), int(BusPendingCall::BusNotAvailableError));

        ZVKBus closed(QStringLiteral("/dev/does-not-exist"));
        DTSMotorProxy proxy(0x000001, &closed);
        const BusPendingCall call = proxy.getMotorPosition();
        // The failure is already there when the call returns, so the caller need not run an event
        // loop to learn of it.
        QVERIFY(call.isFinished());
        QCOMPARE(call.error(), int(BusPendingCall::BusNotAvailableError));
        QVERIFY(!closed.open());
        QVERIFY(!closed.errorString().isEmpty());
    }

    void labelTooLong()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Recorder device(ZVK::makeAddr(7, 1), &bus);
        DTSStdProxy proxy(1, &bus);
        // Has to be registered before the call that logs the warning. It also makes the test fail
        // if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("label of 17 bytes"));
        const BusPendingCall call = proxy.setNodeLabel(QByteArray(17, 'x'));
        QVERIFY(call.isFinished());
        QCOMPARE(call.error(), int(BusPendingCall::InvalidCallError));
        QTest::qWait(20);
        // The oversized label is turned down before anything reaches the bus.
        QVERIFY(device.seen.isEmpty());
        // 16 bytes is the longest label accepted. An unfinished call shows that the request was
        // taken and is waiting for its answer.
        QCOMPARE(proxy.setNodeLabel(QByteArray(16, 'x')).isFinished(), false);
    }

    void nodeAddress()
    {
        DTSStdProxy p;
        QSignalSpy changed(&p, &ZVKNode::addrChanged);
        QCOMPARE(p.addr(), 0u);
        p.setAddr(ZVK::makeAddr(7, 0x123456));
        QCOMPARE(p.nodeId(), 0x123456u);
        QCOMPARE(int(p.nodeType()), 7);
        QCOMPARE(changed.size(), 1);
        p.setAddr(ZVK::makeAddr(7, 0x123456));
        // Setting the same address again must not emit the signal, so the count stays at 1.
        QCOMPARE(changed.size(), 1);
        // A proxy's address names the node it talks to, so its frames still carry the host as
        // source. A device, below, sends under its own address and follows changes to it.
        QCOMPARE(p.srcAddr(), ZVK::hostAddr());

        Recorder d(ZVK::makeAddr(7, 5));
        QCOMPARE(d.srcAddr(), ZVK::makeAddr(7, 5));
        d.setAddr(ZVK::makeAddr(8, 6));
        QCOMPARE(d.srcAddr(), ZVK::makeAddr(8, 6));
        QVERIFY(d.isReceiving());
    }

    void followsBusChanges()
    {
        ZVKBus first{QString()};
        ZVKBus second{QString()};
        DTSStdProxy p(1);
        // Calls attach() by name through the meta-object, so this also checks that it is invokable
        // and that its parameter type is spelled as ZVKBus *.
        QVERIFY(QMetaObject::invokeMethod(&p, "attach", Q_ARG(ZVKBus *, &first)));
        QCOMPARE(p.zvkBus(), &first);
        // Moves straight from one bus to the other, with no detaching in between.
        p.attach(&second);
        QCOMPARE(p.bus(), static_cast<Bus *>(&second));
        // Attaching null leaves the node without a bus.
        p.attach(static_cast<ZVKBus *>(nullptr));
        QVERIFY(!p.bus());
    }
};

// Supplies a QCoreApplication, whose event loop the QTRY checks and pending calls rely on, without
// needing a display. The moc output is included after it because the Q_OBJECT classes are defined
// in this source file.
QTEST_GUILESS_MAIN(TestZVKProxy)
#include "tst_zvkproxy.moc"
