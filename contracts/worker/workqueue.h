#pragma once

#include "worker_export.h"

#include <QList>
#include <QObject>
#include <QScopedPointer>

class Job;
class Worker;
class WorkQueuePrivate;

// Runs jobs one at a time through its worker. Waiting jobs are ordered by
// priority, higher first, and in arrival order within one priority. The running
// job is never pre-empted. A job is in at most one queue at a time.
class WORKER_EXPORT WorkQueue : public QObject
{
    Q_OBJECT

public:
    // With ownsWorker the queue deletes the worker when it is destroyed. The
    // worker is only used once the first job runs, so a subclass that is its
    // own worker may pass itself.
    WorkQueue(Worker *worker, bool ownsWorker, QObject *parent = nullptr);
    // Waiting jobs finish with QueueDestroyedError; the running one is aborted.
    ~WorkQueue() override;

    // Accepts a job that is neither waiting in a queue nor running; it starts
    // once the event loop runs and every job ahead of it has finished.
    bool enqueue(Job &job, uint priority = 0);
    // Takes a waiting job out of the queue, without any signal from the job.
    // False for the running job and for jobs of other queues.
    bool dequeue(const Job &job);

    Worker *worker() const;
    Job *currentJob() const;
    // The running job first, then the waiting ones in the order they will run.
    QList<Job *> jobs() const;
    int count() const;
    bool contains(const Job &job) const;

Q_SIGNALS:
    // `index` is the job's position in jobs().
    void jobAdded(Job *job, int index);
    void jobRemoved(Job *job, int index);

protected:
    void setWorker(Worker *worker);
    // What the destructor does, for subclasses that are their own worker and
    // want it done while their worker part still exists: the running job is
    // aborted, waiting jobs finish with QueueDestroyedError, and no job is
    // accepted from then on.
    void shutdown();

private:
    Q_DISABLE_COPY(WorkQueue)
    QScopedPointer<WorkQueuePrivate> d;
    friend class WorkQueuePrivate;
    friend class JobPrivate;
};
