// calvio demo: the main job on the embedded default. A simulated site of several
// devices of each model answers on a loopback bus in this process, the registry
// lives in memory, and the engine discovers the site as it would a real one,
// then labels every device, puts one model's devices in groups, reads it all
// back, shows the device table sorted by label, and checks every device's
// firmware against packages it makes on the spot.
//
// The demo is a list of steps run in order; each step prints its part (and adds
// its part of the JSON report) and may end the demo with an error. A new step
// is one function and one row of kSteps.

#include "commands.h"
#include "console.h"
#include "devicejobs.h"
#include "devicetable.h"
#include "firmwarecheck.h"
#include "firmwareupdate.h"
#include "discovery.h"
#include "interrupt.h"
#include "models.h"
#include "project.h"
#include "registrydb.h"
#include "selection.h"

#include "devicejobtable.h"
#include "grouprun.h"

#include <labeltext.h>
#include <busfactory.h>
#include <firmwarekeys.h>
#include <firmwareloader.h>
#include <flasqmcastbus.h>
#include <simfirmwarehost.h>
#include <firmwarepackage.h>
#include <groupcontrol.h>
#include <qmlstub.h>
#include <simulatedline.h>
#include <dtsmotordevice.h>
#include <objectfactory.h>
#include <settings.h>
#include <stubsfactory.h>
#include <zvkbus.h>

#include <aescrypto.h>
#include <dtsmotordevice.h>
#include <qmlstub.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

const int kDefaultPerModel = 3;
const int kMaxPerModel = 250;
// A fixed default, so that runs without --seed get the same node IDs each time.
const quint32 kDefaultSeed = 7;
// The model whose devices the demo puts in groups, and the groups.
const ZVKObject::Type kGroupedType = ZVKObject::Corvo40;
// The order matters: stepReadBack() expects the entry at index n in slot n of each member, and
// stepMotors() moves the first group.
const QList<quint32> kDemoGroups = {0x00A001, 0x00C040};
// Devices the update step updates, so that a large site stays quick (calvio fw
// update does a whole site).
const int kMaxUpdates = 3;

// What the steps hand to one another. Each step reads fields that earlier ones filled, so a field
// means something only after its step has run: stepSite() fills site, stepDiscover() found,
// stepLabels() labels, stepGroups() grouped, and stepFirmware() packages, latest and outdated. One
// context serves the whole run.
struct DemoContext
{
    // Has no effect on a project's site, whose devices come from the file.
    int perModel = kDefaultPerModel;
    quint32 seed = kDefaultSeed;
    bool json = false;
    // Set during discovery only; it lets that step report "interrupted" in place of the run's own
    // error.
    bool interrupted = false;
    QString project;                              // the site's project file, if any
    // Stays empty without a project, which switches off the comparison in stepReadBack().
    QHash<ZVK::Addr, QJsonArray> projectGroups;   // what the project gave each device
    // Not owned. It points at the watcher on the stack of runDemoCommand() and is set before the
    // first step runs.
    InterruptWatcher *interrupts = nullptr;

    // The bus factory opens this line's port in stepSite(). The context outlives
    // BusFactory::destroy(), so the line is still there when the factory goes.
    SimulatedLine line;
    QList<SiteDevice> site;
    QList<FoundDevice> found;
    // Held here and not in stepFirmware(), because the folder is deleted with this object and
    // stepUpdate() still needs the package files in it.
    std::unique_ptr<QTemporaryDir> packages; // the firmware step's packages, for the update step
    FirmwareInfoMap latest;
    // Holds at most kMaxUpdates devices, so it can be shorter than the list of outdated devices in
    // the report.
    QList<ZVKObject::UUID> outdated; // the devices the firmware check found outdated
    QHash<ZVKObject::UUID, QString> labels; // what the labels step wrote
    // Decides membership later on: a device in this list must hold the demo's groups and follow
    // the group move, and the others must do neither.
    QList<ZVKObject::UUID> grouped;         // the devices the groups step wrote
    QJsonObject report;
    // Filled by the step that returns false; runDemoCommand() prints it and adds it to the report.
    QString error;
};

using StepFunction = bool (*)(DemoContext &context);

// The name identifies the step in the JSON report and in the error message, while the title is
// only its printed heading.
struct DemoStep
{
    const char *name;
    const char *title;
    StepFunction run;
};

void say(const DemoContext &context, const QString &line = QString())
{
    // With --json the steps print no text of their own, so prose does not mix with the report.
    // Tables do not pass through here, which is why each step tests context.json again before it
    // prints one.
    if (!context.json)
        Cli::print(line);
}

// ---- step: the simulated site ----

