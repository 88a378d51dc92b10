/*
 * Runs one discovery job on the open bus's worker and turns its outcome into a list of FoundDevice
 * entries. start() queues the job, onStarted() takes hold of its task to follow the cycles, and
 * onFinished() copies the task's figures and has collect() match uuids, node IDs and registry
 * rows. The uuids gathered in m_created while objects are being created decide which devices count
 * as new. readLabels() works on the collected list, so it belongs after finished(); printTable()
 * and toJson() take whatever list they are given.
 */
#include "discovery.h"

#include "console.h"
#include "devicejobs.h"
#include "registrydb.h"

#include <labeltext.h>
#include <busdiscovertask.h>
#include <busfactory.h>
#include <jobs.h>
#include <objectfactory.h>
#include <qmlobjectworker.h>

#include <QJsonObject>

// Failed leaves the switch and shares the last return, so a value outside the enum reads as
// "failed" too. The words go into both the table and the JSON, where scripts may compare them.
QString FoundDevice::registryName(Registry registry)
{
    switch (registry) {
    case New: return QStringLiteral("new");
    case Known: return QStringLiteral("known");
    case Failed: break;
    }
    return QStringLiteral("failed");
}

namespace {
// The task's result is a list of uuids; read it whether it comes as that list or
// as a list of variants.
QList<ZVKObject::UUID> uuidList(const QVariant &result)
{
    if (result.userType() == qMetaTypeId<QList<ZVKObject::UUID>>())
        return result.value<QList<ZVKObject::UUID>>();
    QList<ZVKObject::UUID> uuids;
    // A result that is neither kind of list gives an empty list, not an error.
    if (result.canConvert<QVariantList>()) {
        const QVariantList items = result.value<QVariantList>();
        for (const QVariant &item : items)
            uuids.append(ZVKObject::UUID(item.toUInt()));
    }
    return uuids;
}
} // namespace

DiscoveryRun::DiscoveryRun(QObject *parent)
    : QObject(parent)
{}

DiscoveryRun::~DiscoveryRun()
{
    // A job still queued or running leaves the worker before it is deleted.
    if (m_running && m_job)
        m_job->abort();
}

bool DiscoveryRun::start()
{
    BusFactory *buses = BusFactory::instance();
    if (!buses->bus()) {
        m_error = QStringLiteral("no bus is open");
        return false;
    }
    // What this run enters in the registry, to tell new devices from those it
    // already knew.
    m_created.clear();
    connect(ObjectFactory::instance(), &ObjectFactory::objectCreated, this,
            [this](const QSharedPointer<ZVKObject> &object) {
                if (object)
                    m_created.insert(object->uuid());
            },
            Qt::UniqueConnection);
    // The job's signals are connected before it is queued, so that its start cannot be missed.
    m_job.reset(new BusDiscoverJob);
    connect(m_job.data(), &Job::started, this, &DiscoveryRun::onStarted);
    connect(m_job.data(), &Job::finished, this, &DiscoveryRun::onFinished);
    m_cycles = 0;
    m_nodes = 0;
    m_devices.clear();
    m_error.clear();
    m_succeeded = false;
    // The clock starts before the job is queued, so elapsedMs() includes the time spent waiting
    // for the worker.
    m_clock.start();
    if (!buses->busWorker()->enqueue(*m_job, 0)) {
        m_error = QStringLiteral("the bus worker did not take the discovery job");
        return false;
    }
    // Set only once the worker has taken the job: after a refusal stop(), abort() and the
    // destructor leave the job alone.
    m_running = true;
    return true;
}

void DiscoveryRun::stop()
{
    if (!m_running || !m_job)
        return;
    // Once: the nodes marked so far are released before the run ends. Again,
    // or before the task runs: at once.
    if (!m_interrupted && m_task && m_task->state() == Job::Running) {
        m_interrupted = true;
        m_task->finishEarly();
        return;
    }
    // The flag is set before the job is told to end, because onFinished() only adds to it and
    // never clears it.
    m_interrupted = true;
    m_job->abort();
}

void DiscoveryRun::abort()
{
    // Unlike stop(), this leaves m_interrupted as it is; wasInterrupted() then depends on what the
    // task itself reports.
    if (m_running && m_job)
        m_job->abort();
}

