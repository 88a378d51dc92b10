#pragma once

#include "jobloom_export.h"

#include <workerregistry.h>

#include <QObject>
#include <QStringList>

class QJSEngine;
class QQmlEngine;

// A read-only QML view of the WorkerRegistry (a singleton per QML engine).
// While the registry does not exist every answer is empty, 0 or false.
class JOBLOOM_EXPORT QmlWorkerRegistry : public QObject
{
    Q_OBJECT

public:
    explicit QmlWorkerRegistry(QObject *parent = nullptr);
    ~QmlWorkerRegistry() override;

    Q_INVOKABLE QStringList workerNames() const;
    Q_INVOKABLE int workerCount() const;
    Q_INVOKABLE bool containsTask(const QString &workerName, const QString &jobName) const;
    Q_INVOKABLE bool unregisterTask(const QString &workerName, const QString &jobName);
    Q_INVOKABLE QStringList jobNames() const;
    Q_INVOKABLE int jobCount() const;
    Q_INVOKABLE JobInfo jobInfo(const QString &jobName) const;

    // The singleton provider: one instance per engine, the engine its parent.
    static QObject *provider(QQmlEngine *engine, QJSEngine *scriptEngine);
};
