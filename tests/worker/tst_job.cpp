// How a job reports one run of its task: the order of its signals, its state,
// error, text and result, and how it binds, releases and aborts tasks.

#include "testtasks.h"

#include "job.h"
#include "task.h"
#include "worker.h"
#include "workerregistry.h"

#include <QSignalSpy>
#include <QtTest>

// Tests the signal order through SignalLog, which writes states and errors as numbers: state 1 is
// Prepared, 2 Running, 3 Finished; error 0 is none, 2 failed, 3 no task, 4 aborted. Some tests
// bind a ScriptTask to a Job by hand and call run() directly, which needs no event loop; others go
// through an ObjectWorker and the registry, so their jobs need a registered name.
class tst_Job : public QObject
{
    Q_OBJECT

private:
    // A job name that no other test uses, registered under BaseThing.
    QString registerScript(ScriptTask::Mode mode, const QString &suffix = QString())
    {
        // Built from the running test and its data row, so that rows do not share a registration:
        // row "succeed-later" of queuedRun gives "queuedRunsucceed-laterJob". A suffix takes the
        // place of the row's tag.
        const QString jobName = QStringLiteral("%1%2Job").arg(QLatin1String(QTest::currentTestFunction()),
                                                             suffix.isEmpty() ? QLatin1String(QTest::currentDataTag()) : suffix);
        // Override is on, so asking for the same name again replaces the constructor instead of
        // being refused.
        WorkerRegistry::instance()->registerTask(QStringLiteral("BaseThing"), jobName, scriptCtor(mode), true);
        return jobName;
    }

private Q_SLOTS:
    // Neither class overrides name(), so the name follows the class of the object. The rest pins
    // down a job that has never been bound: no error, no task, and an invalid result.
    void nameIsTheClassName()
    {
        Job plain;
        DescribedJob described;
        QCOMPARE(plain.name(), QStringLiteral("Job"));
        QCOMPARE(described.name(), QStringLiteral("DescribedJob"));
        QCOMPARE(plain.state(), Job::Unbound);
        QCOMPARE(plain.error(), Job::NoError);
        QVERIFY(!plain.isValid());
        QVERIFY(!plain.result().isValid());
    }

    void queuedRun_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expectedLog");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<bool>("hasResult");

