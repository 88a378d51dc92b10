// calvio groups: reads or writes the group addresses of chosen devices of the
// registry, as one group job over them, with one result per device.

#include "commands.h"
#include "console.h"
#include "devicecommand.h"
#include "interrupt.h"

#include <dtsstdproxy.h>

#include <QJsonArray>
#include <QJsonObject>

int runGroupsCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("groups"),
        QStringLiteral(
            "Reads (get) or writes (set <list>) the group addresses of devices the registry\n"
            "knows, one job over all of them, and shows every device's result: ok with the\n"
            "occupied slots, or the error. Exit code 1 when any device failed.\n"
            "\n"
            "A device has %1 group slots. <list> is comma-separated group addresses in\n"
            "hexadecimal, written to slots 0, 1, 2... in order; later slots keep what they\n"
            "hold, and 0 empties a slot (\"0,0,0\" empties the first three). An empty list\n"
            "(\"\") writes nothing. Written slots are read back: a device whose slots do\n"
            "not hold the addresses afterwards has failed.")
            .arg(DTSStdProxy::GroupCount),
        QStringLiteral("get | set <list>"));
    DeviceCommandOptions options;
    const int parsed = DeviceCommand::parse(cl, arguments, options);
    if (parsed >= 0)
        return parsed;
    const bool set = options.action == QLatin1String("set");
    QString error;
    QList<quint32> groups;
    if (set && !DeviceJobs::parseGroups(options.value, groups, error))
        return cl.usageError(error);

    QList<ZVKObject::UUID> devices;
    const int opened = DeviceCommand::open(cl, options, devices);
    if (opened >= 0)
        return opened;
    if (set && groups.isEmpty() && !options.json)
        Cli::printNote(QStringLiteral("An empty list writes no slot: the devices keep their group addresses."));

    InterruptWatcher interrupts;
    QList<DeviceOutcome> outcomes;
    const bool ran = set ? DeviceJobs::writeGroups(devices, groups, &interrupts, outcomes, error)
                         : DeviceJobs::readGroups(devices, &interrupts, outcomes, error);
    QJsonObject extra;
    if (set)
        extra.insert(QStringLiteral("written"), DeviceJobs::groupsJson(groups));
    // An empty list writes nothing: the summary must not say it did.
    const QString done = !set ? QStringLiteral("Groups read")
        : groups.isEmpty()    ? QStringLiteral("Groups kept as they were")
                              : QStringLiteral("Groups written");
    return DeviceCommand::report(cl, options, done, outcomes,
                                 set && groups.isEmpty() ? DeviceJobs::NothingWritten : DeviceJobs::Groups, ran,
                                 error, extra);
}
