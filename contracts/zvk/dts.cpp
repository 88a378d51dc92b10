/*
 * Describes the DTS commands in one table and decodes the replies that accept or refuse a command.
 * The table is built once, and info() and the command form of toString() look bytes up in it.
 * getNackReply() and getRefusedCmd() wrap a bus message in a ZVKMessage, check validity, command
 * and payload size, and only then read a payload byte behind the header.
 */
#include "dts.h"

#include "zvkmessage.h"

#include <QMetaEnum>

namespace {
// Rows for replies, ACK and NACK have 0 as expected reply and give their own payload size in the
// request columns, leaving out the last two. The size of a reply therefore stands twice and both
// places must agree: GET_MOTOR_POSITION expects 5 to 5 bytes back, and the POST_MOTOR_POSITION row
// says 5, 5. Where minimum and maximum differ, as with 0 to 16 for node labels, the length is
// variable.
QMap<quint8, ZVKCmdInfo> buildTable()
{
    // cmd, name, expected reply, request payload min..max, reply payload min..max
    const ZVKCmdInfo infos[] = {
        {DTS::CTRL_MOVE, "CTRL_MOVE", DTS::ACK, 3, 3, 1, 1},
        {DTS::CTRL_STOP, "CTRL_STOP", DTS::ACK, 1, 1, 1, 1},
        {DTS::SET_MOTOR_ROLLING_SPEED, "SET_MOTOR_ROLLING_SPEED", DTS::ACK, 3, 3, 1, 1},
        {DTS::CTRL_MOVETO, "CTRL_MOVETO", DTS::ACK, 4, 4, 1, 1},
        {DTS::CTRL_MOVEOF, "CTRL_MOVEOF", DTS::ACK, 4, 4, 1, 1},
        {DTS::CTRL_WINK, "CTRL_WINK", DTS::ACK, 0, 0, 1, 1},
        {DTS::SET_MOTOR_SOFT_START_STOP, "SET_MOTOR_SOFT_START_STOP", DTS::ACK, 3, 3, 1, 1},
        {DTS::GET_MOTOR_POSITION, "GET_MOTOR_POSITION", DTS::POST_MOTOR_POSITION, 0, 0, 5, 5},
        {DTS::POST_MOTOR_POSITION, "POST_MOTOR_POSITION", 0, 5, 5},
        {DTS::SET_MOTOR_LIMITS, "SET_MOTOR_LIMITS", DTS::ACK, 4, 4, 1, 1},
        {DTS::SET_MOTOR_DIRECTION, "SET_MOTOR_DIRECTION", DTS::ACK, 1, 1, 1, 1},
        {DTS::GET_MOTOR_ROLLING_SPEED, "GET_MOTOR_ROLLING_SPEED", DTS::POST_MOTOR_ROLLING_SPEED, 0, 0, 3, 3},
        {DTS::SET_MOTOR_IP, "SET_MOTOR_IP", DTS::ACK, 4, 4, 1, 1},
        {DTS::GET_MOTOR_SOFT_START_STOP, "GET_MOTOR_SOFT_START_STOP", DTS::POST_MOTOR_SOFT_START_STOP, 0, 0, 4, 4},
        {DTS::SET_FACTORY_DEFAULT, "SET_FACTORY_DEFAULT", DTS::ACK, 1, 1, 1, 1},
        {DTS::GET_MOTOR_LIMITS, "GET_MOTOR_LIMITS", DTS::POST_MOTOR_LIMITS, 0, 0, 4, 4},
        {DTS::GET_MOTOR_DIRECTION, "GET_MOTOR_DIRECTION", DTS::POST_MOTOR_DIRECTION, 0, 0, 1, 1},
        {DTS::POST_MOTOR_ROLLING_SPEED, "POST_MOTOR_ROLLING_SPEED", 0, 3, 3},
        {DTS::GET_MOTOR_IP, "GET_MOTOR_IP", DTS::POST_MOTOR_IP, 1, 1, 4, 4},
        {DTS::POST_MOTOR_SOFT_START_STOP, "POST_MOTOR_SOFT_START_STOP", 0, 4, 4},
        {DTS::POST_MOTOR_LIMITS, "POST_MOTOR_LIMITS", 0, 4, 4},
        {DTS::POST_MOTOR_DIRECTION, "POST_MOTOR_DIRECTION", 0, 1, 1},
        {DTS::POST_MOTOR_IP, "POST_MOTOR_IP", 0, 4, 4},
        {DTS::GET_NODE_ADDR, "GET_NODE_ADDR", DTS::POST_NODE_ADDR, 0, 0, 0, 0},
        {DTS::GET_GROUP_ADDR, "GET_GROUP_ADDR", DTS::POST_GROUP_ADDR, 1, 1, 4, 4},
        {DTS::GET_NODE_LABEL, "GET_NODE_LABEL", DTS::POST_NODE_LABEL, 0, 0, 0, 16},
        {DTS::GET_NETWORK_CONFIG, "GET_NETWORK_CONFIG", DTS::POST_NETWORK_CONFIG, 0, 0, 7, 7},
        {DTS::GET_NODE_SERIAL_NUMBER, "GET_NODE_SERIAL_NUMBER", DTS::POST_NODE_SERIAL_NUMBER, 0, 0, 0, 16},
        {DTS::GET_NETWORK_ERROR_STAT, "GET_NETWORK_ERROR_STAT", DTS::POST_NETWORK_ERROR_STAT, 0, 0, 18, 18},
        {DTS::GET_NETWORK_STAT, "GET_NETWORK_STAT", DTS::POST_NETWORK_STAT, 0, 0, 20, 20},
        {DTS::SET_NODE_DISCOVERY, "SET_NODE_DISCOVERY", DTS::ACK, 1, 1, 1, 1},
        {DTS::SET_GROUP_ADDR, "SET_GROUP_ADDR", DTS::ACK, 4, 4, 1, 1},
        {DTS::GET_NODE_APP_VERSION, "GET_NODE_APP_VERSION", DTS::POST_NODE_APP_VERSION, 0, 0, 6, 6},
        {DTS::SET_NODE_LABEL, "SET_NODE_LABEL", DTS::ACK, 0, 16, 1, 1},
        {DTS::SET_NETWORK_CONFIG, "SET_NETWORK_CONFIG", DTS::ACK, 7, 7, 1, 1},
        {DTS::GET_NODE_STACK_VERSION, "GET_NODE_STACK_VERSION", DTS::POST_NODE_STACK_VERSION, 0, 0, 6, 6},
        {DTS::SET_NETWORK_STAT, "SET_NETWORK_STAT", DTS::ACK, 2, 2, 1, 1},
        {DTS::POST_NODE_ADDR, "POST_NODE_ADDR", 0, 0, 0},
        {DTS::POST_GROUP_ADDR, "POST_GROUP_ADDR", 0, 4, 4},
        {DTS::POST_NODE_LABEL, "POST_NODE_LABEL", 0, 0, 16},
        {DTS::POST_NETWORK_CONFIG, "POST_NETWORK_CONFIG", 0, 7, 7},
        {DTS::POST_NODE_SERIAL_NUMBER, "POST_NODE_SERIAL_NUMBER", 0, 0, 16},
        {DTS::POST_NETWORK_ERROR_STAT, "POST_NETWORK_ERROR_STAT", 0, 18, 18},
        {DTS::POST_NETWORK_STAT, "POST_NETWORK_STAT", 0, 20, 20},
        {DTS::NACK, "NACK", 0, 2, 2},
        {DTS::POST_NODE_APP_VERSION, "POST_NODE_APP_VERSION", 0, 6, 6},
        {DTS::POST_NODE_STACK_VERSION, "POST_NODE_STACK_VERSION", 0, 6, 6},
        {DTS::ACK, "ACK", 0, 1, 1},
        {DTS::DIAG_GET_TOTAL_MOVE_COUNT, "DIAG_GET_TOTAL_MOVE_COUNT", DTS::DIAG_POST_TOTAL_MOVE_COUNT, 0, 0, 4, 4},
        {DTS::DIAG_GET_TOTAL_REV_COUNT, "DIAG_GET_TOTAL_REV_COUNT", DTS::DIAG_POST_TOTAL_REV_COUNT, 0, 0, 4, 4},
        {DTS::DIAG_GET_THERMAL_COUNT, "DIAG_GET_THERMAL_COUNT", DTS::DIAG_POST_THERMAL_COUNT, 0, 0, 4, 4},
        {DTS::DIAG_GET_OBSTACLE_COUNT, "DIAG_GET_OBSTACLE_COUNT", DTS::DIAG_POST_OBSTACLE_COUNT, 0, 0, 4, 4},
        {DTS::DIAG_GET_POWER_COUNT, "DIAG_GET_POWER_COUNT", DTS::DIAG_POST_POWER_COUNT, 0, 0, 2, 2},
        {DTS::DIAG_GET_RESET_COUNT, "DIAG_GET_RESET_COUNT", DTS::DIAG_POST_RESET_COUNT, 0, 0, 2, 2},
        {DTS::DIAG_GET_ENCODER_ERRORS, "DIAG_GET_ENCODER_ERRORS", DTS::DIAG_POST_ENCODER_ERRORS, 0, 0, 2, 2},
        {DTS::DIAG_POST_TOTAL_MOVE_COUNT, "DIAG_POST_TOTAL_MOVE_COUNT", 0, 4, 4},
        {DTS::DIAG_POST_TOTAL_REV_COUNT, "DIAG_POST_TOTAL_REV_COUNT", 0, 4, 4},
        {DTS::DIAG_POST_THERMAL_COUNT, "DIAG_POST_THERMAL_COUNT", 0, 4, 4},
        {DTS::DIAG_POST_OBSTACLE_COUNT, "DIAG_POST_OBSTACLE_COUNT", 0, 4, 4},
        {DTS::DIAG_POST_POWER_COUNT, "DIAG_POST_POWER_COUNT", 0, 2, 2},
        {DTS::DIAG_POST_RESET_COUNT, "DIAG_POST_RESET_COUNT", 0, 2, 2},
        {DTS::DIAG_POST_ENCODER_ERRORS, "DIAG_POST_ENCODER_ERRORS", 0, 2, 2},
    };
    // Keyed by the command byte, so iteration runs in ascending byte order. Were a byte listed
    // twice, the later row would replace the earlier one.
    QMap<quint8, ZVKCmdInfo> table;
    for (const ZVKCmdInfo &info : infos)
        table.insert(info.cmd(), info);
    return table;
}
} // namespace

