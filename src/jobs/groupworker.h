#pragma once

#include "calvio_export.h"

#include <worker.h>
#include <workqueue.h>
#include <zvkobject.h>

#include <QList>

// The job queue of a list of devices: every job queued here is served by a
// GroupTask, whatever its name, which runs a copy of it on each device's own
// worker. Made and remembered by GroupFactory.
class CALVIO_EXPORT GroupWorker : public WorkQueue, public Worker
{
    Q_OBJECT
    Q_PROPERTY(QList<ZVKObject::UUID> group READ group CONSTANT)

public:
    ~GroupWorker() override;

    QList<ZVKObject::UUID> group() const { return m_group; }
    quint32 groupKey() const { return m_key; }

    using Worker::run;
    // Worker::run(); a null job is ignored.
    Q_INVOKABLE void run(Job *job);
    // Stores the priority as the job's property "jobPriority" (which the group
    // task passes on to every device's queue), then queues the job here.
    bool enqueue(Job &job, uint priority = 0);
    // False for a null job.
    Q_INVOKABLE bool enqueue(Job *job, uint priority = 0);
    using WorkQueue::dequeue;
    // False for a null job.
    Q_INVOKABLE bool dequeue(Job *job);

    QString name() const override;
    QObject *object() const override;

protected:
    GroupWorker(const QList<ZVKObject::UUID> &group, quint32 key, QObject *parent = nullptr);
    Task *createTask(const Job &job) override;

private:
    QList<ZVKObject::UUID> m_group;
    quint32 m_key;

    friend class GroupFactory;
};
