// calvio label: reads or writes the node label of chosen devices of the
// registry, as one group job over them, with one result per device.

#include "commands.h"
#include "console.h"
#include "devicecommand.h"
#include "interrupt.h"

#include <dtsstdproxy.h>

#include <QJsonObject>

int runLabelCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("label"),
        QStringLiteral("Reads (get) or writes (set <text>) the label of devices the registry knows,\n"
                       "one job over all of them, and shows every device's result: ok with the\n"
                       "label, or the error. A label holds up to %1 bytes of UTF-8.\n"
                       "Exit code 1 when any device failed.")
            .arg(DTSStdProxy::MaxLabelSize),
        QStringLiteral("get | set <text>"));
    DeviceCommandOptions options;
    const int parsed = DeviceCommand::parse(cl, arguments, options);
    if (parsed >= 0)
        return parsed;
    const bool set = options.action == QLatin1String("set");
    QString error;
    if (set && !DeviceJobs::checkLabel(options.value, error))
        return cl.usageError(error);

    QList<ZVKObject::UUID> devices;
    const int opened = DeviceCommand::open(cl, options, devices);
    if (opened >= 0)
        return opened;

    InterruptWatcher interrupts;
    QList<DeviceOutcome> outcomes;
    const bool ran = set ? DeviceJobs::writeLabel(devices, options.value, &interrupts, outcomes, error)
                         : DeviceJobs::readLabels(devices, &interrupts, outcomes, error);
    QJsonObject extra;
    if (set)
        extra.insert(QStringLiteral("label"), options.value);
    return DeviceCommand::report(cl, options, set ? QStringLiteral("Label written") : QStringLiteral("Label read"),
                                 outcomes, DeviceJobs::Label, ran, error, extra);
}
