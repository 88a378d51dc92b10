// QmlJob's name and parameters, its reset, its running signal, and the
// QML-callable queue operations of QmlObjectWorker.

#include "qmljob.h"
#include "qmlobjectworker.h"

#include <task.h>
#include <workerregistry.h>

#include <QSignalSpy>
#include <QtTest>

namespace {

// Checks job and worker behaviour with a task written in C++, so no QML engine is needed. A label
// set on a job is copied to the task as "echo" when the task is made, and run() returns it as
// "result", so a test can follow one value from job to task and back. initTestCase has to register
// the constructor first, because the tests that run a job find it through the name EchoLabelJob.
class QuickTask : public Task
{
public:
    using Task::Task;
    void run() override
    {
        // Passing through Running gives the job its two runningChanged signals, true and then
        // false, which runAndReset counts.
        setState(Job::Running);
        // Stored before the state becomes Finished, so that code reacting to the end of the job
        // already finds the result.
        setProperty("result", property("echo"));
        setState(Job::Finished);
    }
};

class QuickCtor : public TaskCtor
{
public:
    Task *operator()(Worker &, const Job &job) const override
    {
        auto *task = new QuickTask(job);
        // The label is read once, when the task is made. A job without one gives an invalid echo,
        // and the run still finishes without an error.
        task->setProperty("echo", job.property("label"));
        return task;
    }
};

} // namespace

class tst_QmlJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The first argument is the class name of the objects that the workers below wrap, which
        // are plain QObjects.
        QVERIFY(WorkerRegistry::instance()->registerTask(QStringLiteral("QObject"), QStringLiteral("EchoLabelJob"),
                                                         new QuickCtor));
    }

    void nameAndParameters()
    {
        QmlJob job;
        QVERIFY(job.name().isEmpty());
        QSignalSpy named(&job, &QmlJob::nameChanged);
        job.setName(QStringLiteral("SetLabelJob"));
        // Setting the same name again must not signal, hence a count of 1 after two calls.
        job.setName(QStringLiteral("SetLabelJob"));
        QCOMPARE(named.count(), 1);
        QCOMPARE(job.name(), QStringLiteral("SetLabelJob"));
        QCOMPARE(static_cast<const Job &>(job).name(), QStringLiteral("SetLabelJob"));

        job.setProperty(QStringLiteral("enabled"), false);
        QCOMPARE(job.property(QStringLiteral("enabled")), QVariant(false));
        job.setProperty(QStringLiteral("label"), QStringLiteral("kitchen"));
        QCOMPARE(job.property("label").toString(), QStringLiteral("kitchen"));
        // A declared property is reached the same way.
        QVERIFY(job.setProperty(QStringLiteral("name"), QStringLiteral("GetLabelJob")));
        QCOMPARE(job.name(), QStringLiteral("GetLabelJob"));

        // Removes the parameters added at run time. The name is a declared property and survives.
        job.clearDynamicProperties();
        QVERIFY(!job.property(QStringLiteral("enabled")).isValid());
        QVERIFY(job.dynamicPropertyNames().isEmpty());
        QCOMPARE(job.name(), QStringLiteral("GetLabelJob"));
    }

    void localEightBitNames()
    {
        QmlJob job;
        const QString name = QStringLiteral("gr\u00f6\u00dfe");
        job.setProperty(name, 7);
        QCOMPARE(job.property(name).toInt(), 7);
        // Property names are stored as bytes in the local 8-bit encoding. With a UTF-8 locale this
        // name of 5 characters takes 7 bytes, two each for the two non-ASCII letters.
        QCOMPARE(job.dynamicPropertyNames(), QList<QByteArray>{name.toLocal8Bit()});
    }

    void runAndReset()
    {
        QObject object;
        QmlObjectWorker worker(&object);
        QmlJob job;
        job.setName(QStringLiteral("EchoLabelJob"));
        job.setProperty(QStringLiteral("label"), QStringLiteral("hall"));
        QSignalSpy running(&job, &QmlJob::runningChanged);
        QVERIFY(worker.enqueue(&job));
        QTRY_COMPARE(job.state(), Job::Finished);
        QCOMPARE(running.count(), 2);
        QCOMPARE(running.at(0).at(0).toBool(), true);
        QCOMPARE(running.at(1).at(0).toBool(), false);
        QCOMPARE(job.result().toString(), QStringLiteral("hall"));
        // Reads the task through the property system, which must give the same pointer as the
        // getter.
        QCOMPARE(job.QObject::property("task").value<QObject *>(), job.task());
        QVERIFY(job.task());

        // Created after the run, so it counts just the signals of the resets. The first reset
        // empties the name and signals once; the second finds it empty and stays silent.
        QSignalSpy named(&job, &QmlJob::nameChanged);
        job.reset();
        QCOMPARE(named.count(), 1);
        QVERIFY(job.name().isEmpty());
        QVERIFY(job.dynamicPropertyNames().isEmpty());
        QVERIFY(!job.task());
        QCOMPARE(job.state(), Job::Unbound);
        QCOMPARE(job.error(), Job::NoError);
        job.reset();
        QCOMPARE(named.count(), 1);
    }

    void objectWorkerFromQml()
    {
        QObject object;
        QmlObjectWorker worker(&object);
        QCOMPARE(worker.object(), &object);
        // The typed null selects the overload that takes a Job pointer. Null is refused with
        // false, and run(nullptr) has to return without doing harm.
        QVERIFY(!worker.enqueue(static_cast<Job *>(nullptr)));
        QVERIFY(!worker.enqueue(nullptr, 3));
        QVERIFY(!worker.dequeue(nullptr));
        worker.run(nullptr);

        QmlJob job;
        job.setName(QStringLiteral("EchoLabelJob"));
        QVERIFY(worker.enqueue(&job, 2));
        QVERIFY(worker.dequeue(&job));
        // The job has already left the queue, so a second dequeue reports false.
        QVERIFY(!worker.dequeue(&job));
        // run() executes the job before it returns, so the state is checked without waiting, even
        // though the job is no longer queued.
        worker.run(&job);
        QCOMPARE(job.state(), Job::Finished);
        QCOMPARE(job.error(), Job::NoError);

        // Invoked the way QML invokes them.
        bool accepted = true;
        QVERIFY(QMetaObject::invokeMethod(&worker, "enqueue", Q_RETURN_ARG(bool, accepted),
                                          Q_ARG(Job *, nullptr)));
        QVERIFY(!accepted);
        QVERIFY(QMetaObject::invokeMethod(&worker, "enqueue", Q_RETURN_ARG(bool, accepted),
                                          Q_ARG(Job *, &job)));
        QVERIFY(accepted);
        QTRY_COMPARE(job.state(), Job::Finished);
    }

    void abortFromQml()
    {
        QObject object;
        QmlObjectWorker worker(&object);
        QmlJob job;
        job.setName(QStringLiteral("EchoLabelJob"));
        QVERIFY(worker.enqueue(&job));
        // The event loop does not turn between enqueue and abort, so the job has not run yet. The
        // abort must set the error and also take the job out of the queue.
        QVERIFY(QMetaObject::invokeMethod(&job, "abort"));
        QCOMPARE(job.error(), Job::AbortedError);
        QVERIFY(!worker.contains(job));
    }
};

// A QCoreApplication is enough here: the queued jobs need an event loop but no display.
QTEST_GUILESS_MAIN(tst_QmlJob)
#include "tst_qmljob.moc"
