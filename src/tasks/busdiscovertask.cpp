#include "busdiscovertask.h"

#include "jobs.h"
#include "objectfactory.h"
#include "objecttaskctorhelper.h"
#include "taskstates.h"
#include "zvkobjectworker.h"

#include <busdata.h>
#include <buspendingcall.h>
#include <dts.h>
#include <zvkbus.h>
#include <zvkcall.h>
#include <zvkmessage.h>

#include <QFinalState>
#include <QLoggingCategory>
#include <QSet>
#include <QState>
#include <QStateMachine>

#include <algorithm>

namespace {
Q_LOGGING_CATEGORY(lcDiscovery, "calvio.tasks")

const ObjectTaskRegistration<BusDiscoverTask, ZVKBus> s_busDiscover("BusDiscoverJob");

// The result is read through the meta-object (Job::result()), by its declared name.
const int s_resultType = qRegisterMetaType<QList<ZVKObject::UUID>>("QList<ZVKObject::UUID>");

// Every discovery broadcast goes to every node type, spread over the widest
// reply window, so that no node's answer falls outside it.
constexpr quint8 kBroadcastType = ZVK::NODETYPE_ALL;
constexpr ZVK::Addr kBroadcastId = 1;
constexpr int kBroadcastSlots = 255;

ZVKObject::Type objectTypeFor(ZVK::NodeType nodeType)
{
    switch (nodeType) {
    case ZVK::NODETYPE_MOTOR:
        return ZVKObject::DtsMotor;
    case ZVK::NODETYPE_WREN28:
        return ZVKObject::Wren28;
    case ZVK::NODETYPE_ALTAIR:
        return ZVKObject::Altair;
    case ZVK::NODETYPE_CORVO40:
        return ZVKObject::Corvo40;
    case ZVK::NODETYPE_MERLIN45:
        return ZVKObject::Merlin45;
    default:
        return ZVKObject::DtsStd;
    }
}

QString hexNode(ZVK::Addr node)
{
    return QStringLiteral("0x%1").arg(node, 6, 16, QLatin1Char('0'));
}
} // namespace

bool BusDiscoverTask::isDeviceAddress(ZVK::Addr addr)
{
    if (ZVK::nodeId(addr) == 0 || !ZVK::isSingleNode(addr))
        return false;
    const ZVK::NodeType type = ZVK::getType(addr);
    return type >= ZVK::NODETYPE_MOTOR && type <= ZVK::NODETYPE_MERLIN45;
}

class BusDiscoverTaskPrivate
{
public:
    ZVKCall broadcast(quint8 cmd) const;
    void enterNewNodes();
    bool finished(const BusDiscoverTask *q) const { return q->state() == Job::Finished; }
    // Whether the bus has read anything it could not make sense of since the
    // run began: lost marks and releases are then the line's doing, and worth
    // more sends.
    bool lineGarbled() const
    {
        return brokenSinceStart > 0 || (bus && bus->garbageBytes() != garbageAtStart);
    }
    int maxAttempts() const
    {
        return lineGarbled() ? BusDiscoverTask::MaxNoisyAttempts : BusDiscoverTask::MaxAttempts;
    }

    // The worker the node job is queued on: held until the next one replaces
    // it, so that the queue outlives the run of the job.
    QSharedPointer<ZVKObjectWorker> nodeWorker;
    QPointer<ZVKBus> bus;
    SetNodeDiscoveryJob job;
    BusPendingCallWatcher watcher;
    QList<ZVK::Addr> addrs;
    QMap<ZVK::Addr, ZVKObject::UUID> found;
    // Nodes of this cycle entered in the registry and not yet marked.
    QMap<ZVK::Addr, ZVKObject::UUID> entered;
    QList<ZVKObject::UUID> result;
    bool newNode = false;
    int idleCycles = 0;
    int cycles = 0;

