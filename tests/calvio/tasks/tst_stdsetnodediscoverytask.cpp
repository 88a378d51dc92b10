/*
 * Drives StdSetNodeDiscoveryTask through a job and checks both ends: the job's error and text, and
 * for the successful rows the flag left on a simulated device. In the data-driven tests the job is
 * queued on a registry object's worker, which supplies the task, and the request crosses a
 * loopback bus opened before each test and closed after it. The last test builds worker and task
 * by hand, to give the task an object of the wrong kind.
 */
#include "loopbacksite.h"

#include <busfactory.h>
#include <jobs.h>
#include <objectfactory.h>
#include <stdsetnodediscoverytask.h>
#include <zvkobjectworker.h>
#include <zvkstdobject.h>

#include <dtsdevice.h>
#include <worker.h>
#include <qmljob.h>
#include <stubs.h>

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
constexpr quint16 kPort = 47312;

// A node that refuses to be marked, as one would while it is busy.
class BusyNode : public DTSDevice
{
public:
    using DTSDevice::DTSDevice;

protected:
    // Everything except the discovery request goes to the base class, so the node otherwise
    // answers like a plain DTSDevice.
    bool handleRequest(const ZVKMessage &message) override
    {
        if (message.cmd() == DTS::SET_NODE_DISCOVERY) {
            refuse(message, DTS::NACK_BUSY);
            return true;
        }
        return DTSDevice::handleRequest(message);
    }
};

// QmlWithout never sets the property, so the `enabled` column has no effect on its row.
enum class JobKind { Typed, QmlWithout, QmlWith };
} // namespace

// Lets QtTest keep the enum in a QVariant, which addColumn and QFETCH need.
Q_DECLARE_METATYPE(JobKind)

class TestStdSetNodeDiscoveryTask : public QObject
{
    Q_OBJECT

    ZVKBus *m_bus = nullptr;
    // QtTest runs every row on one instance, so the count carries on: 0x000100, then 0x000101. No
    // row meets an object that an earlier one left in the registry.
    ZVK::Addr m_nextNode = 0x000100;

    // A registry device at a fresh node ID and its worker.
    QSharedPointer<ZVKObjectWorker> device(ZVK::Addr &node)
    {
        node = m_nextNode++;
        const QSharedPointer<ZVKObject> object =
            ObjectFactory::instance()->createObject(ZVKObject::Corvo40, node, false);
        return object ? ObjectFactory::instance()->objectWorker(object->uuid()) : nullptr;
    }

    static bool runJob(ZVKObjectWorker &worker, Job &job)
    {
        // The spy must exist before enqueue(), or a job that ends inside that call would go
        // uncounted.
        QSignalSpy finished(&job, &Job::finished);
        if (!worker.enqueue(job, 0))
            return false;
        // wait() reports only a new emission; the count accepts a job that had finished before it.
        return finished.wait(10000) || finished.count() == 1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("calvio.bus.debug=false\ncalvio.registry.debug=false"));
    }

    void init()
    {
        m_bus = LoopbackSite::open(kPort);
        QVERIFY2(m_bus, qPrintable(BusFactory::instance()->lastError()));
    }

    // The "no bus" row has already closed the bus itself, so this is a second close there.
    void cleanup() { BusFactory::instance()->close(); }

    void marks_data()
    {
        QTest::addColumn<JobKind>("kind");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("expected");
        QTest::newRow("job class, enabled false") << JobKind::Typed << false << false;
        QTest::newRow("job class, enabled true") << JobKind::Typed << true << true;
        // A QML job that says nothing about `enabled` is expected to switch discovery on.
        QTest::newRow("QML job without enabled") << JobKind::QmlWithout << false << true;
        QTest::newRow("QML job with enabled false") << JobKind::QmlWith << false << false;
        QTest::newRow("QML job with enabled true") << JobKind::QmlWith << true << true;
    }

    void marks()
    {
        QFETCH(JobKind, kind);
        QFETCH(bool, enabled);
        QFETCH(bool, expected);
        ZVK::Addr node = 0;
        const QSharedPointer<ZVKObjectWorker> worker = device(node);
        QVERIFY(worker);
        Corvo40Stub stub(node, m_bus);
        // Start from the opposite of what the request should leave.
        stub.setDiscoveryEnabled(!expected);

        std::unique_ptr<Job> job;
        if (kind == JobKind::Typed) {
            auto *typed = new SetNodeDiscoveryJob;
            typed->setEnabled(enabled);
            job.reset(typed);
        } else {
            auto *qml = new QmlJob;
            qml->setName(QStringLiteral("SetNodeDiscoveryJob"));
            if (kind == JobKind::QmlWith)
                qml->setProperty("enabled", enabled);
            job.reset(qml);
        }
        QVERIFY(runJob(*worker, *job));
        QCOMPARE(job->errorString(), QString());
        QCOMPARE(job->error(), Job::NoError);
        // Read after the job has finished: its task must still be attached then.
        QVERIFY(qobject_cast<StdSetNodeDiscoveryTask *>(job->task()));
        QCOMPARE(qobject_cast<StdSetNodeDiscoveryTask *>(job->task())->enabled(), expected);
        QCOMPARE(stub.isDiscoveryEnabled(), expected);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << "busy" << "%1 replied NACK(BUSY) on SetNodeDiscovery";
        QTest::newRow("no answer") << "absent" << "Discovery Task failed";
        QTest::newRow("no bus") << "nobus" << "Discovery Task failed";
    }

    void failures()
    {
        QFETCH(QString, situation);
        QFETCH(QString, error);
        ZVK::Addr node = 0;
        const QSharedPointer<ZVKObjectWorker> worker = device(node);
        QVERIFY(worker);
        // Stays null for "absent" and "nobus", so nothing on the bus answers for the node.
        std::unique_ptr<DTSDevice> stub;
        if (situation == QLatin1String("busy"))
            stub.reset(new BusyNode(ZVK::makeAddr(ZVK::NODETYPE_CORVO40, node), m_bus));
        // Closed only after the worker exists, so the job itself is what meets the missing bus.
        if (situation == QLatin1String("nobus"))
            BusFactory::instance()->close();
        SetNodeDiscoveryJob job;
        QVERIFY(runJob(*worker, job));
        QCOMPARE(job.error(), Job::FailedError);
        // The text names the bare node ID, without the node type used in the stub's address.
        // QString::arg() warns if there is no marker, hence the test.
        if (error.contains(QLatin1String("%1")))
            error = error.arg(ZVK::toString(node));
        QCOMPARE(job.errorString(), error);
    }

    void objectOfAnotherKind()
    {
        // Run outside any registry worker: the object is not a standard device.
        QObject other;
        ObjectWorker worker(&other);
        SetNodeDiscoveryJob job;
        auto *task = new StdSetNodeDiscoveryTask(worker, &other, job);
        // Attached before run(), so that the job learns how the task ended.
        job.attach(task);
        QSignalSpy finished(&job, &Job::finished);
        task->run();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job.error(), Job::FailedError);
        QCOMPARE(job.errorString(), QStringLiteral("ZVKObject has been destroyed"));
    }
};

QTEST_GUILESS_MAIN(TestStdSetNodeDiscoveryTask)
#include "tst_stdsetnodediscoverytask.moc"
