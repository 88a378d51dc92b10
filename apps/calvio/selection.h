#pragma once

#include <zvk.h>
#include <zvkobject.h>

#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace Cli {
class CommandLine;
}

// The devices a command works on, as a user names them: --node <hex id>
// (repeatable), --type <device type> (repeatable), or --all. --node and --type
// add up; --all stands alone. The devices come from the registry: a node ID
// shared by several rows selects each of them.
struct DeviceSelection
{
    bool all = false;
    QList<ZVKObject::Type> types;
    QList<ZVK::Addr> nodes;

    bool isEmpty() const { return !all && types.isEmpty() && nodes.isEmpty(); }

    static void addOptions(QCommandLineParser &parser);
    // Reads the options of a parsed command line. False with the reason when
    // they are malformed (a usage error): a node ID that is not hexadecimal, an
    // unknown type, --all with other criteria, no criterion at all.
    static bool fromCommandLine(const Cli::CommandLine &cl, DeviceSelection &out, QString &error);

    // The registry's devices it names, in uuid order, selected through the
    // device table model and its selection as a front end selects them. False
    // with the reason when a criterion matches no device.
    bool resolve(QList<ZVKObject::UUID> &devices, QString &error) const;

    // "all devices", "Corvo40 devices and node 1A2B3C".
    QString describe() const;

    // The registry's type names, case-insensitive ("Corvo40", "DtsStd", ...);
    // false for anything else.
    static bool parseType(const QString &text, ZVKObject::Type &type);
    static QString typeNames();
};
