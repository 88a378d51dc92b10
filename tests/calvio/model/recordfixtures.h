/*
 * Sample records for the model tests, built in layers on one data object. The fill functions each
 * write one layer of it, and the make functions call them from the standard layer down to the
 * layer their record class adds. The unknown checks are the counterpart: each tests one layer for
 * the state a fresh or erased record has, and together they show which layers an operation has
 * touched. The tests call the make functions twice and expect equal results, so the values here
 * have to stay fixed.
 */
#pragma once

#include "configdata.h"
#include "runtimedata.h"

// Filled records for the model tests: every field known and different from its
// unknown value.

inline void fillStd(StdConfigDataData &data, const QByteArray &label = QByteArrayLiteral("Kitchen"))
{
    // Three slots with different outer values and an empty middle one: the comparison tests write
    // slot 1 and swap slots 0 and 2, which a shorter or symmetric list would not support.
    data.groups = {0x010203, 0, 0x0A0B0C};
    data.networkConfig = DTSStdProxy::NetworkConfig(8, 1, 3, 600, 0, 0);
    data.appVersion = DTSStdProxy::AppVersion(8816302, 'C', 7);
    data.label = label;
    data.serialNumber = QByteArrayLiteral("SN-0042");
}

inline StdConfigData makeStd(const QByteArray &label = QByteArrayLiteral("Kitchen"))
{
    StdConfigData record;
    fillStd(record.getData(), label);
    return record;
}

inline void fillMotor(MotorConfigDataData &data)
{
    data.rotDirection = DTSMotor::REVERSED_DIRECTION;
    data.upEndLimit = 100;
    data.downEndLimit = 4000;
    // Two entries are the minimum here, because the comparison tests change entry 0, change entry
    // 1 and remove the last one.
    data.ips = {MotorIpPosition{1200, 30}, MotorIpPosition{2400, 60}};
}

inline void fillDCMotor(DCMotorConfigDataData &data)
{
    data.upRollingSpeed = 20;
    data.downRollingSpeed = 21;
    data.slowRollingSpeed = 17;
    data.softStartValue = 150;
    data.softStopValue = 140;
    // True is the side that differs from the erased state, so clearing either status shows up in a
    // comparison.
    data.softStartStatus = true;
    data.softStopStatus = true;
}

inline MotorConfigData makeMotor(const QByteArray &label = QByteArrayLiteral("Kitchen"))
{
    MotorConfigData record;
    fillStd(record.getData(), label);
    fillMotor(record.getData());
    return record;
}

inline DCMotorConfigData makeDCMotor(const QByteArray &label = QByteArrayLiteral("Kitchen"))
{
    DCMotorConfigData record;
    fillStd(record.getData(), label);
    fillMotor(record.getData());
    fillDCMotor(record.getData());
    return record;
}

inline DTSStdProxy::NetworkConfig clearedNetworkConfig()
{
    // The cleared object is the reference for unknown, so the check follows clear() and repeats no
    // field values.
    DTSStdProxy::NetworkConfig config;
    config.clear();
    return config;
}

inline bool stdLayerUnknown(const StdConfigDataData &data)
{
    // isNull() rather than isEmpty(): a label that was read and turned out empty is known, and
    // must not pass as unknown.
    return data.groups.isEmpty() && data.networkConfig == clearedNetworkConfig()
        && !data.appVersion.isValid() && data.label.isNull() && data.serialNumber.isNull();
}

inline bool motorLayerUnknown(const MotorConfigDataData &data)
{
    // 0xFFFF marks an unread limit, because 0 is a usable position.
    return data.rotDirection == DTSMotor::UNKNOWN_DIRECTION && data.upEndLimit == 0xFFFF
        && data.downEndLimit == 0xFFFF && data.ips.isEmpty();
}

inline bool dcLayerUnknown(const DCMotorConfigDataData &data)
{
    // The speeds use 0 as unknown but the ramp values use 255. The statuses have no unknown value
    // of their own, so false is merely their default.
    return data.upRollingSpeed == 0 && data.downRollingSpeed == 0 && data.slowRollingSpeed == 0
        && data.softStartValue == 255 && data.softStopValue == 255 && !data.softStartStatus
        && !data.softStopStatus;
}

inline RuntimeData makeRuntime()
{
    RuntimeData record;
    RuntimeDataData &data = record.getData();
    data.posPCent = 42;
    data.posPulse = 1234;
    data.networkStat.setMaxRetryCount(1);
    data.networkStat.setBusyCount(2);
    data.networkStat.setMaxSlot(3);
    data.networkStat.setSupervisionFailure(4);
    // Above 2147483647, so a path that squeezed the counter through a signed 32-bit int would not
    // keep it.
    data.networkStat.setFrameSent(4000000000u);
    data.networkStat.setFrameSeen(6);
    data.networkStat.setFrameReceived(7);
    data.networkErrorStat.setTxFailures(11);
    data.networkErrorStat.setCollisions(12);
    data.networkErrorStat.setRxDataError(13);
    data.networkErrorStat.setUnknownMessage(14);
    data.networkErrorStat.setMsgLengthError(15);
    data.networkErrorStat.setRxFifoFull(16);
    data.networkErrorStat.setTxFifoFull(17);
    data.networkErrorStat.setCrcError(18);
    data.networkErrorStat.setBundleSizeError(19);
    // Also beyond the signed 32-bit range, for the same reason as the frame counter.
    data.motorDiagnostic.setTotalMoveCount(3000000000u);
    data.motorDiagnostic.setTotalRevCount(22);
    data.motorDiagnostic.setThermalCount(23);
    data.motorDiagnostic.setPostThermalMove(24);
    data.motorDiagnostic.setObstacleCount(25);
    data.motorDiagnostic.setPostObstacleMove(26);
    data.motorDiagnostic.setPowerCount(27);
    data.motorDiagnostic.setResetCount(28);
    data.motorDiagnostic.setEncoderErrCount(29);
    return record;
}