bool DiscoveryRun::readLabels(InterruptWatcher *interrupts)
{
    QList<ZVKObject::UUID> uuids;
    // Devices the registry could not enter have no uuid to ask by, so they are left out here and
    // skipped again below.
    for (const FoundDevice &device : qAsConst(m_devices)) {
        if (device.registry != FoundDevice::Failed)
            uuids.append(device.uuid);
    }
    // With nothing to read the run counts as finished, not as interrupted.
    if (uuids.isEmpty())
        return true;
    QList<DeviceOutcome> outcomes;
    QString error;
    const bool finished = DeviceJobs::readLabels(uuids, interrupts, outcomes, error);
    // The outcomes are matched by uuid, so neither their order nor a missing one can put a label
    // on the wrong device.
    QHash<ZVKObject::UUID, DeviceOutcome> byUuid;
    for (const DeviceOutcome &outcome : qAsConst(outcomes))
        byUuid.insert(outcome.uuid, outcome);
    for (FoundDevice &device : m_devices) {
        if (device.registry == FoundDevice::Failed)
            continue;
        const DeviceOutcome outcome = byUuid.value(device.uuid);
        // An empty error is replaced by "not read" because printTable() and toJson() recognise an
        // unread label solely by labelError not being empty.
        if (outcome.ok)
            device.label = outcome.label;
        else
            device.labelError = outcome.error.isEmpty() ? QStringLiteral("not read") : outcome.error;
    }
    return finished;
}

void DiscoveryRun::onStarted()
{
    // The cast gives null for a task of another type. Discovery then goes on without progress, and
    // onFinished() falls back on the job's own result.
    m_task = qobject_cast<BusDiscoverTask *>(m_job->task());
    if (!m_task)
        return;
    connect(m_task.data(), &BusDiscoverTask::cycleFinished, this, [this](int cycle, int nodes) {
        m_cycles = cycle;
        m_nodes = nodes;
        emit progress(cycle, nodes);
    });
}

void DiscoveryRun::onFinished()
{
    if (!m_running)
        return;
    // Cleared before finished() is emitted, so a slot already sees isRunning() as false; a second
    // finish returns above.
    m_running = false;
    // The figures are copied because the task is held by a QPointer and may go away. m_unreleased
    // has to be filled before collect(), which looks each node up in it.
    if (m_task) {
        m_cycles = m_task->cycles();
        m_nodes = m_task->foundNodes().size();
        m_complete = m_task->isComplete();
        m_unreleased = m_task->unreleasedNodes();
        m_refused = m_task->refusedAnswers();
        m_registryError = m_task->registryError();
        m_interrupted = m_interrupted || m_task->isInterrupted();
    }
    if (m_job->error() != Job::NoError) {
        m_error = m_job->errorString();
        if (m_error.isEmpty())
            m_error = QStringLiteral("discovery ended with error %1").arg(int(m_job->error()));
        // Whatever was entered before the failure stays in the registry; show it.
        if (m_task)
            collect(QList<ZVKObject::UUID>(), m_task->foundNodes());
        emit finished(false);
        return;
    }
    // Straight from the task when it is the one we know: its list needs no
    // meta-type registration to travel.
    const QList<ZVKObject::UUID> uuids = m_task ? m_task->result() : uuidList(m_job->result());
    // Without the task there is no list of nodes; collect() then takes each node ID from the
    // registry object.
    collect(uuids, m_task ? m_task->foundNodes() : QList<ZVK::Addr>());
    m_succeeded = true;
    // Emitted last, so that a slot can read devices() and succeeded() at once.
    emit finished(true);
}

