// Bus discovery when the line or a peer misbehaves: answers from addresses no
// device can have, marks and releases that get lost, answers that arrive
// garbled, and a run that is stopped early.

#include "loopbacksite.h"
#include "tasktestsupport.h"

#include <busdiscovertask.h>
#include <busfactory.h>
#include <jobs.h>
#include <objectfactory.h>
#include <zvkobject.h>

#include <dtsdevice.h>
#include <qmljob.h>
#include <qmlobjectworker.h>
#include <zvkobjectworker.h>
#include <stubs.h>

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
constexpr quint16 kPort = 47312;
constexpr int kDiscoveryTimeoutMs = 120000;

using UUIDs = QList<ZVKObject::UUID>;

// A Corvo40 that loses the first marks or releases sent to it, as a noisy
// line would: it neither carries them out nor acknowledges them.
class LossyCorvo : public Corvo40Stub
{
public:
    using Corvo40Stub::Corvo40Stub;
    int marksToLose = 0;
    int releasesToLose = 0;

protected:
    void request(const ZVKMessage &message) override
    {
        if (message.cmd() == DTS::SET_NODE_DISCOVERY && !ZVK::isBroadcast(message.destAddr())
            && !message.payload().isEmpty()) {
            int &lose = message.payload().at(0) ? marksToLose : releasesToLose;
            if (lose != 0) {
                if (lose > 0)
                    --lose;
                return;
            }
        }
        Corvo40Stub::request(message);
    }
};

// Sends a broken frame after each of the first `cycles` queries (-1: all).
class Noise : public QObject
{
public:
    Noise(Bus *bus, int cycles) : m_bus(bus), m_left(cycles)
    {
        connect(bus, &Bus::message, this, [this](const BusMessage &message) {
            const ZVKMessage frame(message);
            if (!frame.isValid() || frame.cmd() != DTS::GET_NODE_ADDR || m_left == 0)
                return;
            if (m_left > 0)
                --m_left;
            QByteArray broken = ZVKMessage(DTS::POST_NODE_ADDR, ZVK::makeAddr(7, 0x000777), ZVK::hostAddr()).data();
            broken[broken.size() - 1] = char(broken.at(broken.size() - 1) ^ 0x5A);
            m_bus->send(broken);
        });
    }

private:
    Bus *m_bus;
    int m_left;
};
} // namespace

class TestBusDiscoveryFaults : public QObject
{
    Q_OBJECT

    ZVKBus *m_bus = nullptr;
    std::vector<std::unique_ptr<QObject>> m_devices;

    template<typename T>
    T *add(T *device)
    {
        m_devices.emplace_back(device);
        return device;
    }

    bool discover(BusDiscoverJob &job)
    {
        QSignalSpy finished(&job, &Job::finished);
        if (!BusFactory::instance()->busWorker()->enqueue(job, 0))
            return false;
        return finished.wait(kDiscoveryTimeoutMs) || finished.count() == 1;
    }

