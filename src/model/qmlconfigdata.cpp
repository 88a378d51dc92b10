/*
 * Turns configuration and runtime records into flat dynamic properties that are read by key. For
 * configuration, update(const ConfigData &) asks for the deepest layer its class can show and
 * passes the record to the parent class when that layer is absent; updateMotor() goes on to
 * updateStd(), while updateDCMotor() stops at its own keys. Runtime records take a separate path,
 * where one update() writes position, network and motor values. No record is kept, so the
 * properties are the only state.
 */
#include "qmlconfigdata.h"

#include <QVariantList>

namespace {

// Unknown end limits (0xFFFF) read -1, so QML can test for a known value.
int endLimitValue(quint16 limit)
{
    // For example 4660 is returned as 4660 and 65535 as -1; the wider int keeps -1 apart from
    // every 16-bit value.
    return limit == 0xFFFF ? -1 : int(limit);
}

} // namespace

// ---- QmlConfigData -------------------------------------------------------------

QmlConfigData::QmlConfigData(QObject *parent)
    : QObject(parent)
{
}

QmlConfigData::~QmlConfigData() = default;

// This is the one overload declared virtual, so a ConfigData passed through a base pointer reaches
// the override of the actual class. The overloads for typed records are chosen at compile time.
void QmlConfigData::update(const ConfigData &)
{
}

// ---- QmlStdConfigData ----------------------------------------------------------

QmlStdConfigData::QmlStdConfigData(QObject *parent)
    : QmlConfigData(parent)
{
    // Only "firmwareVersion" carries the version; "networkConfig" and
    // "appVersion" stay empty.
    setProperty("networkConfig", QVariant());
    setProperty("appVersion", QVariant());
    // Setting a dynamic property to an invalid QVariant removes it or leaves it absent, so these
    // two keys read as invalid until updateStd() fills them.
    setProperty("label", QVariant());
    setProperty("serialNumber", QVariant());
}

QmlStdConfigData::~QmlStdConfigData() = default;

void QmlStdConfigData::update(const StdConfigData &data)
{
    updateStd(data.getConstData());
}

void QmlStdConfigData::update(const ConfigData &data)
{
    if (const auto *std = data.dataAs<StdConfigDataData>())
        updateStd(*std);
}

void QmlStdConfigData::updateStd(const StdConfigDataData &data)
{
    QVariantList groups;
    int groupsCount = 0;
    // Zero entries stay in the list so that positions match those in the record, but are left out
    // of the count: groups 5, 0, 9 give a list of three and a groupsCount of 2.
    for (quint32 group : data.groups) {
        groups.append(QVariant::fromValue(uint(group)));
        if (group != 0)
            ++groupsCount;
    }
    setProperty("firmwareVersion", data.appVersion.toString());
    setProperty("label", data.label);
    setProperty("serialNumber", data.serialNumber);
    setProperty("groups", groups);
    setProperty("groupsCount", groupsCount);
}

// ---- QmlMotorConfigData --------------------------------------------------------

QmlMotorConfigData::QmlMotorConfigData(QObject *parent)
    : QmlStdConfigData(parent)
{
    clear();
}

QmlMotorConfigData::~QmlMotorConfigData() = default;

void QmlMotorConfigData::update(const MotorConfigData &data)
{
    updateMotor(data.getConstData());
}

// A class that declares its own update() hides the inherited ones, so this forwarder keeps the
// standard overload callable here. It leaves the motor keys at their last values.
void QmlMotorConfigData::update(const StdConfigData &data)
{
    QmlStdConfigData::update(data);
}

void QmlMotorConfigData::update(const ConfigData &data)
{
    // The motor layer is tried first because updateMotor() writes the standard keys as well. The
    // fallback reaches only those, so end limits from an earlier motor stay until clear() or
    // another motor update.
    if (const auto *motor = data.dataAs<MotorConfigDataData>())
        updateMotor(*motor);
    else
        QmlStdConfigData::update(data);
}

void QmlMotorConfigData::clear()
{
    setProperty("upEndLimit", -1);
    setProperty("downEndLimit", -1);
    setProperty("ips", QVariant());
}

void QmlMotorConfigData::updateMotor(const MotorConfigDataData &data)
{
    QVariantList ipsPulse;
    QVariantList ipsPct;
    int ipsPulseCount = 0;
    int ipsPctCount = 0;
    // Pulse and percent are counted separately, since an entry can have one without the other.
    // Unlike the end limits, unknown entries keep their raw value in the lists: pulses 1200 and
    // 65535 are both listed with an ipsPulseCount of 1, and a percent of 255 is listed but not
    // counted.
    for (const MotorIpPosition &ip : data.ips) {
        ipsPulse.append(int(ip.pulse));
        ipsPct.append(int(ip.pct));
        if (ip.pulse != 0xFFFF)
            ++ipsPulseCount;
        if (ip.pct != 0xFF)
            ++ipsPctCount;
    }
    setProperty("rotDirection", int(data.rotDirection));
    setProperty("upEndLimit", endLimitValue(data.upEndLimit));
    setProperty("downEndLimit", endLimitValue(data.downEndLimit));
    setProperty("ipsPulse", ipsPulse);
    setProperty("ipsPct", ipsPct);
    setProperty("ipsPulseCount", ipsPulseCount);
    setProperty("ipsPctCount", ipsPctCount);
    updateStd(data);
}

