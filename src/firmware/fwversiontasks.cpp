/*
 * Asks a device for its application version and, for the check, judges the answer against a
 * catalogue version. The check runs the version request as a child task: the reply handler writes
 * the version into the object's proxy configuration, and the parent reads it back from there once
 * the child has finished. The child's error becomes the parent's own, so a comparison happens only
 * after a successful read. The object is held by a guarded pointer and tested again after the
 * wait.
 */
#include "fwversiontasks.h"

#include "firmwareinfo.h"
#include "objecttaskctorhelper.h"
#include "zvkstdobject.h"

#include <dts.h>
#include <zvkmessage.h>

#include <QCoreApplication>

namespace {
const char kGetFwVersionJob[] = "GetFwVersionJob";
const char kCheckFwJob[] = "CheckFwJob";

const ObjectTaskRegistration<GetFwVersionTask, ZVKStdObject> s_getFwVersionTask(kGetFwVersionJob);
const ObjectTaskRegistration<CheckFwTask, ZVKStdObject> s_checkFwTask(kCheckFwJob);
} // namespace

// GetFwVersionTask

GetFwVersionTask::GetFwVersionTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKStdObject::staticMetaObject, parent)
{
}

GetFwVersionTask::GetFwVersionTask(QObject *object, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kGetFwVersionJob), object, ZVKStdObject::staticMetaObject, parent)
{
}

GetFwVersionTask::~GetFwVersionTask() = default;

quint8 GetFwVersionTask::expectedReply() const
{
    return DTS::POST_NODE_APP_VERSION;
}

// A node that is not a DTSStdProxy yields a call carrying InvalidCallError, so this failure too
// comes back as a pending call.
BusPendingCall GetFwVersionTask::sendRequest(ZVKNode &node)
{
    auto *proxy = qobject_cast<DTSStdProxy *>(&node);
    return proxy ? proxy->getNodeAppVersion() : BusPendingCall::fromError(BusPendingCall::InvalidCallError);
}

SingleRequestTask::ReplyOutcome GetFwVersionTask::applyReply(const ZVKMessage &reply)
{
    DTSStdProxy::AppVersion version;
    if (!DTSStdProxy::getNodeAppVersionReply(reply, version))
        return ReplyRejected;
    if (!version.isValid()) {
        failWith(QT_TR_NOOP("Internal error(firwmare version is not valid)"));
        return ReplyContinued; // the task has ended: nothing more to do
    }
    // Starts from the current configuration and replaces appVersion alone, so the record's other
    // fields keep their values.
    ZVKStdObject *target = objectAs<ZVKStdObject>();
    StdConfigData record(target->proxyConfig());
    record.getData().appVersion = version;
    target->updateProxyStdConfig(record);
    return ReplyApplied;
}

// CheckFwTask

CheckFwTask::CheckFwTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : Task(job, parent), m_object(qobject_cast<ZVKStdObject *>(object))
{
    const QVariant latest = job.property("latestFirmwares");
    if (m_object && latest.canConvert<FirmwareInfoMap>())
        m_latest = latest.value<FirmwareInfoMap>().value(m_object->type()).version();
    m_exactMatch = job.property("exactMatch").toBool();
}

CheckFwTask::~CheckFwTask()
{
    delete m_subTask;
}

void CheckFwTask::failWith(const char *text)
{
    fail(QCoreApplication::translate("CheckFwTask", text));
}

void CheckFwTask::run()
{
    setState(Job::Running);
    if (!m_object) {
        failWith(QT_TR_NOOP("Internal error(no ZVKObject)"));
        return;
    }
    // Tested before the request, so that no bus traffic is spent on a check that has nothing to
    // compare with.
    if (!m_latest.isValid()) {
        failWith(QT_TR_NOOP("No firmware available"));
        return;
    }
    m_subTask = new GetFwVersionTask(m_object.data(), this);
    connect(m_subTask, &Task::finished, this, &CheckFwTask::onGetFwVersionFinished);
    m_subTask->run();
}

void CheckFwTask::abort()
{
    if (m_subTask) {
        // Its end is this task's end: no comparison follows.
        m_subTask->disconnect(this);
        m_subTask->abort();
        m_subTask->deleteLater();
        m_subTask = nullptr;
    }
    Task::abort();
}

void CheckFwTask::onGetFwVersionFinished()
{
    // Cleared first, so that an abort() reached from a handler of this task's own end does not
    // touch the sub-task again.
    GetFwVersionTask *sub = m_subTask;
    m_subTask = nullptr;
    if (!sub)
        return;
    if (sub->error() != Job::NoError)
        fail(sub->errorString());
    else
        compareVersion();
    // Deleted once its own signal has returned.
    sub->deleteLater();
}

// At the first differing part, exactMatch answers false at once; otherwise the device passes when
// its part is the greater one, and later parts no longer count. With references equal, device E2
// against latest D5 is up to date by letter although 2 is below 5; with exactMatch it is not.
bool CheckFwTask::isUpToDate(const DTSStdProxy::AppVersion &device, const DTSStdProxy::AppVersion &latest,
                             bool exactMatch)
{
    if (device.reference() != latest.reference())
        return !exactMatch && device.reference() >= latest.reference();
    if (device.idxLetter() != latest.idxLetter())
        return !exactMatch && device.idxLetter() >= latest.idxLetter();
    if (device.idxNum() != latest.idxNum())
        return !exactMatch && device.idxNum() >= latest.idxNum();
    return true;
}

void CheckFwTask::compareVersion()
{
    if (!m_object) {
        failWith(QT_TR_NOOP("Internal error(no ZVKObject)"));
        return;
    }
    const DTSStdProxy::AppVersion device = StdConfigData(m_object->proxyConfig()).getConstData().appVersion;
    if (!device.isValid()) {
        failWith(QT_TR_NOOP("Could not read firmware version"));
        return;
    }
    const bool upToDate = isUpToDate(device, m_latest, m_exactMatch);
    m_object->setIsUpToDate(upToDate ? ZVKObject::UpToDate : ZVKObject::Outdated);
    setProperty("result", upToDate);
    setState(Job::Finished);
}
