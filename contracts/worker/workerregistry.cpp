/*
 * Keeps the tables that map a worker name and job name to a task constructor, and a job name to
 * its class. Static JobRegistration and WorkerRegistration objects fill them as libraries load and
 * withdraw their own entries when destroyed, while Worker queries them to make tasks. Hashes
 * answer lookups and parallel string lists keep registration order, so both must change together.
 * The mutex guards the creation and removal of the single instance, not the tables, which rely on
 * use from one thread.
 */
#include "workerregistry.h"

#include "job.h"
#include "task.h"
#include "worker_p.h"

#include <QHash>
#include <QMetaClassInfo>
#include <QMetaObject>
#include <QMutex>

// JobInfo

JobInfo::JobInfo(const QString &name, const QMetaObject *metaObject)
    : m_name(name)
    , m_metaObject(metaObject)
{
}

QString JobInfo::className() const
{
    return m_metaObject ? QString::fromLatin1(m_metaObject->className()) : QString();
}

QString JobInfo::description() const
{
    if (!m_metaObject)
        return QString();
    // indexOfClassInfo() also searches the base classes, so a job class without a description of
    // its own shows an inherited one.
    const int index = m_metaObject->indexOfClassInfo("description");
    return index < 0 ? QString() : QString::fromUtf8(m_metaObject->classInfo(index).value());
}

// WorkerRegistryPrivate

class WorkerRegistryPrivate
{
public:
    // Each job name in ctors stands exactly once in jobOrder. The shared pointers hold the
    // registry's references on the constructors.
    struct WorkerEntry {
        QStringList jobOrder;
        QHash<QString, QExplicitlySharedDataPointer<TaskCtor>> ctors;
    };

    // Returns a counted pointer by value, so the constructor stays alive for the caller even if
    // its entry is removed meanwhile. Null for an unknown worker or job.
    QExplicitlySharedDataPointer<TaskCtor> ctor(const QString &workerName, const QString &jobName) const
    {
        const auto it = workers.constFind(workerName);
        return it == workers.constEnd() ? QExplicitlySharedDataPointer<TaskCtor>()
                                        : it->ctors.value(jobName);
    }

    QStringList workerOrder;
    QHash<QString, WorkerEntry> workers;
    QStringList jobOrder;
    // The class data is not owned; it must outlive its entry, which is why JobRegistration
    // withdraws the entry in its destructor.
    QHash<QString, const QMetaObject *> jobs;
};

// The registry lives from its first use until the library is unloaded. Static
// registration objects of other libraries run their constructors after this
// library is loaded and their destructors before it is unloaded, so they always
// find it; anything later gets null.
namespace {
// Needs no run-time construction, so static registration objects can lock it before this file's
// own statics are set up.
QBasicMutex registryMutex;
WorkerRegistry *registryInstance = nullptr;
// Tells "not created yet" from "already deleted"; without it a late instance() call would build a
// second registry that nobody deletes.
bool registryGone = false;
} // namespace

struct WorkerRegistryHolder
{
    ~WorkerRegistryHolder()
    {
        // The pointer is taken under the lock but deleted outside it. Destroying the registry may
        // run constructors' destructors, and one that calls instance() would deadlock on this
        // non-recursive mutex.
        WorkerRegistry *registry;
        {
            QMutexLocker lock(&registryMutex);
            registryGone = true;
            registry = registryInstance;
            registryInstance = nullptr;
        }
        delete registry;
    }
};
static WorkerRegistryHolder registryHolder;

// WorkerRegistry

WorkerRegistry::WorkerRegistry()
    : d(new WorkerRegistryPrivate)
{
}

WorkerRegistry::~WorkerRegistry() = default;

WorkerRegistry *WorkerRegistry::instance()
{
    QMutexLocker lock(&registryMutex);
    // A call made after the holder's destructor has run gets null, so callers must check the
    // result.
    if (!registryInstance && !registryGone)
        registryInstance = new WorkerRegistry;
    return registryInstance;
}

