#pragma once

#include "calvio_export.h"
#include "singlerequesttask.h"

#include <dtsmotor.h>

// Tasks of a motor (ZVKMotorObject): movement, wink, direction, end limits,
// position and factory defaults. Parameters come from the job's properties; a
// parameter the frame cannot carry as asked (a number out of its range, a
// command the task does not know, a command without the value it needs) fails
// the task before anything is sent.

// Visual feedback: the motor jogs briefly. Nothing is stored.
class CALVIO_EXPORT MotorCtrlWinkTask : public SingleRequestTask
{
    Q_OBJECT
public:
    MotorCtrlWinkTask(Worker &worker, QObject *object, const Job &job);
    ~MotorCtrlWinkTask() override;

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
    const char *noObjectText() const override;
    const char *noProxyText() const override;
    bool checksObjectOnReply() const override { return false; }
};

// Moves to an end, an intermediate position, a pulse or percent position, to
// the next intermediate position, or stops, as job property "command" says
// (with "value" for commands 2 to 4). Nothing is stored.
class CALVIO_EXPORT MotorControlTask : public SingleRequestTask
{
    Q_OBJECT
public:
    MotorControlTask(Worker &worker, QObject *object, const Job &job);
    ~MotorControlTask() override;

    // The command numbers of "command".
    enum Command : quint8 {
        MoveDown = 0,
        MoveUp = 1,
        MoveToIp = 2,
        MoveToPulse = 3,
        MoveToPercent = 4,
        NextIpDown = 10,
        NextIpUp = 11,
        Stop = 255,
    };
    static bool isCommand(int command);
    static bool needsValue(int command);

    quint8 command() const { return m_command; }
    quint16 value() const { return m_value; }

    void run() override;

protected:
    // Why the command cannot be sent as given; empty when it can.
    virtual QString commandError() const;
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
    QString callFailedText() const override;
    const char *noObjectText() const override;
    const char *noProxyText() const override;
    bool checksObjectOnReply() const override { return false; }

    quint8 m_command = 0;
    bool m_hasCommand = false;
    quint16 m_value = 0;
    bool m_hasValue = false;
};

// Runs the motor down (command 0) or up (command 1) for "duration" tenths of a
// second (default 10, raised to 10 when below), any other command stops it.
class CALVIO_EXPORT MotorCtrlMoveTask : public MotorControlTask
{
    Q_OBJECT
public:
    MotorCtrlMoveTask(Worker &worker, QObject *object, const Job &job);
    ~MotorCtrlMoveTask() override;

    static constexpr int MinDuration = 10;
    quint8 duration() const { return m_duration; }

protected:
    BusPendingCall sendRequest(ZVKNode &node) override;
    // Every command is one: 0 and 1 move, the others stop.
    QString commandError() const override { return QString(); }

private:
    quint8 m_duration = MinDuration;
};

// Reads the rotation direction into the motor record.
class CALVIO_EXPORT GetDirectionTask : public SingleRequestTask
{
    Q_OBJECT
public:
    GetDirectionTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    explicit GetDirectionTask(QObject *object, QObject *parent = nullptr);
    ~GetDirectionTask() override;

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
};

// Writes the rotation direction ("direction", sent unchanged) and stores it once
// acknowledged.
class CALVIO_EXPORT SetDirectionTask : public SingleRequestTask
{
    Q_OBJECT
public:
    SetDirectionTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    SetDirectionTask(DTSMotor::TurnDirection direction, QObject *object, QObject *parent = nullptr);
    ~SetDirectionTask() override;

    DTSMotor::TurnDirection direction() const { return m_direction; }

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;

private:
    DTSMotor::TurnDirection m_direction = DTSMotor::STANDARD_DIRECTION;
};

// Reads both end limits into the motor record.
class CALVIO_EXPORT GetEndLimitsTask : public SingleRequestTask
{
    Q_OBJECT
public:
    GetEndLimitsTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    explicit GetEndLimitsTask(QObject *object, QObject *parent = nullptr);
    ~GetEndLimitsTask() override;

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
};

// Sets, deletes or adjusts an end limit ("command": 0 delete, 2 adjust by
// "delta", anything else at the current position; "limit": 1 the up limit,
// anything else the down limit), then reads both limits back and stores what
// the motor reports.
class CALVIO_EXPORT SetEndLimitsTask : public SingleRequestTask
{
    Q_OBJECT
public:
    SetEndLimitsTask(Worker &worker, QObject *object, const Job &job);
    ~SetEndLimitsTask() override;

    quint8 function() const;
    DTSMotor::Limit limit() const;
    quint16 delta() const { return m_delta; }

Q_SIGNALS:
    void resultChanged();

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
    const char *noObjectText() const override;
    const char *noProxyText() const override;

private:
    quint8 m_command = 1;
    quint8 m_limit = 1;
    quint16 m_delta = 0;
    bool m_readingBack = false;
};

// Reads the position (pulses and percent) into the runtime record.
class CALVIO_EXPORT GetPositionTask : public SingleRequestTask
{
    Q_OBJECT
public:
    GetPositionTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    explicit GetPositionTask(QObject *object, QObject *parent = nullptr);
    ~GetPositionTask() override;

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
};

// Resets the motor's settings ("command", a DTSMotor::FactoryDefFunction, 0 for
// all). Once acknowledged the intermediate positions (0x15) or the whole cached
// configuration (anything else) become unknown.
class CALVIO_EXPORT SetFactoryDefaultTask : public SingleRequestTask
{
    Q_OBJECT
public:
    SetFactoryDefaultTask(Worker &worker, QObject *object, const Job &job);
    ~SetFactoryDefaultTask() override;

    quint8 command() const { return m_command; }

Q_SIGNALS:
    void resultChanged();

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
    const char *noObjectText() const override;
    const char *noProxyText() const override;
    bool checksObjectOnReply() const override { return false; }

private:
    quint8 m_command = 0;
};