bool stepSite(DemoContext &context)
{
    // The order is fixed: the line must be open before the bus factory can open its port.
    if (!context.line.open(context.error))
        return false;
    BusFactory *buses = BusFactory::instance();
    if (!buses->openSerial(context.line.portName())) {
        context.error = QStringLiteral("cannot open the simulated line: %1").arg(buses->lastError());
        return false;
    }

    // A project replaces the random site completely. Its groups are noted per node, so that
    // stepReadBack() can tell whether the demo disturbed them.
    if (!context.project.isEmpty()) {
        if (!Project::load(QStringLiteral("demo"), context.project, context.error))
            return false;
        context.site = Project::site();
        for (const SiteDevice &planned : qAsConst(context.site))
            context.projectGroups.insert(
                planned.nodeId, Project::deviceJson(planned.nodeId).value(QStringLiteral("groups")).toArray());
    }
    QSet<ZVK::Addr> taken;
    QRandomGenerator random(context.seed);
    // Asks for perModel devices times the number of models. The generator is seeded, so the same
    // seed and count ask for the same site.
    if (context.project.isEmpty())
        context.site = SimModels::randomSite(context.perModel * SimModels::all().size(), taken, random);
    // Node order is what the site table shows, and it decides which device of a model
    // stubVersion() finds first.
    std::sort(context.site.begin(), context.site.end(),
              [](const SiteDevice &a, const SiteDevice &b) { return a.nodeId < b.nodeId; });
    StubsFactory *stubs = StubsFactory::instance();
    for (const SiteDevice &planned : context.site) {
        // An address that already has a stub keeps it; only the missing ones are made.
        if (stubs->exists(planned.nodeId))
            continue;
        if (!stubs->createStub(planned.model->type, planned.nodeId)) {
            context.error = QStringLiteral("the stubs factory made no %1 at %2")
                                .arg(QLatin1String(planned.model->name), ZVK::toString(planned.nodeId));
            return false;
        }
    }
    // Checked before discovery sends its first frame: without a bus in loopback the demo ends
    // here. The null test comes first, because isLoopback() is called on the bus.
    if (!buses->bus() || !buses->bus()->isLoopback()) {
        context.error = QStringLiteral("the simulated line is not in loopback");
        return false;
    }

    QJsonArray list;
    Cli::Table table({QStringLiteral("NODE ID"), QStringLiteral("MODEL")});
    for (const SiteDevice &planned : context.site) {
        table.addRow({ZVK::toString(planned.nodeId), QLatin1String(planned.model->name)});
        list.append(QJsonObject{{QStringLiteral("nodeID"), ZVK::toString(planned.nodeId)},
                                {QStringLiteral("type"), QLatin1String(planned.model->name)}});
    }
    // The report gets the planned site, and stepDiscover() adds what was found under another key,
    // so the two can be compared.
    context.report.insert(QStringLiteral("site"), list);
    if (context.project.isEmpty())
        say(context, QStringLiteral("%1 simulated devices (%2 of each model) answer on a loopback bus:")
                         .arg(context.site.size())
                         .arg(context.perModel));
    else
        say(context, QStringLiteral("%1 simulated devices of the project %2 answer on a loopback bus:")
                         .arg(context.site.size())
                         .arg(context.project));
    if (!context.json)
        table.print();
    return true;
}

// ---- step: discovery ----

bool stepDiscover(DemoContext &context)
{
    // The run works through signals, so the step waits in an event loop of its own until
    // finished() arrives and then reads the result from the run object.
    DiscoveryRun run;
    Cli::ProgressLine progress;
    QEventLoop loop;
    QTimer ticker;
    // Refreshes the progress text twice a second even while the run itself signals no progress.
    ticker.setInterval(500);
    QObject::connect(&ticker, &QTimer::timeout, &run, [&] { progress.show(run.progressText()); });
    QObject::connect(&run, &DiscoveryRun::progress, &run, [&] { progress.show(run.progressText()); });
    QObject::connect(&run, &DiscoveryRun::finished, &loop, &QEventLoop::quit);
    // The run is the context object of this connection. The watcher lives longer than the step,
    // and without that context a later interrupt would call a function whose captured locals are
    // gone. After abort() the loop still waits for finished().
    QObject::connect(context.interrupts, &InterruptWatcher::interrupted, &run, [&] {
        context.interrupted = true;
        run.abort();
    });
    // A run that did not start returns before exec(), as the loop has no other way out than
    // finished().
    if (!run.start()) {
        context.error = run.errorString();
        return false;
    }
    // The ticker is started only where a progress line is shown; elsewhere it would fire for
    // nothing.
    if (progress.isEnabled()) {
        progress.show(run.progressText());
        ticker.start();
    }
    loop.exec();
    ticker.stop();
    progress.clear();
    if (!run.succeeded()) {
        // After an interrupt the run has failed as well, so the interrupt is named first as the
        // real cause.
        context.error = context.interrupted ? QStringLiteral("interrupted") : run.errorString();
        return false;
    }
    context.found = run.devices();
    context.report.insert(QStringLiteral("cycles"), run.cycles());
    context.report.insert(QStringLiteral("devices"), DiscoveryRun::toJson(context.found));
    say(context, QStringLiteral("Discovery found %1 devices in %2 cycles; the device registry now holds:")
                     .arg(context.found.size())
                     .arg(run.cycles()));
    if (!context.json)
        DiscoveryRun::printTable(context.found);
    return true;
}

// ---- step: every simulated device is in the registry with its model's class ----

bool stepCheck(DemoContext &context)
{
    // Problems are collected and joined, so that one run names every device that is wrong and not
    // just the first.
    QStringList problems;
    for (const SiteDevice &planned : context.site) {
        auto it = std::find_if(context.found.cbegin(), context.found.cend(),
                               [&planned](const FoundDevice &d) { return d.nodeId == planned.nodeId; });
        if (it == context.found.cend())
            problems.append(QStringLiteral("%1 was not found").arg(ZVK::toString(planned.nodeId)));
        else if (it->registry != FoundDevice::New || it->type != planned.model->type)
            problems.append(QStringLiteral("%1 is registered as %2, not as a new %3")
                                .arg(ZVK::toString(planned.nodeId), ZVKObject::typeToString(it->type),
                                     QLatin1String(planned.model->name)));
    }
    // The loop above goes through the planned devices and cannot see a stranger. If all planned
    // devices were found and one more answered, this count is what shows it.
    if (context.found.size() != context.site.size())
        problems.append(QStringLiteral("%1 devices found for %2 simulated")
                            .arg(context.found.size())
                            .arg(context.site.size()));
    if (!problems.isEmpty()) {
        context.error = problems.join(QStringLiteral("; "));
        return false;
    }
    say(context, QStringLiteral("Every simulated device was found and entered with its model's class."));
    return true;
}

