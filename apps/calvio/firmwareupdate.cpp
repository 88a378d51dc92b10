/*
 * Updates the firmware of a list of devices in three passes and gathers one report per device.
 * run() first checks the versions and sets aside devices that are current or have no package, then
 * gives the rest to one GroupRun while a local event loop waits, and finally checks again those
 * whose update succeeded. During the second pass readProgress() condenses the task's progress into
 * one Seen per device, from which both the progress line and the states of failed devices are
 * drawn. print() and json() turn the filled Campaign into output; json() also takes packages and
 * settings from the options.
 */
#include "firmwareupdate.h"

#include "console.h"
#include "firmwarecheck.h"
#include "interrupt.h"

#include <firmwareupdatetask.h>
#include <workerregistry.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace FirmwareUpdate {

namespace {

// What one device's update has shown of itself so far.
struct Seen
{
    QString step; // the last working step, as the task words it
    qint64 written = 0;
    qint64 total = 0;
    int retries = 0;
    bool verifying = false;
    bool writingNow = false;  // in the writing step itself, when a time left means something
    qint64 verified = 0;
    // Opened but not restarted is what run() calls half-written, in its console note and in the
    // reported state. Both flags only go from false to true, so a later look cannot undo them.
    bool imageOpened = false; // got past the erase of the validity mark
    bool restarted = false;   // got to the restart with a whole image
    QElapsedTimer clock;      // since the device's update started
    QElapsedTimer writing;    // since its first byte was written
    // Bytes already counted when the writing clock started. progressText() subtracts them;
    // otherwise a first look at 4096 bytes would count as 4096 bytes written in no time.
    qint64 writtenAtStart = 0;
};

// From the erase of the validity mark until the restart, the device holds no
// image its bootloader starts.
void readProgress(const FirmwareUpdateTask *task, Seen &seen)
{
    // Without a task the figures of the last look stay, so the final report can still use them
    // once the task has gone.
    if (!task)
        return;
    const FirmwareUpdateTask::Progress p = task->progress();
    switch (p.step) {
    case FirmwareUpdateTask::Erasing:
    case FirmwareUpdateTask::Writing:
    case FirmwareUpdateTask::Verifying:
    case FirmwareUpdateTask::MarkingValid:
        seen.imageOpened = true;
        break;
    case FirmwareUpdateTask::Restarting:
    case FirmwareUpdateTask::CheckingVersion:
        seen.restarted = seen.restarted || seen.imageOpened;
        break;
    default:
        break;
    }
    // Idle and the end steps do not replace the text. After a failure it still names the work last
    // seen in hand, which run() passes on as lastStep.
    if (p.step != FirmwareUpdateTask::Idle && p.step != FirmwareUpdateTask::Done && p.step != FirmwareUpdateTask::Failed
        && p.step != FirmwareUpdateTask::Interrupted)
        seen.step = FirmwareUpdateTask::stepText(p.step);
    seen.verifying = p.step == FirmwareUpdateTask::Verifying;
    seen.writingNow = p.step == FirmwareUpdateTask::Writing;
    seen.verified = p.bytesVerified;
    seen.written = p.bytesWritten;
    seen.total = p.bytesTotal;
    seen.retries = p.retries;
    // Progress is sampled, so a short erase may pass between two looks; written bytes prove that
    // it took place. The writing clock starts at the first look that shows bytes and is not
    // restarted.
    if (seen.written > 0) {
        seen.imageOpened = true;
        if (!seen.writing.isValid()) {
            seen.writing.start();
            seen.writtenAtStart = seen.written;
        }
    }
}

// 1536 bytes give "1.5"; the caller adds the unit.
QString kib(qint64 bytes)
{
    return QString::number(double(bytes) / 1024.0, 'f', 1);
}

// Tenths are shown below a minute, whole seconds with the rest cut off from there on: 12300 ms
// gives "12.3 s", 125900 ms gives "2 min 5 s".
QString duration(qint64 ms)
{
    if (ms < 60000)
        return QStringLiteral("%1 s").arg(QString::number(double(ms) / 1000.0, 'f', 1));
    return QStringLiteral("%1 min %2 s").arg(ms / 60000).arg((ms % 60000) / 1000);
}

QString deviceName(const DeviceOutcome &outcome)
{
    // Node ID and type are read only from an outcome marked as known; otherwise the uuid has to
    // name the device.
    return outcome.known ? QStringLiteral("%1 %2").arg(ZVK::toString(outcome.nodeId), ZVKObject::typeToString(outcome.type))
                         : QStringLiteral("device %1").arg(outcome.uuid);
}

// The progress line of the device in hand: step, bytes, rate, time left.
QString progressText(const QString &name, int index, int count, const Seen &seen)
{
    // Name and step are filled in by a single arg() call, so a percent sign followed by a digit in
    // the name is not taken for a placeholder.
    QString text = QStringLiteral("Updating %1/%2 %3: %4")
                       .arg(index)
                       .arg(count)
                       .arg(name, seen.step.isEmpty() ? QStringLiteral("updating") : seen.step);
    if (seen.verifying && seen.total > 0) {
        text += QStringLiteral(", %1 of %2 KiB").arg(kib(seen.verified), kib(seen.total));
    } else if (seen.total > 0 && seen.written > 0) {
        text += QStringLiteral(", %1 of %2 KiB").arg(kib(seen.written), kib(seen.total));
        const qint64 ms = seen.writing.isValid() ? seen.writing.elapsed() : 0;
        const qint64 done = seen.written - seen.writtenAtStart;
        // The first half second gives no rate, as so short a span would make it jump; the test
        // also rules out a division by zero. For example, 8192 bytes in 2000 ms are 4096 bytes a
        // second, shown as 4.0 KiB/s, and with 40960 bytes to go the line adds "10.0 s left".
        if (ms > 500 && done > 0) {
            const double rate = double(done) * 1000.0 / double(ms);
            text += QStringLiteral(", %1 KiB/s").arg(QString::number(rate / 1024.0, 'f', 1));
            // Releasing the network after an interrupt, the rate only falls:
            // a time left would grow while nothing more is written.
            if (seen.writingNow && seen.written < seen.total)
                text += QStringLiteral(", %1 left").arg(duration(qint64(double(seen.total - seen.written) * 1000.0 / rate)));
        }
    }
    return text;
}

} // namespace

