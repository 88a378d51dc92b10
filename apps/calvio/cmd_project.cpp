// calvio project: what a project file holds, read the way calvio sim
// --project reads it (the engine's project loader, into simulated devices).

#include "commands.h"
#include "console.h"
#include "devicejobs.h"
#include "project.h"

#include <stubsfactory.h>
#include <stubsloader.h>

#include <QJsonArray>
#include <QMap>

namespace {
// Loads a project file into simulated devices, collects what they hold and prints it as JSON or as
// tables. One pass over the devices fills three things together: the JSON entries, the rows of the
// device table and a map from each group to its members. The simulated devices live in the shared
// StubsFactory, so they are destroyed as soon as that pass is over, and also when the load fails.
// Printing then works on the collected copies alone.
int show(const Cli::CommandLine &cl, const QString &file)
{
    QString error;
    int problems = 0;
    // Two kinds of trouble are kept apart: a false result means there is nothing to show, while
    // problems counts entries or values left out of a project that did load.
    const bool loaded = Project::load(cl.command(), file, error, &problems);
    if (!loaded) {
        StubsFactory::destroy();
        return cl.failure(error);
    }
    const bool hubline = StubsLoader::typeOf(file) == StubsLoader::HUBLINEIP;
    QJsonArray devices;
    // QMap keeps its keys sorted, so the groups come out in the order of their address text in
    // both output forms.
    QMap<QString, QStringList> members; // group address -> node IDs
    Cli::Table table({QStringLiteral("NODE ID"), QStringLiteral("TYPE"), QStringLiteral("DOWN LIMIT"),
                      QStringLiteral("LABEL"), QStringLiteral("GROUPS")});
    for (const SiteDevice &device : Project::site()) {
        const QJsonObject entry = Project::deviceJson(device.nodeId);
        devices.append(entry);
        QList<quint32> groups;
        for (const QJsonValue &group : entry.value(QStringLiteral("groups")).toArray()) {
            // Each slot goes into the list for the table's text, but a zero address marks an
            // unused slot and makes no group: slots 10 and 0 add the node to group 10 alone. The
            // addresses are hexadecimal, so 10 is read as 16.
            groups.append(group.toString().toUInt(nullptr, 16));
            if (groups.last() != 0)
                members[group.toString()].append(entry.value(QStringLiteral("nodeID")).toString());
        }
        table.addRow({entry.value(QStringLiteral("nodeID")).toString(), entry.value(QStringLiteral("type")).toString(),
                      QString::number(entry.value(QStringLiteral("downLimit")).toInt()),
                      entry.value(QStringLiteral("label")).toString(), DeviceJobs::groupsText(groups)});
    }
    // Must stay below the loop, since Project::site() and Project::deviceJson() read the devices
    // that this call removes.
    StubsFactory::destroy();

    if (cl.isSet(QStringLiteral("json"))) {
        QJsonArray groups;
        for (auto it = members.cbegin(); it != members.cend(); ++it)
            groups.append(QJsonObject{{QStringLiteral("address"), it.key()},
                                      {QStringLiteral("devices"), QJsonArray::fromStringList(it.value())}});
        Cli::printJson(QJsonDocument(QJsonObject{
            {QStringLiteral("file"), file},
            {QStringLiteral("format"), hubline ? QStringLiteral("HUBLINEIP") : QStringLiteral("CONFIGTOOL")},
            {QStringLiteral("problems"), problems},
            {QStringLiteral("devices"), devices},
            {QStringLiteral("groups"), groups}}));
    } else {
        Cli::print(QStringLiteral("%1 (%2): %3 device%4 in %5 group%6")
                       .arg(file, hubline ? QStringLiteral("Hubline export") : QStringLiteral("JSON project"))
                       .arg(devices.size())
                       .arg(devices.size() == 1 ? QString() : QStringLiteral("s"))
                       .arg(members.size())
                       .arg(members.size() == 1 ? QString() : QStringLiteral("s")));
        // A project without devices prints just the line above, with no empty table under it; the
        // group table below is left out in the same way when no device has a group.
        if (table.rowCount() > 0) {
            Cli::print();
            table.print();
        }
        if (!members.isEmpty()) {
            Cli::print();
            Cli::Table groups({QStringLiteral("GROUP"), QStringLiteral("DEVICES"), QStringLiteral("NODE IDS")});
            for (auto it = members.cbegin(); it != members.cend(); ++it)
                groups.addRow({it.key(), QString::number(it.value().size()), it.value().join(QStringLiteral(", "))});
            groups.print();
        }
    }
    // Checked last, so what could be read is shown in full before the exit code tells that
    // something is missing. This holds for the JSON form too, which also carries the count.
    if (problems > 0)
        return cl.failure(QStringLiteral("%1 problem%2 in %3 (named above); those entries or values were not taken")
                              .arg(problems)
                              .arg(problems == 1 ? QString() : QStringLiteral("s"))
                              .arg(file));
    return Cli::Success;
}
} // namespace

int runProjectCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("project"),
        QStringLiteral("Shows the devices of a project file (show <file>) as calvio sim --project\n"
                       "would host them: node ID, model, lower end limit, label and groups, and every\n"
                       "group with its devices. A name ending in \".buco\" is read as a Hubline export,\n"
                       "any other as the JSON list this tool writes. Exit code 1 when the file cannot\n"
                       "be read, or when entries or values of it were not taken (each named on stderr)."),
        QStringLiteral("show <file>"));
    cl.parser().addOption({QStringLiteral("json"), QStringLiteral("Print the project as JSON (for scripts).")});
    const int parsed = cl.parse(arguments, 2);
    if (parsed >= 0)
        return parsed;
    const QStringList positional = cl.positional();
    if (positional.isEmpty())
        return cl.usageError(QStringLiteral("an action is needed: show <file>"));
    if (positional.first() != QLatin1String("show"))
        return cl.usageError(QStringLiteral("unknown action '%1' (show)").arg(positional.first()));
    // An empty file name, as a script passes for an unset variable in quotes, is refused like a
    // missing one.
    if (positional.size() < 2 || positional.at(1).isEmpty())
        return cl.usageError(QStringLiteral("show wants a project file"));
    return show(cl, positional.at(1));
}
