// What the motor, DC motor, intermediate position, statistics and diagnostics
// tasks send, in which order, and what the object's records hold afterwards:
// after success, after a refusal and after a silent device, step by step. The
// device answers every read with a fixed reply and every setting with an
// acknowledge unless the row says otherwise.

#include "devicetasks.h"
#include "tasktestsupport.h"

#include <zvkdcmotorobject.h>
#include <zvkobjectworker.h>

#include <qmljob.h>

using namespace TaskTest;

namespace {
// Shared by the scripted device and the object under test, so requests sent for the object reach
// that device. As the same number returns in row after row, cleanup() has to empty the registry in
// between.
constexpr unsigned kNode = 0x00B002;

QByteArray bytes(const char *hexText)
{
    return QByteArray::fromHex(hexText);
}

// A request as "cmd payload" in lower-case hexadecimal.
QString requestText(const ZVKMessage &request)
{
    // The payload is printed byte by byte without separators, so a two-byte value reads high byte
    // first: 1200 is 0x04b0 and shows up as "04b0".
    const QString payload = QString::fromLatin1(request.payload().toHex());
    // Padded to two digits, so command 4 becomes "04". The script in sequence() formats its lookup
    // key the same way; both must change together, or the keys of the "answers" column stop
    // matching.
    const QString cmd = QStringLiteral("%1").arg(request.cmd(), 2, 16, QLatin1Char('0'));
    // A request without payload is the bare command, with no trailing blank, so a row expects "06"
    // and not "06 ".
    return payload.isEmpty() ? cmd : cmd + QLatin1Char(' ') + payload;
}

// The reply a motor gives to a read.
QByteArray readReply(const ScriptedDevice &device, const ZVKMessage &request)
{
    const QByteArray payload = request.payload();
    // The replies are chosen to differ from what seed() stores (limit 1200 against 500, frames
    // sent 7 against 9, CRC errors 3 against 4), so a row can tell a stored reply from an
    // untouched record.
    switch (request.cmd()) {
    case DTS::GET_MOTOR_DIRECTION:
        return device.frame(DTS::POST_MOTOR_DIRECTION, bytes("01")).data();
    case DTS::GET_MOTOR_LIMITS:
        // Two 16-bit numbers, high byte first: 0x04b0 = 1200 for the down limit, 0 for the up
        // limit.
        return device.frame(DTS::POST_MOTOR_LIMITS, bytes("04b00000")).data();
    case DTS::GET_MOTOR_POSITION:
        // 0x012c = 300 pulses and 0x32 = 50 percent; the rows do not look at the remaining two
        // bytes.
        return device.frame(DTS::POST_MOTOR_POSITION, bytes("012c32ffff")).data();
    case DTS::GET_MOTOR_ROLLING_SPEED:
        // Up 0x1c = 28, down 28, slow 0x0a = 10.
        return device.frame(DTS::POST_MOTOR_ROLLING_SPEED, bytes("1c1c0a")).data();
    case DTS::GET_MOTOR_SOFT_START_STOP:
        // Start ramp on with value 5, stop ramp off with value 9. The four numbers differ from the
        // seeded stop value 77.
        return device.frame(DTS::POST_MOTOR_SOFT_START_STOP, bytes("01050009")).data();
    case DTS::GET_MOTOR_IP: {
        // Position n stands at n × 10 pulses, n percent.
        const quint8 n = payload.isEmpty() ? 0 : quint8(payload.at(0));
        // The bytes are the position number, the pulses as high and low byte, then the percentage.
        // The high byte is fixed at 0, which holds while n × 10 fits one byte; the highest
        // position asked for is 16, giving 160.
        QByteArray out;
        out.append(char(n)).append(char(0)).append(char(n * 10)).append(char(n));
        return device.frame(DTS::POST_MOTOR_IP, out).data();
    }
    case DTS::GET_NETWORK_STAT: {
        DTSStdProxy::NetworkStat stat;
        stat.setFrameSent(7);
        stat.setFrameReceived(5);
        return device.frame(DTS::POST_NETWORK_STAT, stat.toPayload()).data();
    }
    case DTS::GET_NETWORK_ERROR_STAT: {
        DTSStdProxy::NetworkErrorStat errors;
        errors.setCrcError(3);
        return device.frame(DTS::POST_NETWORK_ERROR_STAT, errors.toPayload()).data();
    }
    case DTS::DIAG_GET_TOTAL_MOVE_COUNT:
        return device.frame(DTS::DIAG_POST_TOTAL_MOVE_COUNT, bytes("0000000b")).data();
    case DTS::DIAG_GET_TOTAL_REV_COUNT:
        return device.frame(DTS::DIAG_POST_TOTAL_REV_COUNT, bytes("00000028")).data();
    case DTS::DIAG_GET_THERMAL_COUNT:
        // Two 16-bit counters in one reply: 2 thermal events and 6 moves after them, read back as
        // thermalCount and postThermalMove.
        return device.frame(DTS::DIAG_POST_THERMAL_COUNT, bytes("00020006")).data();
    case DTS::DIAG_GET_OBSTACLE_COUNT:
        return device.frame(DTS::DIAG_POST_OBSTACLE_COUNT, bytes("00030004")).data();
    case DTS::DIAG_GET_POWER_COUNT:
        return device.frame(DTS::DIAG_POST_POWER_COUNT, bytes("0002")).data();
    case DTS::DIAG_GET_RESET_COUNT:
        return device.frame(DTS::DIAG_POST_RESET_COUNT, bytes("0001")).data();
    case DTS::DIAG_GET_ENCODER_ERRORS:
        return device.frame(DTS::DIAG_POST_ENCODER_ERRORS, bytes("0005")).data();
    default:
        // Settings end up here and are acknowledged. So does a read that has no case above, which
        // means a new read task needs its own case before a row can expect data from it.
        return device.ack(request.cmd());
    }
}

QString ipText(const MotorIpPosition &ip)
{
    return QStringLiteral("%1/%2").arg(ip.pulse).arg(ip.pct);
}

// A field of the object's records by name.
QVariant field(ZVKDCMotorObject *object, const QString &key)
{
    const DCMotorConfigDataData &c = object->proxyDCMotorConfig().getConstData();
    const RuntimeDataData &r = object->proxyRuntime().getConstData();
    const MotorDiagnostic &diag = r.motorDiagnostic;
    // Looking a field up by name lets a row list just the fields it cares about. The entries are
    // functions, so a lookup evaluates the requested field and leaves the others alone. Numbers
    // are mostly cast to int to compare with the plain literals of the rows.
    const QHash<QString, std::function<QVariant()>> fields = {
        {"label", [&] { return QVariant(c.label); }},
        {"rotDirection", [&] { return QVariant(int(c.rotDirection)); }},
        {"downEndLimit", [&] { return QVariant(int(c.downEndLimit)); }},
        {"upEndLimit", [&] { return QVariant(int(c.upEndLimit)); }},
        {"ips",
         [&] {
             // Flattened to "pulse/percent" texts so that a whole list can be compared with a
             // QStringList, and order and length are checked along with the values.
             QStringList list;
             for (const MotorIpPosition &ip : c.ips)
                 list << ipText(ip);
             return QVariant(list);
         }},
        {"upRollingSpeed", [&] { return QVariant(int(c.upRollingSpeed)); }},
        {"downRollingSpeed", [&] { return QVariant(int(c.downRollingSpeed)); }},
        {"slowRollingSpeed", [&] { return QVariant(int(c.slowRollingSpeed)); }},
        {"softStartStatus", [&] { return QVariant(c.softStartStatus); }},
        {"softStartValue", [&] { return QVariant(int(c.softStartValue)); }},
        {"softStopStatus", [&] { return QVariant(c.softStopStatus); }},
        {"softStopValue", [&] { return QVariant(int(c.softStopValue)); }},
        {"posPulse", [&] { return QVariant(int(r.posPulse)); }},
        {"posPCent", [&] { return QVariant(int(r.posPCent)); }},
        {"frameSent", [&] { return QVariant(int(r.networkStat.frameSent())); }},
        {"crcError", [&] { return QVariant(r.networkErrorStat.crcError()); }},
        {"totalMoveCount", [&] { return QVariant(int(diag.totalMoveCount())); }},
        {"totalRevCount", [&] { return QVariant(int(diag.totalRevCount())); }},
        {"thermalCount", [&] { return QVariant(int(diag.thermalCount())); }},
        {"postThermalMove", [&] { return QVariant(int(diag.postThermalMove())); }},
        {"obstacleCount", [&] { return QVariant(int(diag.obstacleCount())); }},
        {"powerCount", [&] { return QVariant(int(diag.powerCount())); }},
        {"resetCount", [&] { return QVariant(int(diag.resetCount())); }},
        {"encoderErrCount", [&] { return QVariant(int(diag.encoderErrCount())); }},
        {"diagnosticRead", [&] { return QVariant(!diag.isNull()); }},
    };
    // An unknown name yields a text instead of an invalid value, so a misspelt key in a row fails
    // the comparison and the message says which field is missing.
    return fields.contains(key) ? fields.value(key)() : QVariant(QStringLiteral("no field %1").arg(key));
}

// What the object knows before the task runs: a label, the down limit, three
// intermediate positions, a soft stop value, some statistics.
void seed(ZVKDCMotorObject *object, int ips)
{
    // Each layer is handed back with its own update.
    DCMotorConfigData config = object->proxyDCMotorConfig();
    // These values mark the state before the job. Rows that expect a refusal or a timeout to store
    // nothing check that "hall", 500 and 77 are still there.
    config.getData().label = "hall";
    config.getData().downEndLimit = 500;
    config.getData().softStopValue = 77;
    // Entry i stands at 100 + i pulses and i percent, so three entries read "100/0", "101/1",
    // "102/2". None of these equals a reply of the device, where position 1 is "10/1".
    for (int i = 0; i < ips; ++i)
        config.getData().ips.append(MotorIpPosition{quint16(100 + i), quint8(i)});
    object->updateProxyStdConfig(config);
    object->updateProxyMotorConfig(config);
    object->updateProxyDCMotorConfig(config);
    // The runtime record is edited as a local object too, and takes effect when it is handed back
    // below.
    RuntimeData runtime = object->proxyRuntime();
    runtime.getData().networkStat.setFrameSent(9);
    runtime.getData().networkErrorStat.setCrcError(4);
    object->updateProxyRuntime(runtime);
}

// The expected error text of a row that succeeds. sequence() compares the job's error string with
// it and also derives from it whether NoError or FailedError is due.
const QString kOk;
} // namespace

