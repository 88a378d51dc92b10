#pragma once

#include "calvio_export.h"
#include "singlerequesttask.h"

#include <QVector>

// Tasks of a DC motor (ZVKDCMotorObject): rolling speeds and the soft start and
// soft stop ramps.

// Reads the up, down and slow rolling speeds into the DC motor record.
class CALVIO_EXPORT GetSpeedTask : public SingleRequestTask
{
    Q_OBJECT
public:
    GetSpeedTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    explicit GetSpeedTask(QObject *object, QObject *parent = nullptr);
    ~GetSpeedTask() override;

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
};

// Writes the three rolling speeds ("upSpeed", "downSpeed", "slowSpeed", 0 when
// not given) and stores them once acknowledged.
class CALVIO_EXPORT SetSpeedTask : public SingleRequestTask
{
    Q_OBJECT
public:
    SetSpeedTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    explicit SetSpeedTask(QObject *object, QObject *parent = nullptr);
    ~SetSpeedTask() override;

    quint8 upSpeed() const { return m_up; }
    quint8 downSpeed() const { return m_down; }
    quint8 slowSpeed() const { return m_slow; }

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;

private:
    quint8 m_up = 0;
    quint8 m_down = 0;
    quint8 m_slow = 0;
};

// Reads both ramps (status and value) into the DC motor record.
class CALVIO_EXPORT GetRampTask : public SingleRequestTask
{
    Q_OBJECT
public:
    GetRampTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    explicit GetRampTask(QObject *object, QObject *parent = nullptr);
    ~GetRampTask() override;

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
};

// Writes the soft start and soft stop ramps with one to four requests.
//
// "ramps" 0 (or absent) sets both ramps together from the soft start values:
// enable and set the value, or disable. Any other mode does the same for the
// start ramp, then for the stop ramp. Every request must be acknowledged; the
// values given ("softStartStatus", "softStartValue", "softStopStatus",
// "softStopValue", and in mode 0 the start values for the stop ramp too) are
// stored once the last one is, and a refusal or a silent motor fails the task
// with nothing stored.
class CALVIO_EXPORT SetRampTask : public SingleRequestTask
{
    Q_OBJECT
public:
    SetRampTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    ~SetRampTask() override;

    // One SET_MOTOR_SOFT_START_STOP request.
    struct Step
    {
        quint8 function;
        quint8 ramps;
        quint8 value;
        bool operator==(const Step &other) const
        {
            return function == other.function && ramps == other.ramps && value == other.value;
        }
    };
    QVector<Step> steps() const { return m_steps; }

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;

private:
    bool m_startStatus = false;
    quint8 m_startValue = 0;
    bool m_stopStatus = false;
    quint8 m_stopValue = 0;
    quint8 m_mode = 0;
    // Which fields of the record the job gave.
    bool m_hasStartStatus = false;
    bool m_hasStartValue = false;
    bool m_hasStopStatus = false;
    bool m_hasStopValue = false;

    QVector<Step> m_steps;
    int m_step = 0;
};
