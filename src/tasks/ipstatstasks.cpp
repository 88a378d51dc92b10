/*
 * Reads and changes a motor's intermediate positions and a node's network statistics, storing the
 * results in the object's motor configuration or runtime record. Each task is a small state
 * machine on top of SingleRequestTask: a member (m_position, m_readingBack, m_readingErrors or
 * m_sets) says which request is due. sendRequest and, where the phases differ, expectedReply
 * consult that member, and applyReply stores the answer, moves the member on and calls request()
 * for the next round. The member therefore has to change before request() is called.
 */
#include "ipstatstasks.h"

#include "objecttaskctorhelper.h"
#include "singlerequesttask_p.h"
#include "zvkmotorobject.h"

#include <dts.h>
#include <dtsmotorproxy.h>
#include <zvkmessage.h>

namespace {
const char kGetMotorIpsJob[] = "GetMotorIpsJob";

const ObjectTaskRegistration<GetMotorIpsTask, ZVKMotorObject> s_getIpsTask(kGetMotorIpsJob);
const ObjectTaskRegistration<SetMotorIpTask, ZVKMotorObject> s_setIpTask("SetMotorIpJob");
const ObjectTaskRegistration<GetNetworkStatsTask, ZVKStdObject> s_getStatsTask("GetNetworkStatsJob");
const ObjectTaskRegistration<SetNetworkStatsTask, ZVKStdObject> s_setStatsTask("SetNetworkStatsJob");

DTSMotorProxy *motorProxy(ZVKNode &node)
{
    return qobject_cast<DTSMotorProxy *>(&node);
}

// Puts the position at list position `at`, holding unknown entries for the
// positions before it that the list does not have yet.
void storeIp(ZVKMotorObject *object, int at, const MotorIpPosition &ip, bool restart)
{
    MotorConfigData record = object->proxyMotorConfig();
    QList<MotorIpPosition> &ips = record.getData().ips;
    if (restart)
        ips.clear();
    // Storing at list position 3 into an empty list first appends three unknown entries, then the
    // new one, so it lands at index 3. A longer list skips the loop and has its entry replaced.
    while (ips.size() < at)
        ips.append(MotorIpPosition());
    if (at < ips.size())
        ips[at] = ip;
    else
        ips.append(ip);
    object->updateProxyMotorConfig(record);
}

// The position number in the reply is parsed but not handed on; callers place the entry by the
// position they asked for.
bool readIp(const ZVKMessage &reply, MotorIpPosition &ip)
{
    quint8 number = 0;
    return DTSMotorProxy::getMotorIPReply(reply, &number, &ip.pulse, &ip.pct);
}
} // namespace

// GetMotorIpsTask

GetMotorIpsTask::GetMotorIpsTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKMotorObject::staticMetaObject, parent)
{
}

// Starts part way through the list; 15 is the last valid start and reads just one position. An
// invalid start is registered as a rejected parameter.
GetMotorIpsTask::GetMotorIpsTask(QObject *object, unsigned char start, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kGetMotorIpsJob), object, ZVKMotorObject::staticMetaObject, parent),
      m_position(start)
{
    if (start >= DTSMotorProxy::IpCount)
        rejectParameter(translated(QT_TR_NOOP("start position %1 is out of range (0 to 15)")).arg(start));
}

GetMotorIpsTask::~GetMotorIpsTask() = default;

quint8 GetMotorIpsTask::expectedReply() const
{
    return DTS::POST_MOTOR_IP;
}

BusPendingCall GetMotorIpsTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    // List positions count from 0 and the motor's numbers from 1, so list position 0 asks for
    // number 1 and 15 asks for 16.
    return proxy ? proxy->getMotorIP(quint8(m_position + 1)) : notAProxy();
}