bool WorkerRegistry::registerWorker(const QString &workerName)
{
    // A worker may be registered without tasks; registerTask() adds the name itself when it is
    // new.
    if (workerName.isEmpty() || d->workers.contains(workerName))
        return false;
    d->workers.insert(workerName, WorkerRegistryPrivate::WorkerEntry());
    d->workerOrder.append(workerName);
    return true;
}

bool WorkerRegistry::containsWorker(const QString &workerName) const
{
    return d->workers.contains(workerName);
}

QStringList WorkerRegistry::workerNames() const
{
    return d->workerOrder;
}

int WorkerRegistry::workerCount() const
{
    return d->workerOrder.size();
}

bool WorkerRegistry::registerTask(const QString &workerName, const QString &jobName, TaskCtor *ctor,
                                  bool override)
{
    // Refused before a reference is taken, so the caller still owns the constructor.
    if (!ctor || workerName.isEmpty() || jobName.isEmpty())
        return false;
    auto it = d->workers.find(workerName);
    if (it != d->workers.end()) {
        auto existing = it->ctors.find(jobName);
        if (existing != it->ctors.end()) {
            // Registering the same constructor again succeeds without a second reference or a
            // second entry in the order list.
            if (existing->data() == ctor)
                return true;
            if (!override)
                return false;
            // The replaced constructor goes once nothing else holds it.
            QExplicitlySharedDataPointer<TaskCtor> replaced(ctor);
            // After the swap the table holds the new constructor and the local holds the old one,
            // whose reference is dropped on return. The job name keeps its place in jobOrder.
            existing->swap(replaced);
            return true;
        }
    } else {
        registerWorker(workerName);
        // Looked up again, since the earlier iterator was the end of the table and does not point
        // to the new entry.
        it = d->workers.find(workerName);
    }
    it->ctors.insert(jobName, QExplicitlySharedDataPointer<TaskCtor>(ctor));
    it->jobOrder.append(jobName);
    return true;
}

bool WorkerRegistry::unregisterTask(const QString &workerName, const QString &jobName, TaskCtor *ctor)
{
    auto it = d->workers.find(workerName);
    if (it == d->workers.end())
        return false;
    auto existing = it->ctors.find(jobName);
    // The constructor acts as proof of ownership. If A was replaced by B through override,
    // withdrawing A later finds B here, returns false and leaves B registered.
    if (existing == it->ctors.end() || (ctor && existing->data() != ctor))
        return false;
    // Dropped after the table is consistent again: its destructor may call back.
    QExplicitlySharedDataPointer<TaskCtor> removed = *existing;
    it->ctors.erase(existing);
    // The worker's entry stays even when its last job goes, so containsWorker() remains true and
    // the name keeps its place.
    it->jobOrder.removeOne(jobName);
    removed.reset();
    return true;
}

bool WorkerRegistry::containsTask(const QString &workerName, const QString &jobName, TaskCtor *ctor) const
{
    const QExplicitlySharedDataPointer<TaskCtor> registered = d->ctor(workerName, jobName);
    // A null ctor asks whether anything is registered under the pair; otherwise it must be that
    // very object.
    return registered && (!ctor || registered.data() == ctor);
}

Task *WorkerRegistry::createTask(Worker &worker, const QString &workerName, const Job &job) const
{
    // Held for the call: a constructor may be unregistered by what it creates.
    const QExplicitlySharedDataPointer<TaskCtor> ctor = d->ctor(workerName, job.name());
    // Looks under the one given name only; walking up the class chain is the work of
    // Worker::createTask(). Null may also come from the constructor itself.
    return ctor ? (*ctor)(worker, job) : nullptr;
}

QStringList WorkerRegistry::taskNames(const QString &workerName) const
{
    const auto it = d->workers.constFind(workerName);
    return it == d->workers.constEnd() ? QStringList() : it->jobOrder;
}

