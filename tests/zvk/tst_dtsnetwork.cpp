// Simulated devices as a network on a loopback bus: discovery broadcasts
// answered by many nodes in their reply slots, group and broadcast moves that
// reach exactly their members, and the line that makes overlapping answers
// collide.

#include "simtest.h"

#include <dtsbcastproxy.h>
#include <dtsgroupproxy.h>
#include <dtsmotorproxy.h>
#include <stubs.h>
#include <zvkbus.h>
#include <zvkcall.h>
#include <zvksimline.h>

#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
using Stubs = std::vector<std::unique_ptr<DTSMotorDevice>>;

// Two of each model, node IDs 0x000101 upwards.
Stubs makeStubs(ZVKBus *bus, int perModel = 2)
{
    Stubs stubs;
    ZVK::Addr id = 0x000101;
    for (int i = 0; i < perModel; ++i) {
        stubs.emplace_back(new Corvo40Stub(id++, bus));
        stubs.emplace_back(new Merlin45Stub(id++, bus));
        stubs.emplace_back(new Wren28Stub(id++, bus));
        stubs.emplace_back(new AltairStub(id++, bus));
    }
    return stubs;
}

QSet<ZVK::Addr> sources(const BusPendingCall &call)
{
    QSet<ZVK::Addr> out;
    for (const BusMessage &reply : call.replies()) {
        ZVK::Addr addr = 0;
        if (DTSStdProxy::getNodeAddrReply(reply, addr))
            out.insert(addr);
    }
    return out;
}

void setSlots(const Stubs &stubs, quint8 slotCount)
{
    for (const auto &s : stubs) {
        DTSStdProxy::NetworkConfig c = s->networkConfig();
        c.setSlotCount(slotCount);
        s->setNetworkConfig(c);
    }
}

const ZVK::Addr kEveryone = ZVK::makeAddr(ZVK::NODETYPE_ALL, ZVK::BroadcastId);
} // namespace