SingleRequestTask::ReplyOutcome GetMotorIpsTask::applyReply(const ZVKMessage &reply)
{
    MotorIpPosition ip;
    if (!readIp(reply, ip))
        return ReplyRejected;
    // The list starts anew only at position 0. A reading that begins at 5 keeps entries 0 to 4 as
    // they are and overwrites from there.
    storeIp(objectAs<ZVKMotorObject>(), m_position, ip, m_position == 0);
    if (++m_position >= DTSMotorProxy::IpCount) {
        // Back to the start, so a further run reads the complete list, even if this one began part
        // way.
        m_position = 0;
        return ReplyApplied;
    }
    request();
    return ReplyContinued;
}

// SetMotorIpTask

SetMotorIpTask::SetMotorIpTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKMotorObject::staticMetaObject, parent)
{
    // Scratch value for the three parameters below. Each is copied only when its reading
    // succeeded, so a bad one leaves the member's default. The limits passed in match the width of
    // the target, so the casts lose nothing.
    qlonglong number = 0;
    if (readParameter(job, "ipIndex", 0, 0xFF, number))
        m_number = quint8(number);
    else
        qCWarning(lcSingleTasks).noquote() << "[SetMotorIpTask]: ipIndex cannot be converted";
    if (readParameter(job, "function", 0, 0xFF, number))
        m_function = DTSMotor::IPFunction(number);
    else
        qCWarning(lcSingleTasks).noquote() << "[SetMotorIpTask]: function cannot be converted";
    if (readParameter(job, "value", 0, 0xFFFF, number))
        m_value = quint16(number);
    else
        qCWarning(lcSingleTasks).noquote() << "[SetMotorIpTask]: value cannot be converted";
    // Without a position number there is nothing the motor could be asked.
    if (m_number < 1 || m_number > DTSMotorProxy::IpCount)
        rejectParameter(translated(QT_TR_NOOP("ipIndex %1 is out of range (1 to %2)"))
                            .arg(m_number)
                            .arg(DTSMotorProxy::IpCount));
}

SetMotorIpTask::~SetMotorIpTask() = default;

// The change itself is only acknowledged; the position's data comes with the second request, so
// the expected reply depends on the phase.
quint8 SetMotorIpTask::expectedReply() const
{
    return m_readingBack ? quint8(DTS::POST_MOTOR_IP) : DTS::AckCmd;
}

BusPendingCall SetMotorIpTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    if (!proxy)
        return notAProxy();
    return m_readingBack ? proxy->getMotorIP(m_number) : proxy->setMotorIP(m_function, m_number, m_value);
}

SingleRequestTask::ReplyOutcome SetMotorIpTask::applyReply(const ZVKMessage &reply)
{
    // The first reply is the acknowledgement and carries nothing to store. The flag is switched
    // before request() so that the next call is getMotorIP and its reply is matched against
    // POST_MOTOR_IP.
    if (!m_readingBack) {
        m_readingBack = true;
        request();
        return ReplyContinued;
    }
    MotorIpPosition ip;
    if (!readIp(reply, ip))
        return ReplyRejected;
    // What the motor reports after the change, at the position's own place.
    storeIp(objectAs<ZVKMotorObject>(), m_number - 1, ip, false);
    return ReplyApplied;
}

// GetNetworkStatsTask

GetNetworkStatsTask::GetNetworkStatsTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKStdObject::staticMetaObject, parent)
{
}

GetNetworkStatsTask::~GetNetworkStatsTask() = default;

quint8 GetNetworkStatsTask::expectedReply() const
{
    return m_readingErrors ? quint8(DTS::POST_NETWORK_ERROR_STAT) : quint8(DTS::POST_NETWORK_STAT);
}

// Names the phase that was under way, so a failed error reading can be told from a failed
// statistics reading.
QString GetNetworkStatsTask::callFailedText() const
{
    return m_readingErrors ? translated(QT_TR_NOOP("GetNetworkErrorStat failed"))
                           : translated(QT_TR_NOOP("GetNetworkStat failed"));
}

BusPendingCall GetNetworkStatsTask::sendRequest(ZVKNode &node)
{
    auto *proxy = qobject_cast<DTSStdProxy *>(&node);
    if (!proxy)
        return notAProxy();
    return m_readingErrors ? proxy->getNetworkErrorStat() : proxy->getNetworkStat();
}