bool WorkerRegistry::registerJob(const QString &jobName, const QMetaObject &metaObject)
{
    if (jobName.isEmpty() || d->jobs.contains(jobName))
        return false;
    // The address is stored, not a copy, and unregisterJob() later compares it.
    d->jobs.insert(jobName, &metaObject);
    d->jobOrder.append(jobName);
    return true;
}

bool WorkerRegistry::unregisterJob(const QString &jobName, const QMetaObject &metaObject)
{
    const auto it = d->jobs.find(jobName);
    // Only the class that registered the name can remove it, so a refused duplicate cannot
    // withdraw the first registration.
    if (it == d->jobs.end() || it.value() != &metaObject)
        return false;
    d->jobs.erase(it);
    d->jobOrder.removeOne(jobName);
    return true;
}

QStringList WorkerRegistry::jobNames() const
{
    return d->jobOrder;
}

int WorkerRegistry::jobCount() const
{
    return d->jobOrder.size();
}

JobInfo WorkerRegistry::jobInfo(const QString &jobName) const
{
    // An unknown name gives a null pointer from value(), which becomes an invalid JobInfo.
    const QMetaObject *mo = d->jobs.value(jobName);
    return mo ? JobInfo(jobName, mo) : JobInfo();
}

// JobRegistration

JobRegistration::JobRegistration(const QString &jobName, const QMetaObject &metaObject)
    : m_jobName(jobName)
    , m_metaObject(&metaObject)
    , m_registered(false)
{
    WorkerRegistry *registry = WorkerRegistry::instance();
    // Remembers whether the entry belongs to this object, which decides if the destructor
    // withdraws it.
    m_registered = registry && registry->registerJob(jobName, metaObject);
    if (!m_registered)
        qCWarning(lcWorker).noquote() << QStringLiteral("[JobRegistration]: job %1 is registered already").arg(jobName);
}

JobRegistration::~JobRegistration()
{
    if (!m_registered)
        return;
    // Null once the registry has been deleted; the entry went with it and nothing is left to
    // withdraw.
    if (WorkerRegistry *registry = WorkerRegistry::instance())
        registry->unregisterJob(m_jobName, *m_metaObject);
}

// WorkerRegistration

WorkerRegistration::WorkerRegistration(const QString &workerName, const QString &jobName, TaskCtor *ctor,
                                       bool override)
    : m_workerName(workerName)
    , m_jobName(jobName)
{
    // Held here first, so that a refused constructor is deleted when this goes.
    QExplicitlySharedDataPointer<TaskCtor> held(ctor);
    WorkerRegistry *registry = WorkerRegistry::instance();
    // When accepted, the table's reference joins the local one, making two for a new constructor.
    // When refused, the local one is the only one, and its end deletes the constructor.
    if (registry && ctor && registry->registerTask(workerName, jobName, ctor, override)) {
        // Keeping a reference ensures that the address compared on withdrawal still belongs to
        // this constructor, even after another registration has replaced it.
        m_ctor = held;
        return;
    }
    if (!ctor) {
        qCWarning(lcWorker).noquote()
            << QStringLiteral("[WorkerRegistration]: no task constructor for %1 on %2").arg(jobName, workerName);
        return;
    }
    qCWarning(lcWorker).noquote()
        << QStringLiteral("[WorkerRegistration]: task for %1 on %2 is registered already").arg(jobName, workerName);
}

WorkerRegistration::~WorkerRegistration()
{
    // A refused registration holds no constructor and has nothing to withdraw.
    if (!m_ctor)
        return;
    // The constructor is passed along so that a replacement under the same names is left in place.
    // This object's own reference goes afterwards, with its member.
    if (WorkerRegistry *registry = WorkerRegistry::instance())
        registry->unregisterTask(m_workerName, m_jobName, m_ctor.data());
}

static void registerJobInfoMetaType()
{
    // Handed to QML and through queued calls by value.
    qRegisterMetaType<JobInfo>("JobInfo");
}
// Runs the function when the library is loaded, so the type is known by name before the first
// queued call that carries it.
Q_CONSTRUCTOR_FUNCTION(registerJobInfoMetaType)
