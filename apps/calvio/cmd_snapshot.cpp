// calvio snapshot save | diff | restore: every setting of chosen devices kept in
// one file, compared with another file or with the live devices, and put back.
// All of it goes through the read and write jobs of the catalogue, run as group
// jobs; a read that failed is kept as failed and never written back.

#include "busarg.h"
#include "commands.h"
#include "console.h"
#include "devicecommand.h"
#include "devicejobtable.h"
#include "interrupt.h"
#include "snapshot.h"

#include <busfactory.h>
#include <dtsmotor.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>

namespace {

// These option names are shared by runSnapshotCommand, which registers them, and by save, diff and
// restore, which query them. The parser matches them by text, so both sides have to use the same
// constant.
const QString kOutput = QStringLiteral("output");
const QString kLive = QStringLiteral("live");
const QString kDryRun = QStringLiteral("dry-run");

// Builds the file's outer object around the devices array. The site part records how the devices
// were reached and chosen; diff and restore take only the devices array out of a loaded file and
// choose their live devices from the command line again.
QJsonObject liveDocument(const DeviceCommandOptions &options, const QJsonArray &devices)
{
    // The time is taken when the document is built, so after the live read has finished, and in
    // UTC, so the ISO text does not depend on the time zone of the machine.
    return {{QStringLiteral("format"), QStringLiteral("calvio-snapshot")},
            {QStringLiteral("version"), Snapshot::kVersion},
            {QStringLiteral("savedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
            {QStringLiteral("savedBy"), QStringLiteral("calvio %1").arg(QCoreApplication::applicationVersion())},
            {QStringLiteral("site"),
             QJsonObject{{QStringLiteral("bus"), options.bus.text},
                         {QStringLiteral("database"), options.database},
                         {QStringLiteral("selection"), options.selection.describe()}}},
            {QStringLiteral("devices"), devices}};
}

// Reads the chosen devices live. -1 to go on, else the exit code.
int readLive(const Cli::CommandLine &cl, const DeviceCommandOptions &options, const Snapshot::Options &what,
             InterruptWatcher &interrupts, QJsonArray &devices)
{
    QList<ZVKObject::UUID> chosen;
    // A value of 0 or more from open is already an exit code and is handed on unchanged, so
    // callers test the result with >= 0 and not for non-zero: 0 also means stop here.
    const int opened = DeviceCommand::open(cl, options, chosen);
    if (opened >= 0)
        return opened;
    QString error;
    // A false return ends the command with the error text. Single reads that failed do not show up
    // here; they sit in the "failed" object of each device, where failedReads and printDevices
    // look for them.
    if (!Snapshot::read(chosen, what, &interrupts, devices, error))
        return cl.failure(error);
    return -1;
}

// Sums the entries of the "failed" objects, so it counts reads and not devices: one device with a
// failed label and failed limits gives 2. A device without that object adds 0, since a missing
// JSON value converts to an empty object.
int failedReads(const QJsonArray &devices)
{
    int n = 0;
    for (const QJsonValue &d : devices)
        n += d.toObject().value(QStringLiteral("failed")).toObject().size();
    return n;
}

void printDevices(const QJsonArray &devices)
{
    Cli::Table table({QStringLiteral("UUID"), QStringLiteral("NODE"), QStringLiteral("MODEL"), QStringLiteral("READ"),
                      QStringLiteral("FAILED")});
    for (const QJsonValue &v : devices) {
        const QJsonObject d = v.toObject();
        const QJsonObject failed = d.value(QStringLiteral("failed")).toObject();
        QStringList reasons;
        // Both columns follow the key order of QJsonObject, which is sorted by name, so the same
        // settings are listed in the same order for each device.
        for (auto it = failed.begin(); it != failed.end(); ++it)
            reasons << QStringLiteral("%1 (%2)").arg(it.key(), it.value().toString());
        table.addRow({d.value(QStringLiteral("uuid")).toString(), d.value(QStringLiteral("nodeID")).toString(),
                      d.value(QStringLiteral("model")).toString(),
                      d.value(QStringLiteral("settings")).toObject().keys().join(QLatin1Char(',')),
                      reasons.isEmpty() ? QStringLiteral("-") : reasons.join(QStringLiteral("; "))});
    }
    table.print();
}

// Reads the chosen devices and writes the file even when some reads failed. Such a file can still
// be compared and restored, but the exit code is then a failure, so a script can tell a complete
// snapshot from a partial one.
int save(Cli::CommandLine &cl, const DeviceCommandOptions &options)
{
    const QString output = cl.value(kOutput);
    // Checked before readLive, so a forgotten -o is reported without opening the bus.
    if (output.isEmpty())
        return cl.usageError(QStringLiteral("say where to save the snapshot: -o <file>"));
    Snapshot::Options what;
    what.statistics = cl.isSet(QStringLiteral("statistics"));
    what.diagnostics = cl.isSet(QStringLiteral("diagnostics"));
    InterruptWatcher interrupts;
    QJsonArray devices;
    const int read = readLive(cl, options, what, interrupts, devices);
    if (read >= 0)
        return read;
    QString error;
    // The file is written before anything is printed, so the summary and the JSON result appear
    // only when the snapshot is really on disk.
    if (!Snapshot::save(output, liveDocument(options, devices), error))
        return cl.failure(error);
    const int failed = failedReads(devices);
    const QString summary = QStringLiteral("Saved %1 device%2 to %3%4.")
                                .arg(devices.size())
                                .arg(devices.size() == 1 ? QString() : QStringLiteral("s"), output,
                                     failed ? QStringLiteral("; %1 reads failed and are recorded as failed").arg(failed)
                                            : QString());
    if (options.json) {
        Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("command"), QStringLiteral("snapshot save")},
                                                 {QStringLiteral("file"), output},
                                                 {QStringLiteral("devices"), devices},
                                                 {QStringLiteral("failedReads"), failed},
                                                 {QStringLiteral("exitCode"), failed ? 1 : 0}}));
    } else {
        printDevices(devices);
        Cli::print(summary);
    }
    return failed ? int(Cli::Failure) : int(Cli::Success);
}

