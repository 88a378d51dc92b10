#pragma once

#include "zvk_export.h"

#include <QObject>

// Enumerations of the DTS motor commands; the values are the bytes on the wire.
class ZVK_EXPORT DTSMotor
{
    Q_GADGET
public:
    enum TurnDirection {
        STANDARD_DIRECTION = 0,
        REVERSED_DIRECTION = 1,
        UNKNOWN_DIRECTION = 255,
    };
    Q_ENUM(TurnDirection)

    enum Limit {
        DOWN_LIMIT = 0,
        UP_LIMIT = 1,
    };
    Q_ENUM(Limit)

    // What SET_MOTOR_LIMITS does with the limit it names.
    enum LimitFunction {
        LIMIT_DELETE = 0,     // forget the limit
        LIMIT_AT_CURRENT = 1, // the limit becomes the current position
        LIMIT_ADJUST = 2,     // move the limit by delta pulses (signed 16-bit)
    };
    Q_ENUM(LimitFunction)

    enum FactoryDefFunction {
        FACTORY_ALL = 0x00,        // every setting below, and the label
        FACTORY_GROUPS = 0x11,     // all 16 group addresses 0
        FACTORY_NETWORK = 0x12,    // network configuration and discovery mark
        FACTORY_DIRECTION = 0x13,  // standard direction
        FACTORY_LIMITS = 0x14,     // end limits back to the model's travel
        FACTORY_IPS = 0x15,        // all 16 intermediate positions deleted
        FACTORY_SPEEDS = 0x16,     // rolling speeds
        FACTORY_RAMPS = 0x17,      // soft start and stop
        FACTORY_LABEL = 0x18,      // empty label
    };
    Q_ENUM(FactoryDefFunction)

    // What SET_MOTOR_IP does with the intermediate position it names.
    enum IPFunction {
        IP_DELETE = 0,     // forget the position
        IP_AT_CURRENT = 1, // the current position (value not used)
        IP_AT_PULSE = 2,   // value is the position in pulses
        IP_AT_PCT = 3,     // value is the position in percent (0..100)
    };
    Q_ENUM(IPFunction)

    enum MoveToFunction {
        MVTO_DOWN = 0,
        MVTO_UP = 1,
        MVTO_IP = 2,    // value: intermediate position number 1..16
        MVTO_PULSE = 3, // value: pulses from the up limit
        MVTO_PCT = 4,   // value: percent 0..100
    };
    Q_ENUM(MoveToFunction)

    enum MoveOfFunction {
        MVOF_IP_DOWN = 0,
        MVOF_IP_UP = 1,
        MVOF_JOG_DOWN_PULSE = 2,
        MVOF_JOG_UP_PULSE = 3,
        MVOF_JOG_DOWN_MS = 4,
        MVOF_JOG_UP_MS = 5,
        MVOF_TILT_DOWN = 6,
        MVOF_TILT_UP = 7,
    };
    Q_ENUM(MoveOfFunction)

    enum MoveFunction {
        MV_DOWN = 0,
        MV_UP = 1,
        MV_CANCEL = 2,
    };
    Q_ENUM(MoveFunction)

    // Speed a CTRL_MOVE runs at.
    enum SpeedType {
        SPEED_SLOW = 0,    // the slow rolling speed
        SPEED_NOMINAL = 1, // the rolling speed of the direction
        SPEED_DEFAULT = 2, // the motor's own choice (nominal for DC motors)
    };
    Q_ENUM(SpeedType)

    // SET_MOTOR_SOFT_START_STOP: function and ramps bytes.
    enum SoftFunction {
        SOFT_DISABLE = 0,
        SOFT_ENABLE = 1,
        SOFT_SET_VALUE = 2,
    };
    Q_ENUM(SoftFunction)
    enum SoftRamps {
        RAMPS_BOTH = 0,
        RAMPS_START = 1,
        RAMPS_STOP = 2,
    };
    Q_ENUM(SoftRamps)

    // Status of a motor as reported by simulated devices and diagnostics.
    enum Status {
        STOPPED = 0,
        RUNNING = 1,
        BLOCKED = 2,
        LOCKED = 3,
    };
    Q_ENUM(Status)
};