// ---- step: a label for every device, by model and number ----

bool stepLabels(DemoContext &context)
{
    // Each device gets a label of its own, so each is its own group of one; the
    // devices come in node order, numbered per model.
    QHash<ZVKObject::Type, int> numbers;
    // Gathers the single outcome lists of the jobs, so that the whole site is reported in one
    // table.
    QList<DeviceOutcome> outcomes;
    for (const FoundDevice &device : context.found) {
        const QString label =
            QStringLiteral("%1-%2").arg(ZVKObject::typeToString(device.type)).arg(++numbers[device.type]);
        // A fresh list for each job. A false result means that the job could not be carried out
        // and ends the step at once; a device that failed in a job that ran appears in its outcome
        // and is counted after the loop.
        QList<DeviceOutcome> one;
        if (!DeviceJobs::writeLabel({device.uuid}, label, context.interrupts, one, context.error))
            return false;
        outcomes += one;
        // Kept by UUID for stepReadBack(), which compares the label a device reports with this
        // text.
        context.labels.insert(device.uuid, label);
    }
    context.report.insert(QStringLiteral("labels"), DeviceJobs::outcomesJson(outcomes, DeviceJobs::Label));
    say(context, QStringLiteral("Every device labelled after its model, one job each:"));
    if (!context.json)
        DeviceJobs::printOutcomes(outcomes, DeviceJobs::Label);
    // Counted after the report and the table are made, so the devices that failed can be seen in
    // both.
    const int failed = GroupRun::failures(outcomes);
    if (failed) {
        context.error = QStringLiteral("%1 of %2 devices were not labelled").arg(failed).arg(outcomes.size());
        return false;
    }
    return true;
}

// ---- step: group addresses for every device of one model, one job for all ----

bool stepGroups(DemoContext &context)
{
    // Selects by model, and resolve() puts the matching devices straight into context.grouped,
    // where the read back and the motor step find them.
    DeviceSelection selection;
    selection.types = {kGroupedType};
    if (!selection.resolve(context.grouped, context.error))
        return false;
    QList<DeviceOutcome> outcomes;
    if (!DeviceJobs::writeGroups(context.grouped, kDemoGroups, context.interrupts, outcomes, context.error))
        return false;
    context.report.insert(QStringLiteral("groups"),
                          QJsonObject{{QStringLiteral("selection"), selection.describe()},
                                      {QStringLiteral("written"), DeviceJobs::groupsJson(kDemoGroups)},
                                      {QStringLiteral("devices"),
                                       DeviceJobs::outcomesJson(outcomes, DeviceJobs::Groups)}});
    say(context, QStringLiteral("Groups %1 written to the %2 (one job over %3 devices), read back:")
                     .arg(DeviceJobs::groupsText(kDemoGroups), selection.describe())
                     .arg(context.grouped.size()));
    if (!context.json)
        DeviceJobs::printOutcomes(outcomes, DeviceJobs::Groups);
    // As with the labels, true from writeGroups() does not say that each device took the groups;
    // that is in the outcomes.
    const int failed = GroupRun::failures(outcomes);
    if (failed) {
        context.error = QStringLiteral("%1 of %2 devices did not take the groups").arg(failed).arg(outcomes.size());
        return false;
    }
    return true;
}

// ---- step: labels and groups of every device, as the devices report them ----

