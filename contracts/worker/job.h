#pragma once

#include "worker_export.h"

#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QVariant>

class JobPrivate;
class Task;

// A named piece of work. A job is queued on a work queue (or run directly by a
// worker), which binds a task to it and runs the task; the job then reports the
// task's progress through its own signals. Parameters travel as dynamic
// properties of the job; the task's QObject property "result" is the job's result.
class WORKER_EXPORT Job : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Job::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(Job::Error error READ error NOTIFY finished)
    Q_PROPERTY(QString errorString READ errorString NOTIFY finished)
    Q_PROPERTY(QVariant result READ result NOTIFY finished)

public:
    enum State {
        Unbound = 0,  // no task bound
        Prepared = 1, // a task is bound and has not started
        Running = 2,
        Finished = 3,
    };
    Q_ENUM(State)

    enum Error {
        NoError = 0,
        UnknownError = 1,
        FailedError = 2,         // the task called fail(); errorString() holds its text
        NoTaskError = 3,         // the worker has no task for the job's name
        AbortedError = 4,        // abort() before or while the task ran
        QueueDestroyedError = 5, // the queue holding the job went away
    };
    Q_ENUM(Error)

    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    // The job's name, by which workers look up its task: the class name unless a
    // subclass says otherwise.
    virtual QString name() const;

    State state() const;
    Error error() const;
    QString errorString() const;
    // The bound task's property "result"; invalid without a task.
    QVariant result() const;
    Task *task() const;
    // True while a task is bound (also after it finished, until it is released).
    bool isValid() const;
    bool isRunning() const;

    // Binds a task (null means detach()); the caller starts it with Task::run().
    // The job keeps a reference on the task until it is detached or replaced.
    void attach(Task *task);
    // Releases the bound task; the job's state becomes Unbound.
    void detach();
    // Waiting in a queue: the job leaves the queue and finishes with AbortedError.
    // Bound to a task that has not finished: the task's abort().
    void abort();

Q_SIGNALS:
    void started();
    void finished(Job::Error error);
    void stateChanged(Job::State state);

private:
    Q_DISABLE_COPY(Job)
    QScopedPointer<JobPrivate> d;
    friend class JobPrivate;
};
