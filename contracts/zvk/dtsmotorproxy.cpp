/*
 * Builds the request payloads for a motor and decodes its replies. A request method packs its
 * arguments into a few bytes and passes them with a command code to the inherited sendRequest,
 * which returns a pending call. The matching static parser later takes the reply, checks its
 * command and exact payload size, and writes the outputs once everything has been decoded. The
 * parsers use no proxy state, so a reply can be decoded without the object that sent the request.
 */
#include "dtsmotorproxy.h"

#include "dts.h"
#include "zvkpayload_p.h"
#include "zvkmessage.h"

#include <busdata.h>

using ZVKPayload::bytes;
using ZVKPayload::byteWordByte;

namespace {
// function byte, 16-bit value, one more byte.
QByteArray byteByteWord(quint8 first, quint8 second, quint16 value)
{
    // The size has to match the three writes below: 1 + 1 + 2 = 4 bytes, with the word at offsets
    // 2 and 3.
    QByteArray b(4, '\0');
    BusDataWriter w(b, 0, 4);
    w.writeUint8(first);
    w.writeUint8(second);
    w.writeUint16(value);
    return b;
}
} // namespace

DTSMotorProxy::DTSMotorProxy(ZVK::Addr addr, ZVKBus *bus, QObject *parent)
    : DTSStdProxy(addr, bus, parent)
{
}

DTSMotorProxy::~DTSMotorProxy() = default;

// The function decides how position is read: 50 means 50 percent with MVTO_PCT, but 50 pulses from
// the up limit with MVTO_PULSE. No range is checked here, so the caller has to respect the ranges
// listed with the enum.
BusPendingCall DTSMotorProxy::ctrlMoveTo(DTSMotor::MoveToFunction function, quint16 position,
                                         quint8 tilt)
{
    return sendRequest(DTS::CTRL_MOVETO, byteWordByte(quint8(function), position, tilt));
}

// Uses the same payload layout as ctrlMoveTo. The value goes out unscaled, and its unit depends on
// the function.
BusPendingCall DTSMotorProxy::ctrlMoveOf(DTSMotor::MoveOfFunction function, quint16 value, quint8 tilt)
{
    return sendRequest(DTS::CTRL_MOVEOF, byteWordByte(quint8(function), value, tilt));
}

// With units of 100 ms, a duration of 25 runs for 2.5 s, and the longest timed move is 255, or
// 25.5 s. Zero is not a zero-length move but one without a time limit.
BusPendingCall DTSMotorProxy::ctrlMove(DTSMotor::MoveFunction function, quint8 duration,
                                       quint8 speedType)
{
    return sendRequest(DTS::CTRL_MOVE, bytes({quint8(function), duration, speedType}));
}

BusPendingCall DTSMotorProxy::ctrlStop(quint8 reserved)
{
    return sendRequest(DTS::CTRL_STOP, bytes({reserved}));
}

BusPendingCall DTSMotorProxy::ctrlWink()
{
    return sendRequest(DTS::CTRL_WINK);
}

BusPendingCall DTSMotorProxy::getMotorPosition()
{
    return sendRequest(DTS::GET_MOTOR_POSITION);
}

// The five bytes are pulses (2), percent, tilt and ip (1 each). A caller passes null for the
// values it does not need.
bool DTSMotorProxy::getMotorPositionReply(const BusMessage &reply, quint16 *pulses, quint8 *percent,
                                          quint8 *tilt, quint8 *ip)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_MOTOR_POSITION, 5, 5, &m))
        return false;
    // The reader works on the whole frame, so it starts behind the header instead of at offset 0.
    BusDataReader r(m, ZVKMessage::HeaderSize, 5);
    const quint16 p = r.readUint16();
    const quint8 pct = r.readUint8();
    const quint8 t = r.readUint8();
    const quint8 i = r.readUint8();
    if (r.fail())
        return false;
    // Outputs are written only after the last read has succeeded, so a rejected reply leaves the
    // caller's variables as they were.
    if (pulses)
        *pulses = p;
    if (percent)
        *percent = pct;
    if (tilt)
        *tilt = t;
    if (ip)
        *ip = i;
    return true;
}

BusPendingCall DTSMotorProxy::getMotorDirection()
{
    return sendRequest(DTS::GET_MOTOR_DIRECTION);
}

bool DTSMotorProxy::getMotorDirectionReply(const BusMessage &reply, DTSMotor::TurnDirection &direction)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_MOTOR_DIRECTION, 1, 1, &m))
        return false;
    // The byte is cast without comparing it to the enumerators. 255 arrives as UNKNOWN_DIRECTION,
    // but a byte such as 7 would give a value with no name, so a switch on the result needs a
    // default branch.
    direction = DTSMotor::TurnDirection(quint8(m.data().at(ZVKMessage::HeaderSize)));
    return true;
}