// A file that cannot be used is trouble (2), as with diff(1): 1 means "differ".
int trouble(const Cli::CommandLine &cl, const QString &text)
{
    Cli::printError(cl.command(), text);
    // In JSON mode the object is printed in addition to the error text, and its exitCode is the
    // value returned below; keep the two equal.
    if (cl.json())
        Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("command"), cl.command()},
                                                 {QStringLiteral("error"), text},
                                                 {QStringLiteral("exitCode"), int(Cli::Usage)}}));
    return Cli::Usage;
}

// Prints the result of either kind of diff and derives the exit code from the list alone: an empty
// list is success, anything else is the "differ" code. Both output modes share that return, so
// they cannot disagree on it.
int printDifferences(const QList<Snapshot::Difference> &differences, bool json, const QString &first,
                     const QString &second)
{
    if (json) {
        QJsonArray list;
        // The values go into the JSON as they are, because the JSON writer escapes control
        // characters itself. Only the table below needs escapeControls.
        for (const Snapshot::Difference &d : differences)
            list.append(QJsonObject{{QStringLiteral("uuid"), d.uuid},
                                    {QStringLiteral("nodeID"), d.nodeId},
                                    {QStringLiteral("model"), d.model},
                                    {QStringLiteral("what"), d.what},
                                    {QStringLiteral("setting"), d.setting},
                                    {QStringLiteral("before"), d.before},
                                    {QStringLiteral("after"), d.after}});
        Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("command"), QStringLiteral("snapshot diff")},
                                                 {QStringLiteral("first"), first},
                                                 {QStringLiteral("second"), second},
                                                 {QStringLiteral("equal"), differences.isEmpty()},
                                                 {QStringLiteral("differences"), list},
                                                 {QStringLiteral("exitCode"), differences.isEmpty() ? 0 : 1}}));
    } else if (differences.isEmpty()) {
        Cli::print(QStringLiteral("No differences between %1 and %2.").arg(first, second));
    } else {
        Cli::Table table({QStringLiteral("UUID"), QStringLiteral("NODE"), QStringLiteral("MODEL"),
                          QStringLiteral("SETTING"), QStringLiteral("FIRST"),
                          QStringLiteral("SECOND"), QStringLiteral("WHAT")});
        // The before and after texts come from a file or from a device and may hold control
        // characters, which could upset the terminal. An empty text is shown as "-" so that the
        // column does not look misaligned.
        for (const Snapshot::Difference &d : differences)
            table.addRow({d.uuid, d.nodeId, d.model, d.setting.isEmpty() ? QStringLiteral("-") : d.setting,
                          d.before.isEmpty() ? QStringLiteral("-") : Cli::escapeControls(d.before),
                          d.after.isEmpty() ? QStringLiteral("-") : Cli::escapeControls(d.after), d.what});
        table.print();
        Cli::print(QStringLiteral("%1 difference%2 between %3 (first) and %4 (second).")
                       .arg(differences.size())
                       .arg(differences.size() == 1 ? QString() : QStringLiteral("s"), first, second));
    }
    return differences.isEmpty() ? int(Cli::Success) : int(Cli::Failure);
}

