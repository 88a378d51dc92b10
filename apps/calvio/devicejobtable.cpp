/*
 * Checks the name=value parameters given for a device job and turns what a device object holds
 * into JSON. parseParameters() looks the job up in one static table, converts each text by the
 * kind and range found there, and then has checkCombination() judge the set as a whole;
 * parameterSyntax() describes the same table, so help and checks agree. capture() reads the
 * object's stored data without sending anything, so it belongs after the job that refreshed it.
 * The remaining functions parse durations and move targets and lay out the network statistics.
 * Nothing is kept between calls but the constant table.
 */
#include "devicejobtable.h"

#include "devicejobs.h"

#include <jobs.h>
#include <motortasks.h>
#include <zvkdcmotorobject.h>
#include <zvkmotorobject.h>

#include <dtsmotor.h>
#include <dtsmotorproxy.h>

#include <QHash>
#include <QJsonArray>
#include <QList>

#include <cmath>

namespace DeviceJobTable {

namespace {

// One accepted parameter: its name as typed, and how its text is converted. The bounds are
// inclusive and are tested for Integer only; the other kinds have their own checks in
// parseValue().
struct Parameter
{
    enum Kind { Integer, Bool, Label, Groups };
    QString name;
    Kind kind = Integer;
    qlonglong min = 0;
    qlonglong max = 0;
};

Parameter integer(const char *name, qlonglong min, qlonglong max)
{
    return {QString::fromLatin1(name), Parameter::Integer, min, max};
}

Parameter flag(const char *name)
{
    return {QString::fromLatin1(name), Parameter::Bool, 0, 1};
}

// The parameters of each job, by the names its task reads.
const QHash<QString, QList<Parameter>> &parameterTable()
{
    // Built once, on the first call. A job without an entry takes no parameters, since looking it
    // up gives an empty list. Some ranges only keep a number within its byte or 16-bit field, such
    // as `command` from 0 to 255; which of those values make sense is decided in
    // checkCombination().
    static const QHash<QString, QList<Parameter>> table = {
        {"SetNodeDiscoveryJob", {flag("enabled")}},
        {"SetLabelJob", {{QStringLiteral("label"), Parameter::Label}}},
        {"SetGroupsJob", {{QStringLiteral("groups"), Parameter::Groups}}},
        {"MotorControlJob", {integer("command", 0, 255), integer("value", 0, 0xFFFF)}},
        {"MotorCtrlMoveJob", {integer("command", 0, 255), integer("duration", 0, 255)}},
        {"SetDirectionJob", {integer("direction", DTSMotor::STANDARD_DIRECTION, DTSMotor::REVERSED_DIRECTION)}},
        {"SetEndLimitsJob",
         {integer("command", DTSMotor::LIMIT_DELETE, DTSMotor::LIMIT_ADJUST),
          integer("limit", DTSMotor::DOWN_LIMIT, DTSMotor::UP_LIMIT), integer("delta", -0x8000, 0x7FFF)}},
        {"SetFactoryDefaultJob", {integer("command", 0, 255)}},
        {"SetSpeedJob", {integer("upSpeed", 1, 255), integer("downSpeed", 1, 255), integer("slowSpeed", 1, 255)}},
        {"SetRampJob",
         {flag("softStartStatus"), integer("softStartValue", 0, 255), flag("softStopStatus"),
          integer("softStopValue", 0, 255), integer("ramps", 0, 1)}},
        {"SetMotorIpJob",
         {integer("ipIndex", 1, DTSMotorProxy::IpCount), integer("function", DTSMotor::IP_DELETE, DTSMotor::IP_AT_PCT),
          integer("value", 0, 0xFFFF)}},
        {"SetNetworkStatsJob", {flag("networkStats"), flag("errorStats")}},
    };
    return table;
}

// Ignores case. `value` is left alone when the word is not one of the eight known ones.
bool parseBool(const QString &text, bool &value)
{
    const QString t = text.toLower();
    if (t == QLatin1String("1") || t == QLatin1String("on") || t == QLatin1String("true") || t == QLatin1String("yes")) {
        value = true;
        return true;
    }
    if (t == QLatin1String("0") || t == QLatin1String("off") || t == QLatin1String("false") || t == QLatin1String("no")) {
        value = false;
        return true;
    }
    return false;
}

bool parseValue(const Parameter &p, const QString &text, QVariant &value, QString &error)
{
    switch (p.kind) {
    case Parameter::Integer: {
        bool ok = false;
        // The base is given explicitly, so "0x10" is 16 while "010" is ten and not octal. A
        // negative number has to be decimal: "-0x10" does not start with 0x and fails to parse.
        const qlonglong number = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                     ? text.mid(2).toLongLong(&ok, 16)
                                     : text.toLongLong(&ok, 10);
        if (!ok) {
            error = QStringLiteral("%1=%2 is not a number").arg(p.name, text);
            return false;
        }
        // Compared as a 64-bit number, before anything narrows it. For `delta`, "0xFFFF" is 65535
        // and out of range; minus one has to be written as -1.
        if (number < p.min || number > p.max) {
            error = QStringLiteral("%1=%2 is out of range (%3 to %4)").arg(p.name, text).arg(p.min).arg(p.max);
            return false;
        }
        value = number;
        return true;
    }
    case Parameter::Bool: {
        bool on = false;
        if (!parseBool(text, on)) {
            error = QStringLiteral("%1=%2 is not on or off").arg(p.name, text);
            return false;
        }
        value = on;
        return true;
    }
    case Parameter::Label:
        if (!DeviceJobs::checkLabel(text, error))
            return false;
        value = text;
        return true;
    // Stored as a QVariantList, the same form that DeviceJobs::writeGroups() gives the job. An
    // empty text is accepted and gives an empty list.
    case Parameter::Groups: {
        QList<quint32> groups;
        if (!DeviceJobs::parseGroups(text, groups, error))
            return false;
        QVariantList list;
        for (quint32 address : groups)
            list << address;
        value = list;
        return true;
    }
    }
    return false;
}

// What a job cannot do without, and combinations its task would refuse.
bool checkCombination(const QString &job, const QVariantMap &p, QString &error)
{
    // Tests only that the parameter was given, not that it holds something: "label=" and "groups="
    // both satisfy it.
    const auto need = [&](const char *name) {
        if (p.contains(QLatin1String(name)))
            return true;
        error = QStringLiteral("%1 needs %2=<value>").arg(job, QLatin1String(name));
        return false;
    };
    // Jobs without a branch in this chain pass with parameters left out; SetSpeedJob, for example,
    // is accepted with upSpeed alone.
    if (job == QLatin1String("MotorControlJob")) {
        if (!need("command"))
            return false;
        const int command = p.value(QStringLiteral("command")).toInt();
        // The table lets 0 to 255 through, so 5 gets this far and is refused here.
        if (!MotorControlTask::isCommand(command)) {
            error = QStringLiteral("command=%1 is not a command (0 down, 1 up, 2 to an intermediate position, "
                                   "3 to a pulse position, 4 to a percent position, 10 or 11 to the next "
                                   "position down or up, 255 stop)")
                        .arg(command);
            return false;
        }
        // `value` is demanded only for the commands that need one, which the table cannot express.
        if (MotorControlTask::needsValue(command) && !need("value"))
            return false;
    } else if (job == QLatin1String("MotorCtrlMoveJob")) {
        if (!need("command"))
            return false;
    } else if (job == QLatin1String("SetMotorIpJob")) {
        if (!need("ipIndex"))
            return false;
    } else if (job == QLatin1String("SetDirectionJob")) {
        if (!need("direction"))
            return false;
    } else if (job == QLatin1String("SetLabelJob")) {
        if (!need("label"))
            return false;
    } else if (job == QLatin1String("SetGroupsJob")) {
        if (!need("groups"))
            return false;
    } else if (job == QLatin1String("SetFactoryDefaultJob")) {
        // A missing command is judged as 0, the "all" of the message below, so this job is
        // accepted without parameters.
        const int command = p.value(QStringLiteral("command"), 0).toInt();
        if (command != DTSMotor::FACTORY_ALL
            && (command < DTSMotor::FACTORY_GROUPS || command > DTSMotor::FACTORY_LABEL)) {
            error = QStringLiteral("command=%1 is not a factory setting (0 all, 17 to 24 one part)").arg(command);
            return false;
        }
    }
    return true;
}

QJsonValue limitValue(quint16 value)
{
    // 0xFFFF becomes null, which the tables show as "-". 0 is an ordinary value and stays a
    // number.
    return value == 0xFFFF ? QJsonValue() : QJsonValue(int(value));
}

QJsonValue byteValue(quint8 value)
{
    // The same for a single byte, where 0xFF becomes null.
    return value == 0xFF ? QJsonValue() : QJsonValue(int(value));
}

QString directionName(DTSMotor::TurnDirection direction)
{
    switch (direction) {
    case DTSMotor::STANDARD_DIRECTION:
        return QStringLiteral("standard");
    case DTSMotor::REVERSED_DIRECTION:
        return QStringLiteral("reversed");
    default:
        return QStringLiteral("unknown");
    }
}

QJsonObject ipJson(int number, const MotorIpPosition &ip)
{
    // `number` counts from 1, as ipIndex does. Either position can be null on its own.
    return {{QStringLiteral("ip"), number}, {QStringLiteral("pulses"), limitValue(ip.pulse)},
            {QStringLiteral("percent"), byteValue(ip.pct)}};
}

QJsonObject diagnosticJson(const MotorDiagnostic &d)
{
    return {
        {QStringLiteral("totalMoveCount"), qint64(d.totalMoveCount())},
        {QStringLiteral("totalRevCount"), qint64(d.totalRevCount())},
        {QStringLiteral("thermalCount"), d.thermalCount()},
        {QStringLiteral("postThermalMove"), d.postThermalMove()},
        {QStringLiteral("obstacleCount"), d.obstacleCount()},
        {QStringLiteral("postObstacleMove"), d.postObstacleMove()},
        {QStringLiteral("powerCount"), d.powerCount()},
        {QStringLiteral("resetCount"), d.resetCount()},
        {QStringLiteral("encoderErrCount"), d.encoderErrCount()},
    };
}

} // namespace

QStringList jobNames()
{
    // A fresh list on each call, so taking an entry out does not touch the list of CalvioJobs.
    QStringList names = CalvioJobs::jobNames();
    // Discovery runs on the bus, not on devices (calvio discover).
    names.removeAll(QStringLiteral("BusDiscoverJob"));
    return names;
}

bool isDeviceJob(const QString &job)
{
    return jobNames().contains(job);
}

bool parseParameters(const QString &job, const QStringList &arguments, QVariantMap &parameters, QString &error)
{
    // An unknown job gets an empty list here, just like a job without parameters, and passes if no
    // arguments are given. Whether the name is a job at all has to be asked with isDeviceJob().
    const QList<Parameter> known = parameterTable().value(job);
    for (const QString &argument : arguments) {
        const int eq = argument.indexOf(QLatin1Char('='));
        // Covers both a missing "=" (-1) and an empty name as in "=5" (0).
        if (eq <= 0) {
            error = QStringLiteral("'%1' is not name=value").arg(argument);
            return false;
        }
        const QString name = argument.left(eq);
        // Only the first "=" separates, so "label=a=b" sets the label to "a=b".
        const QString text = argument.mid(eq + 1);
        auto it = std::find_if(known.cbegin(), known.cend(), [&](const Parameter &p) { return p.name == name; });
        if (it == known.cend()) {
            error = known.isEmpty() ? QStringLiteral("%1 takes no parameters").arg(job)
                                    : QStringLiteral("%1 has no parameter '%2' (it takes %3)")
                                          .arg(job, name, parameterSyntax(job));
            return false;
        }
        QVariant value;
        if (!parseValue(*it, text, value, error))
            return false;
        // A name given twice keeps its last value. The map is not cleared first, and after a
        // failure it may hold the parameters before the bad one.
        parameters.insert(name, value);
    }
    // Done after the loop, because one parameter can decide whether another is needed, and they
    // may come in any order.
    return checkCombination(job, parameters, error);
}

bool checkParameters(const QString &job, const QVariantMap &parameters, QString &error)
{
    QStringList arguments;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        arguments << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
    // A scratch map: the caller only gets the verdict and the error text, and its own parameters
    // stay unchanged.
    QVariantMap parsed;
    return parseParameters(job, arguments, parsed, error);
}

QString parameterSyntax(const QString &job)
{
    // For SetSpeedJob this gives "upSpeed=1..255 downSpeed=1..255 slowSpeed=1..255". For a job
    // without parameters it is empty.
    QStringList parts;
    for (const Parameter &p : parameterTable().value(job)) {
        switch (p.kind) {
        case Parameter::Integer:
            parts << QStringLiteral("%1=%2..%3").arg(p.name).arg(p.min).arg(p.max);
            break;
        case Parameter::Bool:
            parts << QStringLiteral("%1=on|off").arg(p.name);
            break;
        case Parameter::Label:
            parts << QStringLiteral("%1=<text>").arg(p.name);
            break;
        case Parameter::Groups:
            parts << QStringLiteral("%1=<hex,hex,...>").arg(p.name);
            break;
        }
    }
    return parts.join(QLatin1Char(' '));
}

// Picks the part of the object's stored data that belongs to the job. The blocks go from data that
// any object has to data of ever more specific classes. They are separate ifs, so an object that
// fits one class but finds no matching job there goes on to the next. `parameters` matters for
// SetMotorIpJob alone.
QJsonObject capture(const QString &job, const QVariantMap &parameters, const ZVKObject &object)
{
    const RuntimeDataData &runtime = object.proxyRuntime().getConstData();
    if (job == QLatin1String("GetPositionJob"))
        return {{QStringLiteral("pulses"), int(runtime.posPulse)},
                {QStringLiteral("percent"), runtime.posPCent == 0xFF ? QJsonValue() : QJsonValue(runtime.posPCent)}};
    if (job == QLatin1String("GetNetworkStatsJob"))
        return statistics(object);
    if (job == QLatin1String("GetMotorDiagnosticJob"))
        return diagnosticJson(runtime.motorDiagnostic);
    if (job == QLatin1String("GetLabelJob") || job == QLatin1String("SetLabelJob"))
        return {{QStringLiteral("label"), QString::fromUtf8(object.label())}};
    // qobject_cast gives null for an object of another class, so a job that does not fit the
    // device skips the block instead of reading data it does not have.
    if (auto *std = qobject_cast<const ZVKStdObject *>(&object)) {
        const StdConfigDataData &c = std->proxyStdConfig().getConstData();
        if (job == QLatin1String("GetGroupsJob") || job == QLatin1String("SetGroupsJob"))
            return {{QStringLiteral("groups"), DeviceJobs::groupsJson(c.groups)}};
        if (job == QLatin1String("GetFwVersionJob"))
            return {{QStringLiteral("version"), c.appVersion.toString()}};
    }
    if (auto *motor = qobject_cast<const ZVKMotorObject *>(&object)) {
        const MotorConfigDataData &m = motor->proxyMotorConfig().getConstData();
        if (job == QLatin1String("GetDirectionJob") || job == QLatin1String("SetDirectionJob"))
            return {{QStringLiteral("direction"), directionName(m.rotDirection)}};
        if (job == QLatin1String("GetEndLimitsJob") || job == QLatin1String("SetEndLimitsJob"))
            return {{QStringLiteral("down"), limitValue(m.downEndLimit)}, {QStringLiteral("up"), limitValue(m.upEndLimit)}};
        if (job == QLatin1String("SetMotorIpJob")) {
            // The position as the motor reported it after the change.
            const int number = parameters.value(QStringLiteral("ipIndex")).toInt();
            // ipIndex counts from 1 and the list from 0, so ipIndex=3 reads m.ips.at(2). A missing
            // ipIndex reads as 0 and, like one beyond the list, gives an empty object.
            if (number >= 1 && number <= m.ips.size())
                return ipJson(number, m.ips.at(number - 1));
            return QJsonObject();
        }
        if (job == QLatin1String("GetMotorIpsJob")) {
            QJsonArray ips;
            for (int i = 0; i < m.ips.size(); ++i)
                ips.append(ipJson(i + 1, m.ips.at(i)));
            return {{QStringLiteral("ips"), ips}};
        }
    }
    if (auto *dc = qobject_cast<const ZVKDCMotorObject *>(&object)) {
        const DCMotorConfigDataData &d = dc->proxyDCMotorConfig().getConstData();
        if (job == QLatin1String("GetSpeedJob") || job == QLatin1String("SetSpeedJob"))
            return {{QStringLiteral("up"), d.upRollingSpeed}, {QStringLiteral("down"), d.downRollingSpeed},
                    {QStringLiteral("slow"), d.slowRollingSpeed}};
        if (job == QLatin1String("GetRampJob") || job == QLatin1String("SetRampJob"))
            return {{QStringLiteral("softStart"), d.softStartStatus},
                    {QStringLiteral("softStartValue"), byteValue(d.softStartValue)},
                    {QStringLiteral("softStop"), d.softStopStatus},
                    {QStringLiteral("softStopValue"), byteValue(d.softStopValue)}};
    }
    // Nothing to show for this job or this class of device. DeviceJobs::valuesText() prints an
    // empty object as "done".
    return QJsonObject();
}

bool parseDuration(const QString &text, int &tenths, QString &error)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // Rounded to the nearest tenth of a second before the range check: "2.5" gives 25 and "25.54"
    // gives 255, while "0.04" becomes 0 and is refused. Text that is no number becomes -1 and
    // fails the same check. `tenths` is written only on success.
    const long rounded = ok ? std::lround(seconds * 10) : -1;
    if (rounded < 1 || rounded > 255) {
        error = QStringLiteral("--for '%1' is not a duration from 0.1 to 25.5 seconds").arg(text);
        return false;
    }
    tenths = int(rounded);
    return true;
}