BusPendingCall DTSMotorProxy::setMotorDirection(DTSMotor::TurnDirection direction)
{
    return sendRequest(DTS::SET_MOTOR_DIRECTION, bytes({quint8(direction)}));
}

BusPendingCall DTSMotorProxy::getMotorLimits()
{
    return sendRequest(DTS::GET_MOTOR_LIMITS);
}

// The down limit comes first on the wire and is a required output; the up limit follows and may be
// skipped with null.
bool DTSMotorProxy::getMotorLimitsReply(const BusMessage &reply, quint16 &down, quint16 *up)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_MOTOR_LIMITS, 4, 4, &m))
        return false;
    BusDataReader r(m, ZVKMessage::HeaderSize, 4);
    const quint16 d = r.readUint16();
    const quint16 u = r.readUint16();
    if (r.fail())
        return false;
    down = d;
    if (up)
        *up = u;
    return true;
}

// A negative delta is passed as its two's complement: to move a limit by -10 pulses the caller
// gives quint16(-10), which is 65526.
BusPendingCall DTSMotorProxy::setMotorLimits(quint8 function, DTSMotor::Limit limit, quint16 delta)
{
    return sendRequest(DTS::SET_MOTOR_LIMITS, byteByteWord(function, quint8(limit), delta));
}

BusPendingCall DTSMotorProxy::getMotorIP(quint8 number)
{
    return sendRequest(DTS::GET_MOTOR_IP, bytes({number}));
}

// The reply repeats the position number in front of the values, so a caller with several requests
// pending can tell which position it describes.
bool DTSMotorProxy::getMotorIPReply(const BusMessage &reply, quint8 *number, quint16 *pulses,
                                    quint8 *percent)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_MOTOR_IP, 4, 4, &m))
        return false;
    BusDataReader r(m, ZVKMessage::HeaderSize, 4);
    const quint8 n = r.readUint8();
    const quint16 p = r.readUint16();
    const quint8 pct = r.readUint8();
    if (r.fail())
        return false;
    if (number)
        *number = n;
    if (pulses)
        *pulses = p;
    if (percent)
        *percent = pct;
    return true;
}

// The number precedes the value in the payload. The value is sent for every function, even where
// it has no meaning, as with IP_AT_CURRENT.
BusPendingCall DTSMotorProxy::setMotorIP(DTSMotor::IPFunction function, quint8 number, quint16 value)
{
    return sendRequest(DTS::SET_MOTOR_IP, byteByteWord(quint8(function), number, value));
}

BusPendingCall DTSMotorProxy::setFactoryDefault(DTSMotor::FactoryDefFunction function)
{
    return sendRequest(DTS::SET_FACTORY_DEFAULT, bytes({quint8(function)}));
}

BusPendingCall DTSMotorProxy::getMotorRollingSpeed()
{
    return sendRequest(DTS::GET_MOTOR_ROLLING_SPEED);
}

bool DTSMotorProxy::getMotorRollingSpeedReply(const BusMessage &reply, quint8 &up, quint8 &down,
                                              quint8 *slow)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_MOTOR_ROLLING_SPEED, 3, 3, &m))
        return false;
    // checkReply has already fixed the size at 3, which keeps the three at() calls in range.
    const QByteArray p = m.payload();
    up = quint8(p.at(0));
    down = quint8(p.at(1));
    if (slow)
        *slow = quint8(p.at(2));
    return true;
}

// The order up, down, slow is the same as in the reply, so speeds that were read can be written
// back unchanged.
BusPendingCall DTSMotorProxy::setMotorRollingSpeed(quint8 up, quint8 down, quint8 slow)
{
    return sendRequest(DTS::SET_MOTOR_ROLLING_SPEED, bytes({up, down, slow}));
}

BusPendingCall DTSMotorProxy::getMotorSoftStartStop()
{
    return sendRequest(DTS::GET_MOTOR_SOFT_START_STOP);
}

// The payload holds two pairs, on/off and value, first for the start and then for the stop. For
// example, 1, 20, 0, 30 gives start on with value 20 and stop off with value 30.
bool DTSMotorProxy::getMotorSoftStartStopReply(const BusMessage &reply, bool &startOn,
                                               quint8 &startValue, bool &stopOn, quint8 &stopValue)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_MOTOR_SOFT_START_STOP, 4, 4, &m))
        return false;
    const QByteArray p = m.payload();
    // Status bytes are 0 or 1; anything else is not a well-formed reply.
    if (quint8(p.at(0)) > 1 || quint8(p.at(2)) > 1)
        return false;
    // Reached only when both status bytes have passed the test above, so no output changes on a
    // malformed reply.
    startOn = p.at(0) != 0;
    startValue = quint8(p.at(1));
    stopOn = p.at(2) != 0;
    stopValue = quint8(p.at(3));
    return true;
}

