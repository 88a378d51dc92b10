/*
 * Implements the motor jobs as small subclasses of SingleRequestTask, one request and one reply
 * apart from the end limit change, which goes on to read the limits back. A constructor turns job
 * properties into typed members, sendRequest() turns those into a proxy call, and applyReply()
 * moves the answer into the object's cached records. The base class drives this order from run()
 * and checks the reply before applyReply() sees it. Bad parameters are noted during construction
 * and only reported when the task runs.
 */
#include "motortasks.h"

#include "objecttaskctorhelper.h"
#include "singlerequesttask_p.h"
#include "zvkmotorobject.h"

#include <dts.h>
#include <dtsmotorproxy.h>
#include <zvkmessage.h>

namespace {
// These names serve twice: for the registration below and for the constructors that take no Job.
// Sharing the constant keeps the job name the same whichever way the task is created.
const char kGetDirectionJob[] = "GetDirectionJob";
const char kSetDirectionJob[] = "SetDirectionJob";
const char kGetEndLimitsJob[] = "GetEndLimitsJob";
const char kGetPositionJob[] = "GetPositionJob";

// These objects are constructed during static initialisation, so the job names are tied to their
// task classes without a call from this code. A new motor task needs its own entry here to be
// registered like the others.
const ObjectTaskRegistration<MotorCtrlWinkTask, ZVKMotorObject> s_winkTask("VisualFeedbackJob");
const ObjectTaskRegistration<MotorControlTask, ZVKMotorObject> s_controlTask("MotorControlJob");
const ObjectTaskRegistration<MotorCtrlMoveTask, ZVKMotorObject> s_moveTask("MotorCtrlMoveJob");
const ObjectTaskRegistration<GetDirectionTask, ZVKMotorObject> s_getDirectionTask(kGetDirectionJob);
const ObjectTaskRegistration<SetDirectionTask, ZVKMotorObject> s_setDirectionTask(kSetDirectionJob);
const ObjectTaskRegistration<GetEndLimitsTask, ZVKMotorObject> s_getEndLimitsTask(kGetEndLimitsJob);
const ObjectTaskRegistration<SetEndLimitsTask, ZVKMotorObject> s_setEndLimitsTask("SetEndLimitsJob");
const ObjectTaskRegistration<GetPositionTask, ZVKMotorObject> s_getPositionTask(kGetPositionJob);
const ObjectTaskRegistration<SetFactoryDefaultTask, ZVKMotorObject> s_factoryTask("SetFactoryDefaultJob");

// Movement requests carry 255 as their last byte: keep the tilt.
constexpr quint8 kKeep = 255;

// Gives null when the node is not a motor proxy. Each sendRequest() here must test for that and
// return notAProxy(), which carries an InvalidCallError that checkReply() turns into the task's
// failure text.
DTSMotorProxy *motorProxy(ZVKNode &node)
{
    return qobject_cast<DTSMotorProxy *>(&node);
}

// Shared by the plain limit read and by the read-back after a change. Both values are parsed into
// locals first, so a refused reply leaves the record untouched. Only the two limit fields are
// changed before the record is handed back to the object.
bool storeLimits(ZVKMotorObject *object, const ZVKMessage &reply)
{
    quint16 down = 0;
    quint16 up = 0;
    if (!DTSMotorProxy::getMotorLimitsReply(reply, down, &up))
        return false;
    MotorConfigData record = object->proxyMotorConfig();
    record.getData().downEndLimit = down;
    record.getData().upEndLimit = up;
    object->updateProxyMotorConfig(record);
    return true;
}
} // namespace

// MotorCtrlWinkTask

MotorCtrlWinkTask::MotorCtrlWinkTask(Worker &, QObject *object, const Job &job)
    : SingleRequestTask(job, object, ZVKMotorObject::staticMetaObject, nullptr)
{
}

MotorCtrlWinkTask::~MotorCtrlWinkTask() = default;

quint8 MotorCtrlWinkTask::expectedReply() const
{
    return DTS::AckCmd;
}

BusPendingCall MotorCtrlWinkTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    return proxy ? proxy->ctrlWink() : notAProxy();
}

