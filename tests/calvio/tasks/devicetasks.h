#pragma once

// The motor, DC motor, intermediate position, statistics and diagnostics tasks
// by job name, made the way the catalogue makes them, or made to take a given
// frame as the reply of every request they send.

#include <dcmotortasks.h>
#include <diagnostictask.h>
#include <ipstatstasks.h>
#include <motortasks.h>

#include <buspendingcall.h>
#include <job.h>
#include <worker.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

namespace DeviceTasks {

// Hands its frame to the task as the reply of a completed call.
template<class Base>
class Delivering : public Base
{
public:
    Delivering(const QByteArray &frame, Worker &worker, QObject *object, const Job &job)
        : Base(worker, object, job), m_frame(frame)
    {
    }

protected:
    BusPendingCall sendRequest(ZVKNode &) override
    {
        return BusPendingCall::fromReply(BusMessage(), BusMessage(m_frame));
    }

private:
    QByteArray m_frame;
};

using Maker = std::function<Task *(bool delivered, const QByteArray &frame, Worker &, QObject *, const Job &)>;

template<class T>
Maker maker()
{
    return [](bool delivered, const QByteArray &frame, Worker &worker, QObject *object, const Job &job) -> Task * {
        if (delivered)
            return new Delivering<T>(frame, worker, object, job);
        return new T(worker, object, job);
    };
}

inline const QHash<QString, Maker> &makers()
{
    static const QHash<QString, Maker> table = {
        {QStringLiteral("VisualFeedbackJob"), maker<MotorCtrlWinkTask>()},
        {QStringLiteral("MotorControlJob"), maker<MotorControlTask>()},
        {QStringLiteral("MotorCtrlMoveJob"), maker<MotorCtrlMoveTask>()},
        {QStringLiteral("GetDirectionJob"), maker<GetDirectionTask>()},
        {QStringLiteral("SetDirectionJob"), maker<SetDirectionTask>()},
        {QStringLiteral("GetEndLimitsJob"), maker<GetEndLimitsTask>()},
        {QStringLiteral("SetEndLimitsJob"), maker<SetEndLimitsTask>()},
        {QStringLiteral("GetPositionJob"), maker<GetPositionTask>()},
        {QStringLiteral("SetFactoryDefaultJob"), maker<SetFactoryDefaultTask>()},
        {QStringLiteral("GetSpeedJob"), maker<GetSpeedTask>()},
        {QStringLiteral("SetSpeedJob"), maker<SetSpeedTask>()},
        {QStringLiteral("GetRampJob"), maker<GetRampTask>()},
        {QStringLiteral("SetRampJob"), maker<SetRampTask>()},
        {QStringLiteral("GetMotorIpsJob"), maker<GetMotorIpsTask>()},
        {QStringLiteral("SetMotorIpJob"), maker<SetMotorIpTask>()},
        {QStringLiteral("GetNetworkStatsJob"), maker<GetNetworkStatsTask>()},
        {QStringLiteral("SetNetworkStatsJob"), maker<SetNetworkStatsTask>()},
        {QStringLiteral("GetMotorDiagnosticJob"), maker<GetMotorDiagnosticTask>()},
    };
    return table;
}

} // namespace DeviceTasks
