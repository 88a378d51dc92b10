#pragma once

#include <QHostAddress>
#include <QString>

class QCommandLineParser;
class ZVKBus;
namespace Cli {
class CommandLine;
}

// The --bus argument of the commands: a bus identifier ("serial:<port>",
// "mcast:<group>:<port>:<bind address>") or a multicast URI ("<group>:<port>").
//
// Multicast stays on this machine unless the user says otherwise: a URI, or an
// identifier whose bind part is empty, is bound to the --bind address, which is
// 127.0.0.1 by default (the group is then joined and sent on the loopback
// interface with a time-to-live of 0).
struct BusArgument
{
    enum Kind { Serial, MCast };

    static constexpr const char *DefaultBindAddress = "127.0.0.1";

    Kind kind = Serial;
    QString text;       // as the user gave it
    QString source;     // where it came from: "--bus", "CALVIO_BUS" or the registry file
    bool isUri = false; // a multicast URI rather than an identifier
    QString portName;   // serial
    QHostAddress group; // multicast
    quint16 port = 0;
    QHostAddress bindAddress;

    // False with a message naming what is wrong; the text is not opened.
    static bool parse(const QString &text, const QString &bindOption, BusArgument &out, QString &error);

    // The --bus and --bind options of a command.
    static void addOptions(QCommandLineParser &parser);
    // Reads them from a parsed command line: -1 to go on, else the exit code of
    // the usage error, reported on stderr. The bus is --bus, else the
    // environment variable CALVIO_BUS, else the bus the registry file
    // `database` was last discovered on; one of them is required. A command
    // that takes no registry (`withRegistry` false) does not offer one when
    // the bus is missing.
    static int read(const Cli::CommandLine &cl, BusArgument &out, const QString &database = QString(),
                    bool withRegistry = true);

    // The identifier the bus factory stores for this bus.
    QString identifier() const;
    // The URI part of a multicast bus ("<group>:<port>").
    QString uri() const;
    // A bus of the ZVK library for this argument, not yet opened (the caller owns it).
    ZVKBus *createBus(QObject *parent = nullptr) const;
    // Opens the bus the way a front end does, as the bus factory's one bus: an
    // identifier through openUUID, a multicast URI through openMCast with its
    // bind address. False with the factory's reason.
    bool openInBusFactory(QString &error) const;
};