// There is nothing to take from the reply. expectedReply() names the acknowledgement, so
// checkReply() has already compared the command byte with it before calling this, and reaching
// this point is enough to finish the task.
SingleRequestTask::ReplyOutcome MotorCtrlWinkTask::applyReply(const ZVKMessage &)
{
    return ReplyApplied;
}

const char *MotorCtrlWinkTask::noObjectText() const
{
    return QT_TR_NOOP("ZVKObject has been destroyed");
}

const char *MotorCtrlWinkTask::noProxyText() const
{
    return QT_TR_NOOP("ZVKObject has no proxy");
}

// MotorControlTask

MotorControlTask::MotorControlTask(Worker &, QObject *object, const Job &job)
    : SingleRequestTask(job, object, ZVKMotorObject::staticMetaObject, nullptr)
{
    // Without a usable object the parameters are left unread. No parameter error is recorded then,
    // so run() gets as far as request() and reports the missing object rather than a missing
    // command.
    if (!this->object())
        return;
    qlonglong number = 0;
    // A command of 300 is rejected by readParameter() as out of range and leaves m_hasCommand
    // false. The "no command given" rejection below then changes nothing, because
    // rejectParameter() keeps the first text.
    if (readParameter(job, "command", 0, 0xFF, number)) {
        m_command = quint8(number);
        m_hasCommand = true;
    }
    if (readParameter(job, "value", 0, 0xFFFF, number)) {
        m_value = quint16(number);
        m_hasValue = true;
    }
    // Nothing is sent for a command that was not given: the motor does only
    // what it was asked.
    if (!m_hasCommand)
        rejectParameter(translated(QT_TR_NOOP("no command given")));
}

MotorControlTask::~MotorControlTask() = default;

// The command is checked here and not in the constructor because commandError() is virtual: during
// construction of the base part, the override in MotorCtrlMoveTask would not be called. The error
// must be recorded before the base run(), which looks for it ahead of sending.
void MotorControlTask::run()
{
    const QString error = commandError();
    if (!error.isEmpty())
        rejectParameter(error);
    SingleRequestTask::run();
}

// A missing command gives no error here, since the constructor has already rejected it. Otherwise
// the number must be known and, where needed, have its value: command 3 without "value" is
// refused, while command 0 passes without one.
QString MotorControlTask::commandError() const
{
    if (!m_hasCommand)
        return QString();
    if (!isCommand(m_command))
        return translated(QT_TR_NOOP("unknown command %1")).arg(m_command);
    if (needsValue(m_command) && !m_hasValue)
        return translated(QT_TR_NOOP("command %1 needs a value")).arg(m_command);
    return QString();
}

bool MotorControlTask::isCommand(int command)
{
    switch (command) {
    case MoveDown:
    case MoveUp:
    case MoveToIp:
    case MoveToPulse:
    case MoveToPercent:
    case NextIpDown:
    case NextIpUp:
    case Stop:
        return true;
    default:
        return false;
    }
}

// Must agree with the cases in sendRequest() that pass m_value on. A command left out here would
// be sent with the default value 0 when the job gives none.
bool MotorControlTask::needsValue(int command)
{
    return command == MoveToIp || command == MoveToPulse || command == MoveToPercent;
}

quint8 MotorControlTask::expectedReply() const
{
    return DTS::AckCmd;
}

QString MotorControlTask::callFailedText() const
{
    return translated(QT_TR_NOOP("MotorControlTask failed"));
}

const char *MotorControlTask::noObjectText() const
{
    return QT_TR_NOOP("ZVKMotorObject has been destroyed");
}

const char *MotorControlTask::noProxyText() const
{
    return QT_TR_NOOP("ZVKMotorObject has no proxy");
}

// Translates the job's command number into the matching proxy call. Command 4 with value 50, for
// example, becomes ctrlMoveTo(MVTO_PCT, 50, kKeep). run() has refused unknown numbers by now, so
// the default branch stands for Stop; a command added to isCommand() without a case here would
// stop the motor.
BusPendingCall MotorControlTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    if (!proxy)
        return notAProxy();
    switch (m_command) {
    case MoveDown:
        return proxy->ctrlMoveTo(DTSMotor::MVTO_DOWN, 0, kKeep);
    case MoveUp:
        return proxy->ctrlMoveTo(DTSMotor::MVTO_UP, 0, kKeep);
    case MoveToIp:
        return proxy->ctrlMoveTo(DTSMotor::MVTO_IP, m_value, kKeep);
    case MoveToPulse:
        return proxy->ctrlMoveTo(DTSMotor::MVTO_PULSE, m_value, kKeep);
    case MoveToPercent:
        return proxy->ctrlMoveTo(DTSMotor::MVTO_PCT, m_value, kKeep);
    case NextIpDown:
        return proxy->ctrlMoveOf(DTSMotor::MVOF_IP_DOWN, 0, kKeep);
    case NextIpUp:
        return proxy->ctrlMoveOf(DTSMotor::MVOF_IP_UP, 0, kKeep);
    default:
        return proxy->ctrlStop(kKeep);
    }
}

