// The order in which a work queue runs its jobs, one at a time, and what becomes
// of jobs that are dequeued, have no task, or whose queue goes away.

#include "testtasks.h"

#include "job.h"
#include "worker.h"
#include "workerregistry.h"
#include "workqueue.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

// Runs ObjectWorker queues over scripted tasks and compares job states, error codes, signals and
// run order with what is expected. A test registers tasks in the shared WorkerRegistry, enqueues
// NamedJobs that look them up by name, then waits with the QTRY macros, because a queued job
// starts from the event loop and not inside enqueue(). Until a test enters that loop it can fill
// or change a queue with nothing running yet. ScriptTask::order is static and collects the names
// of the jobs whose tasks were run, so it has to be emptied between tests.
class tst_WorkQueue : public QObject
{
    Q_OBJECT

private:
    // Prefixes the running test function's name, as in "dequeue_x". The registry is a single
    // instance that outlives each test, so this keeps the "x" of one test from meeting the "x" of
    // another with a different mode.
    static QString jobName(const QString &name)
    {
        return QStringLiteral("%1_%2").arg(QLatin1String(QTest::currentTestFunction()), name);
    }

    // Registers a task for the job under BaseThing.
    static void registerTask(const QString &job, ScriptTask::Mode mode)
    {
        WorkerRegistry::instance()->registerTask(QStringLiteral("BaseThing"), job, scriptCtor(mode), true);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and also before each data row, so a row doesn't
    // see the names left by the row before it.
    void init() { ScriptTask::order.clear(); }

    void priorityOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<uint>>("priorities");
        QTest::addColumn<QStringList>("expectedOrder");
        QTest::newRow("same-priority-in-arrival-order")
            << QStringList{"a", "b", "c"} << QList<uint>{0, 0, 0} << QStringList{"a", "b", "c"};
        QTest::newRow("higher-first") << QStringList{"a", "b", "c"} << QList<uint>{0, 5, 1}
                                      << QStringList{"b", "c", "a"};
        // Priority 2 goes first with b then d as they arrived, then priority 1 with a then c, and
        // e with 0 comes last.
        QTest::newRow("arrival-order-within-priority")
            << QStringList{"a", "b", "c", "d", "e"} << QList<uint>{1, 2, 1, 2, 0}
            << QStringList{"b", "d", "a", "c", "e"};
        // Priorities are unsigned. Held in a signed int, 0xFFFFFFFF would become -1 and b would
        // wrongly sort behind a.
        QTest::newRow("largest-priority") << QStringList{"a", "b"} << QList<uint>{0, 0xFFFFFFFFu}
                                          << QStringList{"b", "a"};
    }