    static BusDiscoverTask *task(const Job &job) { return qobject_cast<BusDiscoverTask *>(job.task()); }

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("calvio.bus.debug=false\ncalvio.registry.debug=false\n"
                                                        "calvio.tasks.debug=false\nzvk.sim.warning=false"));
    }

    void init()
    {
        m_bus = LoopbackSite::open(kPort);
        QVERIFY2(m_bus, qPrintable(BusFactory::instance()->lastError()));
        TaskTest::clearRegistry();
    }

    void cleanup()
    {
        m_devices.clear();
        BusFactory::instance()->close();
    }

    void deviceAddresses_data()
    {
        QTest::addColumn<uint>("addr");
        QTest::addColumn<bool>("device");
        QTest::newRow("Corvo40") << uint(ZVK::makeAddr(7, 0x1A2B3C)) << true;
        QTest::newRow("motor") << uint(ZVK::makeAddr(1, 0x000001)) << true;
        QTest::newRow("sensor") << uint(ZVK::makeAddr(3, 0x000303)) << true;
        QTest::newRow("broadcast ID") << uint(ZVK::makeAddr(7, 0xFFFFFF)) << false;
        QTest::newRow("the tool's ID") << uint(ZVK::makeAddr(7, 0xFFFFFE)) << false;
        QTest::newRow("node ID 0") << uint(ZVK::makeAddr(7, 0)) << false;
        QTest::newRow("type any") << uint(ZVK::makeAddr(0, 0x000100)) << false;
        QTest::newRow("unassigned type") << uint(ZVK::makeAddr(11, 0x000100)) << false;
        QTest::newRow("host type") << uint(ZVK::makeAddr(14, 0x000100)) << false;
    }

    void deviceAddresses()
    {
        QFETCH(uint, addr);
        QFETCH(bool, device);
        QCOMPARE(BusDiscoverTask::isDeviceAddress(addr), device);
    }

    // A rogue node answering as the broadcast ID (and one as the tool) never
    // becomes a device, so no mark goes out as a broadcast and every real
    // device is found.
    void rogueAnswersRefused()
    {
        for (ZVK::Addr rogue : {ZVK::makeAddr(7, ZVK::BroadcastId), ZVK::makeAddr(14, 0x000200)}) {
            add(new TaskTest::ScriptedDevice(rogue, m_bus, [rogue](const ZVKMessage &request) {
                if (request.cmd() != DTS::GET_NODE_ADDR)
                    return QByteArray();
                return ZVKMessage(DTS::POST_NODE_ADDR, rogue, ZVK::hostAddr()).data();
            }));
        }
        QList<DTSDevice *> real;
        for (ZVK::Addr node : {0x000101u, 0x000102u, 0x000103u})
            real.append(add(new Corvo40Stub(node, m_bus)));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[BusDiscoverTask\\]: refused an answer from node FFFFFF")));

        LoopbackSite::Trace trace(m_bus);
        BusDiscoverJob job;
        QVERIFY(discover(job));
        QCOMPARE(job.error(), Job::NoError);
        const UUIDs result = job.result().value<UUIDs>();
        QCOMPARE(result.size(), 3);
        QCOMPARE(task(job)->foundNodes(), (QList<ZVK::Addr>{0x000101u, 0x000102u, 0x000103u}));
        QVERIFY(task(job)->refusedAnswers() >= 2 * (1 + BusDiscoverTask::IdleCycles));
        // Only the clearing broadcast asks every node to answer discovery again;
        // no mark ever went out to more than one node.
        for (const auto &mark : trace.marks())
            QVERIFY(mark.first == 0x000101u || mark.first == 0x000102u || mark.first == 0x000103u);
        for (DTSDevice *device : real)
            QVERIFY(device->isDiscoveryEnabled());
    }

    // A lost mark is sent again; a release that is never acknowledged is named.
    void lostMarksAndReleases()
    {
        auto *lostMark = add(new LossyCorvo(0x000201, m_bus));
        lostMark->marksToLose = 1;
        auto *lostRelease = add(new LossyCorvo(0x000202, m_bus));
        lostRelease->releasesToLose = 2;
        auto *deafToRelease = add(new LossyCorvo(0x000203, m_bus));
        deafToRelease->releasesToLose = -1;
        add(new Corvo40Stub(0x000204, m_bus));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("release of node 0x000203 not acknowledged after %1 attempts")
                                                    .arg(BusDiscoverTask::MaxAttempts)));

        LoopbackSite::Trace trace(m_bus);
        BusDiscoverJob job;
        QVERIFY(discover(job));
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(job.result().value<UUIDs>().size(), 4);
        QCOMPARE(task(job)->unreleasedNodes(), QList<ZVK::Addr>{0x000203u});
        // Found in the first cycle, marked on the second try, silent afterwards.
        QCOMPARE(task(job)->cycles(), 1 + BusDiscoverTask::IdleCycles);
        QVERIFY(lostMark->isDiscoveryEnabled());
        QVERIFY(lostRelease->isDiscoveryEnabled());
        QVERIFY(!deafToRelease->isDiscoveryEnabled());
        QMap<ZVK::Addr, int> marks, releases;
        for (const auto &mark : trace.marks())
            ++(mark.second ? marks : releases)[mark.first];
        QCOMPARE(marks.value(0x000201), 2);
        QCOMPARE(marks.value(0x000204), 1);
        QCOMPARE(releases.value(0x000202), 3);
        QCOMPARE(releases.value(0x000203), BusDiscoverTask::MaxAttempts);
        QCOMPARE(releases.value(0x000204), 1);
    }

    // Once the line has garbled answers, a lost release is the line's doing
    // more likely than the node's: it is sent more often before the node is
    // named.
    void moreSendsOnAGarbledLine()
    {
        auto *deafToRelease = add(new LossyCorvo(0x000501, m_bus));
        deafToRelease->releasesToLose = -1;
        auto *lostRelease = add(new LossyCorvo(0x000502, m_bus));
        lostRelease->releasesToLose = BusDiscoverTask::MaxAttempts + 1;
        Noise noise(m_bus, 1);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("release of node 0x000501 not acknowledged after %1 attempts")
                                                    .arg(BusDiscoverTask::MaxNoisyAttempts)));

        LoopbackSite::Trace trace(m_bus);
        BusDiscoverJob job;
        QVERIFY(discover(job));
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(task(job)->unreleasedNodes(), QList<ZVK::Addr>{0x000501u});
        QVERIFY(lostRelease->isDiscoveryEnabled());
        QMap<ZVK::Addr, int> releases;
        for (const auto &mark : trace.marks())
            releases[mark.first] += !mark.second;
        QCOMPARE(releases.value(0x000501), BusDiscoverTask::MaxNoisyAttempts);
        QCOMPARE(releases.value(0x000502), BusDiscoverTask::MaxAttempts + 2);
    }

    // A mark lost for good leaves the node answering; it is marked again when it
    // answers the next query, and found once.
    void unmarkedNodeMarkedAgain()
    {
        auto *node = add(new LossyCorvo(0x000301, m_bus));
        node->marksToLose = BusDiscoverTask::MaxAttempts;
        LoopbackSite::Trace trace(m_bus);
        BusDiscoverJob job;
        QVERIFY(discover(job));
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(job.result().value<UUIDs>().size(), 1);
        int marks = 0;
        for (const auto &mark : trace.marks())
            marks += mark.second;
        QCOMPARE(marks, BusDiscoverTask::MaxAttempts + 1);
        QCOMPARE(trace.count(DTS::POST_NODE_ADDR), 2);
        QVERIFY(node->isDiscoveryEnabled());
    }

    void garbledAnswers_data()
    {
        QTest::addColumn<int>("noisyCycles");
        QTest::addColumn<int>("cycles");
        QTest::addColumn<bool>("complete");
        // Garbled answers in the first three cycles: three more cycles.
        QTest::newRow("noise that ends") << 3 << 3 + BusDiscoverTask::IdleCycles << true;
        // Garbled to the end: cycling stops at the bound and says it is unsure.
        QTest::newRow("noise that never ends")
            << -1 << 1 + BusDiscoverTask::MaxGarbledCycles + BusDiscoverTask::IdleCycles << false;
    }

    void garbledAnswers()
    {
        QFETCH(int, noisyCycles);
        QFETCH(int, cycles);
        QFETCH(bool, complete);
        add(new Corvo40Stub(0x000401, m_bus));
        Noise noise(m_bus, noisyCycles);
        BusDiscoverJob job;
        QVERIFY(discover(job));
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(job.result().value<UUIDs>().size(), 1);
        QCOMPARE(task(job)->cycles(), cycles);
        QCOMPARE(task(job)->isComplete(), complete);
    }

    // A row with the broadcast ID, stored before such answers were refused, is
    // never a destination: writing its label reaches no device.
    void storedBroadcastRowIsNoDestination()
    {
        QList<DTSDevice *> devices;
        for (ZVK::Addr node : {0x000601u, 0x000602u, 0x000603u})
            devices.append(add(new Corvo40Stub(node, m_bus)));
        const QSharedPointer<ZVKObject> rogue =
            ObjectFactory::instance()->createObject(ZVKObject::Corvo40, ZVK::BroadcastId, false);
        QVERIFY(rogue);
        QVERIFY(!rogue->node());
        QmlJob job;
        job.setName(QStringLiteral("SetLabelJob"));
        job.setProperty("label", QStringLiteral("everyone"));
        const QSharedPointer<ZVKObjectWorker> worker = ObjectFactory::instance()->objectWorker(rogue->uuid());
        QVERIFY(worker);
        LoopbackSite::Trace trace(m_bus);
        QVERIFY(worker->enqueue(job, 0));
        QTRY_COMPARE_WITH_TIMEOUT(job.state(), Job::Finished, TaskTest::kFinishMs);
        QCOMPARE(job.error(), Job::FailedError);
        QCOMPARE(job.errorString(), QStringLiteral("Node ID FFFFFF is not the address of one device"));
        QCOMPARE(trace.count(DTS::SET_NODE_LABEL), 0);
        for (DTSDevice *device : devices)
            QVERIFY(device->label() != "everyone");
    }

    // Stopped early, discovery finds no more nodes and releases the marked ones.
    void finishEarlyReleases()
    {
        QList<DTSDevice *> devices;
        for (ZVK::Addr node : {0x000501u, 0x000502u, 0x000503u})
            devices.append(add(new Corvo40Stub(node, m_bus)));
        BusDiscoverJob job;
        // Once the first node has taken its mark.
        connect(devices.first(), &DTSDevice::discoveryChanged, this, [&job](bool enabled) {
            if (!enabled)
                QMetaObject::invokeMethod(task(job), "finishEarly", Qt::QueuedConnection);
        });
        LoopbackSite::Trace trace(m_bus);
        QVERIFY(discover(job));
        QCOMPARE(job.error(), Job::NoError);
        QVERIFY(task(job)->isInterrupted());
        QCOMPARE(task(job)->cycles(), 1);
        const int found = job.result().value<UUIDs>().size();
        QVERIFY(found >= 1 && found <= 3);
        for (DTSDevice *device : devices)
            QVERIFY(device->isDiscoveryEnabled());
        QCOMPARE(trace.count(DTS::GET_NODE_ADDR), 1);
    }
};

QTEST_GUILESS_MAIN(TestBusDiscoveryFaults)
#include "tst_busdiscoveryfaults.moc"
