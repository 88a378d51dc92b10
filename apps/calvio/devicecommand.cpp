/*
 * Carries a command that works on chosen devices from its command line to its exit code. parse()
 * registers the options and hands over to readOptions(), which settles the action and its value
 * and goes on to readShared() for the registry file, bus, selection and JSON flag. open() needs
 * those options filled in, and report() turns the outcomes of the run into output. The state
 * travels in a DeviceCommandOptions that the caller owns. Up to and including open(), an int
 * result of -1 means carry on, and a value from 0 up is an exit code to return at once.
 */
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
                      QStringLiteral("The device registry file an earlier 'calvio discover --db' filled "
                                     "(default: $CALVIO_DB)."),
                      QStringLiteral("file")});
    DeviceSelection::addOptions(parser);
    parser.addOption(
        {QStringLiteral("json"), QStringLiteral("Print the result of every device as JSON (for scripts).")});
}

int parse(Cli::CommandLine &cl, const QStringList &arguments, DeviceCommandOptions &options,
          const QString &fileAction)
{
    // The parser has to know the options before it sees the arguments. The 2 leaves room for the
    // action and one value.
    addOptions(cl.parser());
    const int parsed = cl.parse(arguments, 2);
    // 0 ends the command as well, so this cannot be a test for non-zero.
    if (parsed >= 0)
        return parsed;
    return readOptions(cl, options, fileAction);
}

int readOptions(const Cli::CommandLine &cl, DeviceCommandOptions &options, const QString &fileAction)
{
    const QStringList positional = cl.positional();
    const QString actions = fileAction.isEmpty() ? QStringLiteral("get or set")
                                                 : QStringLiteral("get, set or %1").arg(fileAction);
    if (positional.isEmpty())
        return cl.usageError(QStringLiteral("say what to do: %1").arg(actions));
    options.action = positional.first();
    // Without the check for an empty fileAction, an empty first argument would equal the default
    // fileAction and be taken for a file action the command does not have.
    const bool fromFile = !fileAction.isEmpty() && options.action == fileAction;
    if (options.action == QLatin1String("get")) {
        // The limit of two words is there for the sake of set, so a surplus word after get has to
        // be caught here.
        if (positional.size() > 1)
            return cl.usageError(QStringLiteral("unexpected argument '%1'").arg(positional.at(1)));
    } else if (options.action == QLatin1String("set") || fromFile) {
        if (positional.size() < 2)
            return cl.usageError(fromFile ? QStringLiteral("%1 %2 wants the file to read").arg(cl.command(), fileAction)
                                          : QStringLiteral("%1 set wants the value to write").arg(cl.command()));
        options.value = positional.at(1);
    } else {
        return cl.usageError(QStringLiteral("unknown action '%1' (%2)").arg(options.action, actions));
    }

    return readShared(cl, options, fromFile, fileAction);
}

int readShared(const Cli::CommandLine &cl, DeviceCommandOptions &options, bool fromFile, const QString &fileAction)
{
    // The registry file is settled before the bus, because BusArgument::read() is given its path
    // to fall back on the bus it remembers.
    options.database = RegistryDb::fileArgument(cl);
    if (options.database.isEmpty())
        return cl.usageError(
            QStringLiteral("--db is required (or CALVIO_DB in the environment): the devices come from the "
                           "registry file of an earlier 'calvio discover --db <file>'"));
    const int busRead = BusArgument::read(cl, options.bus, options.database);
    if (busRead >= 0)
        return busRead;
    QString error;
    if (!DeviceSelection::fromCommandLine(cl, options.selection, error, fromFile))
        return cl.usageError(error);
    // The file names its own devices, so a selection beside it would leave two answers to which
    // devices are meant. It is refused, not ignored.
    if (fromFile && !options.selection.isEmpty())
        return cl.usageError(QStringLiteral("%1 %2 takes the devices from the file; it does not go with "
                                            "--uuid, --node, --type, --label or --all")
                                 .arg(cl.command(), fileAction));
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
    // For a file action the selection is empty and `devices` stays as the caller passed it; the
    // caller fills it from the file.
    if (!options.selection.isEmpty() && !options.selection.resolve(devices, error))
        return cl.failure(error);
    return -1;
}

