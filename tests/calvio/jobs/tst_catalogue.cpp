/*
 * Checks the job catalogue against the worker registry, and the choice of a task class by job name
 * and object type. Probe tasks are registered for several object classes, and each one returns its
 * own class name as the job's result. The lookup test creates an object, queues a job by name on
 * that object's worker and reads from the result which class served it. The other tests cover the
 * names and descriptions of the catalogue's jobs and the notification of one job property.
 */
#include <jobs.h>
#include <objectfactory.h>
#include <objecttaskctorhelper.h>
#include <zvkdcmotorobject.h>
#include <zvkmodelobjects.h>
#include <zvkmotorobject.h>
#include <zvkobjectworker.h>
#include <zvkstdobject.h>

#include <qmljob.h>
#include <workerregistry.h>

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {
// A task that only says which class served the job, and on which object.
class ProbeTask : public Task
{
    Q_OBJECT
public:
    // The name is kept as a bare pointer, so it must outlive the task. The macro below passes
    // string literals, which do.
    ProbeTask(Worker &, QObject *object, const Job &job, const char *kind)
        : Task(job), m_object(object), m_kind(kind)
    {
    }
    // Does everything in one call. The result is set before the state becomes Finished, because
    // the test reads it as soon as the job reports its end.
    void run() override
    {
        setState(Job::Running);
        setProperty("result", QString::fromLatin1(m_kind));
        setState(Job::Finished);
    }
    QPointer<QObject> m_object;
    const char *m_kind;
};

// The name is passed as #Name because these classes have no Q_OBJECT of their own, so their
// meta-object would report ProbeTask for each of them.
#define PROBE(Name)                                                                  \
    class Name : public ProbeTask                                                    \
    {                                                                                \
    public:                                                                          \
        Name(Worker &w, QObject *o, const Job &j) : ProbeTask(w, o, j, #Name) {}     \
    };
PROBE(ProbeStdUpdateTask)
PROBE(ProbePendantUpdateTask)
PROBE(ProbeLabelTask)
PROBE(ProbeMotorTask)
PROBE(ProbeDCMotorTask)
#undef PROBE

// The catalogue's rows are registered the same way, under the same classes.
const ObjectTaskRegistration<ProbeStdUpdateTask, ZVKObject> r1("ProbeUpdateJob");
// Same job name as r1 but for a narrower class: a pendant must get this task, and the other
// objects the general one.
const ObjectTaskRegistration<ProbePendantUpdateTask, PendantObject> r2("ProbeUpdateJob");
// Pendants are not served by this row; the lookup test expects a label job on one to fail.
const ObjectTaskRegistration<ProbeLabelTask, ZVKStdObject> r3("ProbeLabelJob");
const ObjectTaskRegistration<ProbeMotorTask, ZVKMotorObject> r4("ProbeMotorJob");
// Merlin45 is expected to match both this row and r4, Corvo40 not this one.
const ObjectTaskRegistration<ProbeDCMotorTask, ZVKDCMotorObject> r5("ProbeDCMotorJob");
} // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The catalogue's jobs must be known to the registry under their class names, each with a
    // description.
    void jobNamesInOrder()
    {
        WorkerRegistry *registry = WorkerRegistry::instance();
        const QStringList names = CalvioJobs::jobNames();
        // Adding or removing a catalogue job means changing this number, and the first or last
        // name below if the job stands at an end.
        QCOMPARE(names.size(), 28);
        QCOMPARE(names.first(), QStringLiteral("SetNodeDiscoveryJob"));
        QCOMPARE(names.last(), QStringLiteral("GetMotorDiagnosticJob"));
        const QStringList known = registry->jobNames();
        for (const QString &name : names) {
            const JobInfo info = registry->jobInfo(name);
            QVERIFY2(info.isValid(), qPrintable(name));
            QCOMPARE(info.className(), name);
            QVERIFY2(!info.description().isEmpty(), qPrintable(name));
        }
        // The registry may hold other jobs too, such as the probes above, so only the run that
        // starts at the first catalogue name is compared. It must have no gaps and keep the order.
        QCOMPARE(known.mid(known.indexOf(names.first()), names.size()), names);
        QCOMPARE(registry->jobInfo(QStringLiteral("SetRampJob")).description(),
                 QStringLiteral("set motor's speed ramp (soft start and stop"));
        // A job class made directly has its name from construction, without setName.
        GetLabelJob job;
        QCOMPARE(job.name(), QStringLiteral("GetLabelJob"));
    }

    // Enabled by default. Setting the value it already has emits nothing, and a real change emits
    // once; the last line reads it by property name, as QML would.
    void setNodeDiscoveryJobEnabled()
    {
        SetNodeDiscoveryJob job;
        QVERIFY(job.enabled());
        QSignalSpy changed(&job, &SetNodeDiscoveryJob::enabledChanged);
        job.setEnabled(true);
        QCOMPARE(changed.size(), 0);
        job.setEnabled(false);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(job.property("enabled").toBool(), false);
    }

    // An empty task name means that no registration fits the object and the job must end with an
    // error.
    void lookup_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("task");
        QTest::newRow("pendant update") << int(ZVKObject::Pendant) << "ProbeUpdateJob" << "ProbePendantUpdateTask";
        QTest::newRow("motor update") << int(ZVKObject::Corvo40) << "ProbeUpdateJob" << "ProbeStdUpdateTask";
        QTest::newRow("plain object update") << int(ZVKObject::ZVKObj) << "ProbeUpdateJob" << "ProbeStdUpdateTask";
        QTest::newRow("pendant label") << int(ZVKObject::Pendant) << "ProbeLabelJob" << QString();
        QTest::newRow("Corvo40 label") << int(ZVKObject::Corvo40) << "ProbeLabelJob" << "ProbeLabelTask";
        QTest::newRow("Merlin45 label") << int(ZVKObject::Merlin45) << "ProbeLabelJob" << "ProbeLabelTask";
        QTest::newRow("Merlin45 motor") << int(ZVKObject::Merlin45) << "ProbeMotorJob" << "ProbeMotorTask";
        QTest::newRow("Merlin45 DC motor") << int(ZVKObject::Merlin45) << "ProbeDCMotorJob" << "ProbeDCMotorTask";
        QTest::newRow("Corvo40 DC motor") << int(ZVKObject::Corvo40) << "ProbeDCMotorJob" << QString();
        QTest::newRow("standard device motor") << int(ZVKObject::DtsStd) << "ProbeMotorJob" << QString();
    }

    void lookup()
    {
        QFETCH(int, type);
        QFETCH(QString, job);
        QFETCH(QString, task);
        // Counts on across the rows, so each object gets a node number of its own: 0x101 for the
        // first row, 0x102 for the next.
        static unsigned node = 0x100;
        QSharedPointer<ZVKObject> object =
            ObjectFactory::instance()->createObject(ZVKObject::Type(type), ++node, false);
        QVERIFY(object);
        QSharedPointer<ZVKObjectWorker> worker = ObjectFactory::instance()->objectWorker(object->uuid());
        QVERIFY(worker);
        QmlJob request;
        request.setName(job);
        // Attached before the job is queued, so that the signal is counted however early it comes.
        QSignalSpy finished(&request, &Job::finished);
        // Queuing succeeds even for a job without a fitting task; the refusal shows only in the
        // error of the finished job.
        QVERIFY(worker->enqueue(request, 0));
        QTRY_COMPARE(finished.size(), 1);
        if (task.isEmpty()) {
            QVERIFY(request.error() != Job::NoError);
        } else {
            QCOMPARE(request.error(), Job::NoError);
            QCOMPARE(request.result().toString(), task);
        }
    }
};

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