bool stepReadBack(DemoContext &context)
{
    // Reads every device found, members and others alike, because the check also has to show that
    // the groups did not reach a device outside the selection.
    QList<ZVKObject::UUID> all;
    for (const FoundDevice &device : context.found)
        all.append(device.uuid);
    QList<DeviceOutcome> labels;
    QList<DeviceOutcome> groups;
    if (!DeviceJobs::readLabels(all, context.interrupts, labels, context.error)
        || !DeviceJobs::readGroups(all, context.interrupts, groups, context.error))
        return false;

    QStringList problems;
    QJsonArray list;
    Cli::Table table({QStringLiteral("NODE ID"), QStringLiteral("TYPE"), QStringLiteral("LABEL"),
                      QStringLiteral("GROUPS")});
    // One index serves both lists, so this relies on the two reads returning one outcome for each
    // device, in the order of all.
    for (int i = 0; i < all.size(); ++i) {
        const DeviceOutcome &label = labels.at(i);
        const DeviceOutcome &group = groups.at(i);
        const QString node = ZVK::toString(label.nodeId);
        // A device that failed either read is reported once and left out of the table, since its
        // label and groups cannot be compared.
        if (!label.ok || !group.ok) {
            problems.append(QStringLiteral("%1: %2").arg(node, label.ok ? group.error : label.error));
            continue;
        }
        const QString text = DeviceLabels::text(label.label);
        if (text != context.labels.value(label.uuid))
            problems.append(QStringLiteral("%1 reads label \"%2\", not \"%3\"")
                                .arg(node, text, context.labels.value(label.uuid)));
        const bool inGroups = context.grouped.contains(label.uuid);
        for (int slot = 0; slot < kDemoGroups.size(); ++slot) {
            // value() gives 0 for a slot beyond the list, which equals no demo group. The
            // comparison works both ways: a member must hold 00A001 in slot 0 and 00C040 in slot
            // 1, and another device that holds either in that place is a problem too.
            const bool holds = group.groups.value(slot) == kDemoGroups.at(slot);
            if (holds != inGroups)
                problems.append(QStringLiteral("%1 slot %2 reads %3").arg(node).arg(slot).arg(
                    DeviceJobs::groupText(group.groups.value(slot))));
        }
        // The project's groups stay where the demo wrote none.
        if (!inGroups && context.projectGroups.contains(label.nodeId)) {
            // A slot the project does not list has no value in this array, and toString() then
            // gives 000000. If the project names one group, slot 0 must read that group and the
            // remaining slots 000000. The comparison is between texts, so both sides need the same
            // notation.
            const QJsonArray expected = context.projectGroups.value(label.nodeId);
            const QJsonArray read = DeviceJobs::groupsJson(group.groups);
            for (int slot = 0; slot < read.size(); ++slot) {
                if (read.at(slot).toString() != expected.at(slot).toString(QStringLiteral("000000")))
                    problems.append(QStringLiteral("%1 slot %2 reads %3, not the project's %4")
                                        .arg(node)
                                        .arg(slot)
                                        .arg(read.at(slot).toString(),
                                             expected.at(slot).toString(QStringLiteral("000000"))));
            }
        }
        // A device with a wrong label or group still gets its row, so the table shows the value
        // that the error message complains about.
        table.addRow({node, ZVKObject::typeToString(label.type), text, DeviceJobs::groupsText(group.groups)});
        list.append(QJsonObject{{QStringLiteral("uuid"), qint64(label.uuid)},
                                {QStringLiteral("nodeID"), node},
                                {QStringLiteral("type"), ZVKObject::typeToString(label.type)},
                                {QStringLiteral("label"), text},
                                {QStringLiteral("groups"), DeviceJobs::groupsJson(group.groups)}});
    }
    context.report.insert(QStringLiteral("readBack"), list);
    say(context, QStringLiteral("What every device reports now:"));
    if (!context.json)
        table.print();
    // Checked after printing, so a failed comparison still leaves the full read back on the screen
    // or in the report.
    if (!problems.isEmpty()) {
        context.error = problems.join(QStringLiteral("; "));
        return false;
    }
    return true;
}

// ---- step: wink one motor, move a group with one frame, read positions back ----

// Runs one job over the devices; the outcomes with what the job stored.
bool runDemoJob(DemoContext &context, const QString &job, const QList<ZVKObject::UUID> &devices,
                QList<DeviceOutcome> &outcomes)
{
    // Fails in two ways: exec() returns false when the run as a whole did not complete, and
    // failures() counts devices that failed in a run that did. In the second case outcomes is
    // already filled.
    GroupRun run(job, devices);
    // Called for the objects of the run to take what the job stored in them; the result ends up in
    // the values of each outcome. The job name is captured by copy.
    run.setCapture([job](const ZVKObject &object) { return DeviceJobTable::capture(job, {}, object); });
    if (!run.exec(job, context.interrupts)) {
        context.error = run.errorString();
        return false;
    }
    outcomes = run.outcomes();
    if (GroupRun::failures(outcomes)) {
        context.error = QStringLiteral("%1 of %2 devices failed %3").arg(GroupRun::failures(outcomes)).arg(outcomes.size()).arg(job);
        return false;
    }
    return true;
}

