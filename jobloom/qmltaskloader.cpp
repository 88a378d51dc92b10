/*
 * Ties a QML task component to a (worker name, job name) pair in the WorkerRegistry. The setters
 * only store values while QML assigns the properties; componentComplete() then checks them, builds
 * the component from taskSource if one is given, and registers. The QmlTaskCtorHelper in m_ctor is
 * both what gets registered and what the destructor names to take that registration back, so the
 * two names and m_ctor must stay the same in between.
 */
#include "qmltaskloader.h"

#include "jobloomlogging.h"
#include "qmltask.h"

#include <workerregistry.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

QmlTaskLoader::QmlTaskLoader(QObject *parent)
    : QObject(parent)
{
}

QmlTaskLoader::~QmlTaskLoader()
{
    WorkerRegistry *registry = WorkerRegistry::instance();
    if (!registry) {
        qCWarning(lcJobloom) << "[QmlTaskLoader]: registry not ready";
    } else if (m_ctor) {
        // Only this loader's own registration: with no constructor the registry
        // would remove whatever another loader registered under the pair.
        registry->unregisterTask(m_workerName, m_jobName, m_ctor.data());
    }
    m_ctor.reset();
}

QString QmlTaskLoader::jobName() const
{
    return m_jobName;
}

void QmlTaskLoader::setJobName(const QString &jobName)
{
    m_jobName = jobName;
}

QString QmlTaskLoader::workerName() const
{
    return m_workerName;
}

void QmlTaskLoader::setWorkerName(const QString &workerName)
{
    m_workerName = workerName;
}

bool QmlTaskLoader::isOverride() const
{
    return m_override;
}

void QmlTaskLoader::setOverride(bool override)
{
    m_override = override;
}

QQmlComponent *QmlTaskLoader::taskComponent() const
{
    return m_ctor ? m_ctor->component() : nullptr;
}

// Setting the component already held keeps its helper, and with it the pointer the registry may
// have been given. The registry itself is not touched here.
void QmlTaskLoader::setTaskComponent(QQmlComponent *component)
{
    if (component == taskComponent())
        return;
    if (component)
        m_ctor = new QmlTaskCtorHelper(component);
    else
        m_ctor.reset();
}

QString QmlTaskLoader::taskSource() const
{
    return m_taskSource;
}

void QmlTaskLoader::setTaskSource(const QString &taskSource)
{
    m_taskSource = taskSource;
}

void QmlTaskLoader::classBegin()
{
}

void QmlTaskLoader::componentComplete()
{
    if (m_jobName.isEmpty()) {
        qCWarning(lcJobloom) << "[QmlTaskLoader]: jobName is not set";
        return;
    }
    if (m_workerName.isEmpty()) {
        qCWarning(lcJobloom) << "[QmlTaskLoader]: workerName is not set";
        return;
    }
    WorkerRegistry *registry = WorkerRegistry::instance();
    if (!registry) {
        qCWarning(lcJobloom) << "[QmlTaskLoader]: registry not ready";
        return;
    }
    if (!m_taskSource.isEmpty()) {
        if (QQmlEngine *engine = qmlEngine(this)) {
            QQmlContext *context = qmlContext(this);
            // A relative source is resolved against the QML document that declares the loader, so
            // "Copy.qml" is looked for beside that document.
            const QUrl url = context ? context->resolvedUrl(QUrl(m_taskSource)) : QUrl(m_taskSource);
            setTaskComponent(new QQmlComponent(engine, url, this));
        } else {
            // A component set directly is still held in m_ctor and gets registered below.
            qCWarning(lcJobloom).noquote() << "[QmlTaskLoader]: no QML engine to load" << m_taskSource;
        }
    }
    if (!m_ctor) {
        qCWarning(lcJobloom) << "[QmlTaskLoader]: no component to register";
        return;
    }
    registry->registerTask(m_workerName, m_jobName, m_ctor.data(), m_override);
}