SingleRequestTask::ReplyOutcome GetNetworkStatsTask::applyReply(const ZVKMessage &reply)
{
    ZVKObject *target = object();
    // Fetched anew for each reply: the second pass starts from a record that already holds the
    // network statistics stored by the first, and adds the error statistics to it.
    RuntimeData runtime = target->proxyRuntime();
    if (!m_readingErrors) {
        DTSStdProxy::NetworkStat stat;
        if (!DTSStdProxy::getNetworkStatReply(reply, stat))
            return ReplyRejected;
        runtime.getData().networkStat = stat;
        target->updateProxyRuntime(runtime);
        // Set only after the first set is stored, so a rejected reply leaves the task in the first
        // phase.
        m_readingErrors = true;
        request();
        return ReplyContinued;
    }
    DTSStdProxy::NetworkErrorStat errors;
    if (!DTSStdProxy::getNetworkErrorStatReply(reply, errors))
        return ReplyRejected;
    runtime.getData().networkErrorStat = errors;
    target->updateProxyRuntime(runtime);
    return ReplyApplied;
}

// SetNetworkStatsTask

SetNetworkStatsTask::SetNetworkStatsTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKStdObject::staticMetaObject, parent)
{
    // Without an object the parameters are not read, and m_sets stays empty; run() tells this case
    // from a job with nothing to reset.
    if (!this->object())
        return;
    if (!readParameter(job, "networkStats", m_network))
        qCWarning(lcSingleTasks).noquote() << "[SetNetworkStatsTask]: networkStats cannot be converted";
    if (!readParameter(job, "errorStats", m_errors))
        qCWarning(lcSingleTasks).noquote() << "[SetNetworkStatsTask]: errorStats cannot be converted";
    // The order here is the order of the resets. m_sets shrinks as the device acknowledges, while
    // m_network and m_errors keep what was asked for.
    if (m_network)
        m_sets.append(DTSStdProxy::NETWORK_STAT);
    if (m_errors)
        m_sets.append(DTSStdProxy::NETWORK_ERROR_STAT);
}

SetNetworkStatsTask::~SetNetworkStatsTask() = default;

void SetNetworkStatsTask::run()
{
    // The object is tested as well because a missing one also leaves m_sets empty; that case goes
    // to the base class instead of ending as a success.
    if (object() && m_sets.isEmpty()) {
        // Nothing to reset: the device is not contacted.
        setState(Job::Running);
        // Running is passed through first, so anyone watching the job sees a start and an end here
        // too.
        setState(Job::Finished);
        return;
    }
    SingleRequestTask::run();
}

quint8 SetNetworkStatsTask::expectedReply() const
{
    return DTS::AckCmd;
}

QString SetNetworkStatsTask::callFailedText() const
{
    return translated(QT_TR_NOOP("setNetworkStat failed"));
}

BusPendingCall SetNetworkStatsTask::sendRequest(ZVKNode &node)
{
    auto *proxy = qobject_cast<DTSStdProxy *>(&node);
    // The set is only looked at here and stays in the list until its acknowledgement arrives.
    // first() needs a non-empty list, which run() and applyReply see to when there is an object.
    return proxy ? proxy->setNetworkStat(m_sets.first(), 255) : notAProxy();
}

SingleRequestTask::ReplyOutcome SetNetworkStatsTask::applyReply(const ZVKMessage &)
{
    ZVKObject *target = object();
    RuntimeData runtime = target->proxyRuntime();
    // Removes the acknowledged set and tells which record part to clear. With both requested, the
    // first acknowledgement clears networkStat and sends the second reset, and the next one clears
    // networkErrorStat and ends the task.
    if (m_sets.takeFirst() == DTSStdProxy::NETWORK_STAT)
        runtime.getData().networkStat = DTSStdProxy::NetworkStat();
    else
        runtime.getData().networkErrorStat = DTSStdProxy::NetworkErrorStat();
    target->updateProxyRuntime(runtime);
    if (m_sets.isEmpty())
        return ReplyApplied;
    request();
    return ReplyContinued;
}
