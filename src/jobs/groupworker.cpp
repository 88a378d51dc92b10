/*
 * Queues jobs for a list of devices and makes a GroupTask for each job it has to run. The object
 * is both the queue and the worker that the queue feeds.
 */
#include "groupworker.h"

#include "groupfactory.h"
#include "grouptask.h"

#include <job.h>

#include <new>

GroupWorker::GroupWorker(const QList<ZVKObject::UUID> &group, quint32 key, QObject *parent)
    : WorkQueue(this, false, parent), m_group(group), m_key(key)
{
}

GroupWorker::~GroupWorker()
{
    // While the worker part still exists: the running group job is aborted,
    // waiting ones end.
    shutdown();
    // Asking for the existing instance keeps a worker that outlives the factory from creating a
    // new one.
    if (GroupFactory *factory = GroupFactory::existingInstance())
        factory->forgetWorker(this);
}

void GroupWorker::run(Job *job)
{
    if (job)
        Worker::run(*job);
}

bool GroupWorker::enqueue(Job &job, uint priority)
{
    // Set before queueing, so that the GroupTask constructor finds it on the job.
    job.setProperty("jobPriority", priority);
    return WorkQueue::enqueue(job, priority);
}

bool GroupWorker::enqueue(Job *job, uint priority)
{
    return job && enqueue(*job, priority);
}

bool GroupWorker::dequeue(Job *job)
{
    return job && WorkQueue::dequeue(*job);
}

QString GroupWorker::name() const
{
    return QString::fromLatin1(staticMetaObject.className());
}

QObject *GroupWorker::object() const
{
    return nullptr;
}

Task *GroupWorker::createTask(const Job &job)
{
    return new (std::nothrow) GroupTask(*this, job);
}
