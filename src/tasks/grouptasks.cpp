/*
 * Reads and writes a device's group addresses and updates the group list in the object's standard
 * configuration from the device's answers. GetGroupsTask walks the slots by repeating its own
 * request. SetGroupTask writes a single slot, and SetGroupsTask runs one of these after another
 * through its m_slotJob. There control passes from startSlot to the slot task, back through the
 * job's stateChanged signal to onJobStateChanged, and through the event loop to startSlot again.
 * Refusals are gathered on the way and reported after the last slot.
 */
#include "grouptasks.h"

#include "objecttaskctorhelper.h"
#include "singlerequesttask_p.h"
#include "zvkstdobject.h"

#include <dts.h>
#include <dtsstdproxy.h>
#include <zvkmessage.h>

#include <QCoreApplication>

namespace {
const char kGetGroupsJob[] = "GetGroupsJob";
const char kSetGroupsJob[] = "SetGroupsJob";

const ObjectTaskRegistration<GetGroupsTask, ZVKStdObject> s_getGroupsTask(kGetGroupsJob);
const ObjectTaskRegistration<SetGroupsTask, ZVKStdObject> s_setGroupsTask(kSetGroupsJob);
} // namespace

// GetGroupsTask

GetGroupsTask::GetGroupsTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKStdObject::staticMetaObject, parent)
{
}

// For use without a Job: it passes the job name under which the task is registered, so both
// constructors run under a name the base class is given.
GetGroupsTask::GetGroupsTask(QObject *object, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kGetGroupsJob), object, ZVKStdObject::staticMetaObject,
                        parent)
{
}

GetGroupsTask::~GetGroupsTask() = default;

quint8 GetGroupsTask::expectedReply() const
{
    return DTS::POST_GROUP_ADDR;
}

BusPendingCall GetGroupsTask::sendRequest(ZVKNode &node)
{
    auto *proxy = qobject_cast<DTSStdProxy *>(&node);
    return proxy ? proxy->getGroupAddr(m_index) : notAProxy();
}

SingleRequestTask::ReplyOutcome GetGroupsTask::applyReply(const ZVKMessage &reply)
{
    quint8 slot = 0;
    quint32 address = 0;
    if (!DTSStdProxy::getGroupAddrReply(reply, slot, address))
        return ReplyRejected;
    // The device says which slot it answered; reading goes on from there.
    m_index = slot;
    auto *target = objectAs<ZVKStdObject>();
    StdConfigData record = target->proxyStdConfig();
    QList<quint32> &groups = record.getData().groups;
    // Slot 0 marks a new pass. Without the clear, a second reading would append its addresses
    // behind those of the first.
    if (m_index == 0)
        groups.clear();
    groups.append(address);
    target->updateProxyStdConfig(record);

    // Counted as an int so that the end test sees the true number: slot 14 leads to a request for
    // 15, slot 15 gives 16 and ends the reading.
    const int next = int(m_index) + 1;
    if (next >= DTSStdProxy::GroupCount) {
        // Rewinds so that another run of the same task begins at slot 0 again.
        m_index = 0;
        return ReplyApplied;
    }
    m_index = quint8(next);
    request();
    return ReplyContinued;
}

// SetGroupTask

SetGroupTask::SetGroupTask(int index, uint address, QObject *object, QObject *parent)
    : SingleRequestTask(QString(), object, ZVKStdObject::staticMetaObject, parent),
      m_index(index),
      m_address(address)
{
}

SetGroupTask::~SetGroupTask() = default;

quint8 SetGroupTask::expectedReply() const
{
    return DTS::AckCmd;
}

BusPendingCall SetGroupTask::sendRequest(ZVKNode &node)
{
    auto *proxy = qobject_cast<DTSStdProxy *>(&node);
    if (!proxy)
        return notAProxy();
    // A slot number the frame cannot carry would write another slot.
    if (m_index < 0 || m_index > 0xFF)
        return BusPendingCall::fromError(BusPendingCall::InvalidCallError);
    return proxy->setGroupAddr(quint8(m_index), m_address);
}

SingleRequestTask::ReplyOutcome SetGroupTask::applyReply(const ZVKMessage &)
{
    auto *target = objectAs<ZVKStdObject>();
    StdConfigData record = target->proxyStdConfig();
    QList<quint32> &groups = record.getData().groups;
    // With five entries cached, slot 2 replaces the third one, while slot 5 equals the size and is
    // appended as the sixth.
    if (m_index < groups.size())
        groups[m_index] = m_address;
    else
        groups.append(m_address);
    target->updateProxyStdConfig(record);
    return ReplyApplied;
}

// SetGroupsTask

SetGroupsTask::SetGroupsTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : Task(job, parent)
{
    init(object);
    if (m_object) {
        bool ok = true;
        m_groups = groupsFromVariant(job.property("groups"), &ok);
        if (!ok) {
            m_groups.clear();
            m_groupsError = translated(QT_TR_NOOP("SetGroupsTask: the groups hold an item that is no group "
                                                  "address (0 to FFFFFF); no slot written"));
        }
    }
}