int report(const Cli::CommandLine &cl, const DeviceCommandOptions &options, const QString &done,
           const QList<DeviceOutcome> &outcomes, DeviceJobs::Shown shown, bool ran, const QString &error,
           const QJsonObject &extra, const QStringList &columns)
{
    const int failed = GroupRun::failures(outcomes);
    const QString plural = outcomes.size() == 1 ? QString() : QStringLiteral("s");
    QString failureText = error;
    const int unverified = GroupRun::unverified(outcomes);
    // When the run stopped early, `error` already says why and is kept. Only a run that went to
    // its end with failed devices gets a text made from the counts.
    if (ran && failed) {
        // Unverified devices are part of `failed`, so they are taken off to get the real failures.
        // With 5 devices, failed 3 and unverified 1, the text is "2 of 5 devices failed, 1
        // written, not verified"; with failed 2 and unverified 2 it is "2 of 5 devices written,
        // not verified".
        const int plain = failed - unverified;
        failureText = QStringLiteral("%1 of %2 device%3 ")
                          .arg(plain ? plain : unverified)
                          .arg(outcomes.size())
                          .arg(plural);
        failureText += plain ? QStringLiteral("failed") : QStringLiteral("written, not verified");
        if (plain && unverified)
            failureText += QStringLiteral(", %1 written, not verified").arg(unverified);
    }
    // A run that stopped early fails the command even if every outcome so far is ok.
    const int code = !ran || failed ? Cli::CommandLine::failureCode() : int(Cli::Success);
    if (options.json) {
        // `extra` goes in first, so a key it shares with the ones below is overwritten by the
        // report's own value.
        QJsonObject document = extra;
        document.insert(QStringLiteral("command"),
                        QStringLiteral("%1 %2").arg(cl.command(), options.action).trimmed());
        document.insert(QStringLiteral("bus"), BusFactory::instance()->busUUID());
        document.insert(QStringLiteral("database"), options.database);
        if (!options.selection.isEmpty())
            document.insert(QStringLiteral("selection"), options.selection.describe());
        document.insert(QStringLiteral("devices"), DeviceJobs::outcomesJson(outcomes, shown));
        document.insert(QStringLiteral("succeeded"), outcomes.size() - failed);
        document.insert(QStringLiteral("failed"), failed - unverified);
        document.insert(QStringLiteral("unverified"), unverified);
        if (code != Cli::Success)
            document.insert(QStringLiteral("error"), failureText);
        document.insert(QStringLiteral("exitCode"), code);
        Cli::printJson(QJsonDocument(document));
    } else {
        if (columns.isEmpty())
            DeviceJobs::printOutcomes(outcomes, shown);
        else
            DeviceJobs::printValueColumns(outcomes, columns);
        QString tail;
        if (failed - unverified)
            tail += QStringLiteral("; %1 failed").arg(failed - unverified);
        if (unverified)
            tail += QStringLiteral("; %1 written, not verified").arg(unverified);
        // Unverified devices do not count as done here: 5 devices with failed 3 and unverified 1
        // give "on 2 of 5 devices; 2 failed; 1 written, not verified."
        Cli::print(QStringLiteral("%1 on %2 of %3 device%4%5.")
                       .arg(done)
                       .arg(outcomes.size() - failed)
                       .arg(outcomes.size())
                       .arg(plural, tail));
    }
    // This comes after the output, so the outcomes are printed in full for a failed run too. In
    // JSON mode the document already holds the same text under "error".
    if (code != Cli::Success)
        return cl.failure(failureText);
    return Cli::Success;
}

} // namespace DeviceCommand
