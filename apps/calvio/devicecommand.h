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
    QString action; // "get", "set" or the command's file action
    QString value;  // the text after "set", the file after the file action
    BusArgument bus;
    QString database;
    bool json = false;
    DeviceSelection selection;
};

namespace DeviceCommand {

// --bus, --bind, --db, --json and the selection options.
void addOptions(QCommandLineParser &parser);

// Reads an action (get, set with one value, or `fileAction` with a file that
// names the devices itself, so no selection option goes with it) and the
// shared options of a parsed command line: the registry file (--db or
// CALVIO_DB) and the bus (--bus, CALVIO_BUS or the one the registry file
// remembers). -1 to go on, else the exit code of a usage error.
int readOptions(const Cli::CommandLine &cl, DeviceCommandOptions &options, const QString &fileAction = QString());

// The options after the action: registry file, bus, selection (not with
// `fromFile`, the file action's devices come from its file) and --json. For
// commands that read their own positional arguments. -1 to go on, else the
// exit code of a usage error.
int readShared(const Cli::CommandLine &cl, DeviceCommandOptions &options, bool fromFile = false,
               const QString &fileAction = QString());

// Adds the shared options, parses `arguments` (an action and at most one value)
// and reads them. -1 to go on, else the exit code (--help, a usage error).
int parse(Cli::CommandLine &cl, const QStringList &arguments, DeviceCommandOptions &options,
          const QString &fileAction = QString());

// Opens the bus, then the registry file, and resolves the selection in it
// (not for the file action). -1 to go on, else the exit code of the failure
// (reported on stderr). Bad input writes nothing: a missing registry file is
// never created.
int open(const Cli::CommandLine &cl, const DeviceCommandOptions &options, QList<ZVKObject::UUID> &devices);

// Prints the outcomes (a table and a summary, or one JSON document holding
// `extra` too) and gives the exit code: 0 when every device succeeded, 1 when
// one failed or the run stopped early (`error` says why), 130 when the user
// interrupted it. With `columns` the table has a column per value.
int report(const Cli::CommandLine &cl, const DeviceCommandOptions &options, const QString &done,
           const QList<DeviceOutcome> &outcomes, DeviceJobs::Shown shown, bool ran, const QString &error,
           const QJsonObject &extra = QJsonObject(), const QStringList &columns = QStringList());

} // namespace DeviceCommand
