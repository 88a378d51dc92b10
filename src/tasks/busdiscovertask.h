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
class ZVKObjectWorker;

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
//
// What a peer answers is checked before it is used: an answer from an address
// no single node can have (the broadcast or the tool's own ID, node ID 0, a
// node type that is no device's) is refused with a warning and never becomes a
// device. Marks and releases are checked: one that is not acknowledged is sent
// again (MaxAttempts in all, MaxNoisyAttempts once the line has garbled
// anything), a node that answers a query although its mark
// was never acknowledged is marked again, and a node whose release was still
// not acknowledged is listed in unreleasedNodes(). On a clean line none of this
// adds a frame.
//
// A cycle whose answers arrived garbled (bytes or frames the bus could not
// read) is not idle: some node may have answered unheard, so the four idle
// cycles start over, up to MaxGarbledCycles times. When the line still garbles
// answers after that, discovery ends as the rule says, and isComplete() is
// false: the result may lack nodes.
//
// finishEarly() (an interrupted run) stops looking for new nodes and goes on
// to release every node marked so far; the result is then published as usual,
// with isInterrupted() true.
class CALVIO_EXPORT BusDiscoverTask : public Task
{
    Q_OBJECT
    Q_PROPERTY(QList<ZVKObject::UUID> result READ result NOTIFY resultChanged)

public:
    // The uuid recorded for a node whose device object could not be created.
    static constexpr ZVKObject::UUID InvalidUUID = 0xFFFFFFFFu;
    // Consecutive cycles without a new node after which discovery ends.
    static constexpr int IdleCycles = 4;
    // Sends of one mark or release before the node is given up, on a line
    // that has read cleanly so far in this run.
    static constexpr int MaxAttempts = 5;
    // The same once the line has garbled anything in this run: with 3% of
    // the bytes damaged, a request and its acknowledge (24 bytes) both arrive
    // whole only about half the time, so five sends would leave one node in
    // 26 silenced; sixteen leave one in about 35,000. A node that cannot be
    // reached on a clean line still costs only MaxAttempts time-outs.
    static constexpr int MaxNoisyAttempts = 16;
    // Garbled cycles that may start the idle count over.
    static constexpr int MaxGarbledCycles = 10;

    // Whether an answer from `addr` can come from one device: a node ID that
    // is neither 0, the broadcast ID nor the tool's, and a device node type.
    static bool isDeviceAddress(ZVK::Addr addr);

    BusDiscoverTask(Worker &worker, QObject *object, const Job &job);
    ~BusDiscoverTask() override;

    void run() override;

    QList<ZVKObject::UUID> result() const;
    // The GET_NODE_ADDR broadcasts sent so far.
    int cycles() const;
    // The nodes seen so far (24-bit node IDs, ascending).
    QList<ZVK::Addr> foundNodes() const;
    // Nodes whose release was not acknowledged after the last send: they may
    // still keep silent to discovery (ascending).
    QList<ZVK::Addr> unreleasedNodes() const;
    // False when the last idle cycles still brought garbled answers.
    bool isComplete() const;
    // Whether finishEarly() cut the search short.
    bool isInterrupted() const;
    // Answers refused for their source address.
    int refusedAnswers() const;
    // Cycles whose answers arrived garbled.
    int garbledCycles() const;
    // The registry's reason for the last node it could not enter (empty if none).
    QString registryError() const;

public Q_SLOTS:
    // Stops looking for new nodes and releases those marked so far.
    void finishEarly();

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
    // Queues the node job (mark or release) on the node's worker.
    bool sendNodeJob(ZVK::Addr node, const QSharedPointer<ZVKObjectWorker> &worker, bool enabled);
    // After a run of the node job: true when it is settled (acknowledged, or
    // given up), false when it was queued again.
    bool settleNodeJob();

    QScopedPointer<BusDiscoverTaskPrivate> d_ptr;
    Q_DECLARE_PRIVATE(BusDiscoverTask)
    Q_DISABLE_COPY(BusDiscoverTask)
};
