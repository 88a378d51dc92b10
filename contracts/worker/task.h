#pragma once

#include "worker_export.h"
#include "job.h"

#include <QAtomicInt>
#include <QObject>
#include <QScopedPointer>
#include <QSharedData>
#include <QString>

class TaskPrivate;
class Worker;

// The reference count by which jobs share a task. A job takes a reference when
// the task is bound and drops it when the task is released; a task without a
// QObject parent whose last reference goes is deleted once control returns to
// the event loop, so a task may be released from inside its own signals.
class WORKER_EXPORT TaskSharedObject
{
public:
    TaskSharedObject() noexcept;
    TaskSharedObject(const TaskSharedObject &) = delete;
    TaskSharedObject &operator=(const TaskSharedObject &) = delete;

    int refCount() const;
    void ref();
    // False when the last reference went.
    bool deref();

protected:
    ~TaskSharedObject();

private:
    QAtomicInt m_ref;
};

// The work behind one run of one job. Subclasses implement run(): set state
// Running on entry, then either set Finished (after publishing any result as the
// QObject property "result") or call fail(text). Both end the job in state
// Finished, with error NoError respectively FailedError and the text.
class WORKER_EXPORT Task : public QObject, public TaskSharedObject
{
    Q_OBJECT

public:
    // Takes the job's name as the task's job name.
    Task(const Job &job, QObject *parent = nullptr);
    ~Task() override;

    virtual void run() = 0;
    // Ends a task that has not finished with AbortedError. Tasks with work in
    // flight override it to stop that work and then call this implementation.
    virtual void abort();

    bool isRunning() const;
    Job::State state() const;
    Job::Error error() const;
    QString errorString() const;
    QString jobName() const;
    // The job the task is bound to, if any.
    Job *job() const;

Q_SIGNALS:
    void started();
    void finished(Job::Error error);

protected:
    explicit Task(QObject *parent = nullptr);

    // Running starts a run (started() on the job, then on the task); Finished ends
    // it successfully. Unbound and Prepared are not task states and are ignored.
    void setState(Job::State state);
    // Ends the run with FailedError and `message` as the error string.
    void fail(const QString &message);
    // Ends the run with AbortedError and `message` (instead of the default text),
    // for a task whose abort() winds its work down before it ends.
    void finishAborted(const QString &message);
    void setJobName(const QString &jobName);

private:
    Q_DISABLE_COPY(Task)
    QScopedPointer<TaskPrivate> d;
    friend class TaskPrivate;
    friend class JobPrivate;
};

// Makes the task for a job on a worker. Shared: the registry keeps a reference
// on every constructor registered with it and deletes it with the last one.
class WORKER_EXPORT TaskCtor : public QSharedData
{
public:
    TaskCtor();
    TaskCtor(const TaskCtor &other);
    virtual ~TaskCtor();

    // A new task (without QObject parent, owned by whoever binds it) or null.
    virtual Task *operator()(Worker &worker, const Job &job) const = 0;

    TaskCtor &operator=(const TaskCtor &) = delete;
};
