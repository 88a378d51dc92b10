#pragma once

#include "calvio_export.h"

#include <task.h>

#include <QScopedPointer>

class StdSetNodeDiscoveryTaskPrivate;
class Worker;

// Sends one node its discovered mark: SET_NODE_DISCOVERY with the job's
// "enabled" (true when the job carries no valid value): true lets the node
// answer discovery again, false keeps it silent. Served for
// "SetNodeDiscoveryJob" on the worker of any ZVKStdObject.
class CALVIO_EXPORT StdSetNodeDiscoveryTask : public Task
{
    Q_OBJECT
public:
    StdSetNodeDiscoveryTask(Worker &worker, QObject *object, const Job &job);
    ~StdSetNodeDiscoveryTask() override;

    void run() override;
    bool enabled() const;

protected Q_SLOTS:
    void onCallFinished();

private:
    QScopedPointer<StdSetNodeDiscoveryTaskPrivate> d_ptr;
    Q_DECLARE_PRIVATE(StdSetNodeDiscoveryTask)
    Q_DISABLE_COPY(StdSetNodeDiscoveryTask)
};
