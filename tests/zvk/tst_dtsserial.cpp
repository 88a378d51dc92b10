// Simulated devices on the far end of a real serial line (a socat
// pseudo-terminal pair): the tool's ZVKBus on one end, the stubs on a ZVKBus of
// their own on the other, their answers paced at the line rate.
//
// The tool's serial dispatcher never takes a frame that arrives while its
// request is still on the line, so every answer taken here also shows that the
// stubs waited for the request to arrive before answering.

#include "simtest.h"
#include "socatpair.h"

#include <dtsmotorproxy.h>
#include <stubs.h>
#include <zvkbus.h>
#include <zvksimline.h>

#include <QSet>
#include <QSignalSpy>
#include <QtTest>

class TestDTSSerial : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_pair.reset(new SocatPair);
        QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
        m_host.reset(new ZVKBus(m_pair->first()));
        m_site.reset(new ZVKBus(m_pair->second()));
        // The stubs write their answers byte by byte as the line clocks them
        // out; this process stalled between two of them (a loaded machine) is
        // no quiet line for the tool, which would drop the answer's first
        // part. The gap's own effect is tested in tst_zvkbus.
        m_host->setInterFrameGap(1000);
        m_site->setInterFrameGap(1000);
        QVERIFY2(m_host->open(), qPrintable(m_host->errorString()));
        QVERIFY2(m_site->open(), qPrintable(m_site->errorString()));
    }

    void cleanup()
    {
        m_host.reset();
        m_site.reset();
        m_pair.reset();
    }

    void requestsOverTheLine()
    {
        Merlin45Stub stub(0x00A001, m_site.data());
        QVERIFY(ZVKSimLine::of(m_site.data())->isPaced());
        QCOMPARE(ZVKSimLine::of(m_site.data())->bitRate(), ZVKBus::BitRate);
        QCOMPARE(ZVKSimLine::of(m_site.data())->bitsPerByte(), ZVKBus::BitsPerByte);
        DTSMotorProxy proxy(stub.addr(), m_host.data());

        BusPendingCall call = await(proxy.getNodeLabel());
        QCOMPARE(call.error(), int(BusPendingCall::NoError));
        QByteArray label;
        QVERIFY(DTSStdProxy::getNodeLabelReply(call.reply(), label));
        QCOMPARE(label, QByteArray("Merlin45"));

        // The longest answers of the set go through as well.
        call = await(proxy.getNetworkStat());
        DTSStdProxy::NetworkStat stat;
        QVERIFY(DTSStdProxy::getNetworkStatReply(call.reply(), stat));
        QCOMPARE(stat.frameReceived(), 2u);
        QCOMPARE(stat.frameSent(), 1u);

        QCOMPARE(replyCmd(await(proxy.setNodeLabel("Line test"))), DTS::AckCmd);
        QCOMPARE(stub.label(), QByteArray("Line test"));
        QCOMPARE(int(DTS::getNackReply(await(proxy.getGroupAddr(99)).reply())), int(DTS::NACK_DATA_OUT_OF_RANGE));
        QCOMPARE(replyCmd(await(proxy.ctrlMoveTo(DTSMotor::MVTO_PCT, 10))), DTS::AckCmd);
        QVERIFY(stub.isMoving());
        // Nothing broken reached either end.
        QCOMPARE(m_host->garbageBytes(), quint64(0));
        QCOMPARE(m_site->garbageBytes(), quint64(0));
    }

    void broadcastOverTheLine()
    {
        Corvo40Stub a(0x00A011, m_site.data());
        Wren28Stub b(0x00A012, m_site.data());
        AltairStub c(0x00A013, m_site.data());
        // Few slots: answers overlap in time, and the line sends them one after
        // another (each waits for the line to be free).
        for (DTSDevice *d : {static_cast<DTSDevice *>(&a), static_cast<DTSDevice *>(&b),
                             static_cast<DTSDevice *>(&c)})
            d->setNetworkConfig(DTSStdProxy::NetworkConfig(1, 0, 0, 0, 0, 0));
        DTSStdProxy everyone(ZVK::makeAddr(ZVK::NODETYPE_ALL, ZVK::BroadcastId), m_host.data());
        const BusPendingCall call = await(everyone.getNodeAddr());
        QCOMPARE(call.error(), int(BusPendingCall::NoError));
        QSet<ZVK::Addr> found;
        for (const BusMessage &m : call.replies()) {
            ZVK::Addr addr = 0;
            QVERIFY(DTSStdProxy::getNodeAddrReply(m, addr));
            found.insert(addr);
        }
        QCOMPARE(found, (QSet<ZVK::Addr>{a.addr(), b.addr(), c.addr()}));
        QCOMPARE(a.networkStat().busyCount() + b.networkStat().busyCount() + c.networkStat().busyCount(), 2);
    }

    void collisionsOverTheLine()
    {
        Corvo40Stub a(0x00A021, m_site.data());
        Merlin45Stub b(0x00A022, m_site.data());
        for (DTSDevice *d : {static_cast<DTSDevice *>(&a), static_cast<DTSDevice *>(&b)})
            d->setNetworkConfig(DTSStdProxy::NetworkConfig(1, 0, 0, 0, 0, 0));
        ZVKSimLine::of(m_site.data())->setCollisions(true);
        DTSStdProxy everyone(ZVK::makeAddr(ZVK::NODETYPE_ALL, ZVK::BroadcastId), m_host.data());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("bytes that formed no valid frame"));
        const BusPendingCall call = await(everyone.getNodeAddr());
        QCOMPARE(call.error(), int(BusPendingCall::NoError));
        // Both answered at once: the tool read garbage and no answer.
        QCOMPARE(call.replies().size(), 0);
        QTRY_VERIFY(m_host->garbageBytes() > 0);
        QCOMPARE(a.networkErrorStat().collisions(), 1);
        QCOMPARE(b.networkErrorStat().collisions(), 1);

        // The line recovers: the next request is answered normally.
        DTSStdProxy one(a.addr(), m_host.data());
        QCOMPARE(replyCmd(await(one.getNodeLabel())), quint8(DTS::POST_NODE_LABEL));
    }

private:
    QScopedPointer<SocatPair> m_pair;
    QScopedPointer<ZVKBus> m_host;
    QScopedPointer<ZVKBus> m_site;
};

QTEST_GUILESS_MAIN(TestDTSSerial)
#include "tst_dtsserial.moc"