// Makes one motor wink, moves the first demo group with a single frame, waits until the simulated
// motors stand still and reads all positions back over the bus. Devices of the group must then be
// at 50 percent and the others at 0, so the step shows both that the frame reached its members and
// that it moved nobody else.
bool stepMotors(DemoContext &context)
{
    constexpr int kPercent = 50;
    constexpr double kTimeScale = 50; // the demo need not wait for real motors
    StubsFactory *stubs = StubsFactory::instance();
    // Kept so that the wait below can look at the motors directly: a group frame has no answer
    // that would tell when the move is over.
    QList<DTSMotorDevice *> motors;
    for (const SiteDevice &planned : context.site) {
        if (QSharedPointer<QmlStub> stub = stubs->get(planned.nodeId)) {
            stub->device()->setTimeScale(kTimeScale);
            motors << stub->device();
        }
    }
    // first() below needs a non-empty list, and without members the group move would have nothing
    // to show.
    if (context.grouped.isEmpty() || context.found.isEmpty()) {
        context.error = QStringLiteral("no device to move");
        return false;
    }

    // One wink, seen on the simulated motor.
    const FoundDevice &first = context.found.first();
    // Stays null when no stub has the node ID of the first device; the waits and checks for the
    // wink are then skipped.
    DTSMotorDevice *winking = nullptr;
    for (DTSMotorDevice *motor : motors)
        if (motor->nodeId() == first.nodeId)
            winking = motor;
    int winks = 0;
    if (winking)
        QObject::connect(winking, &DTSMotorDevice::winked, winking, [&winks] { ++winks; });
    // The wink is counted from before the job starts, so one that ends while the job still runs is
    // not missed.
    QList<DeviceOutcome> outcomes;
    if (!runDemoJob(context, QStringLiteral("VisualFeedbackJob"), {first.uuid}, outcomes))
        return false;
    // A motor still winking refuses a move, and a group frame has no answer to
    // say so: the winked motor may be a member, so the wink ends first.
    if (winking && winks == 0) {
        // Entered only when the wink did not end during the job, since the signal would not come a
        // second time. The wait gives up after ten seconds, and a wink still missing is reported
        // after the positions have been read.
        QEventLoop winked;
        QTimer::singleShot(10000, &winked, &QEventLoop::quit);
        QObject::connect(winking, &DTSMotorDevice::winked, &winked, &QEventLoop::quit);
        winked.exec();
    }

    // Every member of the first demo group to the middle, with one frame.
    GroupControl::instance()->moveTo(kDemoGroups.first(), GroupControl::MVTO_PCT, kPercent);
    // Ends when no motor moves, or after 20 seconds. Running out of time is no error in itself:
    // the positions are read in either case and decide the result.
    QEventLoop settle;
    QTimer poll;
    QTimer::singleShot(20000, &settle, &QEventLoop::quit);
    QObject::connect(&poll, &QTimer::timeout, &settle, [&] {
        // Looks at all simulated motors, not just the members, so a device that moved by mistake
        // has also come to rest before its position is read.
        const bool moving = std::any_of(motors.cbegin(), motors.cend(), [](DTSMotorDevice *m) { return m->isMoving(); });
        if (!moving && (!winking || winks > 0))
            settle.quit();
    });
    // Give the frame time to leave before the first look.
    poll.start(100);
    settle.exec();

    // All devices are read, as the ones outside the group must be shown not to have moved.
    QList<ZVKObject::UUID> all;
    for (const FoundDevice &device : context.found)
        all.append(device.uuid);
    if (!runDemoJob(context, QStringLiteral("GetPositionJob"), all, outcomes))
        return false;
    int inPlace = 0;
    QJsonArray positions;
    for (const DeviceOutcome &outcome : outcomes) {
        const bool member = context.grouped.contains(outcome.uuid);
        // A missing percent, or one that is not a whole number, becomes -1. That matches neither
        // 50 nor 0, so the device counts as out of place.
        const int percent = outcome.values.value(QStringLiteral("percent")).toInt(-1);
        // A member at 50 and another device at 0 are in place; a member still at 0 is not. This
        // rests on the simulated motors standing at 0 before the move.
        if ((member && percent == kPercent) || (!member && percent == 0))
            ++inPlace;
        positions.append(QJsonObject{{QStringLiteral("uuid"), qint64(outcome.uuid)},
                                     {QStringLiteral("member"), member},
                                     {QStringLiteral("values"), outcome.values}});
    }
    // Stored before the two checks below, so a failed step still leaves its positions in the
    // report.
    context.report.insert(QStringLiteral("motors"),
                          QJsonObject{{QStringLiteral("winked"), ZVK::toString(first.nodeId)},
                                      {QStringLiteral("winkSeen"), winks > 0},
                                      {QStringLiteral("group"), DeviceJobs::groupText(kDemoGroups.first())},
                                      {QStringLiteral("percent"), kPercent},
                                      {QStringLiteral("positions"), positions}});
    say(context, QStringLiteral("%1 winked%2; group %3 moved to %4 % with one frame; positions read back:")
                     .arg(ZVK::toString(first.nodeId), winks > 0 ? QStringLiteral(" (seen on the motor)") : QString(),
                          DeviceJobs::groupText(kDemoGroups.first()))
                     .arg(kPercent));
    if (!context.json)
        DeviceJobs::printOutcomes(outcomes, DeviceJobs::Values);
    if (winking && winks == 0) {
        context.error = QStringLiteral("the wink of %1 was not seen").arg(ZVK::toString(first.nodeId));
        return false;
    }
    // With 12 devices of which 11 are in place, the message says 1 of 12.
    if (inPlace != outcomes.size()) {
        context.error = QStringLiteral("%1 of %2 devices are not where the group move should have left them")
                            .arg(outcomes.size() - inPlace)
                            .arg(outcomes.size());
        return false;
    }
    return true;
}

// ---- step: the device table sorted by label ----

bool stepTable(DemoContext &context)
{
    // Reads the rows already sorted and then tests the order itself, so the step checks the
    // sorting of the table and does not just print it.
    QList<DeviceRow> rows;
    if (!DeviceTable::read(ObjectQueryModel::LabelRole, Qt::AscendingOrder, rows, context.error))
        return false;
    context.report.insert(QStringLiteral("table"),
                          QJsonObject{{QStringLiteral("sortBy"), DeviceTable::columnName(ObjectQueryModel::LabelRole).toLower()},
                                      {QStringLiteral("order"), QStringLiteral("ascending")},
                                      {QStringLiteral("devices"), DeviceTable::toJson(rows)}});
    say(context, QStringLiteral("The device table, sorted by label:"));
    if (!context.json)
        DeviceTable::print(rows);
    if (rows.size() != context.found.size()) {
        context.error = QStringLiteral("the table shows %1 devices for %2 found").arg(rows.size()).arg(context.found.size());
        return false;
    }
    // Compares neighbours without regard to case; equal labels pass, and with fewer than two rows
    // there is nothing to compare. The order is that of plain text: a label ending in -10 comes
    // before one ending in -2, which shows once a model has ten devices.
    for (int i = 1; i < rows.size(); ++i) {
        if (QString::fromLatin1(rows.at(i - 1).label).toLower() > QString::fromLatin1(rows.at(i).label).toLower()) {
            context.error = QStringLiteral("row %1 is out of label order").arg(i);
            return false;
        }
    }
    return true;
}

// ---- step: firmware packages made on the spot, the catalogue, the check ----

// The version a site's first device of `type` reports.
DTSStdProxy::AppVersion stubVersion(const DemoContext &context, ZVKObject::Type type)
{
    // Asks the simulated device itself, not the registry. The stub is used without a null test, so
    // this may run only after stepSite() has made a stub for each planned device. A site without
    // the model gives a default version, which the caller recognises with isValid().
    for (const SiteDevice &planned : context.site) {
        if (planned.model->type == type)
            return StubsFactory::instance()->get(planned.nodeId)->device()->appVersion();
    }
    return DTSStdProxy::AppVersion();
}