// ---- QmlDCMotorConfigData ------------------------------------------------------

QmlDCMotorConfigData::QmlDCMotorConfigData(QObject *parent)
    : QmlMotorConfigData(parent)
{
}

QmlDCMotorConfigData::~QmlDCMotorConfigData() = default;

void QmlDCMotorConfigData::update(const DCMotorConfigData &data)
{
    updateDCMotor(data.getConstData());
}

void QmlDCMotorConfigData::update(const MotorConfigData &data)
{
    QmlMotorConfigData::update(data);
}

void QmlDCMotorConfigData::update(const StdConfigData &data)
{
    QmlMotorConfigData::update(data);
}

void QmlDCMotorConfigData::update(const ConfigData &data)
{
    if (const auto *dc = data.dataAs<DCMotorConfigDataData>())
        updateDCMotor(*dc);
    else
        QmlMotorConfigData::update(data);
}

void QmlDCMotorConfigData::updateDCMotor(const DCMotorConfigDataData &data)
{
    setProperty("upRollingSpeed", int(data.upRollingSpeed));
    setProperty("downRollingSpeed", int(data.downRollingSpeed));
    setProperty("slowRollingSpeed", int(data.slowRollingSpeed));
    setProperty("softStartValue", int(data.softStartValue));
    setProperty("softStopValue", int(data.softStopValue));
    setProperty("softStartStatus", data.softStartStatus);
    setProperty("softStopStatus", data.softStopStatus);
}

// ---- QmlRuntimeData ------------------------------------------------------------

namespace {

// Counters that must read 0 before the first record arrives. A counter added to
// QmlRuntimeData::update() needs its key here too, spelled the same, or it has no value until that
// update.
const char *const runtimeCounterKeys[] = {
    "maxRetryCount", "busyCount", "maxSlot", "supervisionFailure",
    "frameSent", "frameSeen", "frameReceived",
    "txFailures", "collisions", "rxDataError", "unknownMessage", "msgLengthError",
    "rxFifoFull", "txFifoFull", "crcError", "bundleSizeError",
    "totalMoveCount", "totalRevCount",
    "thermalCount", "postThermalMove", "obstacleCount", "postObstacleMove",
    "powerCount", "resetCount", "encoderErrCount",
};

} // namespace

QmlRuntimeData::QmlRuntimeData(QObject *parent)
    : QObject(parent)
{
    setProperty("posPCent", QVariant());
    setProperty("posPulse", QVariant());
    for (const char *key : runtimeCounterKeys)
        setProperty(key, 0);
}

QmlRuntimeData::~QmlRuntimeData() = default;

void QmlRuntimeData::update(const RuntimeData &data)
{
    const RuntimeDataData &runtime = data.getConstData();
    const DTSStdProxy::NetworkStat &net = runtime.networkStat;
    const DTSStdProxy::NetworkErrorStat &err = runtime.networkErrorStat;
    const MotorDiagnostic &diag = runtime.motorDiagnostic;

    setProperty("posPCent", int(runtime.posPCent));
    setProperty("posPulse", int(runtime.posPulse));

    setProperty("maxRetryCount", net.maxRetryCount());
    setProperty("busyCount", net.busyCount());
    setProperty("maxSlot", net.maxSlot());
    setProperty("supervisionFailure", net.supervisionFailure());
    setProperty("frameSent", net.frameSent());
    setProperty("frameSeen", net.frameSeen());
    setProperty("frameReceived", net.frameReceived());

    setProperty("txFailures", err.txFailures());
    setProperty("collisions", err.collisions());
    setProperty("rxDataError", err.rxDataError());
    setProperty("unknownMessage", err.unknownMessage());
    setProperty("msgLengthError", err.msgLengthError());
    setProperty("rxFifoFull", err.rxFifoFull());
    setProperty("txFifoFull", err.txFifoFull());
    setProperty("crcError", err.crcError());
    setProperty("bundleSizeError", err.bundleSizeError());

    // The two totals are stored unsigned, since a 32-bit count above 2147483647 would come out
    // negative as int.
    setProperty("totalMoveCount", uint(diag.totalMoveCount()));
    setProperty("totalRevCount", uint(diag.totalRevCount()));
    setProperty("thermalCount", int(diag.thermalCount()));
    setProperty("postThermalMove", int(diag.postThermalMove()));
    setProperty("obstacleCount", int(diag.obstacleCount()));
    setProperty("postObstacleMove", int(diag.postObstacleMove()));
    setProperty("powerCount", int(diag.powerCount()));
    setProperty("resetCount", int(diag.resetCount()));
    setProperty("encoderErrCount", int(diag.encoderErrCount()));
}