// Compares a snapshot file with a second one or, with --live, with the chosen devices. The caller
// must pass at least one file name, since the first is loaded before the count is checked;
// runSnapshotCommand rejects an empty list.
int diff(Cli::CommandLine &cl, const QStringList &files)
{
    QJsonObject a;
    QString error;
    if (!Snapshot::load(files.at(0), a, error))
        return trouble(cl, error);
    const QJsonArray first = a.value(QStringLiteral("devices")).toArray();
    if (!cl.isSet(kLive)) {
        if (files.size() != 2)
            return cl.usageError(QStringLiteral("give two snapshot files, or one and --live with the devices"));
        QJsonObject b;
        if (!Snapshot::load(files.at(1), b, error))
            return trouble(cl, error);
        // Comparing two files needs no bus, so the shared device options are never read on this
        // path, and the JSON switch is taken straight from the command line instead of from
        // options.json.
        return printDifferences(Snapshot::diff(first, b.value(QStringLiteral("devices")).toArray()),
                                cl.isSet(QStringLiteral("json")), files.at(0), files.at(1));
    }
    if (files.size() != 1)
        return cl.usageError(QStringLiteral("--live compares one snapshot file with the live devices"));
    DeviceCommandOptions options;
    const int shared = DeviceCommand::readShared(cl, options);
    if (shared >= 0)
        return shared;
    InterruptWatcher interrupts;
    QJsonArray live;
    // Default read options are used here, as in restore; --statistics and --diagnostics are looked
    // at only by save.
    const int read = readLive(cl, options, Snapshot::Options(), interrupts, live);
    if (read >= 0)
        return read;
    // Only the chosen devices are compared: a device of the file outside the
    // selection is not missing.
    QSet<QString> chosen;
    // The UUIDs of the devices that came back from the read stand for the selection. They are
    // compared as the text stored in the JSON.
    for (const QJsonValue &v : live)
        chosen.insert(v.toObject().value(QStringLiteral("uuid")).toString());
    QJsonArray wanted;
    // With a selection of all devices nothing is filtered, so a device of the file that is no
    // longer found still reaches the comparison. Example: the file holds A and B. If only A was
    // chosen and read, B is dropped; if all were chosen and only A was found, B stays in the list
    // and has no live counterpart.
    for (const QJsonValue &v : first)
        if (options.selection.all || chosen.contains(v.toObject().value(QStringLiteral("uuid")).toString()))
            wanted.append(v);
    return printDifferences(Snapshot::diff(wanted, live), options.json, files.at(0), QStringLiteral("live"));
}

// One write of a restore: the job, its parameters as name=value (checked by
// the job table like any command line, since they come from a file), and the
// flattened settings it must leave as the snapshot has them.
struct Write
{
    QString setting; // "label", "limits.down", "ips.3"
    QString job;
    // Besides being parsed, these texts form part of the key by which restore groups equal writes,
    // so equal values must be spelled equally.
    QStringList arguments;
    // The parsed form of the arguments, filled by DeviceJobTable::parseParameters; these values
    // are what the group job is given.
    QVariantMap parameters;
    // The before and after texts are for display. The check after writing compares the JSON values
    // of the snapshot and the read back, not these.
    QString before; // live
    QString after;  // snapshot
    // Passes through fixed stages: empty, then "written" or "failed: ...", then the final wording
    // once the device was read back. The literal "written" is tested in restore, so changing it in
    // one place breaks the verification.
    QString result; // empty while not done
    // Set only after the read back matched the snapshot. A write the device accepted but that was
    // not verified stays false and counts as a problem.
    bool ok = false;
};

// The plan for one live device. Either skipped holds a reason and both lists are empty, or the
// device was compared and the lists say what will be written and what cannot be.
struct DevicePlan
{
    // The UUID as decimal text, the form used in the JSON. Restore converts it with toULongLong
    // for the jobs and back with QString::number to find the plan again.
    QString uuid;
    QString nodeId;
    QString model;
    QString skipped;
    QList<Write> writes;
    // The first colon separates the setting from the reason, and printPlan splits the text there,
    // so each entry has to keep this shape.
    QStringList notRestored; // "setting: why"
};

// A number of the file as text for the job table, which refuses what is not
// a whole number in range.
QString number(const QJsonValue &v)
{
    // 17 significant digits are enough to bring a double back unchanged. A whole value prints
    // without a fraction (1200 becomes "1200") while 12.5 stays "12.5", so the job table can still
    // refuse it. What is not a number becomes a text that cannot parse, instead of silently
    // turning into 0.
    return v.isDouble() ? QString::number(v.toDouble(), 'g', 17) : QStringLiteral("(not a number)");
}