bool parseMoveTarget(const QString &kind, const QString &text, int &function, int &value, QString &error)
{
    struct Target
    {
        const char *kind;
        const char *what;
        int function;
        // `max` stands before `min`, and the table below is filled by position, so a new row has
        // to follow that order.
        int max;
        int min;
    };
    // Intermediate positions count from 1, while pulses and percent may be 0.
    static const Target targets[] = {{"ip", "intermediate position", DTSMotor::MVTO_IP, DTSMotorProxy::IpCount, 1},
                                     {"pulse", "pulse position", DTSMotor::MVTO_PULSE, 0xFFFF, 0},
                                     {"percent", "percent position", DTSMotor::MVTO_PCT, 100, 0}};
    for (const Target &t : targets) {
        if (kind != QLatin1String(t.kind))
            continue;
        bool ok = false;
        // Decimal only, unlike the parameters of parseValue(): "0x10" is refused. `value` is
        // written before it is checked, so after a failure it holds the refused number, or 0 for
        // text that is no number; `function` is set only on success.
        value = text.toInt(&ok);
        if (!ok || value < t.min || value > t.max) {
            error = QStringLiteral("%1 '%2' is not a number from %3 to %4")
                        .arg(QLatin1String(t.what), text)
                        .arg(t.min)
                        .arg(t.max);
            return false;
        }
        function = t.function;
        return true;
    }
    // Reached only when no row matched; the comparison is exact, so "IP" is not taken for "ip".
    error = QStringLiteral("'%1' is not a position kind (ip, pulse or percent)").arg(kind);
    return false;
}