// Leaves the list empty; the caller supplies it with setGroups before run(), which otherwise
// finishes without writing.
SetGroupsTask::SetGroupsTask(QObject *object, QObject *parent) : Task(parent)
{
    setJobName(QString::fromLatin1(kSetGroupsJob));
    init(object);
}

SetGroupsTask::~SetGroupsTask()
{
    // The slot job goes with this task; what it still reports is no news to us.
    disconnect(&m_slotJob, nullptr, this, nullptr);
}

// Shared by both constructors. An object of another type leaves m_object null, which is not
// reported here but by run(), once the task can fail in the regular way.
void SetGroupsTask::init(QObject *object)
{
    if (object && ZVKStdObject::staticMetaObject.cast(object))
        m_object = static_cast<ZVKObject *>(object);
    // Connected once for the whole task: the same m_slotJob is attached to each slot task in turn.
    connect(&m_slotJob, &Job::stateChanged, this, &SetGroupsTask::onJobStateChanged);
}

QList<quint32> SetGroupsTask::groupsFromVariant(const QVariant &value, bool *ok)
{
    if (ok)
        *ok = true;
    // A list that already has the exact type is returned as it is, so the range check below
    // applies only to generic lists.
    if (value.userType() == qMetaTypeId<QList<quint32>>())
        return value.value<QList<quint32>>();
    // A value that is no list returns with ok still true, so for the caller it is an empty list
    // rather than a bad item.
    if (!value.isValid() || !value.canConvert<QVariantList>()) {
        qCWarning(lcSingleTasks).noquote() << "[SetGroupsTask]: groups cannot be converted from qml";
        return {};
    }
    QList<quint32> groups;
    const QVariantList items = value.toList();
    for (const QVariant &item : items) {
        bool converted = false;
        // Read as 64 bits so that out-of-range numbers are seen and not wrapped: -1 and 16777216
        // (one above FFFFFF) are both refused. The loop goes on after a bad item, so each one gets
        // its warning.
        const qlonglong address = item.toLongLong(&converted);
        if (!converted || address < 0 || address > qlonglong(ZVK::NodeIdMask)) {
            qCWarning(lcSingleTasks).noquote() << "[SetGroupsTask]: this item cannot be converted from qml";
            if (ok)
                *ok = false;
            continue;
        }
        groups.append(quint32(address));
    }
    return groups;
}

void SetGroupsTask::run()
{
    setState(Job::Running);
    if (!m_object) {
        fail(translated(QT_TR_NOOP("Internal error(no ZVKObject)")));
        return;
    }
    // Must come before the empty-list test: the constructor clears the list on a bad item, and the
    // job would otherwise finish as a success.
    if (!m_groupsError.isEmpty()) {
        fail(m_groupsError);
        return;
    }
    if (m_groups.isEmpty()) {
        // Nothing to write is no failure: the device is left as it is.
        setState(Job::Finished);
        return;
    }
    // Position and failures are reset here so that a repeated run starts from the first slot with
    // a clean report.
    m_index = 0;
    m_failedSlots.clear();
    startSlot();
}

void SetGroupsTask::startSlot()
{
    // This call arrives through the event loop, and the task may have stopped running since it was
    // queued.
    if (!isRunning())
        return;
    auto *slotTask = new SetGroupTask(m_index, m_groups.at(m_index), m_object.data());
    m_slotJob.attach(slotTask);
    slotTask->run();
}

void SetGroupsTask::onJobStateChanged()
{
    // A refused slot does not stop the others from being written, but the job
    // does not report success for a list the device did not take whole.
    if (m_slotJob.state() != Job::Finished || !isRunning())
        return;
    // Recorded before m_index moves on, so the text names the slot just tried. For three groups
    // with slot 1 refused, slots 0 and 2 are still written and the job fails with the single entry
    // for slot 1.
    if (m_slotJob.error() != Job::NoError)
        m_failedSlots << QStringLiteral("slot %1: %2").arg(m_index).arg(m_slotJob.errorString());
    // Losing the object or its node ends the whole job at once, unlike a refused slot, because no
    // further slot could be written.
    if (!m_object) {
        fail(translated(QT_TR_NOOP("Internal error(no ZVKObject)")));
        return;
    }
    if (!m_object->node()) {
        fail(translated(QT_TR_NOOP("Internal error(ZVKObject has no proxy)")));
        return;
    }
    ++m_index;
    if (m_index >= m_groups.size()) {
        if (m_failedSlots.isEmpty())
            setState(Job::Finished);
        else
            fail(translated(QT_TR_NOOP("SetGroupsTask failed for %1")).arg(m_failedSlots.join(QStringLiteral("; "))));
        return;
    }
    // From the event loop: the slot job is still announcing its end.
    QMetaObject::invokeMethod(this, &SetGroupsTask::startSlot, Qt::QueuedConnection);
}

QString SetGroupsTask::translated(const char *text) const
{
    return QCoreApplication::translate("SetGroupsTask", text);
}