// What must be written to a device so that it holds what the snapshot holds.
void planDevice(const QJsonObject &saved, const QJsonObject &live, DevicePlan &plan)
{
    // The walk goes over the saved settings, so a top-level setting that only the live device has
    // causes neither a write nor a remark.
    const QJsonObject want = saved.value(QStringLiteral("settings")).toObject();
    const QJsonObject have = live.value(QStringLiteral("settings")).toObject();
    const QJsonObject wantFailed = saved.value(QStringLiteral("failed")).toObject();
    const QJsonObject haveFailed = live.value(QStringLiteral("failed")).toObject();
    // A read that failed at save time left no value to write. It is listed as not restored, so it
    // also counts as a problem in the exit code.
    for (auto it = wantFailed.begin(); it != wantFailed.end(); ++it)
        plan.notRestored << QStringLiteral("%1: its read failed when the snapshot was saved (%2)")
                                .arg(it.key(), it.value().toString());
    // Queues a write only if its arguments parse. Doing this while planning means a bad value from
    // the file shows up in the plan and in a dry run, before any device is written to, and costs
    // only that one setting.
    const auto add = [&](const QString &setting, const QString &job, const QStringList &arguments,
                         const QString &before, const QString &after) {
        // The fields are filled by position, so this line has to follow the order in which Write
        // declares them.
        Write w{setting, job, arguments, {}, before, after, QString(), false};
        QString error;
        if (!DeviceJobTable::parseParameters(job, arguments, w.parameters, error)) {
            plan.notRestored << QStringLiteral("%1: the snapshot's value cannot be written (%2)").arg(setting, error);
            return;
        }
        plan.writes << w;
    };
    for (auto it = want.begin(); it != want.end(); ++it) {
        const QString name = it.key();
        const QJsonValue value = it.value();
        // These are readings and not settings, so they are passed over without a remark and do not
        // count as a problem.
        if (name == QLatin1String("statistics") || name == QLatin1String("diagnostics"))
            continue;
        // Tested before the "no such setting" case below: a setting whose live read failed is also
        // absent from the live settings and would otherwise be reported as unsupported by the
        // device.
        if (haveFailed.contains(name)) {
            plan.notRestored << QStringLiteral("%1: the live value could not be read (%2)")
                                    .arg(name, haveFailed.value(name).toString());
            continue;
        }
        if (!have.contains(name)) {
            plan.notRestored << QStringLiteral("%1: the device has no such setting").arg(name);
            continue;
        }
        const QJsonValue now = have.value(name);
        // Equal values need no write, so everything below runs only for a setting that differs.
        // This is also why a second restore has nothing to write for what the first one restored.
        if (now == value)
            continue;
        const QString before = Snapshot::valueText(now);
        const QString after = Snapshot::valueText(value);
        if (name == QLatin1String("label")) {
            add(name, QStringLiteral("SetLabelJob"), {QStringLiteral("label=") + value.toString()}, before, after);
        } else if (name == QLatin1String("groups")) {
            // Here the display text is also the job's argument, so a change to how
            // Snapshot::valueText writes a list of groups changes what is sent to the device.
            add(name, QStringLiteral("SetGroupsJob"), {QStringLiteral("groups=") + after}, before, after);
        } else if (name == QLatin1String("direction")) {
            const QString d = value.toString();
            // Without this test any unknown word in the file would be written as the standard
            // direction, because the choice below only asks whether the word is "reversed".
            if (d != QLatin1String("standard") && d != QLatin1String("reversed"))
                plan.notRestored << QStringLiteral("direction: '%1' is not a direction to write").arg(d);
            else
                add(name, QStringLiteral("SetDirectionJob"),
                    {QStringLiteral("direction=%1").arg(d == QLatin1String("reversed") ? DTSMotor::REVERSED_DIRECTION
                                                                                       : DTSMotor::STANDARD_DIRECTION)},
                    before, after);
        } else if (name == QLatin1String("limits")) {
            // Each end is compared and written separately: if only the lower limit differs, the
            // plan gets one write, "limits.down", and the upper one is left alone.
            for (const char *end : {"down", "up"}) {
                const QString key = QLatin1String(end);
                const QJsonValue w = value.toObject().value(key);
                const QJsonValue h = now.toObject().value(key);
                if (w == h)
                    continue;
                const QString setting = QStringLiteral("limits.") + key;
                const int limit = key == QLatin1String("up") ? DTSMotor::UP_LIMIT : DTSMotor::DOWN_LIMIT;
                // A null limit in the snapshot means deleted, so the live one is deleted too. When
                // both are numbers the limit is moved by the difference, not set to a value: saved
                // 1500 and live 1200 give delta=300, saved 1000 gives delta=-200. The live value
                // must therefore be the one just read; a stale one would move the limit to the
                // wrong place.
                if (w.isNull())
                    add(setting, QStringLiteral("SetEndLimitsJob"),
                        {QStringLiteral("command=%1").arg(DTSMotor::LIMIT_DELETE), QStringLiteral("limit=%1").arg(limit)},
                        Snapshot::valueText(h), Snapshot::valueText(w));
                else if (h.isNull() || !w.isDouble())
                    // A limit is only ever set at the motor's position; a
                    // deleted one cannot be put back by a number.
                    plan.notRestored << QStringLiteral("%1: not set on the device; set it at the motor's position "
                                                       "(calvio limits set %2)")
                                            .arg(setting, key);
                else
                    add(setting, QStringLiteral("SetEndLimitsJob"),
                        {QStringLiteral("command=%1").arg(DTSMotor::LIMIT_ADJUST), QStringLiteral("limit=%1").arg(limit),
                         QStringLiteral("delta=") + number(w.toDouble() - h.toDouble())},
                        Snapshot::valueText(h), Snapshot::valueText(w));
            }
        } else if (name == QLatin1String("ips")) {
            // Live entries are indexed by their "ip" number, so the order of the two lists does
            // not matter.
            QHash<int, QJsonObject> current;
            for (const QJsonValue &ip : now.toArray())
                current.insert(ip.toObject().value(QStringLiteral("ip")).toInt(), ip.toObject());
            for (const QJsonValue &ipValue : value.toArray()) {
                const QJsonObject ip = ipValue.toObject();
                const int n = ip.value(QStringLiteral("ip")).toInt();
                // An entry the device lacks comes back as an empty object, which differs from the
                // saved one, so it is planned as a write.
                if (current.value(n) == ip)
                    continue;
                const QString setting = QStringLiteral("ips.%1").arg(n);
                // The percent value appears in the displayed text only; the job is given the
                // pulses. An entry with ip 3, pulses 1200 and percent 40 becomes the setting
                // "ips.3" with the arguments ipIndex=3 and value=1200.
                const QString text = QStringLiteral("%1/%2").arg(Snapshot::valueText(ip.value(QStringLiteral("pulses"))),
                                                                 Snapshot::valueText(ip.value(QStringLiteral("percent"))));
                const QJsonObject c = current.value(n);
                const QString was = QStringLiteral("%1/%2").arg(Snapshot::valueText(c.value(QStringLiteral("pulses"))),
                                                                Snapshot::valueText(c.value(QStringLiteral("percent"))));
                const QJsonValue pulses = ip.value(QStringLiteral("pulses"));
                // Null pulses stand for a position that is not set, so the write deletes it on the
                // device.
                if (pulses.isNull())
                    add(setting, QStringLiteral("SetMotorIpJob"),
                        {QStringLiteral("ipIndex=%1").arg(n), QStringLiteral("function=%1").arg(DTSMotor::IP_DELETE)}, was,
                        text);
                else
                    add(setting, QStringLiteral("SetMotorIpJob"),
                        {QStringLiteral("ipIndex=%1").arg(n), QStringLiteral("function=%1").arg(DTSMotor::IP_AT_PULSE),
                         QStringLiteral("value=") + number(pulses)},
                        was, text);
            }
        } else if (name == QLatin1String("speeds")) {
            // One job carries all three speeds, so a difference in one of them writes all three.
            // If one is missing in the file, number gives a text that does not parse and the whole
            // write is refused.
            const QJsonObject o = value.toObject();
            add(name, QStringLiteral("SetSpeedJob"),
                {QStringLiteral("upSpeed=") + number(o.value(QStringLiteral("up"))),
                 QStringLiteral("downSpeed=") + number(o.value(QStringLiteral("down"))),
                 QStringLiteral("slowSpeed=") + number(o.value(QStringLiteral("slow")))},
                before, after);
        } else if (name == QLatin1String("ramps")) {
            const QJsonObject o = value.toObject();
            QStringList arguments = {
                QStringLiteral("ramps=1"),
                QStringLiteral("softStartStatus=%1").arg(o.value(QStringLiteral("softStart")).toBool() ? 1 : 0),
                QStringLiteral("softStopStatus=%1").arg(o.value(QStringLiteral("softStop")).toBool() ? 1 : 0)};
            // A null value is left out of the arguments instead of being sent as 0, since null
            // says that the snapshot holds no number for that field.
            for (const char *field : {"softStartValue", "softStopValue"})
                if (!o.value(QLatin1String(field)).isNull())
                    arguments << QStringLiteral("%1=%2").arg(QLatin1String(field), number(o.value(QLatin1String(field))));
            add(name, QStringLiteral("SetRampJob"), arguments, before, after);
        } else if (name == QLatin1String("version")) {
            // Reached only when the versions differ. The remark counts as a problem, so a restore
            // across firmware versions ends with the failure code even if all its writes succeed.
            plan.notRestored << QStringLiteral("version: the firmware differs (%1 here, %2 in the snapshot); "
                                               "a snapshot does not update firmware")
                                    .arg(before, after);
        } else {
            // A setting name without a branch above is reported, not dropped, so a newly added
            // setting shows up here until planDevice learns to write it.
            plan.notRestored << QStringLiteral("%1: not a setting this calvio restores").arg(name);
        }
    }
}