SingleRequestTask::ReplyOutcome MotorControlTask::applyReply(const ZVKMessage &)
{
    return ReplyApplied;
}

// MotorCtrlMoveTask

MotorCtrlMoveTask::MotorCtrlMoveTask(Worker &worker, QObject *object, const Job &job)
    : MotorControlTask(worker, object, job)
{
    // The base constructor has already read "command" and "value", so a job without a command is
    // rejected for this task too. Only the duration is left to read.
    if (!this->object())
        return;
    // A duration the byte cannot hold is refused, not cut to its low 8 bits.
    qlonglong number = 0;
    // The range check comes before the raise to the minimum: 5 becomes 10, 40 stays 40, and 300
    // fails the task when it runs. Without the property the member keeps MinDuration.
    if (readParameter(job, "duration", 0, 0xFF, number))
        m_duration = quint8(qMax<qlonglong>(number, MinDuration));
}

MotorCtrlMoveTask::~MotorCtrlMoveTask() = default;

BusPendingCall MotorCtrlMoveTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    if (!proxy)
        return notAProxy();
    // Command numbers that mean a position in the base class, such as 2, end in the default branch
    // and stop the motor. No value is needed for them, as commandError() is overridden to accept
    // every number.
    switch (m_command) {
    case MoveDown:
        return proxy->ctrlMove(DTSMotor::MV_DOWN, m_duration, DTSMotor::SPEED_DEFAULT);
    case MoveUp:
        return proxy->ctrlMove(DTSMotor::MV_UP, m_duration, DTSMotor::SPEED_DEFAULT);
    default:
        return proxy->ctrlStop(kKeep);
    }
}

// GetDirectionTask

GetDirectionTask::GetDirectionTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKMotorObject::staticMetaObject, parent)
{
}

GetDirectionTask::GetDirectionTask(QObject *object, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kGetDirectionJob), object, ZVKMotorObject::staticMetaObject,
                        parent)
{
}

GetDirectionTask::~GetDirectionTask() = default;

quint8 GetDirectionTask::expectedReply() const
{
    return DTS::POST_MOTOR_DIRECTION;
}

BusPendingCall GetDirectionTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    return proxy ? proxy->getMotorDirection() : notAProxy();
}

// The parser fills a local first, so a refused reply returns before the record is read or changed.
// On success only the rotation field is replaced.
SingleRequestTask::ReplyOutcome GetDirectionTask::applyReply(const ZVKMessage &reply)
{
    DTSMotor::TurnDirection direction = DTSMotor::UNKNOWN_DIRECTION;
    if (!DTSMotorProxy::getMotorDirectionReply(reply, direction))
        return ReplyRejected;
    auto *target = objectAs<ZVKMotorObject>();
    MotorConfigData record = target->proxyMotorConfig();
    record.getData().rotDirection = direction;
    target->updateProxyMotorConfig(record);
    return ReplyApplied;
}

// SetDirectionTask

SetDirectionTask::SetDirectionTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKMotorObject::staticMetaObject, parent)
{
    if (!this->object())
        return;
    qlonglong number = 0;
    // A number outside 0 to 255 is also rejected by readParameter() and fails the task in run().
    // In the other cases only the warning is written, and m_direction keeps the default from the
    // header.
    if (readParameter(job, "direction", 0, 0xFF, number))
        m_direction = DTSMotor::TurnDirection(number);
    else
        qCWarning(lcSingleTasks).noquote() << "[SetDirectionTask]: direction cannot be converted";
}

