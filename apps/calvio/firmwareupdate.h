#pragma once

#include "grouprun.h"

#include <firmwareinfo.h>

#include <QJsonObject>
#include <QList>
#include <QString>

class InterruptWatcher;

// A firmware update campaign over chosen devices, as `calvio fw update` and the
// demo run it:
// 1. every device's version is read and compared with the catalogue (a
//    "CheckFwJob"); devices already up to date are left alone, devices whose
//    type has no package fail;
// 2. the others are updated one after another as one group job, the standard
//    procedure ("UpdateFwJob") or the bootloader procedure alone
//    ("DirectUpdateFwJob"), with a progress line per device on a terminal;
// 3. every device the update reported done is read again: only a device that
//    then reports the package's very version counts as updated.
// An interrupted campaign (Ctrl+C) lets the device in hand end its block and
// get its bus back, starts no further device, and says what state each
// device was left in.
namespace FirmwareUpdate {

enum class State {
    Updated,     // flashed and reporting the package's version
    UpToDate,    // left alone: it runs the latest package (or newer)
    NoPackage,   // no package for its type in the catalogue
    Failed,      // the update failed before the image was touched, or the device did
                 // not report the package's version afterwards
    HalfWritten, // stopped after its image was erased: it waits in its bootloader
    NotStarted,  // the campaign ended before this device
};

struct DeviceReport
{
    DeviceOutcome check; // the first reading: old version, type, node ID
    State state = State::NotStarted;
    QString error;
    QString newVersion; // as read after the update
    qint64 timeMs = 0;
    int retries = 0;
    qint64 bytesWritten = 0;
    qint64 bytesTotal = 0;
    QString lastStep; // the procedure's step when the device's update ended
};

struct Options
{
    QString jobName = QStringLiteral("UpdateFwJob");
    FirmwareInfoMap latest;
    bool verify = true;
    bool abortOnError = false;
    // Extra job properties (shorter waits where a simulated device allows them).
    QVariantMap jobProperties;
    InterruptWatcher *interrupts = nullptr;
    // The command that resumes the campaign, for the texts that say how.
    QString resumeCommand;
};

struct Campaign
{
    QList<DeviceReport> devices;
    bool interrupted = false;
    QString error; // why the campaign itself stopped, empty when it ran to its end
    qint64 elapsedMs = 0;

    int count(State state) const;
    // Devices that did not end up to date (failed, half-written, no package, not started).
    int failures() const;
};

// Whether some device class has a task for the job in this build.
bool servedJob(const QString &jobName);

// False when the campaign could not run to its end (interrupted, a job that
// could not be queued); every device has its report either way.
bool run(const QList<ZVKObject::UUID> &devices, const Options &options, Campaign &campaign);

QString stateName(State state); // "updated", "half-written", ... (the report's keys)
// What a person reads in the result column.
QString resultText(const DeviceReport &device);
void print(const Campaign &campaign);
QJsonObject json(const Campaign &campaign, const Options &options);

} // namespace FirmwareUpdate