void DiscoveryRun::collect(const QList<ZVKObject::UUID> &uuids, const QList<ZVK::Addr> &nodes)
{
    ObjectFactory *registry = ObjectFactory::instance();
    m_devices.clear();
    // The result holds one uuid per node seen, in ascending node order, like the
    // task's list of nodes; a uuid of all ones is a node the registry could not
    // enter (the registry may still hold a row for its node ID under another type).
    const int count = qMax(uuids.size(), nodes.size());
    // The lists are paired by index and the shorter one is padded. With nodes A and B but no
    // uuids, as after a failed job, both get InvalidUUID and are looked up by node ID below.
    for (int i = 0; i < count; ++i) {
        FoundDevice device;
        device.nodeId = nodes.value(i);
        ZVKObject::UUID uuid = uuids.value(i, BusDiscoverTask::InvalidUUID);
        device.registry = m_created.contains(uuid) ? FoundDevice::New : FoundDevice::Known;
        if (uuid == BusDiscoverTask::InvalidUUID) {
            // A node ID of 0 means the node is unknown, so there is nothing to look up. A row
            // found this way was not entered under the uuid the task returned, hence Known.
            uuid = device.nodeId ? RegistryDb::uuidOfNode(device.nodeId) : 0;
            device.registry = uuid ? FoundDevice::Known : FoundDevice::Failed;
        }
        if (uuid) {
            // A uuid alone is not enough: without an object behind it the device becomes Failed
            // and keeps uuid 0, while its node ID is still shown.
            if (QSharedPointer<ZVKObject> object = registry->object(uuid)) {
                device.uuid = uuid;
                device.type = object->type();
                device.label = object->label();
                if (!device.nodeId)
                    device.nodeId = object->address();
            } else {
                device.registry = FoundDevice::Failed;
            }
        }
        // Comes after the node ID may have been taken from the object, so the lookup uses the
        // final address.
        device.unreleased = m_unreleased.contains(device.nodeId);
        m_devices.append(device);
    }
}

int DiscoveryRun::count(FoundDevice::Registry registry) const
{
    int n = 0;
    for (const FoundDevice &device : m_devices)
        n += device.registry == registry ? 1 : 0;
    return n;
}

void DiscoveryRun::printTable(const QList<FoundDevice> &devices)
{
    Cli::Table table({QStringLiteral("UUID"), QStringLiteral("NODE ID"), QStringLiteral("TYPE"),
                      QStringLiteral("LABEL"), QStringLiteral("REGISTRY")});
    for (const FoundDevice &device : devices) {
        const bool inRegistry = device.registry != FoundDevice::Failed;
        QString registry = FoundDevice::registryName(device.registry);
        if (device.unreleased)
            registry += QStringLiteral(", not released");
        // A dash marks what does not exist for a device outside the registry, a question mark what
        // exists but is not known, such as a label that could not be read.
        table.addRow({inRegistry ? QString::number(device.uuid) : QStringLiteral("-"),
                      device.nodeId ? ZVK::toString(device.nodeId) : QStringLiteral("?"),
                      inRegistry ? ZVKObject::typeToString(device.type) : QStringLiteral("-"),
                      device.labelError.isEmpty() ? DeviceLabels::text(device.label) : QStringLiteral("?"),
                      registry});
    }
    table.print();
}

QJsonArray DiscoveryRun::toJson(const QList<FoundDevice> &devices)
{
    QJsonArray array;
    for (const FoundDevice &device : devices) {
        const bool inRegistry = device.registry != FoundDevice::Failed;
        QJsonObject entry;
        // Unknown values are written as null, so the key is present in every entry; labelError is
        // the one key that appears only when it applies.
        entry.insert(QStringLiteral("uuid"), inRegistry ? QJsonValue(qint64(device.uuid)) : QJsonValue());
        entry.insert(QStringLiteral("nodeID"),
                     device.nodeId ? QJsonValue(ZVK::toString(device.nodeId)) : QJsonValue());
        entry.insert(QStringLiteral("type"),
                     inRegistry ? QJsonValue(ZVKObject::typeToString(device.type)) : QJsonValue());
        entry.insert(QStringLiteral("label"),
                     device.labelError.isEmpty() ? QJsonValue(DeviceLabels::text(device.label)) : QJsonValue());
        if (!device.labelError.isEmpty())
            entry.insert(QStringLiteral("labelError"), device.labelError);
        entry.insert(QStringLiteral("registry"), FoundDevice::registryName(device.registry));
        entry.insert(QStringLiteral("released"), !device.unreleased);
        array.append(entry);
    }
    return array;
}

QString DiscoveryRun::progressText() const
{
    const qint64 seconds = elapsedMs() / 1000;
    // Before the first finished cycle there are no counts worth showing. Later, one node in one
    // cycle after 4200 ms reads "1 node found in 1 cycle (4 s)".
    if (m_cycles == 0)
        return QStringLiteral("Discovering: waking the nodes (%1 s)").arg(seconds);
    return QStringLiteral("Discovering: %1 node%2 found in %3 cycle%4 (%5 s)")
        .arg(m_nodes)
        .arg(m_nodes == 1 ? QString() : QStringLiteral("s"))
        .arg(m_cycles)
        .arg(m_cycles == 1 ? QString() : QStringLiteral("s"))
        .arg(seconds);
}