class TestDTSNetwork : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void discoveryBroadcast()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        const Stubs stubs = makeStubs(&bus);
        QSet<ZVK::Addr> all;
        for (const auto &s : stubs)
            all.insert(s->addr());

        DTSStdProxy everyone(kEveryone, &bus);
        BusPendingCall found = await(everyone.getNodeAddr());
        QCOMPARE(found.error(), int(BusPendingCall::NoError));
        QCOMPARE(found.replies().size(), int(stubs.size()));
        QCOMPARE(sources(found), all);

        // A node marked as discovered keeps silent...
        DTSStdProxy one(stubs.at(2)->addr(), &bus);
        QCOMPARE(replyCmd(await(one.setNodeDiscovery(false))), DTS::AckCmd);
        found = await(everyone.getNodeAddr());
        QSet<ZVK::Addr> rest = all;
        rest.remove(stubs.at(2)->addr());
        QCOMPARE(sources(found), rest);
        // ...and a point-to-point 0x40 does not wake it either.
        QCOMPARE(await(one.getNodeAddr()).error(), int(BusPendingCall::TimeoutError));

        // The clearing broadcast: every node answers discovery again, and says so
        // when asked to.
        ZVKCall clear(DTS::info(DTS::SET_NODE_DISCOVERY), ZVK::makeAddr(15, 1), ZVKCall::AddrBroadcast, 255);
        clear.setAck(true);
        clear.data()[ZVKMessage::HeaderSize] = 0x00;
        clear.prepare();
        const BusPendingCall cleared = await(bus.call(clear));
        QCOMPARE(cleared.replies().size(), int(stubs.size()));
        QCOMPARE(sources(await(everyone.getNodeAddr())), all);

        // A broadcast for one node type reaches that type only.
        DTSStdProxy merlins(ZVK::makeAddr(ZVK::NODETYPE_MERLIN45, ZVK::BroadcastId), &bus);
        const QSet<ZVK::Addr> m = sources(await(merlins.getNodeAddr()));
        QCOMPARE(m.size(), 2);
        for (ZVK::Addr a : m)
            QCOMPARE(int(ZVK::getType(a)), int(ZVK::NODETYPE_MERLIN45));
    }

    void groupMoveReachesItsMembers()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        const Stubs stubs = makeStubs(&bus);
        // Members of group 0x00C0DE: one of each model, in different slots.
        for (int i = 0; i < 4; ++i)
            stubs.at(i)->setGroupAddr(quint8(i * 3), 0x00C0DE);
        // A neighbouring group must not answer to this one.
        stubs.at(4)->setGroupAddr(0, 0x00C0DF);

        DTSGroupProxy group(0x00C0DE, &bus);
        const BusPendingCall sent = await(group.ctrlMoveTo(DTSMotor::MVTO_PCT, 40));
        QCOMPARE(sent.error(), int(BusPendingCall::NoError));
        QVERIFY(sent.replies().isEmpty());
        for (int i = 0; i < 4; ++i)
            QTRY_VERIFY2(stubs.at(i)->isMoving(), qPrintable(QString::number(i)));
        for (std::size_t i = 4; i < stubs.size(); ++i) {
            QVERIFY(!stubs.at(i)->isMoving());
            QCOMPARE(stubs.at(i)->diagnostic().totalMoveCount(), 0u);
        }
        // Nobody answered the group command, not even the members.
        for (const auto &s : stubs)
            QCOMPARE(s->networkStat().frameSent(), 0u);

        // Stop them all at once by broadcast, for one node type only.
        QTRY_VERIFY(stubs.at(0)->positionPulses() > 0);
        DTSBCastProxy bcast(&bus);
        bcast.setDestNodeType(ZVK::NODETYPE_CORVO40);
        await(bcast.ctrlStop());
        QTRY_VERIFY(!stubs.at(0)->isMoving());
        QVERIFY(stubs.at(1)->isMoving());
        QVERIFY(stubs.at(2)->isMoving());

        // A broadcast to every type moves every node.
        DTSBCastProxy everyone(&bus);
        await(everyone.ctrlMove(DTSMotor::MV_UP, 0));
        await(everyone.ctrlStop());
        for (const auto &s : stubs)
            QTRY_COMPARE(s->status(), DTSMotor::STOPPED);
        // Already at the up limit: nothing to do, no move counted.
        QCOMPARE(stubs.at(7)->diagnostic().totalMoveCount(), 0u);
        // Down with the group, then up with everyone.
        QCOMPARE(stubs.at(0)->diagnostic().totalMoveCount(), 2u);
    }

    void groupMoveForOneNodeType()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        const Stubs stubs = makeStubs(&bus, 1);
        for (const auto &s : stubs)
            s->setGroupAddr(5, 0x000777);
        DTSGroupProxy group(0x000777, &bus);
        group.setDestNodeType(ZVK::NODETYPE_WREN28);
        await(group.ctrlMoveOf(DTSMotor::MVOF_JOG_DOWN_PULSE, 50));
        QTRY_VERIFY(stubs.at(2)->isMoving());
        QCOMPARE(stubs.at(0)->diagnostic().totalMoveCount(), 0u);
        QCOMPARE(stubs.at(1)->diagnostic().totalMoveCount(), 0u);
        QCOMPARE(stubs.at(3)->diagnostic().totalMoveCount(), 0u);
    }

    void collisionsLoseAnswers()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        const Stubs stubs = makeStubs(&bus, 1);
        // One reply slot: everybody answers at the same moment.
        setSlots(stubs, 1);
        DTSStdProxy everyone(kEveryone, &bus);

        // Without collisions the line takes them one after another.
        QCOMPARE(await(everyone.getNodeAddr()).replies().size(), 4);

        ZVKSimLine::of(&bus)->setCollisions(true);
        QSignalSpy garbled(ZVKSimLine::of(&bus), &ZVKSimLine::collided);
        QSignalSpy seen(&bus, &Bus::message);
        const BusPendingCall call = await(everyone.getNodeAddr());
        QCOMPARE(call.error(), int(BusPendingCall::NoError));
        QCOMPARE(call.replies().size(), 0);
        QCOMPARE(garbled.size(), 4);
        // What arrived was one broken frame, not four answers.
        int broken = 0;
        for (const QList<QVariant> &args : qAsConst(seen))
            broken += ZVKMessage(args.at(0).value<BusMessage>()).isValid() ? 0 : 1;
        QCOMPARE(broken, 1);
        for (const auto &s : stubs) {
            QCOMPARE(s->networkErrorStat().collisions(), 1);
            // The others saw the broken frame too.
            QCOMPARE(s->networkErrorStat().msgLengthError() + s->networkErrorStat().crcError(), 1);
        }
    }

    void retriesAfterCollision()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Corvo40Stub a(0x000001, &bus);
        Corvo40Stub b(0x000002, &bus);
        for (Corvo40Stub *s : {&a, &b})
            s->setNetworkConfig(DTSStdProxy::NetworkConfig(1, 0, 0, 0, 0, 0));
        ZVKSimLine::of(&bus)->setCollisions(true);
        // With one slot and no retry they always meet; b tries again later.
        DTSStdProxy::NetworkConfig retry = b.networkConfig();
        retry.setMaxRetry(1);
        b.setNetworkConfig(retry);
        DTSStdProxy everyone(kEveryone, &bus);
        const BusPendingCall call = await(everyone.getNodeAddr());
        QCOMPARE(sources(call), QSet<ZVK::Addr>{b.addr()});
        QCOMPARE(b.networkStat().maxRetryCount(), 1);
        QCOMPARE(a.networkStat().maxRetryCount(), 0);
    }

    void discoveryNeedsSeveralCyclesOnABusyLine()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Stubs stubs = makeStubs(&bus, 1);
        stubs.emplace_back(new Merlin45Stub(0x000200, &bus));
        // Five nodes in four slots: two must meet in the first cycle. (An answer
        // lasts longer than a slot, so neighbouring slots meet as well.)
        setSlots(stubs, 4);
        ZVKSimLine::of(&bus)->setCollisions(true);
        DTSStdProxy everyone(kEveryone, &bus);
        await(everyone.setNodeDiscovery(true));

        // The host's loop: broadcast, mark whoever answered, until all are found.
        // The window only needs to cover the nodes' four slots.
        QSet<ZVK::Addr> found;
        int cycles = 0;
        while (found.size() < int(stubs.size()) && cycles < 60) {
            ++cycles;
            ZVKCall getAddrs(DTS::info(DTS::GET_NODE_ADDR), kEveryone, ZVKCall::AddrBroadcast, 4);
            const BusPendingCall call = await(bus.call(getAddrs));
            QCOMPARE(call.error(), int(BusPendingCall::NoError));
            for (ZVK::Addr a : sources(call)) {
                QVERIFY(!found.contains(a));
                found.insert(a);
                DTSStdProxy node(a, &bus);
                QCOMPARE(replyCmd(await(node.setNodeDiscovery(false))), DTS::AckCmd);
            }
        }
        QCOMPARE(found.size(), int(stubs.size()));
        QVERIFY(cycles > 1);
        int collisions = 0;
        for (const auto &s : stubs)
            collisions += s->networkErrorStat().collisions();
        QVERIFY(collisions > 0);
    }
};

QTEST_GUILESS_MAIN(TestDTSNetwork)
#include "tst_dtsnetwork.moc"
