#pragma once

#include "worker_export.h"

#include <QExplicitlySharedDataPointer>
#include <QMetaType>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

class Job;
class Task;
class TaskCtor;
class Worker;
class WorkerRegistryPrivate;
struct QMetaObject;

// What the registry knows of one job kind: its name and the class that carries it.
class WORKER_EXPORT JobInfo
{
    Q_GADGET
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString className READ className)
    Q_PROPERTY(QString description READ description)
    Q_PROPERTY(bool valid READ isValid)

public:
    JobInfo() = default;
    JobInfo(const QString &name, const QMetaObject *metaObject);

    bool isValid() const { return m_metaObject != nullptr; }
    QString name() const { return m_name; }
    const QMetaObject *metaObject() const { return m_metaObject; }
    QString className() const;
    // The class information "description" of the job class, empty if it has none.
    QString description() const;

    bool operator==(const JobInfo &other) const
    { return m_name == other.m_name && m_metaObject == other.m_metaObject; }
    bool operator!=(const JobInfo &other) const { return !(*this == other); }

private:
    QString m_name;
    const QMetaObject *m_metaObject = nullptr;
};

// The process-wide table of job kinds and of the task constructors registered
// per (worker name, job name). A worker name is the class name of the object a
// worker works on (or a worker's own name); the Worker base class walks the class
// chain of its object, so a registration under a base class serves every
// subclass that has none of its own. Used from the GUI thread only.
class WORKER_EXPORT WorkerRegistry
{
public:
    // Created on first use; null only once the library is being unloaded.
    static WorkerRegistry *instance();

    // False when the name is empty or already known.
    bool registerWorker(const QString &workerName);
    bool containsWorker(const QString &workerName) const;
    // In registration order.
    QStringList workerNames() const;
    int workerCount() const;

    // On success the registry holds a reference on `ctor` (and knows the worker
    // name from then on). An existing registration is replaced only with
    // `override`; otherwise, and for a null constructor or empty name, false:
    // the caller keeps the constructor.
    bool registerTask(const QString &workerName, const QString &jobName, TaskCtor *ctor,
                      bool override = false);
    // With a constructor only that registration is removed; with null whatever is
    // registered. The registry drops its reference.
    bool unregisterTask(const QString &workerName, const QString &jobName, TaskCtor *ctor = nullptr);
    bool containsTask(const QString &workerName, const QString &jobName, TaskCtor *ctor = nullptr) const;
    // A new task from the constructor registered exactly under (workerName,
    // job.name()), or null.
    Task *createTask(Worker &worker, const QString &workerName, const Job &job) const;
    // Job names with a task under the worker name, in registration order.
    QStringList taskNames(const QString &workerName) const;

    // False when the name is empty or already registered (the first one stays).
    bool registerJob(const QString &jobName, const QMetaObject &metaObject);
    bool unregisterJob(const QString &jobName, const QMetaObject &metaObject);
    // In registration order.
    QStringList jobNames() const;
    int jobCount() const;
    // Invalid for an unknown name.
    JobInfo jobInfo(const QString &jobName) const;

private:
    WorkerRegistry();
    ~WorkerRegistry();
    Q_DISABLE_COPY(WorkerRegistry)
    QScopedPointer<WorkerRegistryPrivate> d;
    friend struct WorkerRegistryHolder;
};

// A static object that registers a job kind when its library is loaded:
//     static JobRegistration reg("GetLabelJob", GetLabelJob::staticMetaObject);
// It withdraws the registration when it is destroyed.
class WORKER_EXPORT JobRegistration
{
public:
    JobRegistration(const QString &jobName, const QMetaObject &metaObject);
    ~JobRegistration();
    bool isRegistered() const { return m_registered; }

private:
    Q_DISABLE_COPY(JobRegistration)
    QString m_jobName;
    const QMetaObject *m_metaObject;
    bool m_registered;
};

// A static object that registers a task constructor when its library is loaded.
// It takes `ctor`: the registry keeps it when the registration is accepted,
// otherwise (a registration that already exists, without `override`) it is
// deleted with a warning. Destroying the object withdraws the registration.
class WORKER_EXPORT WorkerRegistration
{
public:
    WorkerRegistration(const QString &workerName, const QString &jobName, TaskCtor *ctor,
                       bool override = false);
    ~WorkerRegistration();
    bool isRegistered() const { return m_ctor; }

private:
    Q_DISABLE_COPY(WorkerRegistration)
    QString m_workerName;
    QString m_jobName;
    QExplicitlySharedDataPointer<TaskCtor> m_ctor; // null when refused
};

Q_DECLARE_METATYPE(JobInfo)
