#pragma once

#include "dtsmotor.h"
#include "dtsstdproxy.h"
#include "motordiagnostic.h"
#include "zvk_export.h"

// Requests of DTS motors (movement, direction, limits, intermediate positions,
// speeds and ramps, factory defaults, diagnostics) on top of the node requests.
// Same contract as DTSStdProxy: one frame per request, static parsers that are
// true only for the expected, well-formed reply. Optional out-pointers may be null.
class ZVK_EXPORT DTSMotorProxy : public DTSStdProxy
{
    Q_OBJECT
public:
    static constexpr int IpCount = 16;

    explicit DTSMotorProxy(ZVK::Addr addr = 0, ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~DTSMotorProxy() override;

    // Movement (acknowledged). tilt: 0..100 percent after the move, 255 keeps it.
    BusPendingCall ctrlMoveTo(DTSMotor::MoveToFunction function, quint16 position,
                              quint8 tilt = 255);
    BusPendingCall ctrlMoveOf(DTSMotor::MoveOfFunction function, quint16 value, quint8 tilt = 255);
    // duration in 100 ms units (0 runs until stopped or a limit is reached);
    // speedType: DTSMotor::SpeedType.
    BusPendingCall ctrlMove(DTSMotor::MoveFunction function, quint8 duration,
                            quint8 speedType = DTSMotor::SPEED_DEFAULT);
    // reserved: 255.
    BusPendingCall ctrlStop(quint8 reserved = 255);
    // Visual feedback: the motor jogs briefly up and down.
    BusPendingCall ctrlWink();

    BusPendingCall getMotorPosition();
    static bool getMotorPositionReply(const BusMessage &reply, quint16 *pulses, quint8 *percent,
                                      quint8 *tilt, quint8 *ip);

    BusPendingCall getMotorDirection();
    static bool getMotorDirectionReply(const BusMessage &reply, DTSMotor::TurnDirection &direction);
    BusPendingCall setMotorDirection(DTSMotor::TurnDirection direction);

    BusPendingCall getMotorLimits();
    static bool getMotorLimitsReply(const BusMessage &reply, quint16 &down, quint16 *up);
    // function: DTSMotor::LimitFunction; delta: signed 16-bit for LIMIT_ADJUST.
    BusPendingCall setMotorLimits(quint8 function, DTSMotor::Limit limit, quint16 delta);

    // number 1..16.
    BusPendingCall getMotorIP(quint8 number);
    static bool getMotorIPReply(const BusMessage &reply, quint8 *number, quint16 *pulses,
                                quint8 *percent);
    BusPendingCall setMotorIP(DTSMotor::IPFunction function, quint8 number, quint16 value);

    BusPendingCall setFactoryDefault(DTSMotor::FactoryDefFunction function);

    BusPendingCall getMotorRollingSpeed();
    static bool getMotorRollingSpeedReply(const BusMessage &reply, quint8 &up, quint8 &down,
                                          quint8 *slow);
    BusPendingCall setMotorRollingSpeed(quint8 up, quint8 down, quint8 slow);

    BusPendingCall getMotorSoftStartStop();
    static bool getMotorSoftStartStopReply(const BusMessage &reply, bool &startOn,
                                           quint8 &startValue, bool &stopOn, quint8 &stopValue);
    // function: DTSMotor::SoftFunction; ramps: DTSMotor::SoftRamps.
    BusPendingCall setMotorSoftStartStop(quint8 function, quint8 ramps, quint8 value);

    BusPendingCall diagGetTotalMoveCount();
    static bool diagGetTotalMoveCountReply(const BusMessage &reply, quint32 &count);
    BusPendingCall diagGetTotalRevCount();
    static bool diagGetTotalRevCountReply(const BusMessage &reply, quint32 &count);
    BusPendingCall diagGetThermalCount();
    static bool diagGetThermalCountReply(const BusMessage &reply, quint16 &count,
                                         quint16 &postMoves);
    BusPendingCall diagGetObstacleCount();
    static bool diagGetObstacleCountReply(const BusMessage &reply, quint16 &count,
                                          quint16 &postMoves);
    BusPendingCall diagGetPowerCount();
    static bool diagGetPowerCountReply(const BusMessage &reply, quint16 &count);
    BusPendingCall diagGetResetCount();
    static bool diagGetResetCountReply(const BusMessage &reply, quint16 &count);
    BusPendingCall diagGetEncoderErrors();
    static bool diagGetEncoderErrorsReply(const BusMessage &reply, quint16 &count);
};