SetDirectionTask::SetDirectionTask(DTSMotor::TurnDirection direction, QObject *object, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kSetDirectionJob), object, ZVKMotorObject::staticMetaObject,
                        parent),
      m_direction(direction)
{
}

SetDirectionTask::~SetDirectionTask() = default;

quint8 SetDirectionTask::expectedReply() const
{
    return DTS::AckCmd;
}

BusPendingCall SetDirectionTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    return proxy ? proxy->setMotorDirection(m_direction) : notAProxy();
}

// The acknowledgement is not read for a direction, so the stored one is the value that was sent.
// Storing it here rather than in sendRequest() keeps the record unchanged when the motor refuses
// or does not answer.
SingleRequestTask::ReplyOutcome SetDirectionTask::applyReply(const ZVKMessage &)
{
    auto *target = objectAs<ZVKMotorObject>();
    MotorConfigData record = target->proxyMotorConfig();
    record.getData().rotDirection = m_direction;
    target->updateProxyMotorConfig(record);
    return ReplyApplied;
}

// GetEndLimitsTask

GetEndLimitsTask::GetEndLimitsTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKMotorObject::staticMetaObject, parent)
{
}

GetEndLimitsTask::GetEndLimitsTask(QObject *object, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kGetEndLimitsJob), object, ZVKMotorObject::staticMetaObject,
                        parent)
{
}

GetEndLimitsTask::~GetEndLimitsTask() = default;

quint8 GetEndLimitsTask::expectedReply() const
{
    return DTS::POST_MOTOR_LIMITS;
}

BusPendingCall GetEndLimitsTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    return proxy ? proxy->getMotorLimits() : notAProxy();
}

SingleRequestTask::ReplyOutcome GetEndLimitsTask::applyReply(const ZVKMessage &reply)
{
    return storeLimits(objectAs<ZVKMotorObject>(), reply) ? ReplyApplied : ReplyRejected;
}

// SetEndLimitsTask

SetEndLimitsTask::SetEndLimitsTask(Worker &, QObject *object, const Job &job)
    : SingleRequestTask(job, object, ZVKMotorObject::staticMetaObject, nullptr)
{
    if (!this->object())
        return;
    // One variable serves the three reads and is used only after a successful one, so a missing
    // property leaves its member's default. For "delta", the cast to quint16 makes -1 and 65535
    // the same 0xFFFF, and -32768 becomes 0x8000.
    qlonglong number = 0;
    if (readParameter(job, "command", 0, 0xFF, number))
        m_command = quint8(number);
    if (readParameter(job, "limit", 0, 0xFF, number))
        m_limit = quint8(number);
    // An adjustment is a signed number of pulses on the wire; both spellings
    // of its 16 bits are taken.
    if (readParameter(job, "delta", -0x8000, 0xFFFF, number))
        m_delta = quint16(number);
}

SetEndLimitsTask::~SetEndLimitsTask() = default;

// Folds the raw command into the three functions the motor call takes. Command 7, or the default
// 1, gives LIMIT_AT_CURRENT, so an unknown number sets a limit where the motor stands instead of
// failing.
quint8 SetEndLimitsTask::function() const
{
    if (m_command == DTSMotor::LIMIT_DELETE || m_command == DTSMotor::LIMIT_ADJUST)
        return m_command;
    return DTSMotor::LIMIT_AT_CURRENT;
}

DTSMotor::Limit SetEndLimitsTask::limit() const
{
    return m_limit == 1 ? DTSMotor::UP_LIMIT : DTSMotor::DOWN_LIMIT;
}

// The answer changes with the phase: the acknowledgement for the change, then the limits report
// for the read-back. isWriting() is derived from this, so the strict acknowledgement check in
// checkReply() covers the first reply only.
quint8 SetEndLimitsTask::expectedReply() const
{
    return m_readingBack ? quint8(DTS::POST_MOTOR_LIMITS) : DTS::AckCmd;
}

const char *SetEndLimitsTask::noObjectText() const
{
    return QT_TR_NOOP("ZVKMotorObject has been destroyed");
}

const char *SetEndLimitsTask::noProxyText() const
{
    return QT_TR_NOOP("ZVKMotorObject has no proxy");
}

BusPendingCall SetEndLimitsTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    if (!proxy)
        return notAProxy();
    return m_readingBack ? proxy->getMotorLimits() : proxy->setMotorLimits(function(), limit(), m_delta);
}

