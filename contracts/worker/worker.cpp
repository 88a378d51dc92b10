/*
 * Finds the task for a job and runs it. run() reuses a task that this worker prepared, or calls
 * prepare(), which asks createTask() to search the registry through lookupNames() and binds what
 * it gets. A job for which no task can be made still gets a complete end through
 * finishWithoutTask(). ObjectWorker joins this to a work queue and takes the lookup names from the
 * class chain of one object.
 */
#include "worker.h"

#include "job.h"
#include "task.h"
#include "worker_p.h"
#include "workerregistry.h"

#include <QCoreApplication>
#include <QMetaObject>

static QString noTaskText(const Worker &worker, const Job &job)
{
    const QString workerName = worker.name();
    if (workerName.isEmpty()) {
        return QCoreApplication::translate("Worker", "No task for job \"%1\": the worker has no object")
            .arg(job.name());
    }
    // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the worker's
    // name is not replaced by the job's name.
    return QCoreApplication::translate("Worker", "Worker \"%1\" has no task for job \"%2\"")
        .arg(workerName, job.name());
}

// Worker

Worker::Worker() = default;

Worker::~Worker() = default;

bool Worker::prepare(Job &job)
{
    JobPrivate *jd = JobPrivate::get(&job);
    // Refused before anything is changed, so the running task and its job keep their binding.
    if (jd->state == Job::Running) {
        qCWarning(lcWorker).noquote()
            << QStringLiteral("[Worker]: job %1 is running and cannot be prepared").arg(job.name());
        return false;
    }
    Task *task = createTask(job);
    if (!task) {
        // release() leaves the state alone, so Unbound is set by hand. No signal is sent here;
        // run() reports the failure, while a direct caller of prepare() has the return value and
        // the error fields.
        jd->release();
        jd->state = Job::Unbound;
        jd->error = Job::NoTaskError;
        jd->errorString = noTaskText(*this, job);
        return false;
    }
    jd->bind(task);
    jd->preparedBy = this;
    // Announced last, so that a handler of stateChanged(Prepared) sees the task bound and this
    // worker recorded as its maker.
    jd->announcePrepared();
    return true;
}

bool Worker::run(Job &job)
{
    JobPrivate *jd = JobPrivate::get(&job);
    if (jd->waiting) {
        qCWarning(lcWorker).noquote()
            << QStringLiteral("[Worker]: job %1 is waiting in a queue").arg(job.name());
        return false;
    }
    if (jd->state == Job::Running) {
        qCWarning(lcWorker).noquote() << QStringLiteral("[Worker]: job %1 is running already").arg(job.name());
        return false;
    }
    // A task is reused only if this same worker made it and it has not run. A job prepared by one
    // worker and run by another gets a new task from the second.
    const bool prepared = jd->task && jd->state == Job::Prepared && jd->preparedBy == this;
    if (!prepared && !prepare(job)) {
        // prepare() is virtual, and an override may return false without giving a reason; the gaps
        // are filled so that the job does not finish with NoError.
        if (jd->error == Job::NoError)
            jd->error = Job::NoTaskError;
        if (jd->errorString.isEmpty())
            jd->errorString = noTaskText(*this, job);
        jd->finishWithoutTask(jd->error, jd->errorString);
        return false;
    }
    // Read again after prepare(), because a handler of the Prepared announcement may have detached
    // the task.
    Task *task = jd->task;
    if (!task) {
        jd->finishWithoutTask(Job::NoTaskError, noTaskText(*this, job));
        return false;
    }
    // Cleared before the run, so a later run() of the same job does not take the used task for a
    // fresh one.
    jd->preparedBy = nullptr;
    task->run();
    // Says that the task was started, not that it succeeded; it may have finished or failed inside
    // run().
    return true;
}

QString Worker::name() const
{
    const QObject *o = object();
    return o ? QString::fromLatin1(o->metaObject()->className()) : QString();
}

QObject *Worker::object() const
{
    return nullptr;
}

QStringList Worker::jobNames() const
{
    QStringList names;
    const WorkerRegistry *registry = WorkerRegistry::instance();
    if (!registry)
        return names;
    for (const QString &workerName : lookupNames()) {
        for (const QString &jobName : registry->taskNames(workerName)) {
            // A job registered for both a class and its base class is listed once, at the place of
            // the more derived class.
            if (!names.contains(jobName))
                names.append(jobName);
        }
    }
    return names;
}

Task *Worker::createTask(const Job &job)
{
    WorkerRegistry *registry = WorkerRegistry::instance();
    if (!registry) {
        qCWarning(lcWorker) << "[Worker]: registry not ready";
        return nullptr;
    }
    const QString jobName = job.name();
    // The most derived class with a registration decides alone: a base class's
    // task is no substitute for a specialised one that could not be made.
    for (const QString &workerName : lookupNames()) {
        // Existence is tested apart from creation because createTask() on the registry gives null
        // both for a missing registration and for a constructor that made nothing.
        if (registry->containsTask(workerName, jobName))
            return registry->createTask(*this, workerName, job);
    }
    return nullptr;
}

QStringList Worker::lookupNames() const
{
    QStringList names;
    if (const QObject *o = object()) {
        // For a class Derived based on Base, itself based on QObject, the list is Derived, Base,
        // QObject.
        for (const QMetaObject *mo = o->metaObject(); mo; mo = mo->superClass())
            names.append(QString::fromLatin1(mo->className()));
    } else {
        // The base name() is empty without an object, so this branch yields a name only for
        // workers that override name().
        const QString own = name();
        if (!own.isEmpty())
            names.append(own);
    }
    return names;
}

// ObjectWorker

ObjectWorker::ObjectWorker(QObject *object, QObject *parent)
    : WorkQueue(nullptr, false, parent)
    , m_object(object)
{
    // Set in the body because the WorkQueue base is constructed before the Worker base, which does
    // not exist yet when the queue's constructor runs. The queue is given false for ownership,
    // since it must not delete itself as its worker.
    setWorker(this);
}

ObjectWorker::~ObjectWorker()
{
    // While the worker part still exists for the tasks being stopped.
    shutdown();
}

void ObjectWorker::setObject(QObject *object)
{
    // Affects later lookups only; a task already bound to a job stays as it is.
    m_object = object;
}

QObject *ObjectWorker::object() const
{
    // The QPointer turns null when the object is destroyed; name() is then empty and the base
    // lookup finds no task.
    return m_object.data();
}