// Prints the same table before and after the writes. With done false the results are still empty,
// so the last column just says "write"; with done true it shows how each write ended.
void printPlan(const QList<DevicePlan> &plans, bool done)
{
    Cli::Table table({QStringLiteral("UUID"), QStringLiteral("NODE"), QStringLiteral("MODEL"), QStringLiteral("SETTING"),
                      QStringLiteral("LIVE"), QStringLiteral("SNAPSHOT"), done ? QStringLiteral("RESULT") : QStringLiteral("PLAN")});
    for (const DevicePlan &p : plans) {
        if (!p.skipped.isEmpty()) {
            table.addRow({p.uuid, p.nodeId, p.model, QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                          QStringLiteral("skipped: ") + p.skipped});
            continue;
        }
        for (const Write &w : p.writes)
            table.addRow({p.uuid, p.nodeId, p.model, w.setting, Cli::escapeControls(w.before),
                          Cli::escapeControls(w.after), done ? w.result : QStringLiteral("write")});
        // Splits at the first colon only, so colons inside the reason survive. "version: the
        // firmware differs" gives the setting "version" and the rest " the firmware differs"; the
        // rest keeps its leading space, which is why "not restored:" has none.
        for (const QString &n : p.notRestored)
            table.addRow({p.uuid, p.nodeId, p.model, n.section(QLatin1Char(':'), 0, 0), QStringLiteral("-"),
                          QStringLiteral("-"), QStringLiteral("not restored:") + n.section(QLatin1Char(':'), 1)});
        // Gives a device without differences a row too, so each live device appears in the table
        // at least once.
        if (p.writes.isEmpty() && p.notRestored.isEmpty())
            table.addRow({p.uuid, p.nodeId, p.model, QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                          QStringLiteral("nothing differs")});
    }
    table.print();
}

