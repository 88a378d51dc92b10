// The list model over a work queue: one row per queued job, running job first,
// showing each job's state, error, error text and name.

#include "testtasks.h"

#include "job.h"
#include "worker.h"
#include "workerregistry.h"
#include "workqueuelistmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

// Puts WorkQueueListModel over live ObjectWorker queues and checks that its rows keep up as jobs
// are added, started, finished, dequeued or deleted, and as the queue is switched or destroyed.
// The tests share two tasks registered once under fixed names, one that hangs and one that
// succeeds at once. Where a QAbstractItemModelTester is attached, it checks the model's own
// signals and indexes during each change and reports faults as test failures.
class tst_WorkQueueListModel : public QObject
{
    Q_OBJECT

private:
    // Reads the names through index() and data(), the way a view does, and not from the queue.
    static QStringList names(const WorkQueueListModel &model)
    {
        QStringList list;
        for (int row = 0; row < model.rowCount(); ++row)
            list << model.index(row).data(WorkQueueListModel::JobNameRole).toString();
        return list;
    }

private Q_SLOTS:
    void initTestCase()
    {
        auto *registry = WorkerRegistry::instance();
        registry->registerTask(QStringLiteral("BaseThing"), QStringLiteral("ModelHangJob"), scriptCtor(ScriptTask::Hang));
        registry->registerTask(QStringLiteral("BaseThing"), QStringLiteral("ModelOkJob"), scriptCtor(ScriptTask::SucceedAtOnce));
    }

    void rolesAndNames()
    {
        WorkQueueListModel model;
        const QHash<int, QByteArray> roles = model.roleNames();
        // Qt::UserRole is 256, so the model's own roles run from 257 to 260. The numbers are fixed
        // here as well as the names.
        QCOMPARE(roles.value(257), QByteArray("state"));
        QCOMPARE(roles.value(258), QByteArray("error"));
        QCOMPARE(roles.value(259), QByteArray("errorString"));
        QCOMPARE(roles.value(260), QByteArray("jobName"));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.workQueue());
    }

    void followsTheQueue()
    {
        BaseThing thing;
        ObjectWorker queue(&thing);
        NamedJob running(QStringLiteral("ModelHangJob"));
        NamedJob low(QStringLiteral("ModelOkJob")), high(QStringLiteral("ModelHangJob"));
        QVERIFY(queue.enqueue(running));
        QTRY_VERIFY(running.isRunning());

        // Made after the first job started: it begins with the queue's jobs.
        WorkQueueListModel model(&queue);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.workQueue(), &queue);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(queue.enqueue(low, 0));
        QVERIFY(queue.enqueue(high, 4));
        // Job high was queued after low, but priority 4 puts it at row 1 against 0. Two rows share
        // a name, so job(1) below settles which one it is.
        QCOMPARE(names(model), (QStringList{"ModelHangJob", "ModelHangJob", "ModelOkJob"}));
        QCOMPARE(model.job(1), &high);
        QCOMPARE(model.index(2).data(Qt::DisplayRole).toString(), QStringLiteral("ModelOkJob"));

        QCOMPARE(model.index(0).data(WorkQueueListModel::StateRole).toInt(), int(Job::Running));
        QCOMPARE(model.index(1).data(WorkQueueListModel::StateRole).toInt(), int(Job::Unbound));

        // A finished job leaves; the next one takes row 0.
        running.abort();
        // The row is gone as soon as abort() returns, without the event loop. The next job is at
        // row 0 by then but hasn't started.
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.job(0), &high);
        // Made between the removal and the next start, so the first change it records is high
        // leaving the unbound state at row 0.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QTRY_VERIFY(high.isRunning());
        QVERIFY(changed.count() >= 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(model.index(0).data(WorkQueueListModel::StateRole).toInt(), int(Job::Running));
        QCOMPARE(model.index(0).data(WorkQueueListModel::ErrorRole).toInt(), 0);

        QVERIFY(queue.dequeue(low));
        QCOMPARE(model.rowCount(), 1);
        high.abort();
        QCOMPARE(model.rowCount(), 0);
    }

    void errorsOfWaitingJobs()
    {
        BaseThing thing;
        ObjectWorker queue(&thing);
        NamedJob running(QStringLiteral("ModelHangJob")), again(QStringLiteral("ModelHangJob"));
        QVERIFY(queue.enqueue(running));
        QTRY_VERIFY(running.isRunning());
        // Ends the run with AbortedError and leaves the job free at once, or the enqueue() below
        // would refuse it.
        running.task()->abort();
        // Queued again after a failed run, a job shows that run's outcome while it waits.
        QVERIFY(queue.enqueue(again));
        // With no event loop in between, again waits at row 0 and this job at row 1. Neither has
        // started, so this one still has the state and error of its last run.
        QVERIFY(queue.enqueue(running));
        WorkQueueListModel model(&queue);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QModelIndex index = model.index(1);
        QCOMPARE(model.job(1), &running);
        QCOMPARE(index.data(WorkQueueListModel::StateRole).toInt(), int(Job::Finished));
        QCOMPARE(index.data(WorkQueueListModel::ErrorRole).toInt(), int(Job::AbortedError));
        QCOMPARE(index.data(WorkQueueListModel::ErrorStringRole).toString(), QStringLiteral("Task aborted"));
        // An unknown role gives an invalid QVariant, and so does row 5 of a model with two rows,
        // where index() returns an invalid index.
        QVERIFY(!model.index(0).data(Qt::UserRole + 99).isValid());
        QVERIFY(!model.index(5).data(WorkQueueListModel::JobNameRole).isValid());
    }

    void jobAndQueueGoing()
    {
        BaseThing thing;
        auto *queue = new ObjectWorker(&thing);
        auto *job = new NamedJob(QStringLiteral("ModelHangJob"));
        NamedJob other(QStringLiteral("ModelHangJob"));
        QVERIFY(queue->enqueue(*job));
        QVERIFY(queue->enqueue(other));
        WorkQueueListModel model(queue);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Nothing has started yet, so this removes a waiting job's row. Deleting the queue then
        // empties the model and clears its queue pointer, so the model may outlive the queue.
        delete job;
        QCOMPARE(model.rowCount(), 1);
        delete queue;
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.workQueue());

        // Switching queues resets the rows to the new queue's jobs.
        ObjectWorker first(&thing), second(&thing);
        NamedJob a(QStringLiteral("ModelHangJob")), b(QStringLiteral("ModelHangJob")), c(QStringLiteral("ModelOkJob"));
        QVERIFY(first.enqueue(a));
        QVERIFY(second.enqueue(b));
        QVERIFY(second.enqueue(c));
        model.setWorkQueue(&first);
        QCOMPARE(model.rowCount(), 1);
        model.setWorkQueue(&second);
        QCOMPARE(model.rowCount(), 2);
        // The model must have let go of the first queue: a removal there leaves the two rows of
        // the second alone.
        QVERIFY(first.dequeue(a));
        QCOMPARE(model.rowCount(), 2);
        // Null is allowed and detaches the model, leaving it with no rows.
        model.setWorkQueue(nullptr);
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_WorkQueueListModel)
#include "tst_workqueuelistmodel.moc"
