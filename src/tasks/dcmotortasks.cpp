/*
 * Carries single motor requests from a job to the bus and the outcome back into the object's DC
 * motor record. The base class drives the exchange: expectedReply() names the command that
 * answers, sendRequest() issues the call through the motor proxy, and applyReply() decides what
 * the answer means. The reading tasks parse values out of the reply, while the writing tasks store
 * what they sent, since an acknowledgement is their only answer. The ramp writer differs in that
 * its constructor plans a list of requests, and applyReply() walks through it before it touches
 * the record.
 */
#include "dcmotortasks.h"

#include "objecttaskctorhelper.h"
#include "singlerequesttask_p.h"
#include "zvkdcmotorobject.h"

#include <dts.h>
#include <dtsmotorproxy.h>
#include <zvkmessage.h>

namespace {
// Shared by the registration and the constructor that works without a Job, so both use the same
// job name. The ramp writer has no such constructor and gives its name directly at registration.
const char kGetSpeedJob[] = "GetSpeedJob";
const char kSetSpeedJob[] = "SetSpeedJob";
const char kGetRampJob[] = "GetRampJob";

const ObjectTaskRegistration<GetSpeedTask, ZVKDCMotorObject> s_getSpeedTask(kGetSpeedJob);
const ObjectTaskRegistration<SetSpeedTask, ZVKDCMotorObject> s_setSpeedTask(kSetSpeedJob);
const ObjectTaskRegistration<GetRampTask, ZVKDCMotorObject> s_getRampTask(kGetRampJob);
const ObjectTaskRegistration<SetRampTask, ZVKDCMotorObject> s_setRampTask("SetRampJob");

// Null when the node is not a DTSMotorProxy, so callers must test the result before they use it;
// they return notAProxy() in that case.
DTSMotorProxy *motorProxy(ZVKNode &node)
{
    return qobject_cast<DTSMotorProxy *>(&node);
}
} // namespace

// GetSpeedTask

GetSpeedTask::GetSpeedTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKDCMotorObject::staticMetaObject, parent)
{
}

GetSpeedTask::GetSpeedTask(QObject *object, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kGetSpeedJob), object, ZVKDCMotorObject::staticMetaObject, parent)
{
}

GetSpeedTask::~GetSpeedTask() = default;

quint8 GetSpeedTask::expectedReply() const
{
    return DTS::POST_MOTOR_ROLLING_SPEED;
}

BusPendingCall GetSpeedTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    return proxy ? proxy->getMotorRollingSpeed() : notAProxy();
}

SingleRequestTask::ReplyOutcome GetSpeedTask::applyReply(const ZVKMessage &reply)
{
    quint8 up = 0;
    quint8 down = 0;
    quint8 slow = 0;
    // Parsing comes before any access to the record, so a reply that cannot be read leaves the
    // stored speeds as they were. The slow speed goes in by pointer and starts at 0, which is what
    // gets stored if the parser does not fill it.
    if (!DTSMotorProxy::getMotorRollingSpeedReply(reply, up, down, &slow))
        return ReplyRejected;
    auto *target = objectAs<ZVKDCMotorObject>();
    // Starts from the current record because the update hands over a whole record: the ramp fields
    // kept in it must go along with the new speeds.
    DCMotorConfigData record = target->proxyDCMotorConfig();
    record.getData().upRollingSpeed = up;
    record.getData().downRollingSpeed = down;
    record.getData().slowRollingSpeed = slow;
    target->updateProxyDCMotorConfig(record);
    return ReplyApplied;
}

// SetSpeedTask

SetSpeedTask::SetSpeedTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKDCMotorObject::staticMetaObject, parent)
{
    // The constructor parameter hides the accessor of the same name, hence this->. Without an
    // object the job's parameters are not read and the speeds stay 0.
    if (!this->object())
        return;
    // A parameter that cannot be read only logs a warning and leaves its member at 0, and that 0
    // is still sent. A job with just upSpeed 30 therefore sends and stores 30, 0, 0. The bounds
    // given to readParameter() keep the narrowing to quint8 lossless.
    const auto speed = [&](const char *name, quint8 &speed) {
        qlonglong number = 0;
        if (readParameter(job, name, 0, 0xFF, number))
            speed = quint8(number);
        else
            qCWarning(lcSingleTasks).noquote() << "[SetSpeedTask]:" << name << "cannot be converted";
    };
    speed("upSpeed", m_up);
    speed("downSpeed", m_down);
    speed("slowSpeed", m_slow);
}

SetSpeedTask::SetSpeedTask(QObject *object, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kSetSpeedJob), object, ZVKDCMotorObject::staticMetaObject, parent)
{
}

SetSpeedTask::~SetSpeedTask() = default;

quint8 SetSpeedTask::expectedReply() const
{
    return DTS::AckCmd;
}

BusPendingCall SetSpeedTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    return proxy ? proxy->setMotorRollingSpeed(m_up, m_down, m_slow) : notAProxy();
}

// The acknowledgement is not parsed; the members still hold what sendRequest() sent, so they are
// what the record takes over.
SingleRequestTask::ReplyOutcome SetSpeedTask::applyReply(const ZVKMessage &)
{
    auto *target = objectAs<ZVKDCMotorObject>();
    DCMotorConfigData record = target->proxyDCMotorConfig();
    record.getData().upRollingSpeed = m_up;
    record.getData().downRollingSpeed = m_down;
    record.getData().slowRollingSpeed = m_slow;
    target->updateProxyDCMotorConfig(record);
    return ReplyApplied;
}

