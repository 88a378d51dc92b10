#pragma once

#include "jobloom_export.h"

#include <QExplicitlySharedDataPointer>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>

class QQmlComponent;
class QmlTaskCtorHelper;

// Registers one QML task component for (workerName, jobName) from its
// completion until its destruction. The component is the default property, or
// is made from taskSource (which wins when both are given).
class JOBLOOM_EXPORT QmlTaskLoader : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_CLASSINFO("DefaultProperty", "taskComponent")
    Q_PROPERTY(QString jobName READ jobName WRITE setJobName)
    Q_PROPERTY(QString workerName READ workerName WRITE setWorkerName)
    Q_PROPERTY(bool override READ isOverride WRITE setOverride)
    Q_PROPERTY(QQmlComponent *taskComponent READ taskComponent WRITE setTaskComponent)
    Q_PROPERTY(QString taskSource READ taskSource WRITE setTaskSource)

public:
    explicit QmlTaskLoader(QObject *parent = nullptr);
    ~QmlTaskLoader() override;

    QString jobName() const;
    void setJobName(const QString &jobName);
    QString workerName() const;
    void setWorkerName(const QString &workerName);
    bool isOverride() const;
    void setOverride(bool override);
    // The held task constructor's component; null once the component is gone.
    QQmlComponent *taskComponent() const;
    void setTaskComponent(QQmlComponent *component);
    QString taskSource() const;
    void setTaskSource(const QString &taskSource);

    void classBegin() override;
    void componentComplete() override;

private:
    QString m_jobName;
    QString m_workerName;
    QString m_taskSource;
    bool m_override = false;
    QExplicitlySharedDataPointer<QmlTaskCtorHelper> m_ctor;
};