// Serves the dry run and the final result alike. In a dry run each write has ok false and an empty
// result, which means "not done" there and not "failed". The "skipped" key is present only for a
// skipped device.
QJsonArray planJson(const QList<DevicePlan> &plans)
{
    QJsonArray list;
    for (const DevicePlan &p : plans) {
        QJsonArray writes;
        for (const Write &w : p.writes)
            writes.append(QJsonObject{{QStringLiteral("setting"), w.setting}, {QStringLiteral("job"), w.job},
                                      {QStringLiteral("parameters"), QJsonObject::fromVariantMap(w.parameters)},
                                      {QStringLiteral("live"), w.before}, {QStringLiteral("snapshot"), w.after},
                                      {QStringLiteral("ok"), w.ok}, {QStringLiteral("result"), w.result}});
        QJsonObject d{{QStringLiteral("uuid"), p.uuid}, {QStringLiteral("nodeID"), p.nodeId},
                      {QStringLiteral("model"), p.model}, {QStringLiteral("writes"), writes},
                      {QStringLiteral("notRestored"), QJsonArray::fromStringList(p.notRestored)}};
        if (!p.skipped.isEmpty())
            d.insert(QStringLiteral("skipped"), p.skipped);
        list.append(d);
    }
    return list;
}

// Works in fixed phases: load the file, read the devices, plan each one, write in groups, read the
// written devices back, and judge each write by that read. The file comes first so that an
// unusable one is reported before the bus is opened.
int restore(Cli::CommandLine &cl, const QString &file)
{
    QJsonObject document;
    QString error;
    if (!Snapshot::load(file, document, error))
        return trouble(cl, error);
    DeviceCommandOptions options;
    options.action = QStringLiteral("restore");
    const int shared = DeviceCommand::readShared(cl, options);
    if (shared >= 0)
        return shared;
    const bool dryRun = cl.isSet(kDryRun);
    InterruptWatcher interrupts;
    QJsonArray live;
    const int read = readLive(cl, options, Snapshot::Options(), interrupts, live);
    if (read >= 0)
        return read;
    QHash<QString, QJsonObject> saved;
    // Indexed by UUID for the lookups below. If the file lists a UUID twice, the later entry
    // replaces the earlier one.
    for (const QJsonValue &v : document.value(QStringLiteral("devices")).toArray())
        saved.insert(v.toObject().value(QStringLiteral("uuid")).toString(), v.toObject());

    QList<DevicePlan> plans;
    // Plans are made for live devices only; a device that is in the file but was not read gets
    // neither a plan nor a remark.
    for (const QJsonValue &v : live) {
        const QJsonObject now = v.toObject();
        DevicePlan plan;
        plan.uuid = now.value(QStringLiteral("uuid")).toString();
        plan.nodeId = now.value(QStringLiteral("nodeID")).toString();
        plan.model = now.value(QStringLiteral("model")).toString();
        const QJsonObject was = saved.value(plan.uuid);
        const QJsonObject failed = now.value(QStringLiteral("failed")).toObject();
        // The order matters: the first reason that fits is the one shown. Only a device that is in
        // the file, gave at least one setting and has the same model text reaches planDevice, so
        // values saved from one model are not written to another.
        if (was.isEmpty())
            plan.skipped = QStringLiteral("not in the snapshot");
        else if (now.value(QStringLiteral("settings")).toObject().isEmpty())
            plan.skipped = QStringLiteral("does not answer (%1)")
                               .arg(failed.isEmpty() ? QStringLiteral("nothing read") : failed.begin().value().toString());
        else if (was.value(QStringLiteral("model")).toString() != plan.model)
            plan.skipped = QStringLiteral("the device is a %1, the snapshot's a %2")
                               .arg(plan.model, was.value(QStringLiteral("model")).toString());
        else
            planDevice(was, now, plan);
        plans << plan;
    }

    // The number of planned writes, kept for the dry-run text and for the "of" figure in the final
    // summary.
    int writes = 0;
    for (const DevicePlan &p : plans)
        writes += p.writes.size();
    // The plan is shown before the first write. In JSON mode nothing is printed here, so the
    // output stays a single document.
    if (!options.json) {
        Cli::print(QStringLiteral("Plan:"));
        printPlan(plans, false);
    }
    // Counts skipped devices, settings that were not restored and writes that are not ok: one
    // skipped device, two such settings and one failed write give 4. It reads the plans when
    // called, and ok is false until verification, so it means something only after the read back.
    const auto problems = [&]() {
        int n = 0;
        for (const DevicePlan &p : plans) {
            n += p.skipped.isEmpty() ? 0 : 1;
            n += p.notRestored.size();
            for (const Write &w : p.writes)
                n += w.ok ? 0 : 1;
        }
        return n;
    };
    // The live devices have been read by now, but nothing has been written. A dry run ends with
    // success even when the plan contains skipped devices or settings that cannot be restored.
    if (dryRun) {
        if (options.json)
            Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("command"), QStringLiteral("snapshot restore")},
                                                     {QStringLiteral("file"), file},
                                                     {QStringLiteral("dryRun"), true},
                                                     {QStringLiteral("devices"), planJson(plans)},
                                                     {QStringLiteral("exitCode"), 0}}));
        else
            Cli::print(QStringLiteral("Dry run: %1 write%2 planned, nothing written.")
                           .arg(writes)
                           .arg(writes == 1 ? QString() : QStringLiteral("s")));
        return Cli::Success;
    }

    // One group job per distinct write, over every device that needs it.
    QMap<QString, QList<QPair<int, int>>> byWrite;
    for (int d = 0; d < plans.size(); ++d)
        for (int w = 0; w < plans.at(d).writes.size(); ++w) {
            // The key is the job and its arguments, separated by newlines. Three devices that need
            // the same speeds share one run, while limits that need different deltas get one run
            // each. QMap iterates in key order, so the runs follow the job names and not the plan:
            // directions are written before end limits, and end limits before motor IPs.
            const Write &x = plans.at(d).writes.at(w);
            byWrite[x.job + QLatin1Char('\n') + x.arguments.join(QLatin1Char('\n'))].append({d, w});
        }
    QHash<QString, int> planOf;
    // The outcomes of a run name devices by UUID; this index leads back to the plan they belong
    // to.
    for (int d = 0; d < plans.size(); ++d)
        planOf.insert(plans.at(d).uuid, d);
    bool interrupted = false;
    for (auto it = byWrite.cbegin(); it != byWrite.cend() && !interrupted; ++it) {
        // Any member can stand for the group, because equal jobs and arguments were parsed into
        // equal parameters.
        const Write &first = plans.at(it.value().first().first).writes.at(it.value().first().second);
        QList<ZVKObject::UUID> devices;
        QHash<ZVKObject::UUID, int> writeOf;
        for (const auto &dw : it.value()) {
            const ZVKObject::UUID uuid = plans.at(dw.first).uuid.toULongLong();
            devices << uuid;
            // Remembers which entry in the device's own list of writes this run carries out, since
            // the same write can sit at a different index on each device.
            writeOf.insert(uuid, dw.second);
        }
        GroupRun run(first.job, devices);
        for (auto p = first.parameters.cbegin(); p != first.parameters.cend(); ++p)
            run.setJobProperty(p.key(), p.value());
        // Whatever made exec return false, the flag stops the remaining groups, skips the read
        // back and selects the exit code at the end.
        if (!run.exec(QStringLiteral("Writing %1").arg(first.setting), &interrupts)) {
            error = run.errorString();
            interrupted = true;
        }
        // Outcomes are taken over even after exec returned false, so a device that was reached
        // before the stop is not reported as "not written".
        for (const DeviceOutcome &o : run.outcomes()) {
            Write &w = plans[planOf.value(QString::number(o.uuid))].writes[writeOf.value(o.uuid)];
            w.result = o.ok ? QStringLiteral("written") : QStringLiteral("failed: ") + o.error;
        }
    }

    // Every written value read back: it counts as restored only once the
    // device reports what the snapshot holds.
    QList<ZVKObject::UUID> written;
    // A device with several successful writes is added once, so it is read back once for all of
    // them.
    for (const DevicePlan &p : plans)
        for (const Write &w : p.writes)
            if (w.result == QLatin1String("written") && !written.contains(p.uuid.toULongLong()))
                written << p.uuid.toULongLong();
    QJsonArray after;
    QString readError;
    // After an interruption there is no read back, and the writes already made end up as "written,
    // not verified" below.
    if (!written.isEmpty() && !interrupted && !Snapshot::read(written, Snapshot::Options(), &interrupts, after, readError))
        error = readError;
    QHash<QString, QJsonObject> back;
    for (const QJsonValue &v : after)
        back.insert(v.toObject().value(QStringLiteral("uuid")).toString(), v.toObject());
    for (DevicePlan &p : plans) {
        const QJsonObject b = back.value(p.uuid);
        // Both sides are flattened to dotted keys, so a write to "limits.down" can be judged
        // without regard to the other limit.
        const QJsonObject flatBack = Snapshot::flatten(b.value(QStringLiteral("settings")).toObject());
        const QJsonObject flatWant = Snapshot::flatten(saved.value(p.uuid).value(QStringLiteral("settings")).toObject());
        for (Write &w : p.writes) {
            // A failed write keeps its message. An empty result means the group was never run or
            // gave no outcome for this device, and it gets the reason for the stop if there is
            // one.
            if (w.result != QLatin1String("written")) {
                if (w.result.isEmpty())
                    w.result = QStringLiteral("not written (%1)").arg(error.isEmpty() ? QStringLiteral("stopped") : error);
                continue;
            }
            // Failed reads are listed under the whole setting, so "limits.down" has to be looked
            // up as "limits".
            const QString head = w.setting.section(QLatin1Char('.'), 0, 0);
            const QJsonObject failed = b.value(QStringLiteral("failed")).toObject();
            if (b.isEmpty() || failed.contains(head)) {
                w.result = QStringLiteral("written, not verified (%1)")
                               .arg(b.isEmpty() ? error : failed.value(head).toString());
                continue;
            }
            QStringList wrong;
            // Compares the setting itself or all keys below it. The dot in the prefix keeps
            // "ips.1" from also matching "ips.10". A key missing from the read back gives an
            // undefined value, which differs from the saved one and is reported as wrong.
            for (auto k = flatWant.begin(); k != flatWant.end(); ++k)
                if ((k.key() == w.setting || k.key().startsWith(w.setting + QLatin1Char('.'))) && flatBack.value(k.key()) != k.value())
                    wrong << QStringLiteral("%1 reads %2").arg(k.key(), Snapshot::valueText(flatBack.value(k.key())));
            w.ok = wrong.isEmpty();
            w.result = w.ok ? QStringLiteral("restored") : QStringLiteral("failed: ") + wrong.join(QStringLiteral(", "));
        }
    }

    const int bad = problems();
    // An interruption takes precedence over the count of problems, so the caller can tell a
    // stopped restore from one that ran through and had failures.
    const int code = interrupted ? Cli::CommandLine::failureCode() : (bad ? int(Cli::Failure) : int(Cli::Success));
    if (options.json) {
        QJsonObject result{{QStringLiteral("command"), QStringLiteral("snapshot restore")},
                           {QStringLiteral("file"), file},
                           {QStringLiteral("dryRun"), false},
                           {QStringLiteral("devices"), planJson(plans)},
                           {QStringLiteral("exitCode"), code}};
        if (!error.isEmpty())
            result.insert(QStringLiteral("error"), error);
        Cli::printJson(QJsonDocument(result));
    } else {
        Cli::print(QStringLiteral("Result:"));
        printPlan(plans, true);
        // The two figures need not add up to the planned writes, because bad also counts skipped
        // devices and settings without a write. With 5 writes, 4 of them ok, and one skipped
        // device the text reads "Restored 4 of 5 settings; 2 not restored, failed or skipped."
        int restored = 0;
        for (const DevicePlan &p : plans)
            for (const Write &w : p.writes)
                restored += w.ok ? 1 : 0;
        Cli::print(QStringLiteral("Restored %1 of %2 setting%3%4.")
                       .arg(restored)
                       .arg(writes)
                       .arg(writes == 1 ? QString() : QStringLiteral("s"),
                            bad ? QStringLiteral("; %1 not restored, failed or skipped").arg(bad) : QString()));
        if (!error.isEmpty())
            Cli::printError(cl.command(), error);
    }
    return code;
}

} // namespace

