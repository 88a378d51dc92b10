#include "loopbacksite.h"

#include <busdiscovertask.h>
#include <busfactory.h>
#include <jobs.h>
#include <objectfactory.h>
#include <zvkobject.h>

#include <dtsdevice.h>
#include <dtsmotordevice.h>
#include <qmlobjectworker.h>
#include <stubs.h>

#include <QLoggingCategory>
#include <QPointer>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
constexpr quint16 kPort = 47311;
// Seven broadcast windows of 1.4 s at the least; generous for a loaded machine.
constexpr int kDiscoveryTimeoutMs = 90000;

using UUIDs = QList<ZVKObject::UUID>;

// The broadcasts of a run that found its nodes in `newCycles` cycles.
QList<int> expectedBroadcasts(int newCycles)
{
    QList<int> cmds{DTS::SET_NETWORK_CONFIG, DTS::SET_NODE_DISCOVERY};
    for (int i = 0; i < newCycles + BusDiscoverTask::IdleCycles; ++i)
        cmds.append(DTS::GET_NODE_ADDR);
    return cmds;
}

// Every row of the registry goes, so that each test starts from an empty one.
void clearRegistry()
{
    ObjectFactory *registry = ObjectFactory::instance();
    QSqlQuery query(registry->database());
    QVERIFY(query.exec(QStringLiteral("SELECT uuid FROM Devices")));
    QList<ZVKObject::UUID> uuids;
    while (query.next())
        uuids.append(query.value(0).toUInt());
    for (ZVKObject::UUID uuid : uuids)
        QVERIFY(registry->destroyObject(uuid));
}
} // namespace

class TestBusDiscoverTask : public QObject
{
    Q_OBJECT

    ZVKBus *m_bus = nullptr;
    std::vector<std::unique_ptr<DTSDevice>> m_devices;

    DTSDevice *add(DTSDevice *device)
    {
        m_devices.emplace_back(device);
        return device;
    }

    // Runs "BusDiscoverJob" on the bus worker as the tool does; the job's result.
    bool discover(BusDiscoverJob &job)
    {
        QSignalSpy finished(&job, &Job::finished);
        if (!BusFactory::instance()->busWorker()->enqueue(job, 0))
            return false;
        return finished.wait(kDiscoveryTimeoutMs) || finished.count() == 1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The bus factory reports every bus() call; not what these tests read.
        QLoggingCategory::setFilterRules(QStringLiteral("calvio.bus.debug=false\ncalvio.registry.debug=false"));
    }

    void init()
    {
        m_bus = LoopbackSite::open(kPort);
        QVERIFY2(m_bus, qPrintable(BusFactory::instance()->lastError()));
        clearRegistry();
    }

    void cleanup()
    {
        m_devices.clear();
        BusFactory::instance()->close();
    }

    void noNodes()
    {
        LoopbackSite::Trace trace(m_bus);
        BusDiscoverJob job;
        QVERIFY(discover(job));
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(job.state(), Job::Finished);
        QCOMPARE(trace.hostBroadcasts(), expectedBroadcasts(0));
        QVERIFY(job.result().isValid());
        QCOMPARE(job.result().value<UUIDs>(), UUIDs());
        auto *task = qobject_cast<BusDiscoverTask *>(job.task());
        QVERIFY(task);
        QCOMPARE(task->cycles(), BusDiscoverTask::IdleCycles);
        QVERIFY(trace.marks().isEmpty());
    }

    void mixedSite()
    {
        struct Node
        {
            DTSDevice *device;
            const char *className;
        };
        // One node of every type the tool maps, plus a sensor that it does not.
        // One is deaf and one still marked discovered from an earlier session:
        // the first two broadcasts must bring both back.
        const QList<Node> nodes = {
            {add(new DTSMotorDevice(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000101), m_bus)), "ZVKMotorObject"},
            {add(new Wren28Stub(0x000202, m_bus)), "Wren28Object"},
            {add(new DTSDevice(ZVK::makeAddr(ZVK::NODETYPE_SENSOR, 0x000303), m_bus)), "ZVKStdObject"},
            {add(new AltairStub(0x000606, m_bus)), "AltairObject"},
            {add(new Corvo40Stub(0x000707, m_bus)), "Corvo40Object"},
            {add(new Merlin45Stub(0x0A0808, m_bus)), "Merlin45Object"},
        };
        nodes[3].device->setDeaf(true);
        nodes[4].device->setDiscoveryEnabled(false);
        QList<std::shared_ptr<QSignalSpy>> markSpies;
        for (const Node &node : nodes)
            markSpies.append(std::make_shared<QSignalSpy>(node.device, &DTSDevice::discoveryChanged));