// Makes packages whose versions stand in a known relation to those of the devices, lets the
// catalogue read them, runs the firmware check and compares each verdict with the expected one. It
// also leaves the packages, the latest versions and the devices to update for stepUpdate().
bool stepFirmware(DemoContext &context)
{
    // A key and packages of its own, made now and gone with the folder. The
    // update procedures of this process take the key from its environment.
    context.packages.reset(new QTemporaryDir);
    const QTemporaryDir &folder = *context.packages;
    if (!folder.isValid()) {
        context.error = QStringLiteral("cannot make a folder for the packages: %1").arg(folder.errorString());
        return false;
    }
    const QString key = AesCrypto::generateKey();
    qputenv(FirmwareKeys::AesKeyEnv, key.toLatin1());
    // The pack requests below set an AES key but nothing to sign with, so this process has to
    // accept unsigned packages. Both variables stay set after this step, because stepUpdate()
    // opens the same packages.
    qputenv(FirmwareKeys::AllowUnsignedEnv, "1");
    // A package newer than what the Merlin45s run (whose bootloader takes its
    // pages without pause, so that the update step stays quick), the very
    // version of the Corvo40s, and an older one for the Wren28s.
    struct Planned
    {
        ZVKObject::Type type;
        int step; // added to the index number of the devices' version
        // The verdict that the check must reach for the devices of this type.
        bool outdated;
    };
    // If the devices all had index number 5, the packages would get 6, 5 and 4. Only the 6 is
    // newer than what its devices run, so only the Merlin45s must come out as outdated.
    const Planned planned[] = {{ZVKObject::Merlin45, +1, true}, {ZVKObject::Corvo40, 0, false},
                               {ZVKObject::Wren28, -1, false}};
    QList<ZVKObject::Type> types;
    for (const Planned &p : planned) {
        // Starting from the version a device really reports keeps the relation right whatever
        // version the simulated devices have.
        DTSStdProxy::AppVersion version = stubVersion(context, p.type);
        if (!version.isValid())
            continue; // no device of this model on the site
        version.setIdxNum(quint8(version.idxNum() + p.step));
        FirmwarePackage::PackRequest request;
        // Named after the type, so the packages do not overwrite one another in the folder.
        request.output = folder.filePath(ZVKObject::typeToString(p.type) + QStringLiteral(".fwz"));
        request.hwid = FirmwareLoader::typeToHWID(p.type);
        request.version = version.toString();
        // An image the simulated bootloaders start, carrying its version.
        request.image = SimFirmwareHost::applicationImage(p.type, version.toString(), int(context.seed));
        request.aesKey = key;
        if (!FirmwarePackage::pack(request, context.error))
            return false;
        types.append(p.type);
    }
    // With a project, the site may have none of the three models. The step then passes without a
    // check, and stepUpdate() finds no outdated device and passes as well.
    if (types.isEmpty()) {
        say(context, QStringLiteral("No device of a model with firmware packages on this site."));
        return true;
    }
    // Created only now, with all packages in the folder, so that its count can be held against the
    // number made. A smaller count means that a package was written but not accepted.
    FirmwareLoader catalogue(folder.path(), nullptr);
    if (catalogue.count() != types.size()) {
        context.error = QStringLiteral("the catalogue lists %1 of the packages made").arg(catalogue.count());
        return false;
    }
    QJsonArray packages;
    Cli::Table table({QStringLiteral("PACKAGE"), QStringLiteral("TYPE"), QStringLiteral("VERSION")});
    for (int row = 0; row < catalogue.count(); ++row) {
        // Reads one field of the current row as text, for both the table and the JSON entry.
        const auto cell = [&](FirmwareLoader::Role role) {
            return catalogue.data(catalogue.index(row, 0), role).toString();
        };
        table.addRow({cell(FirmwareLoader::FileNameRole), cell(FirmwareLoader::ProductTypeRole),
                      cell(FirmwareLoader::VersionRole)});
        packages.append(QJsonObject{{QStringLiteral("file"), cell(FirmwareLoader::FileNameRole)},
                                    {QStringLiteral("type"), cell(FirmwareLoader::ProductTypeRole)},
                                    {QStringLiteral("version"), cell(FirmwareLoader::VersionRole)}});
    }
    say(context, QStringLiteral("Firmware packages made with a key of this run, as the catalogue lists them:"));
    if (!context.json)
        table.print();

    // Only the models that got a package are checked; for the others there is no version to
    // compare with.
    DeviceSelection selection;
    selection.types = types;
    QList<ZVKObject::UUID> devices;
    if (!selection.resolve(devices, context.error))
        return false;
    const FirmwareInfoMap latest = catalogue.getLatestFirmwares();
    context.latest = latest;
    QList<DeviceOutcome> outcomes;
    if (!FirmwareCheck::run(devices, latest, false, context.interrupts, outcomes, context.error))
        return false;
    // Takes the first outdated devices up to the limit: of five outdated Merlin45s three are kept,
    // while the default site of three per model has all of them updated.
    for (const DeviceOutcome &outcome : qAsConst(outcomes)) {
        if (outcome.ok && outcome.upToDate == ZVKObject::Outdated && context.outdated.size() < kMaxUpdates)
            context.outdated.append(outcome.uuid);
    }
    context.report.insert(QStringLiteral("firmware"),
                          QJsonObject{{QStringLiteral("packages"), packages},
                                      {QStringLiteral("devices"), FirmwareCheck::json(outcomes, latest)}});
    say(context);
    say(context, QStringLiteral("The %1 checked against it:").arg(selection.describe()));
    if (!context.json)
        FirmwareCheck::print(outcomes, latest);
    // Tests every outcome, including the outdated devices that the limit kept off the update list.
    QStringList wrong;
    for (const DeviceOutcome &outcome : outcomes) {
        bool expectOutdated = false;
        for (const Planned &p : planned)
            expectOutdated = expectOutdated || (p.type == outcome.type && p.outdated);
        // A verdict is wrong in either direction: a Merlin45 that is not called outdated, or a
        // Wren28 that is, although its package is the older one. A device whose check failed is
        // wrong in any case.
        if (!outcome.ok || (outcome.upToDate == ZVKObject::Outdated) != expectOutdated)
            wrong.append(QStringLiteral("%1 (%2)").arg(ZVK::toString(outcome.nodeId), FirmwareCheck::verdict(outcome)));
    }
    if (!wrong.isEmpty()) {
        context.error = QStringLiteral("unexpected firmware verdicts: %1").arg(wrong.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

// ---- step: the outdated devices updated through their bootloader ----

bool stepUpdate(DemoContext &context)
{
    // Nothing to update is a success, and the site then stays on its first bus.
    if (context.outdated.isEmpty()) {
        say(context, QStringLiteral("No outdated device on this site."));
        return true;
    }
    // The bootloader protocol does not travel on this process's loopback line:
    // the site moves to a multicast group of the loopback interface (nothing
    // leaves the machine), where the tool's bootloader bus and the simulated
    // bootloaders meet. A group and port of this run's own keep other
    // programs on the machine out of it.
    QRandomGenerator *random = QRandomGenerator::system();
    // The upper bound of bounded() is excluded: the last two parts of the address run from 1 to
    // 254 and the port from 40000 to 59999.
    const QHostAddress group(QStringLiteral("239.255.%1.%2").arg(random->bounded(1, 255)).arg(random->bounded(1, 255)));
    const quint16 port = quint16(random->bounded(40000, 60000));
    const QHostAddress bind(QHostAddress::LocalHost);
    BusFactory *buses = BusFactory::instance();
    // The loopback test is repeated for the new bus, before a bootloader is started on it.
    if (!buses->openMCast(group, port, QStringLiteral("demo"), bind) || !buses->bus()->isLoopback()) {
        context.error = QStringLiteral("cannot move the site to a multicast group: %1").arg(buses->lastError());
        return false;
    }
    StubsFactory *stubs = StubsFactory::instance();
    // Every device gets a simulated bootloader, not just those to be updated. The function passed
    // along captures group, port and address by copy, so it does not depend on the locals of this
    // step.
    for (const SiteDevice &planned : qAsConst(context.site)) {
        DTSMotorDevice *device = stubs->get(planned.nodeId)->device();
        auto *host = new SimFirmwareHost(
            device, planned.model->type,
            [group, port, bind](QObject *parent) -> FlasqBus * {
                // The caller receives an open line or null; a line that does not open is deleted
                // here.
                auto *line = new FlasqMCastBus(group, port, bind, parent);
                if (line->open())
                    return line;
                delete line;
                return nullptr;
            },
            device);
        host->setBootTime(20);
    }

    FirmwareUpdate::Options options;
    // UpdateFwJob is preferred, and DirectUpdateFwJob is used where the first is not served. The
    // name chosen is printed with the result.
    options.jobName = FirmwareUpdate::servedJob(QStringLiteral("UpdateFwJob")) ? QStringLiteral("UpdateFwJob")
                                                                                : QStringLiteral("DirectUpdateFwJob");
    // These entries come from the catalogue in stepFirmware(), whose folder is still held by
    // context.packages.
    options.latest = context.latest;
    options.interrupts = context.interrupts;
    options.resumeCommand = QStringLiteral("calvio demo");
    // Simulated devices restart and enter upload mode at once.
    options.jobProperties = {{QStringLiteral("restartDelay"), 300}, {QStringLiteral("uploadDelay"), 200}};
    FirmwareUpdate::Campaign campaign;
    // False means that the campaign did not run to its end; without an error text it was
    // interrupted. True still allows single devices to have failed, which failures() counts below.
    const bool ran = FirmwareUpdate::run(context.outdated, options, campaign);
    // Reported and printed before the result is judged, so an update that broke off still shows
    // how far it came.
    context.report.insert(QStringLiteral("update"), FirmwareUpdate::json(campaign, options));
    say(context, QStringLiteral("The outdated devices (at most %1) updated through their bootloader (%2):")
                     .arg(kMaxUpdates)
                     .arg(options.jobName));
    if (!context.json)
        FirmwareUpdate::print(campaign);
    if (!ran) {
        context.error = campaign.error.isEmpty() ? QStringLiteral("interrupted") : campaign.error;
        return false;
    }
    if (campaign.failures() > 0) {
        context.error = QStringLiteral("%1 device(s) not up to date after the update").arg(campaign.failures());
        return false;
    }
    return true;
}

// The order follows the data: discovery needs the site, the read back needs the labels and groups
// written, and the update needs the packages and the list of outdated devices. The update is last
// also because it moves the site to another bus, on which any later step would have to run.
const DemoStep kSteps[] = {
    {"site", "Simulated site", &stepSite},
    {"discover", "Bus discovery", &stepDiscover},
    {"check", "Check", &stepCheck},
    {"labels", "Labels", &stepLabels},
    {"groups", "Groups", &stepGroups},
    {"readback", "Read back", &stepReadBack},
    {"motors", "Wink, group move, positions", &stepMotors},
    {"table", "Device table by label", &stepTable},
    {"firmware", "Firmware packages and the version check", &stepFirmware},
    {"update", "Firmware update of the outdated devices", &stepUpdate},
};

} // namespace

// Checks the options, gives the process temporary settings and an in-memory registry, runs the
// steps in order and takes the engine down again. Nothing is opened before the options are valid,
// so a usage error has nothing to undo.
int runDemoCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("demo"),
        QStringLiteral("Runs the main job on a simulated site in this process: devices of every\n"
                       "model on a loopback bus, an in-memory registry, discovery, a label for\n"
                       "every device, group addresses for every %1, both read back, one\n"
                       "motor winked, one group moved with a single frame and every position\n"
                       "read back, the device table sorted by label, firmware packages made\n"
                       "on the spot with the devices checked against them, and the outdated\n"
                       "devices updated through their bootloader (on a multicast group of the\n"
                       "loopback interface). Nothing leaves this machine.")
            .arg(ZVKObject::typeToString(kGroupedType)));
    QCommandLineParser &parser = cl.parser();
    parser.addOption({QStringLiteral("per-model"),
                      QStringLiteral("Simulated devices of each model (default %1).").arg(kDefaultPerModel),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("seed"),
                      QStringLiteral("Seed of the node IDs of the site (default %1).").arg(kDefaultSeed),
                      QStringLiteral("number")});
    parser.addOption({QStringLiteral("project"),
                      QStringLiteral("Simulate the devices of this project file instead (for example "
                                     "examples/lindenhof.json); their groups must read back unchanged "
                                     "where the demo writes none."),
                      QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("json"), QStringLiteral("Print one JSON report at the end (for scripts).")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;

    DemoContext context;
    context.json = cl.isSet(QStringLiteral("json"));
    context.project = cl.value(QStringLiteral("project"));
    // An empty file name must be refused here, because stepSite() takes an empty project for "no
    // project" and would make a random site instead.
    if (cl.isSet(QStringLiteral("project")) && (cl.isSet(QStringLiteral("per-model")) || context.project.isEmpty()))
        return cl.usageError(QStringLiteral("--project wants a file, and the site is then the project's "
                                            "(no --per-model)"));
    if (cl.isSet(QStringLiteral("per-model"))) {
        bool ok = false;
        context.perModel = cl.value(QStringLiteral("per-model")).toInt(&ok);
        // The bounds also keep out 0, which would ask for a site without devices.
        if (!ok || context.perModel < 1 || context.perModel > kMaxPerModel)
            return cl.usageError(QStringLiteral("--per-model wants a number from 1 to %1, not '%2'")
                                     .arg(kMaxPerModel)
                                     .arg(cl.value(QStringLiteral("per-model"))));
    }
    if (cl.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        context.seed = cl.value(QStringLiteral("seed")).toUInt(&ok);
        // toUInt() also refuses a negative number and one above 32 bits.
        if (!ok)
            return cl.usageError(
                QStringLiteral("--seed wants a number, not '%1'").arg(cl.value(QStringLiteral("seed"))));
    }

    // The demo leaves the user's own settings alone (the bus factory remembers
    // the last bus it opened): its settings live in a folder of its own.
    QTemporaryDir settingsDir;
    if (!settingsDir.isValid())
        return cl.failure(
            QStringLiteral("cannot make a temporary folder: %1").arg(settingsDir.errorString()));
    // Must come before the first use of the settings: the path does not apply to QSettings objects
    // that already exist.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());

    QString error;
    // No file name is given, so the registry is the one in memory and no registry file of the user
    // is touched.
    if (!RegistryDb::open(QString(), error))
        return cl.failure(error);

    // Lives until the command returns, so the pointer in the context holds for all steps.
    InterruptWatcher interrupts;
    context.interrupts = &interrupts;

    const int stepCount = int(sizeof(kSteps) / sizeof(kSteps[0]));
    QJsonArray stepReport;
    int code = Cli::Success;
    for (int i = 0; i < stepCount; ++i) {
        const DemoStep &step = kSteps[i];
        say(context,
            QStringLiteral("== Step %1/%2: %3 ==").arg(i + 1).arg(stepCount).arg(QLatin1String(step.title)));
        // The first step that fails ends the run, since later ones build on its results.
        const bool ok = step.run(context);
        QJsonObject entry{{QStringLiteral("name"), QLatin1String(step.name)}, {QStringLiteral("ok"), ok}};
        // The failed step still gets its entry, so the last element of "steps" tells where the run
        // ended and why.
        if (!ok)
            entry.insert(QStringLiteral("error"), context.error);
        stepReport.append(entry);
        if (!ok) {
            Cli::printError(
                QStringLiteral("demo"),
                QStringLiteral("step '%1' failed: %2").arg(QLatin1String(step.name), context.error));
            code = Cli::Failure;
            break;
        }
        say(context);
    }
    // Added after the loop, so a report is printed for a failed run too, with the parts that the
    // steps had stored up to then.
    context.report.insert(QStringLiteral("steps"), stepReport);
    if (context.json)
        Cli::printJson(QJsonDocument(context.report));

    // The engine goes while its temporary settings folder still exists.
    StubsFactory::destroy();
    // The simulated devices and the objects go before the bus factory, and the settings last,
    // since the factory keeps its last bus in them.
    ObjectFactory::destroy();
    BusFactory::destroy();
    Settings::destroy();
    return code;
}