// One parser takes the options of all three actions, and the first positional word picks the
// action. What remains after it is file names only, since the devices are chosen through the
// shared options. As in the helpers, a result of 0 or more from parse or readShared is an exit
// code to return at once.
int runSnapshotCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(QStringLiteral("snapshot"),
                        QStringLiteral("Keeps every setting of chosen devices in one file (save), shows what differs\n"
                                       "between two files or a file and the live devices (diff: exit 0 when equal,\n"
                                       "1 when they differ, 2 when a file cannot be used), and writes back what\n"
                                       "differs (restore). A read that failed is kept as failed, never as a value,\n"
                                       "and is never written back."),
                        QStringLiteral("save <devices> -o <file> | diff <a> <b> | diff <a> --live <devices> | "
                                       "restore <file> <devices> [--dry-run]"));
    DeviceCommand::addOptions(cl.parser());
    cl.parser().addOption({{QStringLiteral("o"), kOutput}, QStringLiteral("The snapshot file to write."),
                           QStringLiteral("file")});
    cl.parser().addOption({QStringLiteral("statistics"), QStringLiteral("save: the network statistics too.")});
    cl.parser().addOption({QStringLiteral("diagnostics"), QStringLiteral("save: the motors' diagnostic counters too.")});
    cl.parser().addOption({kLive, QStringLiteral("diff: compare with the chosen live devices.")});
    cl.parser().addOption({kDryRun, QStringLiteral("restore: show the plan and write nothing.")});
    const int parsed = cl.parse(arguments, 3);
    if (parsed >= 0)
        return parsed;
    QStringList positional = cl.positional();
    // Without any word the action is empty, matches none of the branches and ends in the usage
    // error at the bottom.
    const QString action = positional.isEmpty() ? QString() : positional.takeFirst();
    if (action == QLatin1String("save")) {
        if (!positional.isEmpty())
            return cl.usageError(QStringLiteral("save takes no file argument; the file goes after -o"));
        DeviceCommandOptions options;
        options.action = action;
        const int shared = DeviceCommand::readShared(cl, options);
        if (shared >= 0)
            return shared;
        return save(cl, options);
    }
    if (action == QLatin1String("diff")) {
        // diff relies on this check, because it takes the first file name without testing the
        // list.
        if (positional.isEmpty())
            return cl.usageError(QStringLiteral("say which snapshot files to compare"));
        return diff(cl, positional);
    }
    if (action == QLatin1String("restore")) {
        if (positional.size() != 1)
            return cl.usageError(QStringLiteral("say which snapshot file to restore"));
        return restore(cl, positional.first());
    }
    return cl.usageError(QStringLiteral("say save, diff or restore"));
}

