/*
 * Holds jobs in a priority-ordered list and hands them to the worker one by one. An accepted job
 * is inserted by priority, and schedule() posts runNext(), which moves the first entry to current
 * and starts it. currentDone() clears current and schedules the next one, so the chain continues
 * until waiting is empty. The scheduled, destroying and current fields together keep a second
 * start from being posted or run. Positions in the signals count the running job as row 0, with
 * the waiting ones after it.
 */
#include "workqueue.h"

#include "job.h"
#include "task.h"
#include "worker.h"
#include "worker_p.h"

#include <QPointer>

// WorkQueuePrivate

void WorkQueuePrivate::schedule()
{
    if (scheduled || destroying || current || waiting.isEmpty())
        return;
    scheduled = true;
    // Never from inside enqueue() or a finishing job's signals: callers connect
    // after enqueue() returns, and the previous job's handlers complete first.
    QMetaObject::invokeMethod(q, [this] { runNext(); }, Qt::QueuedConnection);
}

// The state is tested again because jobs may have been dequeued or the queue shut down between
// posting and running.
void WorkQueuePrivate::runNext()
{
    // Cleared before the early returns, otherwise schedule() would never post another run.
    scheduled = false;
    if (destroying || current || waiting.isEmpty())
        return;
    if (!worker) {
        // The jobs stay in waiting; a later enqueue() posts another attempt.
        qCWarning(lcWorker) << "[WorkQueue]: no worker to run the queued jobs";
        return;
    }
    Job *job = waiting.takeFirst().job;
    JobPrivate *jd = JobPrivate::get(job);
    jd->waiting = false;
    current = job; // stays at row 0 of jobs()
    // run() may finish the job at once, or its handlers may delete the job or this queue, so
    // nothing is touched afterwards until all three checks pass.
    QPointer<WorkQueue> self(q);
    QPointer<Job> guard(job);
    worker->run(*job);
    if (!self || !guard || current != job)
        return;
    // The worker neither finished the job nor left a task that will.
    if (!jd->task && jd->state != Job::Running) {
        jd->finishWithoutTask(Job::UnknownError,
                              WorkQueue::tr("Worker did not run job \"%1\"").arg(job->name()));
    }
}

void WorkQueuePrivate::currentDone(Job *job)
{
    if (current != job)
        return;
    // Cleared before the signal so that slots already see jobs() and count() without this job.
    current = nullptr;
    JobPrivate::get(job)->queue = nullptr;
    emit q->jobRemoved(job, 0);
    schedule();
}

bool WorkQueuePrivate::removeWaiting(Job *job)
{
    for (int i = 0; i < waiting.size(); ++i) {
        if (waiting.at(i).job != job)
            continue;
        waiting.removeAt(i);
        JobPrivate *jd = JobPrivate::get(job);
        jd->queue = nullptr;
        jd->waiting = false;
        // With a job running, the entry at i = 1 is reported as index 2; with none running, as 1.
        emit q->jobRemoved(job, i + (current ? 1 : 0));
        return true;
    }
    return false;
}

int WorkQueuePrivate::indexOf(const Job *job) const
{
    if (!job)
        return -1;
    if (current == job)
        return 0;
    for (int i = 0; i < waiting.size(); ++i) {
        if (waiting.at(i).job == job)
            return i + (current ? 1 : 0);
    }
    return -1;
}

// WorkQueue

WorkQueue::WorkQueue(Worker *worker, bool ownsWorker, QObject *parent)
    : QObject(parent)
    , d(new WorkQueuePrivate(this))
{
    d->worker = worker;
    d->ownsWorker = ownsWorker;
}

WorkQueue::~WorkQueue()
{
    // Must come first, as it aborts the running task while an owned worker still exists.
    shutdown();
    if (d->ownsWorker)
        delete d->worker;
}

bool WorkQueue::enqueue(Job &job, uint priority)
{
    if (d->destroying) {
        qCWarning(lcWorker).noquote()
            << QStringLiteral("[WorkQueue]: refusing job %1, the queue is shutting down").arg(job.name());
        return false;
    }
    JobPrivate *jd = JobPrivate::get(&job);
    if (jd->queue) {
        qCWarning(lcWorker).noquote()
            << QStringLiteral("[WorkQueue]: refusing job %1, it is queued already").arg(job.name());
        return false;
    }
    if (jd->state == Job::Running) {
        qCWarning(lcWorker).noquote()
            << QStringLiteral("[WorkQueue]: refusing job %1, it is running").arg(job.name());
        return false;
    }
    // The new job goes before the first entry of strictly lower priority, so equal ones keep
    // arrival order: a 3 added to 5, 3, 3, 1 gets pos 3, reported as 4 while a job runs.
    int pos = d->waiting.size();
    for (int i = 0; i < d->waiting.size(); ++i) {
        if (d->waiting.at(i).priority < priority) {
            pos = i;
            break;
        }
    }
    d->waiting.insert(pos, WorkQueuePrivate::Entry{&job, priority});
    jd->queue = this;
    jd->waiting = true;
    emit jobAdded(&job, pos + (d->current ? 1 : 0));
    d->schedule();
    return true;
}

bool WorkQueue::dequeue(const Job &job)
{
    const JobPrivate *jd = JobPrivate::get(&job);
    if (jd->queue != this || !jd->waiting)
        return false;
    return d->removeWaiting(const_cast<Job *>(&job));
}

Worker *WorkQueue::worker() const
{
    return d->worker;
}

Job *WorkQueue::currentJob() const
{
    return d->current;
}

QList<Job *> WorkQueue::jobs() const
{
    QList<Job *> list;
    list.reserve(count());
    if (d->current)
        list.append(d->current);
    for (const WorkQueuePrivate::Entry &e : d->waiting)
        list.append(e.job);
    return list;
}

int WorkQueue::count() const
{
    return d->waiting.size() + (d->current ? 1 : 0);
}

bool WorkQueue::contains(const Job &job) const
{
    return d->indexOf(&job) >= 0;
}

void WorkQueue::setWorker(Worker *worker)
{
    d->worker = worker;
}

void WorkQueue::shutdown()
{
    // Set first, so handlers called below can neither enqueue nor start another job.
    d->destroying = true;
    if (Job *job = d->current) {
        QPointer<Job> guard(job);
        JobPrivate *jd = JobPrivate::get(job);
        if (jd->task && jd->task->state() != Job::Finished)
            jd->task->abort();
        // A task whose abort() only starts stopping is let go here: its worker is going.
        if (guard && d->current == job) {
            jd->finishWithoutTask(Job::QueueDestroyedError,
                                  tr("Work queue destroyed while job \"%1\" was running").arg(job->name()));
        }
    }
    // The loop removes nothing itself: it ends only because finishing a job takes it out of
    // waiting.
    while (!d->waiting.isEmpty()) {
        Job *job = d->waiting.first().job;
        JobPrivate::get(job)->finishWithoutTask(
            Job::QueueDestroyedError,
            tr("Work queue destroyed before job \"%1\" could run").arg(job->name()));
    }
}
