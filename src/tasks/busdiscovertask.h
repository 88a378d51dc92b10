#pragma once

#include "calvio_export.h"

#include <task.h>
#include <zvk.h>
#include <zvkobject.h>

#include <QList>
#include <QMap>
#include <QPointer>
#include <QScopedPointer>
#include <QSharedPointer>

class BusDiscoverTaskPrivate;
class Worker;
class ZVKBus;

// Finds every node on the bus and enters each new one in the registry.
//
// Served for "BusDiscoverJob" on the bus worker, whose object is the current
// ZVKBus. The steps: a network configuration broadcast that wakes deaf nodes,
// a broadcast that clears every node's discovered mark, then GET_NODE_ADDR
// broadcasts, one per cycle. Each node that answers for the first time gets a
// device object of its type and is marked discovered through its own worker
// ("SetNodeDiscoveryJob", enabled false) so that it keeps silent in the next
// cycles. After four consecutive cycles without a new node every found node is
// released again (enabled true), in ascending address order, and the result is
// published: the uuids of the found nodes in ascending address order, with
// 0xFFFFFFFF for a node whose object the registry could not create.
class CALVIO_EXPORT BusDiscoverTask : public Task
{
    Q_OBJECT
    Q_PROPERTY(QList<ZVKObject::UUID> result READ result NOTIFY resultChanged)

public:
    // The uuid recorded for a node whose device object could not be created.
    static constexpr ZVKObject::UUID InvalidUUID = 0xFFFFFFFFu;
    // Consecutive cycles without a new node after which discovery ends.
    static constexpr int IdleCycles = 4;

    BusDiscoverTask(Worker &worker, QObject *object, const Job &job);
    ~BusDiscoverTask() override;

    void run() override;

    QList<ZVKObject::UUID> result() const;
    // The GET_NODE_ADDR broadcasts sent so far.
    int cycles() const;
    // The nodes seen so far (24-bit node IDs, ascending).
    QList<ZVK::Addr> foundNodes() const;

Q_SIGNALS:
    void stateNext();
    void resultChanged();
    // After each GET_NODE_ADDR cycle was handled: the cycle's number (from 1)
    // and how many nodes have been seen so far. For progress displays.
    void cycleFinished(int cycle, int nodesFound);

protected Q_SLOTS:
    void setDeafMode();
    void clearDiscoverBCast();
    void getNodeAddrs();
    void getNodeAddrsFinish();
    void nodeSetDiscover();
    void nodeClearDiscover();
    void nodeClearDiscoverFinish();

private:
    // Whether the bus is still there to send a broadcast on; fails the task if not.
    bool busAvailable();

    QScopedPointer<BusDiscoverTaskPrivate> d_ptr;
    Q_DECLARE_PRIVATE(BusDiscoverTask)
    Q_DISABLE_COPY(BusDiscoverTask)
};
