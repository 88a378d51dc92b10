#pragma once

#include "jobloom_export.h"

#include <task.h>

#include <QPointer>
#include <QString>
#include <QVariant>

class QQmlComponent;

// The base of tasks written as QML components. run() only sets the task
// running; the component does the work when it sees `started` (or `running`
// turn true) and ends the run with finish(result) on success or fail(text).
class JOBLOOM_EXPORT QmlTask : public Task
{
    Q_OBJECT
    Q_PROPERTY(QString jobName READ jobName WRITE setJobName NOTIFY jobNameChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(QObject *worker READ worker WRITE setWorker)
    // The job being served, from which the component reads its parameters
    // (job.property("label") on a QmlJob); null while the task is not bound.
    Q_PROPERTY(Job *job READ job)

public:
    explicit QmlTask(QObject *parent = nullptr);
    ~QmlTask() override;

    void setJobName(const QString &jobName);
    // The object of the worker that made the task; null once it is destroyed.
    QObject *worker() const;
    void setWorker(QObject *worker);

    void run() override;
    Q_INVOKABLE void abort() override;
    Q_INVOKABLE void fail(const QString &str);
    // Ends the run successfully. A valid `result` becomes the task's property
    // "result" first (a component may instead declare `property var result`).
    Q_INVOKABLE void finish(const QVariant &result = QVariant());

Q_SIGNALS:
    void jobNameChanged(const QString &jobName);
    void runningChanged(bool running);

protected Q_SLOTS:
    void _onStarted();
    void _onFinished();

private:
    QPointer<QObject> m_worker;
};

// Makes a task by instantiating a QML component whose root object is a QmlTask.
// Copies share the (weak) reference to the component; a move takes it over.
class JOBLOOM_EXPORT QmlTaskCtorHelper : public TaskCtor
{
public:
    explicit QmlTaskCtorHelper(QQmlComponent *component);
    QmlTaskCtorHelper(const QmlTaskCtorHelper &other);
    QmlTaskCtorHelper(QmlTaskCtorHelper &&other) noexcept;
    ~QmlTaskCtorHelper() override;

    // The component while it exists, else null.
    QQmlComponent *component() const;

    // A new task whose jobName is the job's name and whose worker is the
    // worker's object; null when the component is gone or makes no QmlTask.
    Task *operator()(Worker &worker, const Job &job) const override;

private:
    QPointer<QQmlComponent> m_component;
};
