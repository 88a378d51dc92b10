/*
 * Lets a QML component do the work of a task. QmlTaskCtorHelper instantiates the component for a
 * job and fills in the job's name and the worker's object. From then on QmlTask only moves the
 * state: run() returns at once with the task running, and the component ends it later.
 */
#include "qmltask.h"

#include "jobloomlogging.h"

#include <worker.h>

#include <QQmlComponent>

// QmlTask

QmlTask::QmlTask(QObject *parent)
    : Task(parent)
{
    // Direct, so runningChanged goes out before the emission of started or finished returns,
    // whatever thread emits it.
    connect(this, &Task::started, this, &QmlTask::_onStarted, Qt::DirectConnection);
    connect(this, &Task::finished, this, &QmlTask::_onFinished, Qt::DirectConnection);
}

QmlTask::~QmlTask() = default;

void QmlTask::setJobName(const QString &jobName)
{
    if (jobName == Task::jobName())
        return;
    Task::setJobName(jobName);
    emit jobNameChanged(jobName);
}

QObject *QmlTask::worker() const
{
    return m_worker.data();
}

void QmlTask::setWorker(QObject *worker)
{
    m_worker = worker;
}

void QmlTask::run()
{
    setState(Job::Running);
}

void QmlTask::abort()
{
    Task::abort();
}

void QmlTask::fail(const QString &str)
{
    Task::fail(str);
}

void QmlTask::finish(const QVariant &result)
{
    // Stored before the state changes, so whoever reacts to the end finds the result. Without a
    // valid result, an earlier value of the property stays.
    if (result.isValid())
        setProperty("result", result);
    setState(Job::Finished);
}

void QmlTask::_onStarted()
{
    emit runningChanged(true);
}

void QmlTask::_onFinished()
{
    emit runningChanged(false);
}

// QmlTaskCtorHelper

QmlTaskCtorHelper::QmlTaskCtorHelper(QQmlComponent *component)
    : m_component(component)
{
}

QmlTaskCtorHelper::QmlTaskCtorHelper(const QmlTaskCtorHelper &other)
    : TaskCtor(other)
    , m_component(other.m_component)
{
}

QmlTaskCtorHelper::QmlTaskCtorHelper(QmlTaskCtorHelper &&other) noexcept
    : TaskCtor(other)
    , m_component(other.m_component)
{
    // The copied pointer is cleared, so calling the moved-from helper yields null.
    other.m_component.clear();
}

QmlTaskCtorHelper::~QmlTaskCtorHelper() = default;

QQmlComponent *QmlTaskCtorHelper::component() const
{
    return m_component.data();
}

Task *QmlTaskCtorHelper::operator()(Worker &worker, const Job &job) const
{
    QQmlComponent *component = m_component.data();
    if (!component)
        return nullptr;
    QObject *instance = component->create();
    if (!instance) {
        qCWarning(lcJobloom) << "[QmlTaskCtorHelper]: failed to create task object";
        return nullptr;
    }
    auto *task = qobject_cast<QmlTask *>(instance);
    if (!task) {
        qCWarning(lcJobloom) << "[QmlTaskCtorHelper]: non task object created";
        // The caller of create() owns the object, so one of the wrong type is deleted here.
        delete instance;
        return nullptr;
    }
    // create() has already run Component.onCompleted, so the name and worker are not yet set
    // there.
    task->setJobName(job.name());
    task->setWorker(worker.object());
    return task;
}