        // Binding by the worker announces Prepared first. After that, started() comes before the
        // change to Running, and finished() before the change to Finished.
        const QStringList success{"state:1", "started", "state:2", "finished:0", "state:3"};
        const QStringList failure{"state:1", "started", "state:2", "finished:2", "state:3"};
        QTest::newRow("succeed-later") << int(ScriptTask::SucceedLater) << success << 0 << QString() << true;
        QTest::newRow("succeed-at-once") << int(ScriptTask::SucceedAtOnce) << success << 0 << QString() << true;
        // This mode never sets Running, yet it expects the same log as the others: the skipped
        // start is announced before the end. The fail-at-once row checks the same for a failure.
        QTest::newRow("finish-without-running") << int(ScriptTask::FinishOnly) << success << 0 << QString() << true;
        QTest::newRow("fail-later") << int(ScriptTask::FailLater) << failure << 2 << QStringLiteral("it broke") << false;
        QTest::newRow("fail-at-once") << int(ScriptTask::FailAtOnce) << failure << 2
                                      << QStringLiteral("it broke at once") << false;
    }

    // Runs each mode through the worker's queue and compares the complete log, so a missing,
    // repeated or misplaced signal fails the row.
    void queuedRun()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, expectedLog);
        QFETCH(int, expectedError);
        QFETCH(QString, expectedText);
        QFETCH(bool, hasResult);

        const QString jobName = registerScript(ScriptTask::Mode(mode));
        BaseThing thing;
        ObjectWorker worker(&thing);
        NamedJob job(jobName);
        SignalLog log(&job);

        QVERIFY(worker.enqueue(job));
        QVERIFY2(log.log.isEmpty(), "a job starts from the event loop, never inside enqueue()");
        QTRY_COMPARE(job.state(), Job::Finished);
        // One more pass of the event loop after the job has finished, so that a late or second
        // signal would show up in the log.
        QCoreApplication::processEvents();

        QCOMPARE(log.log, expectedLog);
        QCOMPARE(int(job.error()), expectedError);
        QCOMPARE(job.errorString(), expectedText);
        QVERIFY(job.isValid());
        QVERIFY(!job.isRunning());
        QVERIFY(job.task());
        QCOMPARE(job.task()->jobName(), jobName);
        // The failing modes set no result property, so both the job and its task must then return
        // an invalid QVariant.
        QCOMPARE(job.result(), hasResult ? QVariant(QStringLiteral("done:") + jobName) : QVariant());
        QCOMPARE(job.result(), job.task()->property("result"));
    }

    // The job announces each step before its task does: started and state:2 come ahead of
    // task.started, and finished:0 and state:3 ahead of task.finished. There is no state:1,
    // because binding with attach() sends nothing, unlike a worker's prepare().
    void taskSignalsFollowTheJobs()
    {
        Job job;
        SignalLog log(&job);
        auto *task = new ScriptTask(job, ScriptTask::SucceedAtOnce);
        log.watchTask(task);
        job.attach(task);
        QCOMPARE(job.state(), Job::Prepared);
        QVERIFY2(log.log.isEmpty(), "attach() itself is silent");
        task->run();
        QCOMPARE(log.log, (QStringList{"started", "state:2", "task.started", "finished:0", "state:3",
                                       "task.finished:0"}));
    }

    // A handler that ends the task while its start is being announced does not
    // get finished() before the rest of the start signals.
    void endDuringStartAnnouncement()
    {
        Job job;
        SignalLog log(&job);
        auto *task = new ScriptTask(job, ScriptTask::Hang);
        log.watchTask(task);
        job.attach(task);
        // Connected after the log, so "started" is recorded first and abort() then runs while the
        // signal is still being sent. The expected log shows the end held back until task.started
        // is out.
        connect(&job, &Job::started, &job, &Job::abort);
        task->run();
        QCOMPARE(log.log, (QStringList{"started", "state:2", "task.started", "finished:4", "state:3",
                                       "task.finished:4"}));
        QCOMPARE(job.errorString(), QStringLiteral("Task aborted"));
    }

    // Sub-tasks bound one after another to one private job, the next started
    // from a handler of the previous run's end: every run has its own pair.
    void nextRunStartedFromHandler_data()
    {
        QTest::addColumn<bool>("fromFinished");
        QTest::addColumn<QStringList>("expectedLog");
        // The log is connected before the handler, so state:3 of the first run is recorded before
        // the second run begins inside that same signal.
        QTest::newRow("from-stateChanged")
            << false
            << QStringList{"started", "state:2", "finished:0", "state:3", "started", "state:2", "finished:2", "state:3"};
        // The first run's stateChanged(Finished) would come after the second
        // run began; it is stale and not sent.
        QTest::newRow("from-finished")
            << true << QStringList{"started", "state:2", "finished:0", "started", "state:2", "finished:2", "state:3"};
    }

    void nextRunStartedFromHandler()
    {
        QFETCH(bool, fromFinished);
        QFETCH(QStringList, expectedLog);

        Job job;
        SignalLog log(&job);
        QPointer<ScriptTask> second;
        auto startSecond = [&] {
            // Both conditions are needed. stateChanged() also comes for Running, when the first
            // run is not over, and the second run ends in Finished as well, which would start a
            // third run if `second` were not checked.
            if (second || job.state() != Job::Finished)
                return;
            // Fails inside run(), so the whole second run takes place within the handler, and its
            // error code 2 sets it apart from the first run's 0 in the log.
            second = new ScriptTask(job, ScriptTask::FailAtOnce);
            job.attach(second);
            second->run();
        };
        if (fromFinished)
            connect(&job, &Job::finished, this, startSecond);
        else
            connect(&job, &Job::stateChanged, this, startSecond);

        auto *first = new ScriptTask(job, ScriptTask::SucceedAtOnce);
        job.attach(first);
        first->run();

        QCOMPARE(log.log, expectedLog);
        QCOMPARE(job.task(), second.data());
        QCOMPARE(job.error(), Job::FailedError);
    }

    // The first end of a run decides. Later ends are dropped silently, while a return to Running
    // is refused with a warning. The four log entries are started, state:2, finished:2 and
    // state:3, and the error text stays "first".
    void finishingTwiceIsIgnored()
    {
        Job job;
        SignalLog log(&job);
        auto *task = new ScriptTask(job, ScriptTask::Hang);
        job.attach(task);
        task->run();
        task->failWith(QStringLiteral("first"));
        task->succeed();
        task->failWith(QStringLiteral("second"));
        // ignoreMessage() also demands the warning: the test fails if no matching message arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot run again"));
        task->setStateFromTest(Job::Running);
        QCOMPARE(log.count(QStringLiteral("started")), 1);
        QCOMPARE(log.count(QStringLiteral("finished:2")), 1);
        QCOMPARE(log.log.size(), 4);
        QCOMPARE(job.errorString(), QStringLiteral("first"));
        QCOMPARE(task->state(), Job::Finished);
    }

    // Prepared and Unbound describe a job's binding, so a task that asks for them is warned and
    // nothing changes. The job keeps the Prepared state it got from attach().
    void jobOnlyStatesAreIgnoredByTasks()
    {
        Job job;
        auto *task = new ScriptTask(job, ScriptTask::Hang);
        job.attach(task);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignores state 1"));
        task->setStateFromTest(Job::Prepared);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignores state 0"));
        task->setStateFromTest(Job::Unbound);
        QCOMPARE(job.state(), Job::Prepared);
        QVERIFY(!task->isRunning());
    }

    void prepareBindsATask()
    {
        const QString jobName = registerScript(ScriptTask::SucceedAtOnce, QStringLiteral("Ok"));
        int made = 0;
        const QString counted = QStringLiteral("prepareCountedJob");
        // Counts how often the registry's constructor is called, which shows whether run() reused
        // the prepared task or made another.
        WorkerRegistry::instance()->registerTask(QStringLiteral("BaseThing"), counted, new FnCtor([&made](Worker &, const Job &j) {
            ++made;
            return new ScriptTask(j, ScriptTask::SucceedAtOnce);
        }), true);

        BaseThing thing;
        ObjectWorker worker(&thing);
        NamedJob job(jobName);
        SignalLog log(&job);
        QVERIFY(worker.prepare(job));
        QCOMPARE(job.state(), Job::Prepared);
        // Binding through the worker does announce Prepared, where a bare attach() is silent.
        QCOMPARE(log.log, QStringList{"state:1"});
        QVERIFY(job.isValid());
        QVERIFY(!job.isRunning());

        // run() uses the task this worker prepared instead of making another.
        NamedJob countedJob(counted);
        QVERIFY(worker.prepare(countedJob));
        QPointer<Task> prepared = countedJob.task();
        QVERIFY(worker.run(countedJob));
        QCOMPARE(made, 1);
        // The same task object, and `made` still at 1, show that run() took over what prepare()
        // had bound.
        QCOMPARE(countedJob.task(), prepared.data());
        QCOMPARE(countedJob.state(), Job::Finished);

        // A finished job is prepared anew with a new task.
        QVERIFY(worker.run(countedJob));
        QCOMPARE(made, 2);
    }

    // With no constructor for the name, prepare() leaves the job Unbound and only records the
    // error, whose text names both the job and the worker's class.
    void prepareWithoutTask()
    {
        BaseThing thing;
        ObjectWorker worker(&thing);
        NamedJob job(QStringLiteral("prepareWithoutTaskNoSuchJob"));
        SignalLog log(&job);
        QVERIFY(!worker.prepare(job));
        QVERIFY(job.state() != Job::Prepared);
        QCOMPARE(job.state(), Job::Unbound);
        QCOMPARE(job.error(), Job::NoTaskError);
        QVERIFY(job.errorString().contains(QStringLiteral("prepareWithoutTaskNoSuchJob")));
        QVERIFY(job.errorString().contains(QStringLiteral("BaseThing")));
        QVERIFY2(log.log.isEmpty(), "a failed prepare sends nothing; run() reports the missing task");

        QVERIFY(!worker.run(job));
        // The run is still reported as a pair of started() and finished(), so a listener is not
        // left waiting. state:2 is absent because no task ever ran.
        QCOMPARE(log.log, (QStringList{"started", "finished:3", "state:3"}));
        QCOMPARE(job.state(), Job::Finished);
        QVERIFY(!job.isValid());
    }

    // While its task runs, a job refuses run(), prepare() and enqueue(), each with its own
    // warning, and keeps the task it has. The Hang mode keeps the run open until abort() closes
    // it.
    void runningJobIsNotRunAgain()
    {
        const QString jobName = registerScript(ScriptTask::Hang, QStringLiteral("Hang"));
        BaseThing thing;
        ObjectWorker worker(&thing);
        NamedJob job(jobName);
        QVERIFY(worker.run(job));
        QVERIFY(job.isRunning());
        QPointer<Task> task = job.task();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("running"));
        QVERIFY(!worker.run(job));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("running"));
        QVERIFY(!worker.prepare(job));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("running"));
        QVERIFY(!worker.enqueue(job));
        QCOMPARE(job.task(), task.data());
        job.abort();
        QCOMPARE(job.error(), Job::AbortedError);
    }

    void abort_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("expectedLog");
        QTest::addColumn<QString>("expectedText");
        // Only the end is expected here, because the log is connected after the run has started.
        QTest::newRow("running") << "running" << QStringList{"finished:4", "state:3"}
                                 << QStringLiteral("Task aborted");
        // The task was bound but not run. Aborting it announces the start first, so that
        // finished() does not come without its started().
        QTest::newRow("bound-not-run") << "bound" << QStringList{"started", "state:2", "finished:4", "state:3"}
                                       << QStringLiteral("Task aborted");
        // A job still in the queue has no task, so Running is not reported and the text speaks of
        // the job instead of the task.
        QTest::newRow("waiting") << "waiting" << QStringList{"started", "finished:4", "state:3"}
                                 << QStringLiteral("Job aborted before it ran");
        // Nothing is bound or queued, so there is nothing to end and no signal is sent.
        QTest::newRow("idle") << "idle" << QStringList{} << QString();
    }

    void abort()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, expectedLog);
        QFETCH(QString, expectedText);

        const QString jobName = registerScript(ScriptTask::Hang);
        BaseThing thing;
        ObjectWorker worker(&thing);
        NamedJob job(jobName);
        if (situation == QLatin1String("running")) {
            QVERIFY(worker.run(job));
        } else if (situation == QLatin1String("bound")) {
            job.attach(new ScriptTask(job, ScriptTask::Hang));
        } else if (situation == QLatin1String("waiting")) {
            QVERIFY(worker.enqueue(job));
        }
        // Connected only now, so that the log holds what abort() itself causes and not the setup.
        SignalLog log(&job);
        job.abort();
        QCOMPARE(log.log, expectedLog);
        QCOMPARE(job.errorString(), expectedText);
        QVERIFY(!worker.contains(job));
        // Gives a start left over in the queue the chance to fire; an aborted job must not run
        // afterwards, so the log has to stay the same.
        QCoreApplication::processEvents();
        QCOMPARE(log.log, expectedLog);
    }

    void detach_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("finished") << false;
        QTest::newRow("running") << true;
    }

    // Releasing a task returns the job to Unbound in either case. After a finished run it is
    // silent; during a run it reports the abort first.
    void detach()
    {
        QFETCH(bool, running);
        Job job;
        QPointer<ScriptTask> task = new ScriptTask(job, running ? ScriptTask::Hang : ScriptTask::FailAtOnce);
        job.attach(task);
        task->run();
        SignalLog log(&job);
        job.detach();
        QCOMPARE(job.state(), Job::Unbound);
        QVERIFY(!job.task());
        QVERIFY(!job.isValid());
        // No state:3 follows finished:4, because the job goes to Unbound and not to Finished.
        if (running) {
            // The announced run is closed so that every started() has its finished().
            QCOMPARE(log.log, QStringList{"finished:4"});
            QCOMPARE(job.error(), Job::AbortedError);
        } else {
            QVERIFY(log.log.isEmpty());
            // The run before had failed, so this shows that detach() clears the old error and its
            // text.
            QCOMPARE(job.error(), Job::NoError);
            QVERIFY(job.errorString().isEmpty());
        }
        // Released, the parentless task goes once control is back in the event loop.
        QVERIFY(task);
        QTRY_VERIFY(!task);
    }

    // Passing null releases the bound task just as detach() does, including its deferred deletion.
    void attachNullDetaches()
    {
        Job job;
        QPointer<ScriptTask> task = new ScriptTask(job, ScriptTask::FinishOnly);
        job.attach(task);
        job.attach(nullptr);
        QCOMPARE(job.state(), Job::Unbound);
        QTRY_VERIFY(!task);
    }

    // Follows refCount() through binding, release and a move between jobs. A bound task counts 1.
    // A released task without a parent is deleted later, from the event loop, and one with a
    // parent stays with that parent.
    void taskOwnership()
    {
        Job job;
        // Rebound before the deferred deletion: the task stays.
        QPointer<ScriptTask> kept = new ScriptTask(job, ScriptTask::FinishOnly);
        job.attach(kept);
        job.detach();
        job.attach(kept);
        QCoreApplication::processEvents();
        // Deferred deletions are sent explicitly, since processEvents() alone need not deliver
        // them here. Otherwise the check below could pass while a deletion was still pending.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(kept);
        QCOMPARE(kept->refCount(), 1);

        // A task with a QObject parent belongs to the parent, not to the job.
        QObject owner;
        QPointer<ScriptTask> owned = new ScriptTask(job, ScriptTask::FinishOnly, &owner);
        // Binding another task releases the previous one, so `kept` now has no job and goes from
        // the event loop.
        job.attach(owned);
        QCOMPARE(owned->refCount(), 1);
        QTRY_VERIFY(!kept);
        job.detach();
        QCoreApplication::processEvents();
        QVERIFY(owned);
        QCOMPARE(owned->refCount(), 0);

        // Moving a task to another job takes it away from the first.
        Job other;
        job.attach(owned);
        // The task is still bound to `job` here. Attaching it to `other` has to undo the first
        // binding, so the count stays 1 and does not become 2.
        other.attach(owned);
        QVERIFY(!job.task());
        QCOMPARE(other.task(), owned.data());
        QCOMPARE(owned->job(), &other);
        QCOMPARE(owned->refCount(), 1);
    }

    // Deleting a task in mid-run must still end the run for the job's listeners. The signals are
    // those of an abort, but the text tells the two apart.
    void taskDestroyedWhileRunning()
    {
        Job job;
        auto *task = new ScriptTask(job, ScriptTask::Hang);
        job.attach(task);
        task->run();
        SignalLog log(&job);
        delete task;
        QCOMPARE(log.log, (QStringList{"finished:4", "state:3"}));
        QCOMPARE(job.errorString(), QStringLiteral("Task destroyed before it finished"));
        QVERIFY(!job.task());
    }

    // The task outlives its job for a moment: the pointer is still valid after the delete, job()
    // is already null, and the event loop then removes the task.
    void jobDestroyedWhileRunning()
    {
        auto *job = new Job;
        QPointer<ScriptTask> task = new ScriptTask(*job, ScriptTask::Hang);
        job->attach(task);
        task->run();
        delete job;
        QVERIFY(task);
        QVERIFY(!task->job());
        QTRY_VERIFY(!task);
    }
};

// Runs on a QCoreApplication, which supplies the event loop for timers and posted events without
// needing a display.
QTEST_GUILESS_MAIN(tst_Job)
#include "tst_job.moc"
