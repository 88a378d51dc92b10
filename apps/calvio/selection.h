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

// The devices a command works on, as a user knows them: --uuid <n> (the first
// column of every table), --node <hex id>, --type <device type>, --label <text>
// (exact, or a pattern with * and ?), each repeatable, or --all. The criteria
// add up; --all stands alone. The devices come from the registry: a node ID
// shared by several rows selects each of them, and a type selects every device
// whose type derives from it (DtsMotor selects the Corvo40 devices too).
struct DeviceSelection
{
    bool all = false;
    QList<ZVKObject::UUID> uuids;
    QList<ZVK::Addr> nodes;
    QList<ZVKObject::Type> types;
    QStringList labels;

    bool isEmpty() const
    {
        return !all && uuids.isEmpty() && nodes.isEmpty() && types.isEmpty() && labels.isEmpty();
    }

    static void addOptions(QCommandLineParser &parser);
    // Reads the options of a parsed command line. False with the reason when
    // they are malformed (a usage error): a uuid that is not a number, a node ID
    // that is not hexadecimal, an unknown type, a label that no device can
    // hold, --all with other criteria. No criterion at all is an error unless
    // `optional`.
    static bool fromCommandLine(const Cli::CommandLine &cl, DeviceSelection &out, QString &error,
                                bool optional = false);

    // The registry's devices it names, in uuid order, selected through the
    // device table model and its selection as a front end selects them. False
    // with the reason when a criterion matches no device.
    bool resolve(QList<ZVKObject::UUID> &devices, QString &error) const;

    // "all devices", "Corvo40 devices and node 1A2B3C".
    QString describe() const;

    // The device types a registry row can hold, case-insensitive ("Corvo40",
    // "DtsStd", ...); false for anything else.
    static bool parseType(const QString &text, ZVKObject::Type &type);
    static QString typeNames();
    // The type and every type derived from it, as the type registry relates
    // their classes.
    static QList<ZVKObject::Type> typeAndDerived(ZVKObject::Type type);
    // A uuid as tables show it: decimal, 1 or more.
    static bool parseUuid(const QString &text, ZVKObject::UUID &uuid, QString &error);
    // Whether a --label value is a pattern (holds *, ? or [) rather than a label.
    static bool isPattern(const QString &label);
};