QStringList statisticsColumns()
{
    // Fixes the column order for DeviceJobs::printValueColumns(), since a QJsonObject would give
    // the values sorted by key. Each name has to match a key in statistics() exactly; one that
    // does not would show "-" for devices that succeeded.
    return {QStringLiteral("frameSent"),     QStringLiteral("frameReceived"), QStringLiteral("frameSeen"),
            QStringLiteral("maxRetryCount"), QStringLiteral("busyCount"),     QStringLiteral("maxSlot"),
            QStringLiteral("supervisionFailure"), QStringLiteral("txFailures"), QStringLiteral("collisions"),
            QStringLiteral("rxDataError"),   QStringLiteral("unknownMessage"), QStringLiteral("msgLengthError"),
            QStringLiteral("rxFifoFull"),    QStringLiteral("txFifoFull"),    QStringLiteral("crcError"),
            QStringLiteral("bundleSizeError")};
}

// Puts the traffic counters and the error counters into one flat object, so the keys of both must
// stay distinct. It reads what the object last stored and asks the device nothing. A counter added
// here appears in JSON at once, but in the table only when statisticsColumns() names it too.
QJsonObject statistics(const ZVKObject &object)
{
    const RuntimeDataData &r = object.proxyRuntime().getConstData();
    const DTSStdProxy::NetworkStat &n = r.networkStat;
    const DTSStdProxy::NetworkErrorStat &e = r.networkErrorStat;
    return {
        {QStringLiteral("frameSent"), qint64(n.frameSent())},
        {QStringLiteral("frameReceived"), qint64(n.frameReceived())},
        {QStringLiteral("frameSeen"), qint64(n.frameSeen())},
        {QStringLiteral("maxRetryCount"), n.maxRetryCount()},
        {QStringLiteral("busyCount"), n.busyCount()},
        {QStringLiteral("maxSlot"), n.maxSlot()},
        {QStringLiteral("supervisionFailure"), n.supervisionFailure()},
        {QStringLiteral("txFailures"), e.txFailures()},
        {QStringLiteral("collisions"), e.collisions()},
        {QStringLiteral("rxDataError"), e.rxDataError()},
        {QStringLiteral("unknownMessage"), e.unknownMessage()},
        {QStringLiteral("msgLengthError"), e.msgLengthError()},
        {QStringLiteral("rxFifoFull"), e.rxFifoFull()},
        {QStringLiteral("txFifoFull"), e.txFifoFull()},
        {QStringLiteral("crcError"), e.crcError()},
        {QStringLiteral("bundleSizeError"), e.bundleSizeError()},
    };
}

} // namespace DeviceJobTable
