#pragma once

#include "worker_export.h"
#include "workqueue.h"

#include <QPointer>
#include <QStringList>

class Job;
class Task;

// Knows which task serves which job and runs jobs. The base class looks tasks up
// in the WorkerRegistry under the class names of its object, most derived class
// first, and without an object under its name.
class WORKER_EXPORT Worker
{
public:
    Worker();
    virtual ~Worker();

    // Creates the job's task and binds it: state Prepared and stateChanged(Prepared).
    // Without a task the job is left Unbound with NoTaskError and a text naming the
    // job and the worker, and false is returned. A running job is refused.
    virtual bool prepare(Job &job);
    // Runs the job now, outside any queue: prepares it unless this worker prepared
    // it and its task has not run yet, then runs the task. A job without a task
    // finishes with NoTaskError. A job that is running or waiting in a queue is
    // refused. True when a task was started.
    virtual bool run(Job &job);
    // The object's class name, or empty without an object.
    virtual QString name() const;
    virtual QObject *object() const;
    // The job names with a registered task for this worker, without duplicates.
    virtual QStringList jobNames() const;

protected:
    virtual Task *createTask(const Job &job);

    // The names under which the base class looks tasks up, in lookup order.
    QStringList lookupNames() const;

private:
    Q_DISABLE_COPY(Worker)
};

// A work queue that is its own worker, for one object: the object's class chain
// chooses the tasks. Subclasses may replace the object and add members.
class WORKER_EXPORT ObjectWorker : public WorkQueue, public Worker
{
    Q_OBJECT

public:
    explicit ObjectWorker(QObject *object, QObject *parent = nullptr);
    ~ObjectWorker() override;

    virtual void setObject(QObject *object);
    // The object while it exists, else null.
    QObject *object() const override;

private:
    QPointer<QObject> m_object;
};
