// calvio: the command-line host of the engine, for installers and for scripts.
//
//   calvio <command> [options]
//
// Every command parses its own options (each has --help), writes tables for
// people and JSON (--json) for scripts on stdout, errors on stderr, and exits
// with 0 on success, 1 when the operation failed and 2 for a bad command line.

#include "commands.h"
#include "console.h"
#include "trafficmonitor.h"

#include <busfactory.h>
#include <objectfactory.h>
#include <settings.h>
#include <stubsfactory.h>

#include <QCoreApplication>
#include <QSqlDatabase>

#ifndef CALVIO_VERSION
#define CALVIO_VERSION "0"
#endif

namespace {
QString generalHelp()
{
    QStringList lines{
        QStringLiteral("Usage: calvio <command> [options]"),
        QString(),
        QStringLiteral("Commissioning of ZVK device networks from the command line."),
        QString(),
        QStringLiteral("Commands:"),
    };
    int width = 0;
    for (const Command &command : Commands::all())
        width = qMax(width, int(qstrlen(command.name)));
    for (const Command &command : Commands::all())
        lines.append(QStringLiteral("  %1  %2")
                         .arg(QString::fromLatin1(command.name).leftJustified(width),
                              QString::fromLatin1(command.summary)));
    lines.append(QString());
    lines.append(QStringLiteral("Run 'calvio <command> --help' for the options of a command."));
    lines.append(QStringLiteral("Exit codes: 0 success, 1 the operation failed, 2 bad command line,"));
    lines.append(QStringLiteral("130 interrupted (Ctrl+C), 143 terminated (SIGTERM)."));
    lines.append(QString());
    lines.append(QStringLiteral("The bus and the registry file are given by --bus and --db, else by the"));
    lines.append(QStringLiteral("environment variables CALVIO_BUS and CALVIO_DB; without either, a command"));
    lines.append(QStringLiteral("uses the bus the registry file was last discovered on."));
    return lines.join(QLatin1Char('\n'));
}

// The singletons go in the reverse order of their use: simulated devices and
// device objects before the bus they are attached to, the registry while its
// database is still open.
void shutDownEngine()
{
    StubsFactory::destroy();
    ObjectFactory::destroy();
    BusFactory::destroy();
    MonitorLog::close();
    Settings::destroy();
    const QString connection = QString::fromLatin1(QSqlDatabase::defaultConnection);
    if (QSqlDatabase::contains(connection)) {
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("calvio"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CALVIO_VERSION));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    Cli::setupLogging(Cli::verbosity(arguments));

    if (arguments.isEmpty()) {
        Cli::printNote(generalHelp());
        return Cli::Usage;
    }
    const QString first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        Cli::print(generalHelp());
        return Cli::Success;
    }
    if (first == QLatin1String("help")) {
        if (arguments.size() < 2) {
            Cli::print(generalHelp());
            return Cli::Success;
        }
        const Command *command = Commands::find(arguments.at(1));
        if (!command) {
            Cli::printError(QString(), QStringLiteral("unknown command '%1'").arg(arguments.at(1)));
            return Cli::Usage;
        }
        return command->run({QStringLiteral("--help")});
    }
    if (first == QLatin1String("--version")) {
        Cli::print(QStringLiteral("calvio %1").arg(QCoreApplication::applicationVersion()));
        return Cli::Success;
    }

    const Command *command = Commands::find(first);
    if (!command) {
        Cli::printError(QString(), QStringLiteral("unknown command '%1'").arg(first));
        Cli::printNote(QStringLiteral("Run 'calvio --help' for the list of commands."));
        return Cli::Usage;
    }
    const int code = command->run(arguments.mid(1));
    shutDownEngine();
    return code;
}