    // The node the job was last queued for, and how often it was sent.
    ZVK::Addr jobNode = 0;
    bool jobPending = false;
    int jobAttempts = 0;
    // Nodes whose mark was acknowledged; nodes whose release never was.
    QSet<ZVK::Addr> marked;
    QList<ZVK::Addr> unreleased;

    // What the bus could not read during the current query's window, and
    // since the run began.
    quint64 garbageAtQuery = 0;
    int brokenFrames = 0;
    quint64 garbageAtStart = 0;
    int brokenSinceStart = 0;
    bool garbled = false;
    int garbledCycles = 0;
    // Idle cycles of the current run of them that were garbled all the same.
    int garbledIdle = 0;
    int refused = 0;
    bool stopping = false;
    // Why the registry refused the last node it could not enter.
    QString registryError;
    // Last, so that it goes first: no state outlives what it watches.
    QStateMachine machine;
};

// Enters every node of the cycle's answers that is new to this run in the
// registry, in one transaction: a file registry then commits once per cycle,
// not once per device. A device the registry already knows (an earlier
// discovery, a saved site) is found all the same: it answers, it is marked
// and released.
void BusDiscoverTaskPrivate::enterNewNodes()
{
    ObjectFactory *registry = ObjectFactory::instance();
    bool inTransaction = false;
    QList<ZVK::Addr> created;
    for (const ZVK::Addr addr : qAsConst(addrs)) {
        const ZVK::Addr node = ZVK::nodeId(addr);
        if (found.contains(node) || entered.contains(node))
            continue;
        if (!inTransaction)
            inTransaction = registry->beginTransaction();
        const ZVKObject::Type type = objectTypeFor(ZVK::getType(addr));
        ZVKObject::UUID uuid = BusDiscoverTask::InvalidUUID;
        if (QSharedPointer<ZVKObject> object = registry->createObject(type, node, false)) {
            uuid = object->uuid();
            created << node;
        } else if (const ZVKObject::UUID known = registry->existingUuid(node, type)) {
            uuid = known;
        } else {
            registryError = registry->lastError();
            qCWarning(lcDiscovery).noquote() << "[BusDiscoverTask]: failed to createObject:" << registryError;
        }
        entered.insert(node, uuid);
    }
    if (inTransaction && !registry->commitTransaction()) {
        // The rows are gone again; the devices are not entered.
        registryError = registry->lastError();
        qCWarning(lcDiscovery).noquote() << "[BusDiscoverTask]: failed to createObject:" << registryError;
        for (const ZVK::Addr node : qAsConst(created))
            entered.insert(node, BusDiscoverTask::InvalidUUID);
    }
}

ZVKCall BusDiscoverTaskPrivate::broadcast(quint8 cmd) const
{
    return ZVKCall(DTS::cmds().value(cmd), ZVK::makeAddr(kBroadcastType, kBroadcastId),
                   ZVKCall::AddrBroadcast, kBroadcastSlots);
}