int Campaign::count(State state) const
{
    int n = 0;
    for (const DeviceReport &device : devices)
        n += device.state == state ? 1 : 0;
    return n;
}

int Campaign::failures() const
{
    // Counted by exclusion, so devices without a package, half-written or not started are failures
    // too: of five devices with three updated and one up to date, one remains.
    return devices.size() - count(State::Updated) - count(State::UpToDate);
}

// One worker holding a task of that name is enough, whichever it is.
bool servedJob(const QString &jobName)
{
    WorkerRegistry *registry = WorkerRegistry::instance();
    for (const QString &worker : registry->workerNames()) {
        if (registry->containsTask(worker, jobName))
            return true;
    }
    return false;
}

// Blocks until the passes are over. The return value speaks of the run, not of the devices: one
// that fails the last version check leaves it true, so a caller needs failures() as well.
bool run(const QList<ZVKObject::UUID> &devices, const Options &options, Campaign &campaign)
{
    QElapsedTimer total;
    total.start();
    campaign = Campaign();

    // 1. Where every device stands.
    QList<DeviceOutcome> checked;
    QString error;
    // No exact match is asked for here, unlike in the last check, and an interrupt can end this
    // one.
    const bool checkRan = FirmwareCheck::run(devices, options.latest, false, options.interrupts, checked, error);
    QList<ZVKObject::UUID> toUpdate;
    for (const DeviceOutcome &outcome : qAsConst(checked)) {
        DeviceReport report;
        report.check = outcome;
        // When the check broke off, its verdicts are not used: the devices it returned are listed
        // as not started, and the function returns below before anything is written.
        if (!checkRan) {
            report.state = State::NotStarted;
        } else if (outcome.known && !options.latest.value(outcome.type).isValid()) {
            // Decided before the version verdict, so a known device without a valid package never
            // gets into toUpdate.
            report.state = State::NoPackage;
            report.error = QStringLiteral("no package for %1 in the catalogue").arg(ZVKObject::typeToString(outcome.type));
        } else if (outcome.ok && outcome.upToDate == ZVKObject::UpToDate) {
            report.state = State::UpToDate;
            report.newVersion = outcome.appVersion.toString();
        } else {
            // Outdated, or not answering its application's request: a device
            // left in its bootloader by an earlier update answers only there.
            toUpdate.append(outcome.uuid);
        }
        // Devices in toUpdate get their report here as well. The later passes find it through
        // reportOf() and fill in the state.
        campaign.devices.append(report);
    }
    if (!checkRan) {
        campaign.interrupted = InterruptWatcher::signalReceived() != 0;
        campaign.error = error;
        campaign.elapsedMs = total.elapsed();
        return false;
    }
    // Hands out pointers into campaign.devices, which hold only while the list is not resized;
    // nothing is added to it from here on. With a repeated uuid the first report is found, and
    // null means there is none.
    const auto reportOf = [&campaign](ZVKObject::UUID uuid) -> DeviceReport * {
        for (DeviceReport &device : campaign.devices)
            if (device.check.uuid == uuid)
                return &device;
        return nullptr;
    };

    // 2. The updates, one device after another.
    bool ran = true;
    QList<ZVKObject::UUID> flashed;
    if (!toUpdate.isEmpty()) {
        GroupRun group(options.jobName, toUpdate);
        group.setJobProperty(QStringLiteral("latestFirmwares"), QVariant::fromValue(options.latest));
        group.setJobProperty(QStringLiteral("verify"), options.verify);
        group.setJobProperty(QStringLiteral("abortOnError"), options.abortOnError);
        // Set after the three properties above, so the order matters if a caller's property bears
        // one of their names.
        for (auto it = options.jobProperties.cbegin(); it != options.jobProperties.cend(); ++it)
            group.setJobProperty(it.key(), it.value());

        // The lambdas below hold these locals by reference. Those bound to the loop end with it,
        // and the one bound to the task is cut by watch(nullptr) before the block is left.
        QHash<ZVKObject::UUID, Seen> seen;
        ZVKObject::UUID current = 0;
        Cli::ProgressLine line;
        QPointer<FirmwareUpdateTask> watched;
        QMetaObject::Connection progressConnection;
        // Declared ahead of its body because the two lambdas need each other: refresh() chooses
        // the task to watch, and that task's signal calls refresh().
        std::function<void()> refresh;
        const auto watch = [&](FirmwareUpdateTask *task) {
            if (task == watched)
                return;
            // The connection moves along with the task, so one task at a time drives the line. The
            // QPointer turns null when its task is deleted, so a new task at the same address is
            // not mistaken for the old one.
            QObject::disconnect(progressConnection);
            watched = task;
            if (task)
                progressConnection = QObject::connect(task, &FirmwareUpdateTask::progressChanged, task, [&] { refresh(); });
        };
        refresh = [&] {
            const ZVKObject::UUID uuid = group.currentDevice();
            // After Ctrl+C no other device is started: a line for the next one
            // would say it is being updated.
            if (uuid && uuid != current && InterruptWatcher::signalReceived())
                return;
            // The device's clock starts at the first refresh that sees it, and the reported timeMs
            // is measured from there.
            if (uuid != current) {
                current = uuid;
                if (uuid)
                    seen[uuid].clock.start();
            }
            if (!uuid)
                return;
            // Between two devices the job still holds the last device's task.
            auto *task = qobject_cast<FirmwareUpdateTask *>(group.currentTask());
            if (task && !task->isRunning())
                task = nullptr;
            watch(task);
            Seen &state = seen[uuid];
            readProgress(task, state);
            const DeviceReport *report = reportOf(uuid);
            // handled() counts the finished devices, so the one in hand is the next: with two of
            // five done the line reads 3/5.
            line.show(progressText(report ? deviceName(report->check) : QString::number(uuid), group.handled() + 1,
                                   group.total(), state),
                      state.verifying ? state.verified : state.written, state.total);
        };
        QEventLoop loop;
        QTimer ticker;
        ticker.setInterval(200);
        // The ticker keeps rate and time left moving while the task reports nothing new. connect()
        // copies the function, so this has to follow the assignment of refresh.
        QObject::connect(&ticker, &QTimer::timeout, &loop, refresh);
        QObject::connect(&group, &GroupRun::progress, &loop, [&] {
            // The device just done: its figures as its task left them.
            const QList<DeviceOutcome> outcomes = group.outcomes();
            // The device is already counted when the signal comes: with handled() at 3, its
            // outcome is at index 2. This relies on the outcomes being in the order they were
            // handled.
            const DeviceOutcome &done = outcomes.at(group.handled() - 1);
            if (DeviceReport *report = reportOf(done.uuid)) {
                // A reference into the hash, where refresh() may insert the next device; it goes
                // out of scope before refresh() is called below.
                Seen &state = seen[done.uuid];
                report->timeMs = state.clock.isValid() ? state.clock.elapsed() : 0;
                if (line.isEnabled()) {
                    line.clear();
                    // The time goes before a failure's text, which may end in
                    // a step of its own ("the network was released").
                    const QString outcome = done.ok ? QStringLiteral("written in %1").arg(duration(report->timeMs))
                                                    : QStringLiteral("%1 after %2: %3")
                                                          .arg(state.imageOpened && !state.restarted
                                                                   ? QStringLiteral("half-written")
                                                                   : QStringLiteral("failed"),
                                                               duration(report->timeMs), done.error);
                    Cli::printNote(QStringLiteral("%1: %2").arg(deviceName(report->check), outcome));
                }
            }
            // Forgetting task and device makes refresh() treat the device the group names now as a
            // new one and start its clock.
            watch(nullptr);
            current = 0;
            refresh();
        });
        QObject::connect(&group, &GroupRun::finished, &loop, &QEventLoop::quit);
        QMetaObject::Connection stop;
        // An interrupt goes to the group and not to the loop, which keeps running until the group
        // itself reports finished().
        if (options.interrupts)
            stop = QObject::connect(options.interrupts, &InterruptWatcher::interrupted, &group, &GroupRun::abort);
        // Started after finished() is connected, since that signal is what ends the loop. If the
        // start is refused, the loop is not entered, as nothing would end it.
        if (!group.start()) {
            campaign.error = group.errorString();
            ran = false;
        } else {
            // Shows the first device and starts its clock without waiting for the first tick.
            refresh();
            ticker.start();
            loop.exec();
            ticker.stop();
            line.clear();
        }
        QObject::disconnect(stop);
        watch(nullptr);
        // A signal takes precedence over the group's error text, which is then not taken over. It
        // marks the campaign as interrupted even if it came after the last device was done.
        if (InterruptWatcher::signalReceived()) {
            campaign.interrupted = true;
            ran = false;
        } else if (ran && !group.errorString().isEmpty()) {
            campaign.error = group.errorString();
            ran = false;
        }

        for (const DeviceOutcome &outcome : group.outcomes()) {
            DeviceReport *report = reportOf(outcome.uuid);
            if (!report)
                continue;
            // A device that no refresh saw gets an empty Seen: its figures are zero and it cannot
            // count as half-written.
            const Seen state = seen.value(outcome.uuid);
            report->retries = state.retries;
            report->bytesWritten = state.written;
            report->bytesTotal = state.total;
            report->lastStep = state.step;
            if (!outcome.ran) {
                report->state = State::NotStarted;
                continue;
            }
            // Success here means only that the job ended well for this device; its state waits for
            // the version check below.
            if (outcome.ok) {
                flashed.append(outcome.uuid);
                continue;
            }
            report->error = outcome.error;
            // A device that answered neither its application's version request
            // nor as a bootloader is most likely not on the line at all: the
            // bootloader's text alone would send the technician the wrong way.
            if (!state.imageOpened && !report->check.ok && !report->check.error.isEmpty())
                report->error += QStringLiteral(" (nor did it answer the version request: %1)").arg(report->check.error);
            // A failure from the erase up to the restart is half-written; one before the erase or
            // after the restart is plain failed.
            report->state = state.imageOpened && !state.restarted ? State::HalfWritten : State::Failed;
        }
    }

    // 3. What the updated devices run now: the package's very version.
    if (!flashed.isEmpty()) {
        QList<DeviceOutcome> after;
        FirmwareCheck::run(flashed, options.latest, true, nullptr, after, error);
        for (const DeviceOutcome &outcome : qAsConst(after)) {
            DeviceReport *report = reportOf(outcome.uuid);
            if (!report)
                continue;
            const QString expected = options.latest.value(report->check.type).version().toString();
            // Stored before the verdict, so a device with the wrong version shows it in the table
            // and in the error text below.
            if (outcome.appVersion.isValid())
                report->newVersion = outcome.appVersion.toString();
            if (outcome.ok && outcome.upToDate == ZVKObject::UpToDate) {
                report->state = State::Updated;
            } else if (outcome.ok) {
                report->state = State::Failed;
                report->error = QStringLiteral("it reports %1 after the update, not the package's %2")
                                    .arg(report->newVersion, expected);
            } else {
                report->state = State::Failed;
                report->error = QStringLiteral("written, but its version could not be read after the restart: %1")
                                    .arg(outcome.error);
            }
        }
    }
    campaign.elapsedMs = total.elapsed();
    return ran;
}

