#pragma once

#include "grouprun.h"

#include <firmwareinfo.h>

#include <QJsonArray>
#include <QList>
#include <QString>

class InterruptWatcher;

// The firmware check of chosen devices, as `calvio fw check` and the demo run
// it: one "CheckFwJob" over the devices against the catalogue's latest package
// per type, and the per-device verdicts.
namespace FirmwareCheck {

// False only when the run itself could not go on (`error` says why); a device
// whose check failed is an outcome with ok false.
bool run(const QList<ZVKObject::UUID> &devices, const FirmwareInfoMap &latest, bool exactMatch,
         InterruptWatcher *interrupts, QList<DeviceOutcome> &outcomes, QString &error);

// "up to date", "outdated" or "failed".
QString verdict(const DeviceOutcome &outcome);
int outdated(const QList<DeviceOutcome> &outcomes);

// One line per device: uuid, node ID, type, current version, latest version,
// and the verdict or the error.
void print(const QList<DeviceOutcome> &outcomes, const FirmwareInfoMap &latest);
QJsonArray json(const QList<DeviceOutcome> &outcomes, const FirmwareInfoMap &latest);

} // namespace FirmwareCheck