BusDiscoverTask::BusDiscoverTask(Worker &, QObject *object, const Job &job)
    : Task(job), d_ptr(new BusDiscoverTaskPrivate)
{
    Q_D(BusDiscoverTask);
    d->bus = qobject_cast<ZVKBus *>(object);

    auto *wake = new QState(&d->machine);
    auto *clear = new QState(&d->machine);
    auto *query = new QState(&d->machine);
    auto *mark = new JobMonitorState(d->job);
    auto *release = new JobMonitorState(d->job);
    auto *done = new QFinalState(&d->machine);
    d->machine.addState(mark);
    d->machine.addState(release);
    wake->setObjectName(QStringLiteral("setDeafMode"));
    clear->setObjectName(QStringLiteral("clearDiscoverBCast"));
    query->setObjectName(QStringLiteral("getNodeAddrs"));
    mark->setObjectName(QStringLiteral("nodeSetDiscover"));
    release->setObjectName(QStringLiteral("nodeClearDiscover"));
    d->machine.setInitialState(wake);

    connect(wake, &QState::entered, this, &BusDiscoverTask::setDeafMode);
    wake->addTransition(&d->watcher, &BusPendingCallWatcher::finished, clear);

    connect(clear, &QState::entered, this, &BusDiscoverTask::clearDiscoverBCast);
    clear->addTransition(&d->watcher, &BusPendingCallWatcher::finished, query);

    connect(query, &QState::entered, this, &BusDiscoverTask::getNodeAddrs);
    connect(query, &QState::exited, this, &BusDiscoverTask::getNodeAddrsFinish);
    query->addTransition(&d->watcher, &BusPendingCallWatcher::finished, mark);
    query->addTransition(this, &BusDiscoverTask::stateNext, release);

    connect(mark->idleState(), &QState::entered, this, &BusDiscoverTask::nodeSetDiscover);
    mark->addTransition(this, &BusDiscoverTask::stateNext, query);

    connect(release->idleState(), &QState::entered, this, &BusDiscoverTask::nodeClearDiscover);
    connect(release, &QState::exited, this, &BusDiscoverTask::nodeClearDiscoverFinish);
    release->addTransition(this, &BusDiscoverTask::stateNext, done);

    // A failed run leaves the machine where it is.
    connect(this, &Task::finished, &d->machine, &QStateMachine::stop);

    // Frames that reach the bus broken (a loopback line hands them on whole)
    // count as garbled answers, as the bytes a serial reader skips do.
    if (d->bus) {
        connect(d->bus.data(), &Bus::message, this, [this](const BusMessage &message) {
            if (!ZVKMessage(message).isValid()) {
                Q_D(BusDiscoverTask);
                ++d->brokenFrames;
                ++d->brokenSinceStart;
            }
        });
    }
}

BusDiscoverTask::~BusDiscoverTask()
{
    Q_D(BusDiscoverTask);
    d->machine.stop();
}

void BusDiscoverTask::run()
{
    Q_D(BusDiscoverTask);
    setState(Job::Running);
    if (d->bus)
        d->garbageAtStart = d->bus->garbageBytes();
    d->machine.start();
}

QList<ZVKObject::UUID> BusDiscoverTask::result() const
{
    return d_func()->result;
}

int BusDiscoverTask::cycles() const
{
    return d_func()->cycles;
}

QList<ZVK::Addr> BusDiscoverTask::foundNodes() const
{
    return d_func()->found.keys();
}