// These words are also the JSON "state" values, so changing one changes what scripts read.
QString stateName(State state)
{
    switch (state) {
    case State::Updated: return QStringLiteral("updated");
    case State::UpToDate: return QStringLiteral("up to date");
    case State::NoPackage: return QStringLiteral("no package");
    case State::Failed: return QStringLiteral("failed");
    case State::HalfWritten: return QStringLiteral("half-written");
    case State::NotStarted: return QStringLiteral("not started");
    }
    return QString();
}

QString resultText(const DeviceReport &device)
{
    switch (device.state) {
    case State::Updated:
    case State::UpToDate:
        return stateName(device.state);
    // A missing package reads as failed here, in line with failures(), while the JSON state keeps
    // the two apart.
    case State::NoPackage:
    case State::Failed:
        return QStringLiteral("failed: %1").arg(device.error);
    case State::HalfWritten:
        // The command that finishes it is said once, below the table.
        return QStringLiteral("half-written: %1").arg(device.error);
    case State::NotStarted:
        return QStringLiteral("not started");
    }
    return QString();
}

void print(const Campaign &campaign)
{
    Cli::Table table({QStringLiteral("UUID"), QStringLiteral("NODE ID"), QStringLiteral("TYPE"), QStringLiteral("OLD"),
                      QStringLiteral("NEW"), QStringLiteral("TIME"), QStringLiteral("RETRIES"),
                      QStringLiteral("RESULT")});
    for (const DeviceReport &device : campaign.devices) {
        const DeviceOutcome &c = device.check;
        // Devices on which no update was tried show a dash for time and retries, not a misleading
        // zero.
        const bool touched = device.state == State::Updated || device.state == State::Failed
            || device.state == State::HalfWritten;
        table.addRow({QString::number(c.uuid), c.known ? ZVK::toString(c.nodeId) : QStringLiteral("?"),
                      c.known ? ZVKObject::typeToString(c.type) : QStringLiteral("?"),
                      c.appVersion.isValid() ? c.appVersion.toString() : QStringLiteral("?"),
                      device.newVersion.isEmpty() ? QStringLiteral("-") : device.newVersion,
                      touched ? duration(device.timeMs) : QStringLiteral("-"),
                      touched ? QString::number(device.retries) : QStringLiteral("-"), resultText(device)});
    }
    table.print();
}

