/*
 * Lets a QML object act as a worker whose tasks come from the WorkerRegistry. Registering wraps a
 * component in a QmlTaskCtorHelper and files it under the current name; createTask() and
 * jobNames() go through the whole name list and then turn to QmlObjectWorker. componentComplete()
 * enters the worker itself in the registry once QML has assigned its name.
 */
#include "qmlworker.h"

#include "jobloomlogging.h"
#include "qmltask.h"

#include <job.h>
#include <workerregistry.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

QmlWorker::QmlWorker(QObject *parent)
    : QmlObjectWorker(nullptr, parent)
{
    setObject(this);
}

QmlWorker::~QmlWorker() = default;

QString QmlWorker::name() const
{
    return m_name;
}

// Older names stay in use: after "a" and then "b", name() is "b" and the list is [b, a], so tasks
// filed under "a" are still found.
void QmlWorker::setName(const QString &name)
{
    m_name = name;
    m_names.prepend(name);
}

void QmlWorker::resetName(const QString &name)
{
    m_names.clear();
    setName(name);
}

QStringList QmlWorker::names() const
{
    return m_names;
}

// Callers must already have checked that the registry exists and the component is not null. A
// refused helper is still owned here and is deleted.
bool QmlWorker::registerComponent(const QString &jobName, QQmlComponent *component, bool override)
{
    auto *ctor = new QmlTaskCtorHelper(component);
    if (!WorkerRegistry::instance()->registerTask(name(), jobName, ctor, override)) {
        delete ctor;
        return false;
    }
    return true;
}

bool QmlWorker::registerTask(const QString &jobName, QQmlComponent *component, bool override)
{
    if (!component) {
        qCWarning(lcJobloom) << "[QmlWorker]: can't register null component";
        return false;
    }
    if (!WorkerRegistry::instance()) {
        qCWarning(lcJobloom) << "[QmlTaskLoader]: registry not ready";
        return false;
    }
    return registerComponent(jobName, component, override);
}

bool QmlWorker::registerTask(const QString &jobName, const QString &url, QObject *parent, bool override)
{
    QQmlEngine *engine = qmlEngine(this);
    QQmlComponent *component = nullptr;
    if (engine) {
        QQmlContext *context = qmlContext(this);
        const QUrl resolved = context ? context->resolvedUrl(QUrl(url)) : QUrl(url);
        // Without a parent of its own the component lives as long as this worker.
        component = new QQmlComponent(engine, resolved, parent ? parent : this);
    }
    // The component is null when this worker has no QML engine. Only isError() refuses one, so a
    // component still loading, as from a network URL, goes on to be registered.
    if (!component || component->isError()) {
        qCWarning(lcJobloom).noquote() << "[QmlWorker]: failed to create component from url:" << url;
        delete component;
        return false;
    }
    if (!WorkerRegistry::instance()) {
        qCWarning(lcJobloom) << "[QmlTaskLoader]: registry not ready";
        delete component;
        return false;
    }
    // Refused, only the constructor goes; the component stays with its parent.
    return registerComponent(jobName, component, override);
}

// Uses the current name only; a task registered before a rename is filed under the older name and
// is not reached from here.
bool QmlWorker::unregisterTask(const QString &jobName)
{
    WorkerRegistry *registry = WorkerRegistry::instance();
    if (!registry) {
        qCWarning(lcJobloom) << "[QmlTaskLoader]: registry not ready";
        return false;
    }
    return registry->unregisterTask(name(), jobName, nullptr);
}

QObject *QmlWorker::object() const
{
    return const_cast<QmlWorker *>(this);
}

QStringList QmlWorker::jobNames() const
{
    const WorkerRegistry *registry = WorkerRegistry::instance();
    if (!registry) {
        qCWarning(lcJobloom) << "[Worker]: registry not ready";
        return QStringList();
    }
    QStringList names;
    for (const QString &workerName : m_names)
        names += registry->taskNames(workerName);
    names += QmlObjectWorker::jobNames();
    return names;
}

void QmlWorker::classBegin()
{
}

void QmlWorker::componentComplete()
{
    if (m_name.isEmpty()) {
        qCWarning(lcJobloom) << "[QmlWorker]: unnamed worker";
        return;
    }
    WorkerRegistry *registry = WorkerRegistry::instance();
    if (!registry) {
        qCWarning(lcJobloom) << "[QmlWorker]: registry not ready";
        return;
    }
    // For a name the registry already knows, registered() is not emitted.
    if (registry->containsWorker(m_name))
        return;
    registry->registerWorker(m_name);
    emit registered(m_name);
}

Task *QmlWorker::createTask(const Job &job)
{
    const WorkerRegistry *registry = WorkerRegistry::instance();
    if (!registry) {
        qCWarning(lcJobloom) << "[Worker]: registry not ready";
        // Without a registry the base class is not asked either.
        return nullptr;
    }
    // The first name that yields a task wins: with [b, a], a job known under both is created from
    // "b".
    for (const QString &workerName : qAsConst(m_names)) {
        if (Task *task = registry->createTask(*this, workerName, job))
            return task;
    }
    return QmlObjectWorker::createTask(job);
}
