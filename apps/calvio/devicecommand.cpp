#include "devicecommand.h"

#include "console.h"
#include "registrydb.h"

#include <busfactory.h>

#include <QCommandLineParser>

namespace DeviceCommand {

void addOptions(QCommandLineParser &parser)
{
    BusArgument::addOptions(parser);
    parser.addOption({QStringLiteral("db"),
                      QStringLiteral("The device registry file an earlier 'calvio discover --db' filled."),
                      QStringLiteral("file")});
    DeviceSelection::addOptions(parser);
    parser.addOption(
        {QStringLiteral("json"), QStringLiteral("Print the result of every device as JSON (for scripts).")});
}

int parse(Cli::CommandLine &cl, const QStringList &arguments, DeviceCommandOptions &options)
{
    addOptions(cl.parser());
    const int parsed = cl.parse(arguments, 2);
    if (parsed >= 0)
        return parsed;
    return readOptions(cl, options);
}

int readOptions(const Cli::CommandLine &cl, DeviceCommandOptions &options)
{
    const QStringList positional = cl.positional();
    if (positional.isEmpty())
        return cl.usageError(QStringLiteral("say what to do: get or set"));
    options.action = positional.first();
    if (options.action == QLatin1String("get")) {
        if (positional.size() > 1)
            return cl.usageError(QStringLiteral("unexpected argument '%1'").arg(positional.at(1)));
    } else if (options.action == QLatin1String("set")) {
        if (positional.size() < 2)
            return cl.usageError(QStringLiteral("%1 set wants the value to write").arg(cl.command()));
        options.value = positional.at(1);
    } else {
        return cl.usageError(QStringLiteral("unknown action '%1' (get or set)").arg(options.action));
    }

    const int busRead = BusArgument::read(cl, options.bus);
    if (busRead >= 0)
        return busRead;
    QString error;
    options.database = cl.value(QStringLiteral("db"));
    if (options.database.isEmpty())
        return cl.usageError(
            QStringLiteral("--db is required: the devices come from the registry file of an earlier "
                           "'calvio discover --db <file>'"));
    if (!DeviceSelection::fromCommandLine(cl, options.selection, error))
        return cl.usageError(error);
    options.json = cl.isSet(QStringLiteral("json"));
    return -1;
}

int open(const Cli::CommandLine &cl, const DeviceCommandOptions &options, QList<ZVKObject::UUID> &devices)
{
    QString error;
    // The bus first: a bus that does not open leaves the registry untouched.
    if (!options.bus.openInBusFactory(error))
        return cl.failure(QStringLiteral("cannot open bus %1: %2").arg(options.bus.text, error));
    if (!RegistryDb::openExisting(options.database, error))
        return cl.failure(error);
    if (!options.selection.resolve(devices, error))
        return cl.failure(error);
    return -1;
}

int report(const Cli::CommandLine &cl, const DeviceCommandOptions &options, const QString &done,
           const QList<DeviceOutcome> &outcomes, DeviceJobs::Shown shown, bool ran, const QString &error,
           const QJsonObject &extra)
{
    const int failed = GroupRun::failures(outcomes);
    if (options.json) {
        QJsonObject document = extra;
        document.insert(QStringLiteral("command"), QStringLiteral("%1 %2").arg(cl.command(), options.action));
        document.insert(QStringLiteral("bus"), BusFactory::instance()->busUUID());
        document.insert(QStringLiteral("database"), options.database);
        document.insert(QStringLiteral("selection"), options.selection.describe());
        document.insert(QStringLiteral("devices"), DeviceJobs::outcomesJson(outcomes, shown));
        document.insert(QStringLiteral("succeeded"), outcomes.size() - failed);
        document.insert(QStringLiteral("failed"), failed);
        if (!ran)
            document.insert(QStringLiteral("error"), error);
        Cli::printJson(QJsonDocument(document));
    } else {
        DeviceJobs::printOutcomes(outcomes, shown);
        Cli::print(QStringLiteral("%1 on %2 of %3 device%4%5.")
                       .arg(done)
                       .arg(outcomes.size() - failed)
                       .arg(outcomes.size())
                       .arg(outcomes.size() == 1 ? QString() : QStringLiteral("s"))
                       .arg(failed ? QStringLiteral("; %1 failed").arg(failed) : QString()));
    }
    if (!ran)
        return cl.failure(error);
    if (failed)
        return cl.failure(QStringLiteral("%1 of %2 device%3 failed")
                              .arg(failed)
                              .arg(outcomes.size())
                              .arg(outcomes.size() == 1 ? QString() : QStringLiteral("s")));
    return Cli::Success;
}

} // namespace DeviceCommand
