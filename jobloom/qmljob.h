#pragma once

#include "jobloom_export.h"

#include <job.h>
#include <task.h>

#include <QString>
#include <QVariant>

// A job whose name and parameters are set from QML (or by library code that
// copies a job). Parameters are dynamic properties of the job.
class JOBLOOM_EXPORT QmlJob : public Job
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QObject *task READ task)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    explicit QmlJob(QObject *parent = nullptr);
    ~QmlJob() override;

    QString name() const override;
    void setName(const QString &name);

    Q_INVOKABLE void abort();
    // The QObject property of that name (converted with the local 8-bit encoding).
    Q_INVOKABLE bool setProperty(const QString &name, const QVariant &value);
    Q_INVOKABLE QVariant property(const QString &name) const;
    using QObject::property;
    using QObject::setProperty;
    // Removes every dynamic property.
    Q_INVOKABLE void clearDynamicProperties();
    // Back to a new job: no task, no name, no dynamic property.
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void nameChanged();
    void runningChanged(bool running);

protected Q_SLOTS:
    void _onStarted();
    void _onFinished();

private:
    QString m_name;
};