// Unlike the reply, the request has a single value, and ramps selects where it applies. Different
// values for start and stop therefore take two requests, one with RAMPS_START and one with
// RAMPS_STOP.
BusPendingCall DTSMotorProxy::setMotorSoftStartStop(quint8 function, quint8 ramps, quint8 value)
{
    return sendRequest(DTS::SET_MOTOR_SOFT_START_STOP, bytes({function, ramps, value}));
}

namespace {
// Shared by the parsers of 32-bit counters. The command is a parameter because these replies
// differ in nothing else; count is assigned only on success.
bool readCounter32(const BusMessage &reply, quint8 cmd, quint32 &count)
{
    const ZVKMessage m(reply);
    if (!m.isValid() || m.cmd() != cmd || m.payloadSize() != 4)
        return false;
    BusDataReader r(m, ZVKMessage::HeaderSize, 4);
    const quint32 v = r.readUint32();
    if (r.fail())
        return false;
    count = v;
    return true;
}

// The 16-bit variant. The exact size test means that a four-byte counter is rejected here and not
// cut down to its first word.
bool readCounter16(const BusMessage &reply, quint8 cmd, quint16 &count)
{
    const ZVKMessage m(reply);
    if (!m.isValid() || m.cmd() != cmd || m.payloadSize() != 2)
        return false;
    BusDataReader r(m, ZVKMessage::HeaderSize, 2);
    const quint16 v = r.readUint16();
    if (r.fail())
        return false;
    count = v;
    return true;
}

// Reads two 16-bit words, the counter first and the second value after it. The total is four
// bytes, as in readCounter32, so only the command tells the two layouts apart.
bool readCounterPair(const BusMessage &reply, quint8 cmd, quint16 &count, quint16 &post)
{
    const ZVKMessage m(reply);
    if (!m.isValid() || m.cmd() != cmd || m.payloadSize() != 4)
        return false;
    BusDataReader r(m, ZVKMessage::HeaderSize, 4);
    const quint16 c = r.readUint16();
    const quint16 p = r.readUint16();
    if (r.fail())
        return false;
    count = c;
    post = p;
    return true;
}
} // namespace

BusPendingCall DTSMotorProxy::diagGetTotalMoveCount()
{
    return sendRequest(DTS::DIAG_GET_TOTAL_MOVE_COUNT);
}

bool DTSMotorProxy::diagGetTotalMoveCountReply(const BusMessage &reply, quint32 &count)
{
    return readCounter32(reply, DTS::DIAG_POST_TOTAL_MOVE_COUNT, count);
}

BusPendingCall DTSMotorProxy::diagGetTotalRevCount()
{
    return sendRequest(DTS::DIAG_GET_TOTAL_REV_COUNT);
}

bool DTSMotorProxy::diagGetTotalRevCountReply(const BusMessage &reply, quint32 &count)
{
    return readCounter32(reply, DTS::DIAG_POST_TOTAL_REV_COUNT, count);
}

BusPendingCall DTSMotorProxy::diagGetThermalCount()
{
    return sendRequest(DTS::DIAG_GET_THERMAL_COUNT);
}

bool DTSMotorProxy::diagGetThermalCountReply(const BusMessage &reply, quint16 &count, quint16 &postMoves)
{
    return readCounterPair(reply, DTS::DIAG_POST_THERMAL_COUNT, count, postMoves);
}

BusPendingCall DTSMotorProxy::diagGetObstacleCount()
{
    return sendRequest(DTS::DIAG_GET_OBSTACLE_COUNT);
}

bool DTSMotorProxy::diagGetObstacleCountReply(const BusMessage &reply, quint16 &count, quint16 &postMoves)
{
    return readCounterPair(reply, DTS::DIAG_POST_OBSTACLE_COUNT, count, postMoves);
}

BusPendingCall DTSMotorProxy::diagGetPowerCount()
{
    return sendRequest(DTS::DIAG_GET_POWER_COUNT);
}

bool DTSMotorProxy::diagGetPowerCountReply(const BusMessage &reply, quint16 &count)
{
    return readCounter16(reply, DTS::DIAG_POST_POWER_COUNT, count);
}

BusPendingCall DTSMotorProxy::diagGetResetCount()
{
    return sendRequest(DTS::DIAG_GET_RESET_COUNT);
}

bool DTSMotorProxy::diagGetResetCountReply(const BusMessage &reply, quint16 &count)
{
    return readCounter16(reply, DTS::DIAG_POST_RESET_COUNT, count);
}

BusPendingCall DTSMotorProxy::diagGetEncoderErrors()
{
    return sendRequest(DTS::DIAG_GET_ENCODER_ERRORS);
}

bool DTSMotorProxy::diagGetEncoderErrorsReply(const BusMessage &reply, quint16 &count)
{
    return readCounter16(reply, DTS::DIAG_POST_ENCODER_ERRORS, count);
}