// GetRampTask

GetRampTask::GetRampTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKDCMotorObject::staticMetaObject, parent)
{
}

GetRampTask::GetRampTask(QObject *object, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kGetRampJob), object, ZVKDCMotorObject::staticMetaObject, parent)
{
}

GetRampTask::~GetRampTask() = default;

quint8 GetRampTask::expectedReply() const
{
    return DTS::POST_MOTOR_SOFT_START_STOP;
}

BusPendingCall GetRampTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    return proxy ? proxy->getMotorSoftStartStop() : notAProxy();
}

SingleRequestTask::ReplyOutcome GetRampTask::applyReply(const ZVKMessage &reply)
{
    bool startOn = false;
    quint8 startValue = 0;
    bool stopOn = false;
    quint8 stopValue = 0;
    if (!DTSMotorProxy::getMotorSoftStartStopReply(reply, startOn, startValue, stopOn, stopValue))
        return ReplyRejected;
    auto *target = objectAs<ZVKDCMotorObject>();
    DCMotorConfigData record = target->proxyDCMotorConfig();
    DCMotorConfigDataData &data = record.getData();
    data.softStartStatus = startOn;
    data.softStartValue = startValue;
    data.softStopStatus = stopOn;
    data.softStopValue = stopValue;
    target->updateProxyDCMotorConfig(record);
    return ReplyApplied;
}

// SetRampTask

SetRampTask::SetRampTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKDCMotorObject::staticMetaObject, parent)
{
    if (this->object()) {
        // Both helpers note whether the job gave the field, because applyReply() later overwrites
        // only those fields of the record.
        const auto status = [&](const char *name, bool &value, bool &given) {
            given = readParameter(job, name, value);
            if (!given)
                qCWarning(lcSingleTasks).noquote() << "[SetRampTask]:" << name << "cannot be converted";
        };
        const auto byte = [&](const char *name, quint8 &value, bool &given) {
            qlonglong number = 0;
            given = readParameter(job, name, 0, 0xFF, number);
            if (given)
                value = quint8(number);
            else
                qCWarning(lcSingleTasks).noquote() << "[SetRampTask]:" << name << "cannot be converted";
        };
        status("softStartStatus", m_startStatus, m_hasStartStatus);
        byte("softStartValue", m_startValue, m_hasStartValue);
        status("softStopStatus", m_stopStatus, m_hasStopStatus);
        byte("softStopValue", m_stopValue, m_hasStopValue);
        bool hasMode = false;
        byte("ramps", m_mode, hasMode);
        if (hasMode && m_mode == DTSMotor::RAMPS_BOTH) {
            // Both ramps become the start ramp.
            m_stopStatus = m_startStatus;
            // The flags are copied along with the values, so a start field the job left out keeps
            // the matching stop field of the record unchanged too.
            m_stopValue = m_startValue;
            m_hasStopStatus = m_hasStartStatus;
            m_hasStopValue = m_hasStartValue;
        }
    }

    // Enable and set the value, or disable: for both ramps at once, or for the
    // start ramp and then the stop ramp.
    const auto ramp = [this](quint8 ramps, bool on, quint8 value) {
        // Enabling and setting the value are separate requests, in that order; the value is 0 in
        // steps that carry none. With separate ramps, start on at 20 and stop off gives three
        // steps: enable start, set start to 20, disable stop.
        if (on) {
            m_steps.append({DTSMotor::SOFT_ENABLE, ramps, 0});
            m_steps.append({DTSMotor::SOFT_SET_VALUE, ramps, value});
        } else {
            m_steps.append({DTSMotor::SOFT_DISABLE, ramps, 0});
        }
    };
    if (m_mode == DTSMotor::RAMPS_BOTH) {
        ramp(DTSMotor::RAMPS_BOTH, m_startStatus, m_startValue);
    } else {
        // The job's mode only selects this branch and is not sent itself; the steps name the start
        // and stop ramp explicitly.
        ramp(DTSMotor::RAMPS_START, m_startStatus, m_startValue);
        ramp(DTSMotor::RAMPS_STOP, m_stopStatus, m_stopValue);
    }
}

SetRampTask::~SetRampTask() = default;

quint8 SetRampTask::expectedReply() const
{
    return DTS::AckCmd;
}

BusPendingCall SetRampTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    if (!proxy)
        return notAProxy();
    // The index is in range because the constructor plans at least one step and applyReply() asks
    // for another request only while steps remain.
    const Step &step = m_steps.at(m_step);
    return proxy->setMotorSoftStartStop(step.function, step.ramps, step.value);
}

SingleRequestTask::ReplyOutcome SetRampTask::applyReply(const ZVKMessage &)
{
    // Advances before comparing, so the record is reached only after the last acknowledgement.
    // With three steps the first two answers move the index to 1 and 2 and send again; the third
    // makes it 3 and falls through to the update.
    if (++m_step < m_steps.size()) {
        request();
        return ReplyContinued;
    }
    auto *target = objectAs<ZVKDCMotorObject>();
    DCMotorConfigData record = target->proxyDCMotorConfig();
    DCMotorConfigDataData &data = record.getData();
    if (m_hasStartStatus)
        data.softStartStatus = m_startStatus;
    if (m_hasStartValue)
        data.softStartValue = m_startValue;
    if (m_hasStopStatus)
        data.softStopStatus = m_stopStatus;
    if (m_hasStopValue)
        data.softStopValue = m_stopValue;
    target->updateProxyDCMotorConfig(record);
    return ReplyApplied;
}