    void priorityOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<uint>, priorities);
        QFETCH(QStringList, expectedOrder);

        BaseThing thing;
        ObjectWorker queue(&thing);
        std::vector<std::unique_ptr<NamedJob>> jobs;
        int running = 0;
        int mostRunning = 0;
        for (int i = 0; i < names.size(); ++i) {
            // The data tag makes the name unique per row. The job's letter stays the last
            // character, as in "priorityOrder_higher-firsta", which is what right(1) picks out
            // below.
            const QString name = jobName(QString::fromLatin1(QTest::currentDataTag()) + names.at(i));
            registerTask(name, ScriptTask::SucceedLater);
            jobs.emplace_back(new NamedJob(name));
            // Started counts up and finished counts down, so the highest value seen is the number
            // of jobs that overlapped. It must end at 1.
            connect(jobs.back().get(), &Job::started, this, [&] { mostRunning = qMax(mostRunning, ++running); });
            connect(jobs.back().get(), &Job::finished, this, [&] { --running; });
            // The loop doesn't return to the event loop, so all jobs are in the queue before the
            // first is chosen. Otherwise a would run first whatever its priority.
            QVERIFY(queue.enqueue(*jobs.back(), priorities.at(i)));
        }
        QCOMPARE(queue.count(), names.size());
        // A name is in the order list as soon as its task has been run, which can be before the
        // job finishes. The second wait lets the last job leave the queue before states are
        // checked.
        QTRY_COMPARE(ScriptTask::order.size(), names.size());
        QTRY_COMPARE(queue.count(), 0);

        QStringList order;
        for (const QString &full : qAsConst(ScriptTask::order))
            order << full.right(1);
        QCOMPARE(order, expectedOrder);
        QCOMPARE(mostRunning, 1);
        for (const auto &job : jobs)
            QCOMPARE(job->state(), Job::Finished);
    }

    void runningJobIsNotPreempted()
    {
        const QString first = jobName("first"), urgent = jobName("urgent"), later = jobName("later");
        // A hanging task keeps its job running until the test ends it, which leaves time to queue
        // others behind it.
        registerTask(first, ScriptTask::Hang);
        registerTask(urgent, ScriptTask::SucceedAtOnce);
        registerTask(later, ScriptTask::SucceedAtOnce);
        BaseThing thing;
        ObjectWorker queue(&thing);
        NamedJob a(first), b(urgent), c(later);
        QVERIFY(queue.enqueue(a, 0));
        QTRY_VERIFY(a.isRunning());
        QVERIFY(queue.enqueue(c, 0));
        QVERIFY(queue.enqueue(b, 9));
        // The running job stays in front even though b has priority 9. Among the waiting ones b
        // passes c, which was queued earlier with 0.
        QCOMPARE(queue.jobs(), (QList<Job *>{&a, &b, &c}));
        QCOMPARE(queue.currentJob(), &a);
        // Gives the queue a chance to start b. It must still be unbound, with a not interrupted.
        QCoreApplication::processEvents();
        QVERIFY(a.isRunning());
        QCOMPARE(b.state(), Job::Unbound);

        // The cast holds because the task registered under this name is a ScriptTask. Ending it
        // lets the queue go on to urgent and then later, so waiting for c covers both.
        static_cast<ScriptTask *>(a.task())->succeed();
        QTRY_COMPARE(c.state(), Job::Finished);
        QCOMPARE(ScriptTask::order, (QStringList{first, urgent, later}));
    }

    void dequeue()
    {
        const QString name = jobName("x");
        registerTask(name, ScriptTask::Hang);
        BaseThing thing;
        // Two queues may serve the same object, and each runs its own jobs. At the end of the test
        // one job hangs in each of them at the same time.
        ObjectWorker queue(&thing), otherQueue(&thing);
        NamedJob running(name), waiting(name), stranger(name);
        QVERIFY(queue.enqueue(running));
        QVERIFY(queue.enqueue(waiting));
        // Attached after enqueue(), so anything logged would come from the dequeue or from a later
        // run.
        SignalLog log(&waiting);
        QSignalSpy removed(&queue, &WorkQueue::jobRemoved);

        // Refusing a job that isn't in the queue must not send jobRemoved either, which is why the
        // count is 1 after the next dequeue.
        QVERIFY(!queue.dequeue(stranger));
        QVERIFY(queue.dequeue(waiting));
        QCOMPARE(removed.count(), 1);
        // The second signal argument is the position the job had: running was at 0 and waiting at
        // 1.
        QCOMPARE(removed.at(0).at(1).toInt(), 1);
        QVERIFY(!queue.contains(waiting));
        QVERIFY(!queue.dequeue(waiting));

        QTRY_VERIFY(running.isRunning());
        QVERIFY2(!queue.dequeue(running), "the running job cannot be dequeued");
        QVERIFY(!otherQueue.dequeue(running));
        QCoreApplication::processEvents();
        QVERIFY2(log.log.isEmpty(), "a dequeued job sends nothing and does not run");
        QCOMPARE(waiting.state(), Job::Unbound);

        // Free again, it may be queued anywhere.
        QVERIFY(otherQueue.enqueue(waiting));
        QTRY_VERIFY(waiting.isRunning());
        // Both tasks hang, so neither job would end without this.
        running.abort();
        waiting.abort();
    }

    void jobWithoutTask_data()
    {
        QTest::addColumn<bool>("withObject");
        QTest::addColumn<QStringList>("mustMention");
        // The error text must name the job and the class of the object for which no task was
        // found.
        QTest::newRow("object-worker") << true << QStringList{"NoSuchJob", "LeafThing"};
        QTest::newRow("no-object") << false << QStringList{"NoSuchJob", "no object"};
    }

    void jobWithoutTask()
    {
        QFETCH(bool, withObject);
        QFETCH(QStringList, mustMention);

        const QString next = jobName("next");
        registerTask(next, ScriptTask::SucceedAtOnce);
        LeafThing thing;
        ObjectWorker queue(withObject ? &thing : nullptr);
        NamedJob missing(QStringLiteral("NoSuchJob"));
        NamedJob after(next);
        SignalLog log(&missing);
        QVERIFY(queue.enqueue(missing));
        QVERIFY(queue.enqueue(after));

        QTRY_COMPARE(missing.state(), Job::Finished);
        // A job without a task still sends started before finished, so listeners see the pair. The
        // number after "finished" is the error code, here 3 for NoTaskError, and the one after
        // "state" is the new state.
        QCOMPARE(log.log, (QStringList{"started", "finished:3", "state:3"}));
        QCOMPARE(missing.error(), Job::NoTaskError);
        for (const QString &word : mustMention)
            QVERIFY2(missing.errorString().contains(word), qPrintable(missing.errorString()));
        QVERIFY(!missing.isValid());

        // The queue goes on with the next job instead of hanging.
        if (withObject) {
            // The task is registered for BaseThing while the queue serves a LeafThing, so this
            // success also shows that the lookup accepts tasks of the base class.
            QTRY_COMPARE(after.state(), Job::Finished);
            QCOMPARE(after.error(), Job::NoError);
        } else {
            // Without an object even a registered name finds no task, so this job fails the same
            // way and the queue still empties.
            QTRY_COMPARE(after.state(), Job::Finished);
            QCOMPARE(after.error(), Job::NoTaskError);
        }
    }

    void destroyingTheQueue()
    {
        const QString hang = jobName("hang"), wait = jobName("wait");
        registerTask(hang, ScriptTask::Hang);
        registerTask(wait, ScriptTask::SucceedAtOnce);
        BaseThing thing;
        // On the heap, so that the queue can go while its jobs, which it doesn't own, live on in
        // this function.
        auto *queue = new ObjectWorker(&thing);
        NamedJob running(hang), waiting1(wait), waiting2(wait);
        QVERIFY(queue->enqueue(running));
        QTRY_VERIFY(running.isRunning());
        QVERIFY(queue->enqueue(waiting1, 3));
        QVERIFY(queue->enqueue(waiting2));
        // The first job is already running when its log is attached, so that log has no "started".
        SignalLog runningLog(&running), log1(&waiting1), log2(&waiting2);
        // Starts as true so that the test also fails if the slot below is never called.
        bool requeued = true;
        // This slot runs inside the queue's destructor. Taking the job back there would leave it
        // in a dying queue, so enqueue() must refuse and warn. An ignored message that never
        // arrives also fails the test.
        connect(&waiting1, &Job::finished, this, [&] {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("shutting down"));
            requeued = queue->enqueue(waiting1);
        });

        delete queue;

        QVERIFY(!requeued);
        QCOMPARE(runningLog.log, (QStringList{"finished:4", "state:3"}));
        QCOMPARE(running.error(), Job::AbortedError);
        for (SignalLog *log : {&log1, &log2}) {
            // The waiting jobs get started and finished without having run. Their error is 5,
            // QueueDestroyedError, while the running job was aborted and reports 4.
            QCOMPARE(log->log, (QStringList{"started", "finished:5", "state:3"}));
            auto *job = static_cast<Job *>(log->job.data());
            QCOMPARE(job->error(), Job::QueueDestroyedError);
            QVERIFY(job->errorString().contains(wait));
        }
        // A start left pending by the dead queue would show up here and add a name to the order.
        QCoreApplication::processEvents();
        QCOMPARE(ScriptTask::order, QStringList{hang});
    }

    // A queue whose running task does not stop on abort() lets the job go anyway.
    void destroyingTheQueueWithStubbornTask()
    {
        class Stubborn : public ScriptTask
        {
        public:
            using ScriptTask::ScriptTask;
            // Doing nothing leaves the job running after the queue has asked its task to stop.
            void abort() override {}
        };
        const QString name = jobName("stubborn");
        WorkerRegistry::instance()->registerTask(QStringLiteral("BaseThing"), name,
            new FnCtor([](Worker &, const Job &job) { return new Stubborn(job, ScriptTask::Hang); }), true);
        BaseThing thing;
        auto *queue = new ObjectWorker(&thing);
        NamedJob job(name);
        QVERIFY(queue->enqueue(job));
        QTRY_VERIFY(job.isRunning());
        // The QPointer turns null when the task is deleted. The job drops the task at once, but
        // the task itself may go later from the event loop, hence the QTRY at the end.
        QPointer<Task> task = job.task();
        delete queue;
        QCOMPARE(job.state(), Job::Finished);
        // Not AbortedError, since the task never reported an end and the queue had to finish the
        // job itself.
        QCOMPARE(job.error(), Job::QueueDestroyedError);
        QVERIFY(!job.task());
        QTRY_VERIFY(!task);
    }

    void neverTwiceAtOnce()
    {
        const QString name = jobName("x");
        registerTask(name, ScriptTask::SucceedLater);
        BaseThing thing;
        ObjectWorker queue(&thing), otherQueue(&thing);
        NamedJob job(name);
        QVERIFY(queue.enqueue(job));
        // Each call covers one message, so it is repeated before each expected warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("queued already"));
        QVERIFY(!queue.enqueue(job));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("queued already"));
        // The rule belongs to the job, not to one queue: a job waiting in one queue is refused by
        // all three attempts here, including a direct run().
        QVERIFY(!otherQueue.enqueue(job));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("waiting in a queue"));
        QVERIFY(!queue.run(job));
        QCOMPARE(queue.count(), 1);

        // From its own finished(), a job may be queued again at once.
        int runs = 0;
        // The first run ends in queue and the next two in otherQueue. At runs 1 and 2 the slot
        // queues the job again, at 3 it stops. This needs the job to have left its queue before
        // finished() is sent.
        connect(&job, &Job::finished, this, [&] {
            if (++runs < 3)
                QVERIFY(otherQueue.enqueue(job));
        });
        QTRY_COMPARE(runs, 3);
        QCOMPARE(ScriptTask::order.size(), 3);
        QCOMPARE(otherQueue.count(), 0);
    }

    void jobDestroyedInQueue()
    {
        const QString hang = jobName("hang"), ok = jobName("ok");
        registerTask(hang, ScriptTask::Hang);
        registerTask(ok, ScriptTask::SucceedAtOnce);
        BaseThing thing;
        ObjectWorker queue(&thing);
        auto *running = new NamedJob(hang);
        auto *waiting = new NamedJob(ok);
        NamedJob last(ok);
        QVERIFY(queue.enqueue(*running));
        QVERIFY(queue.enqueue(*waiting));
        QVERIFY(queue.enqueue(last));
        QTRY_VERIFY(running->isRunning());
        // Deleting a job takes it out of the queue, waiting or running: the count goes from 3 to 2
        // and then to 1. After the running one is gone the queue must still move on to the last.
        delete waiting;
        QCOMPARE(queue.count(), 2);
        delete running;
        QCOMPARE(queue.count(), 1);
        QTRY_COMPARE(last.state(), Job::Finished);
        // Both ok jobs share a name, so a single "ok" shows that the deleted one never ran.
        QCOMPARE(ScriptTask::order, (QStringList{hang, ok}));
    }

    void signalsOfTheQueue()
    {
        const QString name = jobName("x");
        registerTask(name, ScriptTask::SucceedAtOnce);
        BaseThing thing;
        ObjectWorker queue(&thing);
        QSignalSpy added(&queue, &WorkQueue::jobAdded);
        QSignalSpy removed(&queue, &WorkQueue::jobRemoved);
        NamedJob a(name), b(name), c(name);
        QVERIFY(queue.enqueue(a));
        QVERIFY(queue.enqueue(b));
        QVERIFY(queue.enqueue(c, 1));
        QCOMPARE(added.count(), 3);
        QCOMPARE(added.at(2).at(0).value<Job *>(), &c);
        // Job c came last but has priority 1, so it is inserted at position 0, ahead of a and b.
        QCOMPARE(added.at(2).at(1).toInt(), 0);
        // Each job leaves from position 0, because the running job is at the front, and c goes
        // first.
        QTRY_COMPARE(removed.count(), 3);
        for (const QList<QVariant> &args : qAsConst(removed))
            QCOMPARE(args.at(1).toInt(), 0);
        QCOMPARE(removed.at(0).at(0).value<Job *>(), &c);
    }
};

QTEST_GUILESS_MAIN(tst_WorkQueue)
#include "tst_workqueue.moc"