        // The nodes of one cycle enter the registry in one transaction.
        ObjectFactory *registry = ObjectFactory::instance();
        QList<bool> createdInTransaction;
        const QMetaObject::Connection creations = connect(registry, &ObjectFactory::objectCreated, this, [&] {
            createdInTransaction << registry->inTransaction();
        });

        LoopbackSite::Trace trace(m_bus);
        BusDiscoverJob job;
        QVERIFY(discover(job));
        disconnect(creations);
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(createdInTransaction.size(), nodes.size());
        QVERIFY(!createdInTransaction.contains(false));
        QVERIFY(!registry->inTransaction());
        // No collisions on loopback: every node answers the first query.
        QCOMPARE(trace.hostBroadcasts(), expectedBroadcasts(1));
        QCOMPARE(trace.count(DTS::POST_NODE_ADDR), nodes.size());

        const UUIDs result = job.result().value<UUIDs>();
        QCOMPARE(result.size(), nodes.size());
        QList<ZVK::Addr> releases;
        for (int i = 0; i < nodes.size(); ++i) {
            const Node &node = nodes.at(i);
            const QSharedPointer<ZVKObject> object = registry->object(result.at(i));
            QVERIFY2(object, qPrintable(QString::number(i)));
            QCOMPARE(object->address(), node.device->nodeId());
            QCOMPARE(object->metaObject()->className(), node.className);
            // Marked once when found, released once at the end.
            QVERIFY(node.device->isDiscoveryEnabled());
            const QSignalSpy &spy = *markSpies.at(i);
            QVERIFY(spy.count() >= 2);
            QCOMPARE(spy.at(spy.count() - 2).at(0).toBool(), false);
            QCOMPARE(spy.last().at(0).toBool(), true);
            releases.append(node.device->nodeId());
        }
        // Each node got exactly one mark and then one release, releases last
        // and in ascending address order.
        QList<QPair<ZVK::Addr, int>> expectedMarks;
        const auto marks = trace.marks();
        for (int i = 0; i < nodes.size(); ++i)
            QCOMPARE(marks.at(i).second, 1);
        for (ZVK::Addr node : releases)
            expectedMarks.append({node, 0});
        QCOMPARE(marks.mid(nodes.size()), expectedMarks);
        QCOMPARE(marks.size(), 2 * nodes.size());
    }

    void duplicateAddress()
    {
        // Two nodes answer with one address in the same cycle.
        add(new Corvo40Stub(0x000042, m_bus));
        add(new Corvo40Stub(0x000042, m_bus));
        add(new AltairStub(0x000043, m_bus));
        QTest::ignoreMessage(QtDebugMsg, "[BusDiscoverTask]: already discovered node: 0x000042");
        LoopbackSite::Trace trace(m_bus);
        BusDiscoverJob job;
        QVERIFY(discover(job));
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(trace.hostBroadcasts(), expectedBroadcasts(1));
        const UUIDs result = job.result().value<UUIDs>();
        QCOMPARE(result.size(), 2);
        QCOMPARE(ObjectFactory::instance()->object(result.at(0))->address(), 0x000042u);
        QCOMPARE(ObjectFactory::instance()->object(result.at(1))->address(), 0x000043u);
        for (const auto &device : m_devices)
            QVERIFY(device->isDiscoveryEnabled());
    }

    void knownNodeIsFoundAgain()
    {
        // A device from an earlier discovery keeps its row and uuid, and is
        // marked and released like the new ones.
        const QSharedPointer<ZVKObject> known =
            ObjectFactory::instance()->createObject(ZVKObject::Corvo40, 0x000055, false);
        QVERIFY(known);
        add(new Corvo40Stub(0x000055, m_bus));
        add(new Corvo40Stub(0x000056, m_bus));

        LoopbackSite::Trace trace(m_bus);
        BusDiscoverJob job;
        QVERIFY(discover(job));
        QCOMPARE(job.error(), Job::NoError);
        const UUIDs result = job.result().value<UUIDs>();
        QCOMPARE(result.size(), 2);
        QCOMPARE(result.at(0), known->uuid());
        QVERIFY(result.at(1) != BusDiscoverTask::InvalidUUID);
        QCOMPARE(trace.marks().size(), 4);
        for (const auto &device : m_devices)
            QVERIFY(device->isDiscoveryEnabled());
    }

    void objectNotCreated()
    {
        // The database refuses the row of one node.
        QSqlQuery refuse(ObjectFactory::instance()->database());
        QVERIFY(refuse.exec(QStringLiteral("CREATE TEMP TRIGGER refuseNode BEFORE INSERT ON Devices "
                                           "WHEN NEW.nodeID = 85 BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed to create object")));
        DTSDevice *refused = add(new Corvo40Stub(0x000055, m_bus));
        add(new Corvo40Stub(0x000054, m_bus));
        add(new Corvo40Stub(0x000056, m_bus));
        QSignalSpy refusedMarks(refused, &DTSDevice::discoveryChanged);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[BusDiscoverTask\\]: failed to createObject: refused")));

        LoopbackSite::Trace trace(m_bus);
        BusDiscoverJob job;
        QVERIFY(discover(job));
        QCOMPARE(job.error(), Job::NoError);
        const UUIDs result = job.result().value<UUIDs>();
        QCOMPARE(result.size(), 3);
        QVERIFY(result.at(0) != BusDiscoverTask::InvalidUUID);
        QCOMPARE(result.at(1), BusDiscoverTask::InvalidUUID);
        QVERIFY(result.at(2) != BusDiscoverTask::InvalidUUID);
        // The unmarked node answers every query, yet brings nothing new.
        QCOMPARE(trace.hostBroadcasts(), expectedBroadcasts(1));
        QCOMPARE(task(job)->cycles(), 1 + BusDiscoverTask::IdleCycles);
        // Neither marked nor released: the tool has no worker for it.
        QCOMPARE(refusedMarks.count(), 0);
        for (const auto &mark : trace.marks())
            QVERIFY(mark.first != 0x000055u);
        QCOMPARE(trace.marks().size(), 4);
        QVERIFY(refuse.exec(QStringLiteral("DROP TRIGGER refuseNode")));
    }

    void busGone_data()
    {
        QTest::addColumn<int>("cmd");
        QTest::addColumn<bool>("broadcast");
        QTest::addColumn<QString>("error");
        QTest::newRow("closed while a node is marked") << int(DTS::SET_NODE_DISCOVERY) << false << "bus not available";
        QTest::newRow("closed during a query") << int(DTS::GET_NODE_ADDR) << true << "Discover failed (4)";
    }

    void busGone()
    {
        QFETCH(int, cmd);
        QFETCH(bool, broadcast);
        QFETCH(QString, error);
        add(new Corvo40Stub(0x000061, m_bus));
        // Close the bus once the frame is out, from the event loop.
        connect(m_bus, &Bus::message, this, [cmd, broadcast](const BusMessage &message) {
            const ZVKMessage frame(message);
            if (frame.cmd() == cmd && ZVK::isBroadcast(frame.destAddr()) == broadcast
                && LoopbackSite::Trace::fromHost(frame))
                QTimer::singleShot(0, BusFactory::instance(), &BusFactory::close);
        });
        BusDiscoverJob job;
        QVERIFY(discover(job));
        QCOMPARE(job.error(), Job::FailedError);
        QCOMPARE(job.errorString(), error);
        QCOMPARE(job.result().value<UUIDs>(), UUIDs());
    }

private:
    static BusDiscoverTask *task(const Job &job) { return qobject_cast<BusDiscoverTask *>(job.task()); }
};

QTEST_GUILESS_MAIN(TestBusDiscoverTask)
#include "tst_busdiscovertask.moc"
