/*
 * Ties a job to the task that does its work and turns the task's progress into the job's
 * started(), finished() and stateChanged() signals. bind() takes a reference on the task and sets
 * the pointers in both directions; release() undoes both. A run opens in taskStarted() and
 * normally closes in end(), with `inRun` pairing each started() with one finished() and `runId`
 * telling one run from the next. Signal handlers may delete or restart the job, so the code
 * settles its state before emitting and checks again afterwards.
 */
#include "job.h"

#include "task.h"
#include "worker_p.h"
#include "workqueue.h"

#include <QPointer>

Q_LOGGING_CATEGORY(lcWorker, "worker")

static void registerJobMetaTypes()
{
    // Queued connections and signal spies need the enums by name.
    qRegisterMetaType<Job::State>("Job::State");
    qRegisterMetaType<Job::Error>("Job::Error");
    qRegisterMetaType<Job *>("Job*");
    qRegisterMetaType<Task *>("Task*");
}
Q_CONSTRUCTOR_FUNCTION(registerJobMetaTypes)

void releaseTaskReference(Task *task)
{
    // A task that has a parent is left for that parent to delete.
    if (task->deref() || task->parent())
        return;
    // Not deleted at once: the job may be released from inside the task's own
    // signals. Bound again in the meantime, the task stays.
    QMetaObject::invokeMethod(task, [task] {
        if (task->refCount() == 0 && !task->parent())
            delete task;
    }, Qt::QueuedConnection);
}

// JobPrivate

void JobPrivate::bind(Task *newTask)
{
    if (newTask == task)
        return;
    if (newTask) {
        // A task serves one job at a time. The previous job is detached before the back pointer is
        // set, because its release() clears that pointer; its finished() may be emitted from here.
        if (Job *other = TaskPrivate::get(newTask)->job)
            JobPrivate::get(other)->detach();
        newTask->ref();
        TaskPrivate::get(newTask)->job = q;
    }
    Task *old = task;
    task = newTask;
    preparedBy = nullptr;
    if (old) {
        TaskPrivate::get(old)->job = nullptr;
        releaseTaskReference(old);
    }
    if (newTask) {
        const TaskPrivate *td = TaskPrivate::get(newTask);
        // A task may be bound while running or already finished, and the job takes over that
        // state. Any other task state counts as Prepared.
        state = td->state == Job::Running || td->state == Job::Finished ? td->state : Job::Prepared;
        error = td->error;
        errorString = td->errorString;
    } else {
        state = Job::Unbound;
        error = Job::NoError;
        errorString.clear();
    }
}

// Only cuts the link and drops the reference. State, error and signals are left to the caller.
void JobPrivate::release()
{
    Task *old = task;
    task = nullptr;
    preparedBy = nullptr;
    if (old) {
        TaskPrivate::get(old)->job = nullptr;
        releaseTaskReference(old);
    }
}

void JobPrivate::detach()
{
    const bool endRun = inRun;
    release();
    state = Job::Unbound;
    if (queue && !waiting)
        WorkQueuePrivate::get(queue)->currentDone(q);
    if (!endRun) {
        error = Job::NoError;
        errorString.clear();
        return;
    }
    // A run that was announced is closed, so that every started() has its finished().
    inRun = false;
    error = Job::AbortedError;
    errorString = Job::tr("Job detached from its task before the task finished");
    emit q->finished(error);
}

void JobPrivate::taskStarted()
{
    state = Job::Running;
    error = Job::NoError;
    errorString.clear();
    preparedBy = nullptr;
    // A repeated start within an open run does not announce started() again.
    const bool announce = !inRun;
    if (announce) {
        inRun = true;
        ++runId;
    }
    const quint64 run = runId;
    QPointer<Job> self(q);
    if (announce)
        emit q->started();
    // A started() handler may have deleted the job, ended the run or begun another; reporting
    // Running would then be wrong.
    if (self && runId == run && state == Job::Running)
        emit q->stateChanged(Job::Running);
}

void JobPrivate::taskFinished(Job::Error err, const QString &text)
{
    QPointer<Job> self(q);
    if (!inRun) {
        // The task ran before it was bound to this job.
        inRun = true;
        ++runId;
        emit q->started();
        if (!self)
            return;
    }
    end(err, text);
}

void JobPrivate::taskDestroyed(Task *gone)
{
    if (task != gone)
        return;
    // Cleared by hand, so that release() finds no task and does not call into the one being
    // destroyed.
    task = nullptr;
    preparedBy = nullptr;
    if (inRun || state == Job::Running || (queue && !waiting))
        finishWithoutTask(Job::AbortedError, Job::tr("Task destroyed before it finished"));
}

// Closes a job that no task will finish. If no run is open, one is opened first, so listeners
// still get started() before finished(). The result is already set and the queue left when
// started() goes out.
void JobPrivate::finishWithoutTask(Job::Error err, const QString &text)
{
    release();
    QPointer<Job> self(q);
    if (!inRun) {
        inRun = true;
        ++runId;
        state = Job::Finished;
        error = err;
        errorString = text;
        leaveQueue();
        emit q->started();
        if (!self)
            return;
    }
    end(err, text);
}

void JobPrivate::end(Job::Error err, const QString &text)
{
    state = Job::Finished;
    error = err;
    errorString = text;
    inRun = false;
    preparedBy = nullptr;
    // The queue lets go first, so that handlers may queue the job again.
    leaveQueue();
    // If this was run 4 and a finished() handler starts run 5, the numbers differ and
    // stateChanged(Finished) is dropped.
    const quint64 run = runId;
    QPointer<Job> self(q);
    emit q->finished(err);
    // A handler may have started the next run already; its state is not stale news.
    if (self && runId == run && state == Job::Finished)
        emit q->stateChanged(Job::Finished);
}

void JobPrivate::announcePrepared()
{
    emit q->stateChanged(Job::Prepared);
}

void JobPrivate::leaveQueue()
{
    if (!queue)
        return;
    if (waiting)
        WorkQueuePrivate::get(queue)->removeWaiting(q);
    else
        WorkQueuePrivate::get(queue)->currentDone(q);
}

// Job

Job::Job(QObject *parent)
    : QObject(parent)
    , d(new JobPrivate(this))
{
}

Job::~Job()
{
    d->leaveQueue();
    d->release();
}

QString Job::name() const
{
    return QString::fromLatin1(metaObject()->className());
}

Job::State Job::state() const
{
    return d->state;
}

Job::Error Job::error() const
{
    return d->error;
}

QString Job::errorString() const
{
    return d->errorString;
}

QVariant Job::result() const
{
    // Read from the task on each call, so the result is no longer available once the task is
    // released.
    return d->task ? d->task->property("result") : QVariant();
}

Task *Job::task() const
{
    return d->task;
}

bool Job::isValid() const
{
    return d->task != nullptr;
}

bool Job::isRunning() const
{
    return d->state == Running;
}

void Job::attach(Task *task)
{
    if (!task) {
        detach();
        return;
    }
    d->bind(task);
}

void Job::detach()
{
    d->detach();
}

void Job::abort()
{
    // Tested before the task: a job still waiting is finished here and its task merely released,
    // not aborted.
    if (d->queue && d->waiting) {
        d->finishWithoutTask(AbortedError, tr("Job aborted before it ran"));
        return;
    }
    if (d->task && TaskPrivate::get(d->task)->state != Finished) {
        d->task->abort();
        return;
    }
    // Taken by a queue but not bound to a task yet: nothing will run it.
    if (d->queue)
        d->finishWithoutTask(AbortedError, tr("Job aborted before it ran"));
}