// Three groups of checks: sequence() runs a job through the worker against a scripted device and
// compares requests, error and records; catalogueRows() checks which task a worker makes;
// positionsFromAStartPosition() drives one task directly, since its start position is a
// constructor argument.
class TestDeviceTaskSequences : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each data row as well as after each function, so no row finds the
    // object an earlier one registered.
    void cleanup() { clearRegistry(); }

    void sequence_data()
    {
        // The column order is the order in which the row helper and the direct newRow() calls
        // stream their values, and the types have to match the QFETCH lines in sequence(). A new
        // column must be added in all of these places.
        QTest::addColumn<QString>("job");
        QTest::addColumn<QVariantMap>("parameters");
        // Request command (two hex digits) to "silent", "nack", or a list of
        // them, one per request of that command ("ok" for the usual answer).
        QTest::addColumn<QVariantMap>("answers");
        // Handed to seed() as the number of intermediate positions the object knows beforehand.
        QTest::addColumn<int>("cachedIps");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("error");
        // Field names as field() knows them, with the value expected after the job. Fields that
        // are not named are not checked.
        QTest::addColumn<QVariantMap>("cached");

        // Puts the arguments into column order. cachedIps comes last so that it can default to 3,
        // the list length most rows start from.
        const auto row = [](const char *name, const char *job, const QVariantMap &parameters,
                            const QVariantMap &answers, const QStringList &requests, const QString &error,
                            const QVariantMap &cached, int cachedIps = 3) {
            QTest::newRow(name) << QString::fromLatin1(job) << parameters << answers << cachedIps << requests
                                << error << cached;
        };
        // The first request of the command gets its usual answer and the second is refused, which
        // shows what a task of several steps keeps from the step that succeeded.
        const QStringList nackOnSecond = {"ok", "nack"};
        const QString nack = QStringLiteral("Nack(DATA_OUT_OF_RANGE)");
        const QString timeout = QStringLiteral("Timeout error");

        // Movement: one request by command, the last byte 255.
        row("control 0 down end", "MotorControlJob", {{"command", 0}}, {}, {"04 000000ff"}, kOk, {});
        // The payload is the command, a 16-bit value and the closing 255. Without a "value"
        // parameter the two middle bytes are 0.
        row("control 1 up end", "MotorControlJob", {{"command", 1}}, {}, {"04 010000ff"}, kOk, {});
        row("control 2 ip 1200", "MotorControlJob", {{"command", 2}, {"value", 1200}}, {}, {"04 0204b0ff"}, kOk, {});
        row("control 3 pulse", "MotorControlJob", {{"command", 3}, {"value", 7}}, {}, {"04 030007ff"}, kOk, {});
        // Parameters may come as texts: "4" and "50" convert to the same request as the numbers
        // would, with 50 = 0x32 in the low byte.
        row("control 4 percent from text", "MotorControlJob", {{"command", "4"}, {"value", "50"}}, {},
            {"04 040032ff"}, kOk, {});
        // Commands 10 and 11 leave the movement request 04 for request 05, where the first byte is
        // 0 for down and 1 for up.
        row("control 10 next ip down", "MotorControlJob", {{"command", 10}}, {}, {"05 000000ff"}, kOk, {});
        row("control 11 next ip up", "MotorControlJob", {{"command", 11}}, {}, {"05 010000ff"}, kOk, {});
        row("control 255 stop", "MotorControlJob", {{"command", 255}}, {}, {"02 ff"}, kOk, {});
        // The request appears once in the list, so a refusal ends the job without a second
        // attempt.
        row("control refused", "MotorControlJob", {{"command", 4}, {"value", 50}}, {{"04", "nack"}},
            {"04 040032ff"}, nack, {});
        row("move down default duration", "MotorCtrlMoveJob", {{"command", 0}}, {}, {"01 000a02"}, kOk, {});
        // A duration below 10 is raised: 3 is sent as 0x0a. The row above shows that 10 is also
        // the default, the next one that 255 passes unchanged.
        row("move up duration 3 raised to 10", "MotorCtrlMoveJob", {{"command", 1}, {"duration", 3}}, {},
            {"01 010a02"}, kOk, {});
        row("move duration 255", "MotorCtrlMoveJob", {{"command", 0}, {"duration", 255}}, {}, {"01 00ff02"}, kOk, {});
        // A command other than 0 and 1 is turned into the stop request, the same bytes as control
        // command 255.
        row("move command 7 stops", "MotorCtrlMoveJob", {{"command", 7}}, {}, {"02 ff"}, kOk, {});
        row("wink", "VisualFeedbackJob", {}, {}, {"06"}, kOk, {});

        // Direction.
        row("direction that does not convert sends 0", "SetDirectionJob", {{"direction", "sideways"}}, {}, {"12 00"},
            kOk, {{"rotDirection", 0}});
        row("direction 1", "SetDirectionJob", {{"direction", 1}}, {}, {"12 01"}, kOk, {{"rotDirection", 1}});
        // 255 is not set by seed(); it is what a new object holds for the direction, and the
        // refused setting must leave it there.
        row("direction refused", "SetDirectionJob", {{"direction", 1}}, {{"12", "nack"}}, {"12 01"}, nack,
            {{"rotDirection", 255}});
        row("direction read", "GetDirectionJob", {}, {}, {"22"}, kOk, {{"rotDirection", 1}});

        // End limits: the write, then the read-back, which is what is stored.
        row("limits without parameters", "SetEndLimitsJob", {}, {}, {"11 01010000", "21"}, kOk,
            {{"downEndLimit", 1200}, {"upEndLimit", 0}});
        // The delta travels as a 16-bit two's complement number: 65536 - 100 = 65436 = 0xff9c. The
        // stored limit is the 1200 of the read-back, not 500 - 100 = 400 worked out locally.
        row("limits adjust down by -100", "SetEndLimitsJob", {{"command", 2}, {"limit", 0}, {"delta", -100}}, {},
            {"11 0200ff9c", "21"}, kOk, {{"downEndLimit", 1200}});
        // Even after a delete the record takes what the device reports, and the scripted reply
        // stays at 1200.
        row("limits delete down", "SetEndLimitsJob", {{"command", 0}, {"limit", 0}}, {}, {"11 00000000", "21"}, kOk,
            {{"downEndLimit", 1200}});
        // The read-back follows an acknowledged write only, so the list ends after the first
        // request and the seeded 500 remains.
        row("limits write refused, no read-back", "SetEndLimitsJob", {}, {{"11", "nack"}}, {"11 01010000"}, nack,
            {{"downEndLimit", 500}});
        row("limits write unanswered is a timeout", "SetEndLimitsJob", {}, {{"11", "silent"}}, {"11 01010000"},
            timeout, {{"downEndLimit", 500}});
        // The write was acknowledged, but its values are not stored on that ground: without the
        // read-back the record still says 500 and the job fails.
        row("limits read-back unanswered", "SetEndLimitsJob", {}, {{"21", "silent"}}, {"11 01010000", "21"}, timeout,
            {{"downEndLimit", 500}});
        row("limits read", "GetEndLimitsJob", {}, {}, {"21"}, kOk, {{"downEndLimit", 1200}, {"upEndLimit", 0}});
        row("position read", "GetPositionJob", {}, {}, {"0c"}, kOk, {{"posPulse", 300}, {"posPCent", 50}});

        // Factory defaults.
        row("factory positions", "SetFactoryDefaultJob", {{"command", 0x15}}, {}, {"1f 15"}, kOk,
            {{"ips", QStringList{"65535/255", "65535/255", "65535/255"}}, {"label", QByteArray("hall")},
             {"downEndLimit", 500}});
        // Without a command the task sends 0 and the records follow: label empty, limit back at
        // 65535, position list empty. The row above resets just the positions, and there the list
        // keeps its three entries, all at 65535/255.
        row("factory all", "SetFactoryDefaultJob", {}, {}, {"1f 00"}, kOk,
            {{"ips", QStringList()}, {"label", QByteArray()}, {"downEndLimit", 65535}});
        row("factory refused", "SetFactoryDefaultJob", {}, {{"1f", "nack"}}, {"1f 00"}, nack,
            {{"label", QByteArray("hall")}});

        // Speeds and ramps.
        row("speeds read", "GetSpeedJob", {}, {}, {"13"}, kOk,
            {{"upRollingSpeed", 28}, {"downRollingSpeed", 28}, {"slowRollingSpeed", 10}});
        // No read-back here: the acknowledge is enough, and the values stored are the ones sent,
        // 20 = 0x14, 21 = 0x15 and 0 for the slow speed that was not given.
        row("speeds without slow", "SetSpeedJob", {{"upSpeed", 20}, {"downSpeed", 21}}, {}, {"03 141500"}, kOk,
            {{"upRollingSpeed", 20}, {"downRollingSpeed", 21}, {"slowRollingSpeed", 0}});
        row("ramps read", "GetRampJob", {}, {}, {"19"}, kOk,
            {{"softStartStatus", true}, {"softStartValue", 5}, {"softStopStatus", false}, {"softStopValue", 9}});
        // The base set of ramp parameters, without the "ramps" mode. The two copies below add mode
        // 0 (one setting for both ramps) and mode 1 (each ramp on its own).
        const QVariantMap ramps = {{"softStartStatus", true}, {"softStartValue", 5}, {"softStopStatus", false},
                                   {"softStopValue", 9}};
        QVariantMap both = ramps;
        both.insert("ramps", 0);
        QVariantMap each = ramps;
        each.insert("ramps", 1);
        // In mode 0 the start parameters count for both ramps. The payload is action, ramp, value:
        // 01 00 00 switches both on, 02 00 05 sets both to 5. The stop parameters (off, 9) are
        // ignored, so the record ends with stop on and 5.
        row("ramps both", "SetRampJob", both, {}, {"09 010000", "09 020005"}, kOk,
            {{"softStartStatus", true}, {"softStartValue", 5}, {"softStopStatus", true}, {"softStopValue", 5}});
        // Start is switched on (01 01 00) and set to 5 (02 01 05), then stop is switched off (00
        // 02 00). A ramp that is off gets no value request, yet its 9 is stored in the record.
        row("ramps each", "SetRampJob", each, {}, {"09 010100", "09 020105", "09 000200"}, kOk,
            {{"softStartStatus", true}, {"softStartValue", 5}, {"softStopStatus", false}, {"softStopValue", 9}});
        // Switching off takes one request, and the stop value in the record keeps its seeded 77.
        row("ramps both off", "SetRampJob", {{"softStartStatus", false}, {"ramps", 0}}, {}, {"09 000000"}, kOk,
            {{"softStartStatus", false}, {"softStopStatus", false}, {"softStopValue", 77}});
        row("ramps mode absent", "SetRampJob", ramps, {}, {"09 010000", "09 020005"}, kOk,
            {{"softStartStatus", true}, {"softStartValue", 5}, {"softStopStatus", false}, {"softStopValue", 9}});
        // The first request was acknowledged, yet the start ramp still counts as off in the
        // record: it is written after the last request succeeded, not step by step. The third
        // request is not sent any more.
        row("ramps value refused stores nothing", "SetRampJob", each, {{"09", nackOnSecond}},
            {"09 010100", "09 020105"}, nack, {{"softStartStatus", false}, {"softStopValue", 77}});
        row("ramps unanswered stores nothing", "SetRampJob", both, {{"09", "silent"}}, {"09 010000"}, timeout,
            {{"softStartStatus", false}, {"softStopValue", 77}});

        // Intermediate positions.
        QStringList sixteen;
        QStringList sixteenIps;
        // Positions are numbered from 1 on the wire and the number is printed in hexadecimal, so
        // the last request is "25 10", while its expected entry in decimal is "160/16".
        for (int n = 1; n <= 16; ++n) {
            sixteen << QStringLiteral("25 %1").arg(n, 2, 16, QLatin1Char('0'));
            sixteenIps << QStringLiteral("%1/%2").arg(n * 10).arg(n);
        }
        // The 20 seeded entries must be gone afterwards: the comparison covers the whole list,
        // which has exactly the 16 positions read.
        QTest::newRow("positions read over a list of 20")
            << "GetMotorIpsJob" << QVariantMap() << QVariantMap() << 20 << sixteen << kOk
            << QVariantMap{{"ips", QVariant(sixteenIps)}};
        QStringList fifthRefused = sixteen.mid(0, 5);
        // Four answers, then a refusal. The list holds those four and none of the three seeded
        // entries, so the old list is dropped once the read is under way, and what was read stays.
        row("positions read, fifth refused", "GetMotorIpsJob", {},
            QVariantMap{{"25", QStringList{"ok", "ok", "ok", "ok", "nack"}}}, fifthRefused, nack,
            QVariantMap{{"ips", QVariant(sixteenIps.mid(0, 4))}});
        // Two entries at 65535/255 are put in front, so that position 3 lands at index 2. 300 is
        // sent as 0x012c, but the stored "30/3" is the read-back's answer.
        QTest::newRow("position 3 set on an empty list keeps its place")
            << "SetMotorIpJob" << QVariantMap{{"ipIndex", 3}, {"function", 2}, {"value", 300}} << QVariantMap() << 0
            << QStringList{"15 0203012c", "25 03"} << kOk
            << QVariantMap{{"ips", QStringList{"65535/255", "65535/255", "30/3"}}};
        // With neither function nor value the request carries 1 and 0. The read-back replaces the
        // second entry with "20/2" and leaves its neighbours alone, which shows that ipIndex
        // counts from 1.
        row("position 2 set at the current position", "SetMotorIpJob", {{"ipIndex", 2}}, {},
            {"15 01020000", "25 02"}, kOk, {{"ips", QStringList{"100/0", "20/2", "102/2"}}});
        row("position set refused, no read-back", "SetMotorIpJob", {{"ipIndex", 2}}, {{"15", "nack"}},
            {"15 01020000"}, nack, {{"ips", QStringList{"100/0", "101/1", "102/2"}}});
        row("position set unanswered is a timeout", "SetMotorIpJob", {{"ipIndex", 2}}, {{"15", "silent"}},
            {"15 01020000"}, timeout, {{"ips", QStringList{"100/0", "101/1", "102/2"}}});

        // Network statistics.
        row("statistics read", "GetNetworkStatsJob", {}, {}, {"4e", "4d"}, kOk, {{"frameSent", 7}, {"crcError", 3}});
        // The two statistics are stored separately, each when its reply arrives: frames sent is
        // already 7, while the CRC errors keep the seeded 4.
        row("error statistics unanswered keeps the network statistics", "GetNetworkStatsJob", {}, {{"4d", "silent"}},
            {"4e", "4d"}, timeout, {{"frameSent", 7}, {"crcError", 4}});
        // One reset request per statistic, told apart by the first payload byte, 0 for network and
        // 1 for errors. The record is set to 0 on the acknowledge, without reading again.
        row("statistics reset both", "SetNetworkStatsJob", {{"networkStats", true}, {"errorStats", true}}, {},
            {"5e 00ff", "5e 01ff"}, kOk, {{"frameSent", 0}, {"crcError", 0}});
        row("statistics reset errors only", "SetNetworkStatsJob", {{"errorStats", true}}, {}, {"5e 01ff"}, kOk,
            {{"frameSent", 9}, {"crcError", 0}});
        // With nothing selected the job succeeds without sending anything. catalogueRows()
        // therefore sets "networkStats", as it needs a job that reaches the bus.
        row("statistics reset nothing", "SetNetworkStatsJob", {}, {}, {}, kOk, {{"frameSent", 9}, {"crcError", 4}});
        // The acknowledged network reset stands although the job fails on the second request.
        row("statistics error reset refused", "SetNetworkStatsJob", {{"networkStats", true}, {"errorStats", true}},
            {{"5e", nackOnSecond}}, {"5e 00ff", "5e 01ff"}, nack, {{"frameSent", 0}, {"crcError", 4}});

        // Diagnostics: seven reads, three of them optional.
        const QStringList seven = {"b0", "b1", "b2", "b3", "b4", "b5", "b6"};
        row("diagnostics", "GetMotorDiagnosticJob", {}, {}, seven, kOk,
            {{"totalMoveCount", 11}, {"totalRevCount", 40}, {"thermalCount", 2}, {"postThermalMove", 6},
             {"obstacleCount", 3}, {"powerCount", 2}, {"resetCount", 1}, {"encoderErrCount", 5}});
        // A refused optional read leaves its counters at 0 and the sequence goes on. The refused
        // b2 costs two fields, because one reply carries both thermal numbers.
        row("diagnostics without revolutions and thermal", "GetMotorDiagnosticJob", {},
            {{"b1", "nack"}, {"b2", "nack"}}, seven, kOk,
            {{"totalMoveCount", 11}, {"totalRevCount", 0}, {"thermalCount", 0}, {"postThermalMove", 0},
             {"obstacleCount", 3}, {"powerCount", 2}, {"resetCount", 1}, {"encoderErrCount", 5}});
        row("diagnostics without encoder", "GetMotorDiagnosticJob", {}, {{"b6", "nack"}}, seven, kOk,
            {{"totalMoveCount", 11}, {"encoderErrCount", 0}});
        // Silence is not treated like a refusal, not even for an optional read: the job ends with
        // a timeout. The six counters answered before it are stored all the same.
        row("diagnostics encoder unanswered stores six", "GetMotorDiagnosticJob", {}, {{"b6", "silent"}}, seven,
            timeout, {{"totalMoveCount", 11}, {"resetCount", 1}, {"encoderErrCount", 0}, {"diagnosticRead", true}});
        row("diagnostics first refused stores nothing", "GetMotorDiagnosticJob", {}, {{"b0", "nack"}}, {"b0"}, nack,
            {{"diagnosticRead", false}});
        // b3 is not optional, so the sequence stops after four requests, and the three counters
        // already answered are not stored either.
        row("diagnostics obstacle refused stores nothing", "GetMotorDiagnosticJob", {}, {{"b3", "nack"}},
            seven.mid(0, 4), nack, {{"diagnosticRead", false}});
    }

    void sequence()
    {
        QFETCH(QString, job);
        QFETCH(QVariantMap, parameters);
        QFETCH(QVariantMap, answers);
        QFETCH(int, cachedIps);
        QFETCH(QStringList, requests);
        QFETCH(QString, error);
        QFETCH(QVariantMap, cached);

        ZVKBus bus{QString()};
        bus.setLoopback(true);
        // The address joins the node type with kNode and has to fit the Merlin45 object created
        // below, or the requests would find no device.
        ScriptedDevice device(ZVK::makeAddr(ZVK::NODETYPE_MERLIN45, kNode), &bus);
        // Counts the requests per command for the list form of a rule. The script holds it by
        // reference, so it has to live as long as the device may still be asked.
        QHash<QString, int> seen;
        device.setScript([&](const ZVKMessage &request) {
            const QString cmd = QStringLiteral("%1").arg(request.cmd(), 2, 16, QLatin1Char('0'));
            // A command without a rule gives an invalid value, whose text is empty, and so falls
            // through to the usual reply.
            const QVariant rule = answers.value(cmd);
            QString answer = rule.toString();
            if (rule.type() == QVariant::StringList) {
                const QStringList each = rule.toStringList();
                // A missing key starts at 0, so the first request of a command takes the first
                // list item. Requests beyond the end of the list get the usual reply.
                const int n = seen[cmd]++;
                answer = n < each.size() ? each.at(n) : QString();
            }
            // An empty reply is how the script says nothing, and the task has to run into its own
            // timeout.
            if (answer == QLatin1String("silent"))
                return QByteArray();
            if (answer == QLatin1String("nack"))
                return device.nack(request.cmd(), DTS::NACK_DATA_OUT_OF_RANGE);
            return readReply(device, request);
        });

        QSharedPointer<ZVKDCMotorObject> object =
            ObjectFactory::instance()->createObject(ZVKObject::Merlin45, kNode, false).objectCast<ZVKDCMotorObject>();
        // The cast gives null for an object of another class, so this also guards the calls below.
        QVERIFY(object);
        object->node()->attach(&bus);
        // Done before the job is queued, so the expected fields show the job's changes against a
        // known state.
        seed(object.data(), cachedIps);

        QmlJob qmlJob;
        qmlJob.setName(job);
        // The parameters become properties of the job, as a QML caller would set them. The
        // temporary byte array lives until the end of the statement, long enough for the pointer
        // passed.
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            qmlJob.setProperty(it.key().toLatin1().constData(), it.value());
        // Through the device's own worker, as the catalogue has it.
        QSharedPointer<ZVKObjectWorker> worker = ObjectFactory::instance()->objectWorker(object->uuid());
        QVERIFY(worker);
        QVERIFY(worker->enqueue(qmlJob, 0));
        // The job finishes through the event loop, which this macro keeps running until the state
        // changes or the time is up. Checking the state directly would come too early.
        QTRY_COMPARE_WITH_TIMEOUT(qmlJob.state(), Job::Finished, kFinishMs);
        QCOMPARE(qmlJob.errorString(), error);
        // A refusal and a timeout both count as FailedError; they differ in the text compared
        // above.
        QCOMPARE(qmlJob.error(), error.isEmpty() ? Job::NoError : Job::FailedError);

        QStringList sent;
        for (const ZVKMessage &request : device.requests())
            sent << requestText(request);
        // Whole lists are compared, so an extra, missing or swapped request fails the row, and a
        // row with an empty list proves that nothing was sent.
        QCOMPARE(sent, requests);
        for (auto it = cached.cbegin(); it != cached.cend(); ++it) {
            const QVariant actual = field(object.data(), it.key());
            // Compared by hand instead of with QCOMPARE, so that the message can name the field;
            // the row name alone would not tell which one differs.
            if (actual != it.value())
                QFAIL(qPrintable(QStringLiteral("%1: %2, expected %3")
                                     .arg(it.key(), actual.toString(), it.value().toString())));
        }
    }

    // The catalogue rows: which task a device's worker makes for a job, by the
    // object's class (a registration under a base class serves the derived
    // ones), and none for a class the row does not serve.
    void catalogueRows_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("task"); // empty: no task
        // The row name is built from type and job, so a failure shows the pair. The type is
        // streamed as int and cast back in catalogueRows().
        const auto row = [](ZVKObject::Type type, const char *job, const char *task) {
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(ZVKObject::typeToString(type), QLatin1String(job))))
                << int(type) << QString::fromLatin1(job) << QString::fromLatin1(task);
        };
        // Job and task names need not correspond: this job is served by the wink task, so the name
        // cannot be derived and each row spells it out.
        row(ZVKObject::Corvo40, "VisualFeedbackJob", "MotorCtrlWinkTask");
        row(ZVKObject::Altair, "MotorControlJob", "MotorControlTask");
        row(ZVKObject::Corvo40, "MotorCtrlMoveJob", "MotorCtrlMoveTask");
        row(ZVKObject::DtsMotor, "GetDirectionJob", "GetDirectionTask");
        row(ZVKObject::Wren28, "SetDirectionJob", "SetDirectionTask");
        row(ZVKObject::Corvo40, "GetEndLimitsJob", "GetEndLimitsTask");
        row(ZVKObject::Corvo40, "SetEndLimitsJob", "SetEndLimitsTask");
        row(ZVKObject::Merlin45, "GetPositionJob", "GetPositionTask");
        row(ZVKObject::Corvo40, "SetFactoryDefaultJob", "SetFactoryDefaultTask");
        row(ZVKObject::Merlin45, "GetSpeedJob", "GetSpeedTask");
        row(ZVKObject::Wren28, "SetSpeedJob", "SetSpeedTask");
        row(ZVKObject::DtsDcMotor, "GetRampJob", "GetRampTask");
        row(ZVKObject::Merlin45, "SetRampJob", "SetRampTask");
        row(ZVKObject::Corvo40, "GetMotorIpsJob", "GetMotorIpsTask");
        row(ZVKObject::Corvo40, "SetMotorIpJob", "SetMotorIpTask");
        row(ZVKObject::DtsStd, "GetNetworkStatsJob", "GetNetworkStatsTask");
        row(ZVKObject::Corvo40, "SetNetworkStatsJob", "SetNetworkStatsTask");
        row(ZVKObject::Altair, "GetMotorDiagnosticJob", "GetMotorDiagnosticTask");
        // From here on the worker of the class has no task for the job, and the job must end with
        // NoTaskError. The same jobs are served for other classes above.
        row(ZVKObject::Corvo40, "GetSpeedJob", "");
        row(ZVKObject::Altair, "SetRampJob", "");
        row(ZVKObject::DtsStd, "GetPositionJob", "");
        row(ZVKObject::Pendant, "GetNetworkStatsJob", "");
        row(ZVKObject::Pendant, "VisualFeedbackJob", "");
    }

    void catalogueRows()
    {
        QFETCH(int, type);
        QFETCH(QString, job);
        QFETCH(QString, task);
        // No bus: a task that is made fails its call at once.
        QSharedPointer<ZVKObject> object =
            ObjectFactory::instance()->createObject(ZVKObject::Type(type), kNode, false);
        QVERIFY(object);
        QmlJob qmlJob;
        qmlJob.setName(job);
        // One set of properties for all rows; a job picks what it knows. "networkStats" matters
        // for SetNetworkStatsJob, which would otherwise succeed without touching the bus and miss
        // the expected error.
        qmlJob.setProperty("command", 1);
        qmlJob.setProperty("ipIndex", 1);
        qmlJob.setProperty("networkStats", true);
        QString made;
        // The class name is copied when the job starts, while its task is at hand, and compared
        // after the end. It stays empty if the job has no task.
        connect(&qmlJob, &Job::started, this, [&] {
            if (qmlJob.task())
                made = QString::fromLatin1(qmlJob.task()->metaObject()->className());
        });
        QSharedPointer<ZVKObjectWorker> worker = ObjectFactory::instance()->objectWorker(object->uuid());
        QVERIFY(worker);
        QVERIFY(worker->enqueue(qmlJob, 0));
        QTRY_COMPARE_WITH_TIMEOUT(qmlJob.state(), Job::Finished, kFinishMs);
        if (task.isEmpty()) {
            QCOMPARE(qmlJob.error(), Job::NoTaskError);
        } else {
            QCOMPARE(made, task);
            // The object was not attached to a bus, so this error shows that the task really ran
            // and got as far as its call.
            QCOMPARE(qmlJob.errorString(), QStringLiteral("Bus not available"));
        }
    }

    // Started at list position 5: positions 6 to 16, placed from position 5 on
    // without clearing the list.
    void positionsFromAStartPosition()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        ScriptedDevice device(ZVK::makeAddr(ZVK::NODETYPE_MERLIN45, kNode), &bus);
        device.setScript([&device](const ZVKMessage &request) { return readReply(device, request); });
        QSharedPointer<ZVKDCMotorObject> object =
            ObjectFactory::instance()->createObject(ZVKObject::Merlin45, kNode, false).objectCast<ZVKDCMotorObject>();
        QVERIFY(object);
        object->node()->attach(&bus);
        seed(object.data(), 3);

        Job job;
        // The 5 is an index into the list, counted from 0, whereas positions are requested from 1
        // on. Index 5 therefore begins with position 6.
        auto *task = new GetMotorIpsTask(object.data(), 5);
        // The job has to be attached before run(), as its state and error are what the test
        // watches.
        job.attach(task);
        task->run();
        QTRY_COMPARE_WITH_TIMEOUT(job.state(), Job::Finished, kFinishMs);
        QCOMPARE(job.error(), Job::NoError);
        // Positions 6 to 16 make 16 - 5 = 11 requests.
        QCOMPARE(device.requests().size(), 11);
        QCOMPARE(quint8(device.requests().first().payload().at(0)), quint8(6));
        const QList<MotorIpPosition> ips = object->proxyMotorConfig().getConstData().ips;
        QCOMPARE(ips.size(), 16);
        // Three areas of the list: indexes 0 to 2 keep the seeded entries, 3 and 4 are filled with
        // 65535/255 to close the gap, and from 5 on come the replies, position 6 at index 5 with
        // 60/6.
        QCOMPARE(ipText(ips.at(2)), QStringLiteral("102/2"));
        QCOMPARE(ipText(ips.at(3)), QStringLiteral("65535/255"));
        QCOMPARE(ipText(ips.at(5)), QStringLiteral("60/6"));
        QCOMPARE(ipText(ips.at(15)), QStringLiteral("160/16"));
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop without needing a
// display. The moc include below is required because the class with Q_OBJECT is defined in a
// source file.
QTEST_GUILESS_MAIN(TestDeviceTaskSequences)
#include "tst_devicetasksequences.moc"
