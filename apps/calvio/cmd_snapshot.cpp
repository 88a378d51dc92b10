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

namespace {

const QString kOutput = QStringLiteral("output");
const QString kLive = QStringLiteral("live");
const QString kDryRun = QStringLiteral("dry-run");

QJsonObject liveDocument(const DeviceCommandOptions &options, const QJsonArray &devices)
{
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
    const int opened = DeviceCommand::open(cl, options, chosen);
    if (opened >= 0)
        return opened;
    QString error;
    if (!Snapshot::read(chosen, what, &interrupts, devices, error))
        return cl.failure(error);
    return -1;
}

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
        for (auto it = failed.begin(); it != failed.end(); ++it)
            reasons << QStringLiteral("%1 (%2)").arg(it.key(), it.value().toString());
        table.addRow({d.value(QStringLiteral("uuid")).toString(), d.value(QStringLiteral("nodeID")).toString(),
                      d.value(QStringLiteral("model")).toString(),
                      d.value(QStringLiteral("settings")).toObject().keys().join(QLatin1Char(',')),
                      reasons.isEmpty() ? QStringLiteral("-") : reasons.join(QStringLiteral("; "))});
    }
    table.print();
}

int save(Cli::CommandLine &cl, const DeviceCommandOptions &options)
{
    const QString output = cl.value(kOutput);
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
    if (cl.json())
        Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("command"), cl.command()},
                                                 {QStringLiteral("error"), text},
                                                 {QStringLiteral("exitCode"), int(Cli::Usage)}}));
    return Cli::Usage;
}

int printDifferences(const QList<Snapshot::Difference> &differences, bool json, const QString &first,
                     const QString &second)
{
    if (json) {
        QJsonArray list;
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
    const int read = readLive(cl, options, Snapshot::Options(), interrupts, live);
    if (read >= 0)
        return read;
    // Only the chosen devices are compared: a device of the file outside the
    // selection is not missing.
    QSet<QString> chosen;
    for (const QJsonValue &v : live)
        chosen.insert(v.toObject().value(QStringLiteral("uuid")).toString());
    QJsonArray wanted;
    for (const QJsonValue &v : first)
        if (options.selection.all || chosen.contains(v.toObject().value(QStringLiteral("uuid")).toString()))
            wanted.append(v);
    return printDifferences(Snapshot::diff(wanted, live), options.json, files.at(0), QStringLiteral("live"));
}

} // namespace

int runRestore(Cli::CommandLine &cl, const QString &file);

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
        if (positional.isEmpty())
            return cl.usageError(QStringLiteral("say which snapshot files to compare"));
        return diff(cl, positional);
    }
    if (action == QLatin1String("restore")) {
        if (positional.size() != 1)
            return cl.usageError(QStringLiteral("say which snapshot file to restore"));
        return runRestore(cl, positional.first());
    }
    return cl.usageError(QStringLiteral("say save, diff or restore"));
}

int runRestore(Cli::CommandLine &cl, const QString &)
{
    return cl.failure(QStringLiteral("restore is not built yet"));
}
