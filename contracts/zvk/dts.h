#pragma once

#include "zvk_export.h"
#include "zvkcmdinfo.h"

#include <busmessage.h>

#include <QMap>
#include <QObject>
#include <QString>

// The DTS command set of the ZVK protocol: command bytes, their table and the
// negative-acknowledge statuses. PROTOCOL.md lists every payload.
//
// Scheme: node reads are 0x40..0x4F and 0x54/0x57, their replies the read plus
// 0x20; node settings are the read plus 0x10. Motor settings are 0x0X/0x1X, the
// motor reads the setting plus 0x10 and their replies the read plus 0x10.
// Diagnostic reads are 0xB0..0xB6, their replies 0xC0..0xC6.
class ZVK_EXPORT DTS
{
    Q_GADGET
public:
    enum Cmd {
        // motor control (acknowledged)
        CTRL_MOVE = 0x01,
        CTRL_STOP = 0x02,
        SET_MOTOR_ROLLING_SPEED = 0x03,
        CTRL_MOVETO = 0x04,
        CTRL_MOVEOF = 0x05,
        CTRL_WINK = 0x06,
        SET_MOTOR_SOFT_START_STOP = 0x09,
        GET_MOTOR_POSITION = 0x0C,
        POST_MOTOR_POSITION = 0x0D,
        SET_MOTOR_LIMITS = 0x11,
        SET_MOTOR_DIRECTION = 0x12,
        GET_MOTOR_ROLLING_SPEED = 0x13,
        SET_MOTOR_IP = 0x15,
        GET_MOTOR_SOFT_START_STOP = 0x19,
        SET_FACTORY_DEFAULT = 0x1F,
        GET_MOTOR_LIMITS = 0x21,
        GET_MOTOR_DIRECTION = 0x22,
        POST_MOTOR_ROLLING_SPEED = 0x23,
        GET_MOTOR_IP = 0x25,
        POST_MOTOR_SOFT_START_STOP = 0x29,
        POST_MOTOR_LIMITS = 0x31,
        POST_MOTOR_DIRECTION = 0x32,
        POST_MOTOR_IP = 0x35,
        // node reads, settings and their replies
        GET_NODE_ADDR = 0x40,
        GET_GROUP_ADDR = 0x41,
        GET_NODE_LABEL = 0x45,
        GET_NETWORK_CONFIG = 0x46,
        GET_NODE_SERIAL_NUMBER = 0x4C,
        GET_NETWORK_ERROR_STAT = 0x4D,
        GET_NETWORK_STAT = 0x4E,
        SET_NODE_DISCOVERY = 0x50,
        SET_GROUP_ADDR = 0x51,
        GET_NODE_APP_VERSION = 0x54,
        SET_NODE_LABEL = 0x55,
        SET_NETWORK_CONFIG = 0x56,
        GET_NODE_STACK_VERSION = 0x57,
        SET_NETWORK_STAT = 0x5E,
        POST_NODE_ADDR = 0x60,
        POST_GROUP_ADDR = 0x61,
        POST_NODE_LABEL = 0x65,
        POST_NETWORK_CONFIG = 0x66,
        POST_NODE_SERIAL_NUMBER = 0x6C,
        POST_NETWORK_ERROR_STAT = 0x6D,
        POST_NETWORK_STAT = 0x6E,
        NACK = 0x6F,
        POST_NODE_APP_VERSION = 0x74,
        POST_NODE_STACK_VERSION = 0x77,
        ACK = 0x7F,
        // motor diagnostics
        DIAG_GET_TOTAL_MOVE_COUNT = 0xB0,
        DIAG_GET_TOTAL_REV_COUNT = 0xB1,
        DIAG_GET_THERMAL_COUNT = 0xB2,
        DIAG_GET_OBSTACLE_COUNT = 0xB3,
        DIAG_GET_POWER_COUNT = 0xB4,
        DIAG_GET_RESET_COUNT = 0xB5,
        DIAG_GET_ENCODER_ERRORS = 0xB6,
        DIAG_POST_TOTAL_MOVE_COUNT = 0xC0,
        DIAG_POST_TOTAL_REV_COUNT = 0xC1,
        DIAG_POST_THERMAL_COUNT = 0xC2,
        DIAG_POST_OBSTACLE_COUNT = 0xC3,
        DIAG_POST_POWER_COUNT = 0xC4,
        DIAG_POST_RESET_COUNT = 0xC5,
        DIAG_POST_ENCODER_ERRORS = 0xC6,
    };
    Q_ENUM(Cmd)

    // Status byte of a negative acknowledge (payload: refused command, status).
    enum NackStatus {
        NACK_UNKNOWN_MESSAGE = 0x01,   // command not known to this node
        NACK_MSG_LENGTH_ERROR = 0x02,  // payload size wrong for the command
        NACK_DATA_OUT_OF_RANGE = 0x10, // a parameter is outside its range
        NACK_NOT_SUPPORTED = 0x11,     // known command, not offered by this node type
        NACK_BUSY = 0x20,              // cannot be done now (e.g. while moving)
        NACK_LOCKED = 0x21,            // the motor is locked
        NACK_LIMITS_NOT_SET = 0x22,    // needs end limits first
        NACK_THERMAL = 0x23,           // thermal protection active
        NACK_BLOCKED = 0x24,           // an obstacle stopped the motor
        NACK_UNKNOWN = 0xFF,           // not a negative acknowledge, or no status
    };
    Q_ENUM(NackStatus)

    static constexpr quint8 AckCmd = 0x7F;
    static constexpr quint8 NackCmd = 0x6F;

    // Every command byte of the set (requests and replies) with its information.
    static const QMap<quint8, ZVKCmdInfo> &cmds();
    // The information of one byte; invalid for a byte not in the set.
    static ZVKCmdInfo info(quint8 cmd);

    // Name of a command byte ("GET_NODE_LABEL"); empty for a byte not in the set.
    static QString toString(Cmd cmd);
    // Name of a status without its "NACK_" prefix ("DATA_OUT_OF_RANGE"); a value
    // not in the list gives "UNKNOWN(xx)" with two lower-case hex digits.
    static QString toString(NackStatus status);

    // The status of a valid negative acknowledge; NACK_UNKNOWN for anything else
    // (including a negative acknowledge without status byte).
    static NackStatus getNackReply(const BusMessage &message);
    // The command a negative acknowledge or an acknowledge refers to; 0 when absent.
    static quint8 getRefusedCmd(const BusMessage &message);
};