SingleRequestTask::ReplyOutcome SetEndLimitsTask::applyReply(const ZVKMessage &reply)
{
    if (!m_readingBack) {
        // What the motor made of the change is what it reports next.
        m_readingBack = true;
        // m_readingBack has to be set before this call, since sendRequest() uses it to choose the
        // read. If the request cannot be made, request() has already failed the task, and
        // checkReply() notices that after ReplyContinued.
        request();
        return ReplyContinued;
    }
    return storeLimits(objectAs<ZVKMotorObject>(), reply) ? ReplyApplied : ReplyRejected;
}

// GetPositionTask

GetPositionTask::GetPositionTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKMotorObject::staticMetaObject, parent)
{
}

GetPositionTask::GetPositionTask(QObject *object, QObject *parent)
    : SingleRequestTask(QString::fromLatin1(kGetPositionJob), object, ZVKMotorObject::staticMetaObject,
                        parent)
{
}

GetPositionTask::~GetPositionTask() = default;

quint8 GetPositionTask::expectedReply() const
{
    return DTS::POST_MOTOR_POSITION;
}

BusPendingCall GetPositionTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    return proxy ? proxy->getMotorPosition() : notAProxy();
}

// The position goes into the runtime record, not the motor configuration the other read tasks
// update. The parser also delivers tilt and intermediate position, but only pulses and percent are
// kept.
SingleRequestTask::ReplyOutcome GetPositionTask::applyReply(const ZVKMessage &reply)
{
    quint16 pulses = 0;
    quint8 percent = 0;
    quint8 tilt = 0;
    quint8 ip = 0;
    if (!DTSMotorProxy::getMotorPositionReply(reply, &pulses, &percent, &tilt, &ip))
        return ReplyRejected;
    ZVKObject *target = object();
    RuntimeData runtime = target->proxyRuntime();
    runtime.getData().posPulse = pulses;
    runtime.getData().posPCent = percent;
    target->updateProxyRuntime(runtime);
    return ReplyApplied;
}

// SetFactoryDefaultTask

SetFactoryDefaultTask::SetFactoryDefaultTask(Worker &, QObject *object, const Job &job)
    : SingleRequestTask(job, object, ZVKMotorObject::staticMetaObject, nullptr)
{
    if (!this->object())
        return;
    qlonglong number = 0;
    if (readParameter(job, "command", 0, 0xFF, number))
        m_command = quint8(number);
}

SetFactoryDefaultTask::~SetFactoryDefaultTask() = default;

quint8 SetFactoryDefaultTask::expectedReply() const
{
    return DTS::AckCmd;
}

const char *SetFactoryDefaultTask::noObjectText() const
{
    return QT_TR_NOOP("ZVKMotorObject has been destroyed");
}

const char *SetFactoryDefaultTask::noProxyText() const
{
    return QT_TR_NOOP("ZVKMotorObject has no proxy");
}

BusPendingCall SetFactoryDefaultTask::sendRequest(ZVKNode &node)
{
    DTSMotorProxy *proxy = motorProxy(node);
    return proxy ? proxy->setFactoryDefault(DTSMotor::FactoryDefFunction(m_command)) : notAProxy();
}

// checksObjectOnReply() is false for this task, so the object may have gone while the call was
// pending and must be tested here. After failWith() the task no longer runs, and ReplyContinued
// keeps checkReply() from finishing it.
SingleRequestTask::ReplyOutcome SetFactoryDefaultTask::applyReply(const ZVKMessage &)
{
    auto *target = objectAs<ZVKMotorObject>();
    if (!target) {
        failWith(noObjectText());
        return ReplyContinued;
    }
    if (m_command == DTSMotor::FACTORY_IPS) {
        // The positions are gone on the motor; the list keeps its length.
        MotorConfigData record = target->proxyMotorConfig();
        // Entries are overwritten in place by reference: a list of 12 positions becomes 12 default
        // ones, and the rest of the configuration stays as cached.
        for (MotorIpPosition &ip : record.getData().ips)
            ip = MotorIpPosition();
        target->updateProxyMotorConfig(record);
    } else {
        // Whatever was reset, nothing cached is certain any more.
        target->setProxyConfig(MotorConfigData());
    }
    return ReplyApplied;
}