const QMap<quint8, ZVKCmdInfo> &DTS::cmds()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const QMap<quint8, ZVKCmdInfo> table = buildTable();
    return table;
}

ZVKCmdInfo DTS::info(quint8 cmd)
{
    // value() gives a default-constructed ZVKCmdInfo for an unknown byte and, unlike operator[] on
    // a map, adds no entry.
    return cmds().value(cmd);
}

QString DTS::toString(Cmd cmd)
{
    return info(quint8(cmd)).name();
}

// Names come from the enum's meta-object, so a status added to NackStatus needs no change here.
// NACK_BUSY gives "BUSY", while the unlisted value 0x05 gives "UNKNOWN(05)".
QString DTS::toString(NackStatus status)
{
    const char *key = QMetaEnum::fromType<NackStatus>().valueToKey(int(status));
    // valueToKey() returns null for a value outside the enum. The mask limits the number to one
    // byte, so it never takes more than two digits.
    if (!key)
        return QStringLiteral("UNKNOWN(%1)").arg(int(status) & 0xFF, 2, 16, QLatin1Char('0'));
    QString text = QString::fromLatin1(key);
    if (text.startsWith(QLatin1String("NACK_")))
        text.remove(0, 5);
    return text;
}

// The payload is the refused command followed by the status, hence the minimum of two bytes. For
// payload 01 20 the result is NACK_BUSY, and getRefusedCmd() gives 0x01, CTRL_MOVE. A status byte
// of 0xFF can't be told apart from a message that is no negative acknowledge.
DTS::NackStatus DTS::getNackReply(const BusMessage &message)
{
    const ZVKMessage m(message);
    if (!m.isValid() || m.cmd() != NackCmd || m.payloadSize() < 2)
        return NACK_UNKNOWN;
    // The quint8 cast keeps bytes from 0x80 up positive where char is signed: 0xFF must become
    // 255, not -1. Values not in the enum are passed on unchanged, and toString() can still print
    // them.
    return NackStatus(quint8(m.data().at(ZVKMessage::HeaderSize + 1)));
}

// Both acknowledge kinds carry the command as their first payload byte, so one byte is enough here
// and a NACK without status still names its command. The 0 for other messages can't be mistaken
// for a command, as the set has no byte 0x00.
quint8 DTS::getRefusedCmd(const BusMessage &message)
{
    const ZVKMessage m(message);
    if (!m.isValid() || (m.cmd() != NackCmd && m.cmd() != AckCmd) || m.payloadSize() < 1)
        return 0;
    return quint8(m.data().at(ZVKMessage::HeaderSize));
}
