#pragma once

#include "busarg.h"
#include "devicejobs.h"
#include "selection.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace Cli {
class CommandLine;
}

// What the commands that run a job over chosen devices (label, groups) share:
// the bus, the registry file an earlier discovery filled, the selection, JSON,
// and the report of one result per device with the exit code that follows.
struct DeviceCommandOptions
{
    QString action; // "get" or "set"
    QString value;  // the text after "set"
    BusArgument bus;
    QString database;
    bool json = false;
    DeviceSelection selection;
};

namespace DeviceCommand {

// --bus, --bind, --db, --json and the selection options.
void addOptions(QCommandLineParser &parser);

// Reads an action (get, or set with one value) and the shared options of a
// parsed command line. -1 to go on, else the exit code of a usage error.
int readOptions(const Cli::CommandLine &cl, DeviceCommandOptions &options);

// Adds the shared options, parses `arguments` (an action and at most one value)
// and reads them. -1 to go on, else the exit code (--help, a usage error).
int parse(Cli::CommandLine &cl, const QStringList &arguments, DeviceCommandOptions &options);

// Opens the bus, then the registry file, and resolves the selection in it.
// -1 to go on, else the exit code of the failure (reported on stderr). Bad
// input writes nothing: a missing registry file is never created.
int open(const Cli::CommandLine &cl, const DeviceCommandOptions &options, QList<ZVKObject::UUID> &devices);

// Prints the outcomes (a table and a summary, or one JSON document holding
// `extra` too) and gives the exit code: 0 when every device succeeded, 1 when
// one failed or the run stopped early (`error` says why).
int report(const Cli::CommandLine &cl, const DeviceCommandOptions &options, const QString &done,
           const QList<DeviceOutcome> &outcomes, DeviceJobs::Shown shown, bool ran, const QString &error,
           const QJsonObject &extra = QJsonObject());

} // namespace DeviceCommand
