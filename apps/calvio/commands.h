/*
 * Declares what connects a command name to its code: the record for one command, the two functions
 * that give access to the table of them, and the entry functions whose addresses fill it.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The command table of calvio. A command is one source file (cmd_<name>.cpp)
// with one entry function; it receives the arguments after its name and returns
// the process exit code (see Cli::ExitCode).
struct Command
{
    // Must be unique: with two equal names find() reaches only the first row. Points at a string
    // literal, so nothing frees it.
    const char *name;
    const char *summary;
    // A plain function pointer: it cannot carry state, so a command gets its input through the
    // arguments.
    int (*run)(const QStringList &arguments);
};

namespace Commands {
const QVector<Command> &all();
// Gives nullptr when no row has that name, otherwise a pointer into the table, which the caller
// must not delete.
const Command *find(const QString &name);
} // namespace Commands

// The entry functions stand outside the namespace and must keep the signature of Command::run to
// fit their rows.
int runSimCommand(const QStringList &arguments);
int runDiscoverCommand(const QStringList &arguments);
int runReleaseCommand(const QStringList &arguments);
int runListCommand(const QStringList &arguments);
int runLabelCommand(const QStringList &arguments);
int runGroupsCommand(const QStringList &arguments);
int runForgetCommand(const QStringList &arguments);
int runDemoCommand(const QStringList &arguments);
int runProjectCommand(const QStringList &arguments);
int runPortsCommand(const QStringList &arguments);
int runMonitorCommand(const QStringList &arguments);
int runFwCommand(const QStringList &arguments);
int runRunCommand(const QStringList &arguments);
int runMoveCommand(const QStringList &arguments);
int runStopCommand(const QStringList &arguments);
int runWinkCommand(const QStringList &arguments);
int runPositionCommand(const QStringList &arguments);
int runLimitsCommand(const QStringList &arguments);
int runDirectionCommand(const QStringList &arguments);
int runIpsCommand(const QStringList &arguments);
int runSpeedCommand(const QStringList &arguments);
int runRampCommand(const QStringList &arguments);
int runFactoryResetCommand(const QStringList &arguments);
int runStatsCommand(const QStringList &arguments);
int runDiagnosticsCommand(const QStringList &arguments);
int runControlCommand(const QStringList &arguments);
int runSnapshotCommand(const QStringList &arguments);
int runReportCommand(const QStringList &arguments);
