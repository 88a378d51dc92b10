/*
 * Reads or writes a node's label and mirrors it in the object's standard configuration. Both tasks
 * need a single request: sendRequest calls the node's proxy, and applyReply passes the label to
 * storeLabel once the answer is in. GetLabelTask stores what the device reports, SetLabelTask what
 * it sent itself, since an acknowledgement carries no label.
 */
#include "labeltasks.h"

#include "objecttaskctorhelper.h"
#include "singlerequesttask_p.h"
#include "zvkstdobject.h"

#include <dts.h>
#include <dtsstdproxy.h>
#include <zvkmessage.h>

namespace {
const char kGetLabelJob[] = "GetLabelJob";
const char kSetLabelJob[] = "SetLabelJob";

const ObjectTaskRegistration<GetLabelTask, ZVKStdObject> s_getLabelTask(kGetLabelJob);
const ObjectTaskRegistration<SetLabelTask, ZVKStdObject> s_setLabelTask(kSetLabelJob);

// Changes the label in the current record and hands the whole record back, so the rest of the
// configuration is kept.
void storeLabel(ZVKStdObject *object, const QByteArray &label)
{
    StdConfigData record = object->proxyStdConfig();
    record.getData().label = label;
    object->updateProxyStdConfig(record);
}
} // namespace

// GetLabelTask

GetLabelTask::GetLabelTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKStdObject::staticMetaObject, parent)
{
}

GetLabelTask::GetLabelTask(QObject *object, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kGetLabelJob), object, ZVKStdObject::staticMetaObject,
                        parent)
{
}

GetLabelTask::~GetLabelTask() = default;

quint8 GetLabelTask::expectedReply() const
{
    return DTS::POST_NODE_LABEL;
}

// The cast gives null for a node that is no DTSStdProxy, and the call then ends as an error
// instead of reaching the device.
BusPendingCall GetLabelTask::sendRequest(ZVKNode &node)
{
    auto *proxy = qobject_cast<DTSStdProxy *>(&node);
    return proxy ? proxy->getNodeLabel() : notAProxy();
}

SingleRequestTask::ReplyOutcome GetLabelTask::applyReply(const ZVKMessage &reply)
{
    QByteArray label;
    // A reply that cannot be parsed returns here, so the cached label keeps its former value.
    if (!DTSStdProxy::getNodeLabelReply(reply, label))
        return ReplyRejected;
    storeLabel(objectAs<ZVKStdObject>(), label);
    return ReplyApplied;
}

// SetLabelTask

SetLabelTask::SetLabelTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKStdObject::staticMetaObject, parent)
{
    if (!this->object())
        return;
    // A local copy, because convert() changes the value in place. Text from QML becomes UTF-8
    // bytes, so a label can be longer in bytes than in characters: "Tür" has three characters and
    // four bytes.
    QVariant value = job.property("label");
    if (value.isValid() && value.convert(QMetaType::QByteArray))
        m_label = value.toByteArray();
    else
        qCWarning(lcSingleTasks).noquote() << "[SetLabelTask]: label cannot be converted";
}

// Takes the label as ready bytes, with no conversion, and uses the registered job name.
SetLabelTask::SetLabelTask(const QByteArray &label, QObject *object, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kSetLabelJob), object, ZVKStdObject::staticMetaObject,
                        parent),
      m_label(label)
{
}

SetLabelTask::~SetLabelTask() = default;

quint8 SetLabelTask::expectedReply() const
{
    return DTS::AckCmd;
}

BusPendingCall SetLabelTask::sendRequest(ZVKNode &node)
{
    auto *proxy = qobject_cast<DTSStdProxy *>(&node);
    return proxy ? proxy->setNodeLabel(m_label) : notAProxy();
}

SingleRequestTask::ReplyOutcome SetLabelTask::applyReply(const ZVKMessage &)
{
    // What was sent is what the device now holds.
    storeLabel(objectAs<ZVKStdObject>(), m_label);
    return ReplyApplied;
}
