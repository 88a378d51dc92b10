#pragma once

// Internal to the worker library: how jobs, tasks and queues tell each other
// about a run. Not installed.

#include "job.h"
#include "task.h"
#include "workqueue.h"

#include <QList>
#include <QLoggingCategory>
#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcWorker)

class Worker;

class JobPrivate
{
public:
    explicit JobPrivate(Job *q) : q(q) {}

    static JobPrivate *get(const Job *job) { return job->d.data(); }

    // Binds `task` (or nothing) without any signal; the state follows the task.
    void bind(Task *task);
    // Drops the bound task without any signal; the state is left as it is.
    void release();
    // Job::detach(): drops the task, state Unbound; a queue running the job moves
    // on, and a run that had announced its start ends with AbortedError.
    void detach();

    // Called by the bound task.
    void taskStarted();
    void taskFinished(Job::Error error, const QString &text);
    void taskDestroyed(Task *task);

    // Ends a run that has no task (or whose task is gone): started() unless this
    // run announced it already, then finished(error) and stateChanged(Finished).
    void finishWithoutTask(Job::Error error, const QString &text);
    // The common end of a run: leaves the queue, finished(error), stateChanged.
    void end(Job::Error error, const QString &text);
    void announcePrepared();

    // Leaves the queue that holds the job, if any, without any signal from the job.
    void leaveQueue();

    Job *q;
    Job::State state = Job::Unbound;
    Job::Error error = Job::NoError;
    QString errorString;
    Task *task = nullptr;
    // The queue holding the job, waiting or running.
    WorkQueue *queue = nullptr;
    bool waiting = false;
    // The worker that made the bound task and has not run it yet (compared, never used).
    const Worker *preparedBy = nullptr;
    // started() was emitted for the current run and finished() not yet.
    bool inRun = false;
    // Counts runs, so that signals of a run that a handler superseded are not sent.
    quint64 runId = 0;
};

class TaskPrivate
{
public:
    explicit TaskPrivate(Task *q) : q(q) {}

    static TaskPrivate *get(const Task *task) { return task->d.data(); }

    void start();
    void finish(Job::Error error, const QString &text);

    Task *q;
    Job::State state = Job::Unbound;
    Job::Error error = Job::NoError;
    QString errorString;
    QString jobName;
    Job *job = nullptr;
    // While the start of a run is being announced an end is held back until the
    // announcement is complete, so that started() always comes before finished().
    bool announcing = false;
    bool pendingFinish = false;
    Job::Error pendingError = Job::NoError;
    QString pendingText;
};

class WorkQueuePrivate
{
public:
    explicit WorkQueuePrivate(WorkQueue *q) : q(q) {}

    static WorkQueuePrivate *get(const WorkQueue *queue) { return queue->d.data(); }

    void schedule();
    void runNext();
    // The running job has finished or left: the next one starts later.
    void currentDone(Job *job);
    // A waiting job leaves the queue.
    bool removeWaiting(Job *job);
    int indexOf(const Job *job) const;

    struct Entry {
        Job *job;
        uint priority;
    };

    WorkQueue *q;
    Worker *worker = nullptr;
    bool ownsWorker = false;
    QList<Entry> waiting;
    Job *current = nullptr;
    bool scheduled = false;
    bool destroying = false;
};

// Drops a job's reference on a task; a parentless task left without references
// is deleted once control returns to the event loop (unless bound again by then).
void releaseTaskReference(Task *task);