QList<ZVK::Addr> BusDiscoverTask::unreleasedNodes() const
{
    QList<ZVK::Addr> nodes = d_func()->unreleased;
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

bool BusDiscoverTask::isComplete() const
{
    return d_func()->garbledIdle == 0;
}

bool BusDiscoverTask::isInterrupted() const
{
    return d_func()->stopping;
}

int BusDiscoverTask::refusedAnswers() const
{
    return d_func()->refused;
}

QString BusDiscoverTask::registryError() const
{
    return d_func()->registryError;
}

int BusDiscoverTask::garbledCycles() const
{
    return d_func()->garbledCycles;
}

void BusDiscoverTask::finishEarly()
{
    Q_D(BusDiscoverTask);
    if (d->stopping || state() != Job::Running)
        return;
    qCDebug(lcDiscovery) << "[BusDiscoverTask]: stopping early; releasing the nodes marked so far";
    d->stopping = true;
}

bool BusDiscoverTask::sendNodeJob(ZVK::Addr node, const QSharedPointer<ZVKObjectWorker> &worker, bool enabled)
{
    Q_D(BusDiscoverTask);
    if (d->jobNode != node || !d->jobPending)
        d->jobAttempts = 0;
    d->job.setEnabled(enabled);
    if (!worker->enqueue(d->job, 0))
        return false;
    d->nodeWorker = worker;
    d->jobNode = node;
    d->jobPending = true;
    ++d->jobAttempts;
    return true;
}

bool BusDiscoverTask::settleNodeJob()
{
    Q_D(BusDiscoverTask);
    if (!d->jobPending)
        return true;
    const bool release = d->job.enabled();
    const ZVK::Addr node = d->jobNode;
    if (d->job.error() == Job::NoError) {
        d->jobPending = false;
        if (release)
            d->unreleased.removeAll(node);
        else
            d->marked.insert(node);
        return true;
    }
    if (d->jobAttempts < d->maxAttempts() && d->nodeWorker) {
        qCDebug(lcDiscovery).noquote() << "[BusDiscoverTask]:" << (release ? "release" : "mark") << "of node"
                                       << hexNode(node) << "not acknowledged (" + d->job.errorString()
                                              + "); sending it again";
        if (sendNodeJob(node, d->nodeWorker, release))
            return false;
    }
    d->jobPending = false;
    qCWarning(lcDiscovery).noquote() << "[BusDiscoverTask]:" << (release ? "release" : "mark") << "of node"
                                     << hexNode(node) << "not acknowledged after" << d->jobAttempts
                                     << "attempts:" << d->job.errorString();
    if (release && !d->unreleased.contains(node))
        d->unreleased.append(node);
    return true;
}

bool BusDiscoverTask::busAvailable()
{
    if (d_func()->bus)
        return true;
    fail(tr("bus not available"));
    return false;
}

void BusDiscoverTask::setDeafMode()
{
    Q_D(BusDiscoverTask);
    if (d->finished(this))
        return;
    if (!busAvailable())
        return;
    // Slot count, supervision, retries and supervision time-out stay as they
    // are; deaf mode off; upload mode untouched. Nobody acknowledges it.
    ZVKCall call = d->broadcast(DTS::SET_NETWORK_CONFIG);
    BusDataWriter writer(call, ZVKMessage::HeaderSize, call.payloadSize());
    writer.writeUint8(0xFF);
    writer.writeUint8(0xFF);
    writer.writeUint8(0xFF);
    writer.writeUint16(0xFFFF);
    writer.writeUint8(0x00);
    writer.writeUint8(0xFF);
    call.setAck(false);
    call.prepare();
    d->watcher.setCall(d->bus->call(call));
}

void BusDiscoverTask::clearDiscoverBCast()
{
    Q_D(BusDiscoverTask);
    if (d->finished(this))
        return;
    if (!busAvailable())
        return;
    // Mark 0: every node answers GET_NODE_ADDR again.
    ZVKCall call = d->broadcast(DTS::SET_NODE_DISCOVERY);
    call.data()[ZVKMessage::HeaderSize] = '\0';
    call.prepare();
    d->watcher.setCall(d->bus->call(call));
}

void BusDiscoverTask::getNodeAddrs()
{
    Q_D(BusDiscoverTask);
    if (d->finished(this))
        return;
    if (d->idleCycles >= IdleCycles || d->stopping) {
        d->addrs = d->found.keys();
        emit stateNext();
        return;
    }
    if (!busAvailable())
        return;
    d->newNode = false;
    ++d->cycles;
    d->garbageAtQuery = d->bus->garbageBytes();
    d->brokenFrames = 0;
    d->watcher.setCall(d->bus->call(d->broadcast(DTS::GET_NODE_ADDR)));
}

void BusDiscoverTask::getNodeAddrsFinish()
{
    Q_D(BusDiscoverTask);
    if (d->finished(this))
        return;
    if (d->watcher.error() != BusPendingCall::NoError) {
        fail(tr("Discover failed (%1)").arg(d->watcher.error()));
        return;
    }
    // Stopped early: what the last query brought is not looked at any more.
    if (d->stopping)
        return;
    d->garbled = d->brokenFrames > 0 || (d->bus && d->bus->garbageBytes() != d->garbageAtQuery);
    const QList<BusMessage> replies = d->watcher.replies();
    for (const BusMessage &reply : replies) {
        const ZVKMessage message(reply);
        if (!message.isValid()) {
            qCWarning(lcDiscovery) << "[BusDiscoverTask]: invalid message received";
            continue;
        }
        const ZVK::Addr source = message.srcAddr(true);
        if (!isDeviceAddress(source)) {
            // Taken on trust, a broadcast ID would become a device whose mark
            // silences every node, and later writes to it would reach them all.
            ++d->refused;
            qCWarning(lcDiscovery).noquote()
                << QStringLiteral("[BusDiscoverTask]: refused an answer from node %1 of node type %2: no device has that address")
                       .arg(ZVK::toString(source))
                       .arg(int(ZVK::getType(source)));
            continue;
        }
        d->addrs.append(source);
    }
}

void BusDiscoverTask::nodeSetDiscover()
{
    Q_D(BusDiscoverTask);
    if (d->finished(this))
        return;
    if (!settleNodeJob())
        return;
    ObjectFactory *registry = ObjectFactory::instance();
    if (!d->stopping)
        d->enterNewNodes();
    while (!d->addrs.isEmpty() && !d->stopping) {
        const ZVK::Addr addr = d->addrs.takeFirst();
        const ZVK::Addr node = ZVK::nodeId(addr);
        if (d->found.contains(node)) {
            qCDebug(lcDiscovery).noquote() << "[BusDiscoverTask]: already discovered node:" << hexNode(node);
            // Its mark never got through: it keeps answering. Mark it again.
            const ZVKObject::UUID known = d->found.value(node);
            if (!d->marked.contains(node) && known != InvalidUUID) {
                if (const QSharedPointer<ZVKObjectWorker> worker = registry->objectWorker(known)) {
                    if (sendNodeJob(node, worker, false))
                        return;
                }
            }
            continue;
        }
        qCDebug(lcDiscovery).noquote() << "[BusDiscoverTask]: not yet discovered node:" << hexNode(node);
        d->newNode = true;
        const ZVKObject::UUID uuid = d->entered.take(node);
        d->found.insert(node, uuid);
        if (uuid == InvalidUUID)
            continue;
        const QSharedPointer<ZVKObjectWorker> worker = registry->objectWorker(uuid);
        if (!worker) {
            qCWarning(lcDiscovery) << "[BusDiscoverTask]: failed to retrieve objectWorker";
            continue;
        }
        if (sendNodeJob(node, worker, false))
            return;
    }
    if (d->newNode) {
        d->idleCycles = 0;
        d->garbledIdle = 0;
    } else if (d->garbled && d->garbledCycles < MaxGarbledCycles) {
        // Someone answered unheard, perhaps a node not found yet.
        ++d->garbledCycles;
        d->idleCycles = 0;
        d->garbledIdle = 0;
        qCDebug(lcDiscovery) << "[BusDiscoverTask]: answers arrived garbled; the idle count starts over";
    } else {
        ++d->idleCycles;
        if (d->garbled)
            ++d->garbledIdle;
    }
    emit cycleFinished(d->cycles, d->found.size());
    emit stateNext();
}

void BusDiscoverTask::nodeClearDiscover()
{
    Q_D(BusDiscoverTask);
    if (d->finished(this))
        return;
    if (!settleNodeJob())
        return;
    ObjectFactory *registry = ObjectFactory::instance();
    while (!d->addrs.isEmpty()) {
        const ZVK::Addr node = ZVK::nodeId(d->addrs.takeFirst());
        const QSharedPointer<ZVKObjectWorker> worker = registry->objectWorker(d->found.value(node, 0));
        if (!worker) {
            qCWarning(lcDiscovery) << "[BusDiscoverTask]: failed to retrieve objectWorker";
            continue;
        }
        if (sendNodeJob(node, worker, true))
            return;
    }
    emit stateNext();
}

void BusDiscoverTask::nodeClearDiscoverFinish()
{
    Q_D(BusDiscoverTask);
    if (d->finished(this))
        return;
    d->nodeWorker.reset();
    d->result = d->found.values();
    emit resultChanged();
    setState(Job::Finished);
}
