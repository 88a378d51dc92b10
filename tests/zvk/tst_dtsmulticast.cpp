// Simulated devices hosted on a multicast bus and reached from another one:
// two ZVKMCastBus on the same group, bound to 127.0.0.1 (joined and sent on lo,
// TTL 0), run inside a private network namespace when the platform allows it.

#include "simtest.h"

#include <dtsgroupproxy.h>
#include <dtsmotorproxy.h>
#include <stubs.h>
#include <zvkmcastbus.h>
#include <zvksimline.h>

#include <QNetworkInterface>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Both buses must use this same group and port, otherwise the requests of one would not reach the
// other.
const QHostAddress kGroup(QStringLiteral("239.255.77.7"));
const quint16 kPort = 47027;
const QHostAddress kLoopback(QHostAddress::LocalHost);

// One interface has to be loopback and up at once; a loopback that is down does not count, and
// init() then skips the test.
bool hasLoopback()
{
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : all) {
        if ((i.flags() & QNetworkInterface::IsLoopBack) && (i.flags() & QNetworkInterface::IsUp))
            return true;
    }
    return false;
}
} // namespace

// Each test function gets a fresh pair of buses: the stubs live on m_site, while the proxies send
// from m_host, so every request and answer has to cross between the two.
class TestDTSMulticast : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        if (!hasLoopback())
            QSKIP("no loopback interface");
        m_host.reset(new ZVKMCastBus(kGroup, kPort, QStringLiteral("tool"), kLoopback));
        m_site.reset(new ZVKMCastBus(kGroup, kPort, QStringLiteral("site"), kLoopback));
        // A failed open ends init() here with the bus's own error text, and the test function is
        // not run.
        QVERIFY2(m_host->open(), qPrintable(m_host->errorString()));
        QVERIFY2(m_site->open(), qPrintable(m_site->errorString()));
    }

    // Runs after the test function has returned, so the stubs, which are its locals, are gone
    // before the bus they were given.
    void cleanup()
    {
        m_host.reset();
        m_site.reset();
    }

    void requestsBetweenTwoBuses()
    {
        Corvo40Stub stub(0x00B001, m_site.data());
        QVERIFY(!ZVKSimLine::of(m_site.data())->isPaced());
        DTSMotorProxy proxy(stub.addr(), m_host.data());
        BusPendingCall call = await(proxy.getNodeLabel());
        QCOMPARE(call.error(), int(BusPendingCall::NoError));
        QByteArray label;
        QVERIFY(DTSStdProxy::getNodeLabelReply(call.reply(), label));
        QCOMPARE(label, QByteArray("Corvo40"));

        QCOMPARE(replyCmd(await(proxy.setGroupAddr(4, 0x000321))), DTS::AckCmd);
        QCOMPARE(stub.groupAddr(4), 0x000321u);
        QCOMPARE(int(DTS::getNackReply(await(proxy.getMotorRollingSpeed()).reply())),
                 int(DTS::NACK_NOT_SUPPORTED));
        // The stub does not hear its own answers as frames of the network.
        DTSStdProxy::NetworkStat stat;
        // Four requests were seen: label, group address, rolling speed and this one. Three answers
        // were sent, the NACK included, because the answer carrying the counters is not yet in
        // them. Hearing its own answers would push the first count above 4.
        QVERIFY(DTSStdProxy::getNetworkStatReply(await(proxy.getNetworkStat()).reply(), stat));
        QCOMPARE(stat.frameSeen(), 4u);
        QCOMPARE(stat.frameSent(), 3u);
    }

    void broadcastAndGroupBetweenTwoBuses()
    {
        Corvo40Stub a(0x00B011, m_site.data());
        Merlin45Stub b(0x00B012, m_site.data());
        Wren28Stub c(0x00B013, m_site.data());
        // Membership does not depend on the slot: a holds the group in slot 0, c in slot 7, and b
        // stays outside as the control.
        a.setGroupAddr(0, 0x000900);
        c.setGroupAddr(7, 0x000900);

        DTSStdProxy everyone(ZVK::makeAddr(ZVK::NODETYPE_ALL, ZVK::BroadcastId), m_host.data());
        const BusPendingCall call = await(everyone.getNodeAddr());
        QCOMPARE(call.error(), int(BusPendingCall::NoError));
        QSet<ZVK::Addr> found;
        for (const BusMessage &m : call.replies()) {
            ZVK::Addr addr = 0;
            QVERIFY(DTSStdProxy::getNodeAddrReply(m, addr));
            found.insert(addr);
        }
        // Comparing sets leaves the order of the answers open.
        QCOMPARE(found, (QSet<ZVK::Addr>{a.addr(), b.addr(), c.addr()}));

        DTSGroupProxy group(0x000900, m_host.data());
        // A group command completes without replies, so success here does not show that the motors
        // have received it; the checks on a and c therefore poll.
        QCOMPARE(await(group.ctrlMoveTo(DTSMotor::MVTO_DOWN, 0)).error(), int(BusPendingCall::NoError));
        QTRY_VERIFY(a.isMoving());
        QTRY_VERIFY(c.isMoving());
        QVERIFY(!b.isMoving());
        QCOMPARE(b.diagnostic().totalMoveCount(), 0u);
    }

private:
    QScopedPointer<ZVKMCastBus> m_host;
    QScopedPointer<ZVKMCastBus> m_site;
};

QTEST_GUILESS_MAIN(TestDTSMulticast)
#include "tst_dtsmulticast.moc"
