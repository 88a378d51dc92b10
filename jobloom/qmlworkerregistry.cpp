/*
 * Passes calls from QML on to the WorkerRegistry. The object keeps no state: each method fetches
 * the registry anew, so one that is created or destroyed later is noticed, and a null pointer
 * gives a default value instead of a call. unregisterTask() is the one method that changes the
 * registry.
 */
#include "qmlworkerregistry.h"

#include <QQmlEngine>

QmlWorkerRegistry::QmlWorkerRegistry(QObject *parent)
    : QObject(parent)
{
}

QmlWorkerRegistry::~QmlWorkerRegistry() = default;

QStringList QmlWorkerRegistry::workerNames() const
{
    const WorkerRegistry *registry = WorkerRegistry::instance();
    return registry ? registry->workerNames() : QStringList();
}

int QmlWorkerRegistry::workerCount() const
{
    const WorkerRegistry *registry = WorkerRegistry::instance();
    return registry ? registry->workerCount() : 0;
}

// Passes null for the constructor, since a caller in QML identifies a task by its two names alone.
bool QmlWorkerRegistry::containsTask(const QString &workerName, const QString &jobName) const
{
    const WorkerRegistry *registry = WorkerRegistry::instance();
    return registry && registry->containsTask(workerName, jobName, nullptr);
}

bool QmlWorkerRegistry::unregisterTask(const QString &workerName, const QString &jobName)
{
    WorkerRegistry *registry = WorkerRegistry::instance();
    return registry && registry->unregisterTask(workerName, jobName, nullptr);
}

QStringList QmlWorkerRegistry::jobNames() const
{
    const WorkerRegistry *registry = WorkerRegistry::instance();
    return registry ? registry->jobNames() : QStringList();
}

int QmlWorkerRegistry::jobCount() const
{
    const WorkerRegistry *registry = WorkerRegistry::instance();
    return registry ? registry->jobCount() : 0;
}

JobInfo QmlWorkerRegistry::jobInfo(const QString &jobName) const
{
    const WorkerRegistry *registry = WorkerRegistry::instance();
    return registry ? registry->jobInfo(jobName) : JobInfo();
}

// Has the form qmlRegisterSingletonType() expects of a callback, hence the script engine argument.
QObject *QmlWorkerRegistry::provider(QQmlEngine *engine, QJSEngine *scriptEngine)
{
    Q_UNUSED(scriptEngine)
    return new QmlWorkerRegistry(engine);
}