QJsonObject json(const Campaign &campaign, const Options &options)
{
    QJsonArray list;
    for (const DeviceReport &device : campaign.devices) {
        const DeviceOutcome &c = device.check;
        // A type missing from the map yields a default FirmwareInfo; isValid() then decides
        // whether both package fields are null.
        const FirmwareInfo package = options.latest.value(c.type);
        QJsonObject entry{
            {QStringLiteral("uuid"), qint64(c.uuid)},
            {QStringLiteral("nodeID"), c.known ? QJsonValue(ZVK::toString(c.nodeId)) : QJsonValue()},
            {QStringLiteral("type"), c.known ? QJsonValue(ZVKObject::typeToString(c.type)) : QJsonValue()},
            {QStringLiteral("oldVersion"), c.appVersion.isValid() ? QJsonValue(c.appVersion.toString()) : QJsonValue()},
            {QStringLiteral("newVersion"), device.newVersion.isEmpty() ? QJsonValue() : QJsonValue(device.newVersion)},
            {QStringLiteral("package"),
             package.isValid() ? QJsonValue(QFileInfo(package.fileName()).fileName()) : QJsonValue()},
            {QStringLiteral("packageVersion"),
             package.isValid() ? QJsonValue(package.version().toString()) : QJsonValue()},
            {QStringLiteral("state"), stateName(device.state)},
            {QStringLiteral("ok"), device.state == State::Updated || device.state == State::UpToDate},
            {QStringLiteral("timeMs"), device.timeMs},
            {QStringLiteral("retries"), device.retries},
            {QStringLiteral("bytesWritten"), device.bytesWritten},
            {QStringLiteral("bytesTotal"), device.bytesTotal}};
        // The keys above are present in every entry, with null for an unknown value; the three
        // from here on appear only when they apply.
        if (!device.error.isEmpty())
            entry.insert(QStringLiteral("error"), device.error);
        if (!device.lastStep.isEmpty() && device.state != State::Updated)
            entry.insert(QStringLiteral("lastStep"), device.lastStep);
        // A device without a package gets no resume command, although it is counted as failed
        // below.
        if (device.state == State::HalfWritten || device.state == State::NotStarted
            || device.state == State::Failed)
            entry.insert(QStringLiteral("resume"), options.resumeCommand);
        list.append(entry);
    }
    // NoPackage is added to "failed", so the five counters add up to the number of devices: two
    // updated, one without a package and one not started give 2, 0, 1, 0 and 1.
    return QJsonObject{{QStringLiteral("procedure"), options.jobName},
                       {QStringLiteral("verify"), options.verify},
                       {QStringLiteral("abortOnError"), options.abortOnError},
                       {QStringLiteral("devices"), list},
                       {QStringLiteral("updated"), campaign.count(State::Updated)},
                       {QStringLiteral("upToDate"), campaign.count(State::UpToDate)},
                       {QStringLiteral("failed"), campaign.count(State::Failed) + campaign.count(State::NoPackage)},
                       {QStringLiteral("halfWritten"), campaign.count(State::HalfWritten)},
                       {QStringLiteral("notStarted"), campaign.count(State::NotStarted)},
                       {QStringLiteral("interrupted"), campaign.interrupted},
                       {QStringLiteral("elapsedMs"), campaign.elapsedMs}};
}

} // namespace FirmwareUpdate
