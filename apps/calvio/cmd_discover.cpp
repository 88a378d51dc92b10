// calvio discover: opens a bus through the bus factory, runs bus discovery on
// the bus worker and shows the devices found, as entered in the registry.

#include "busarg.h"
#include "commands.h"
#include "console.h"
#include "discovery.h"
#include "interrupt.h"
#include "registrydb.h"
#include "trafficmonitor.h"

#include <busfactory.h>
#include <objectfactory.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

// Settles options and usage errors first, then opens the bus and the registry, and lets a
// DiscoveryRun work while the Qt event loop runs; its finished signal ends the loop. Afterwards
// the run object supplies what is reported: success, devices, unreleased nodes, cycles and counts.
// Shortfalls of a successful run are gathered as failures, which appear in the JSON and decide the
// exit code after the report, so the devices are shown even when something went wrong.
int runDiscoverCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("discover"),
        QStringLiteral("Finds every node on a bus, enters each new one in the device registry\n"
                       "and shows the devices found (uuid, node ID, type, label)."));
    QCommandLineParser &parser = cl.parser();
    BusArgument::addOptions(parser);
    parser.addOption({QStringLiteral("db"),
                      QStringLiteral("Keep the device registry in this SQLite file (default: $CALVIO_DB, "
                                     "else in memory). The file remembers the bus for later commands."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print the result as JSON (for scripts).")});
    TrafficMonitor::addOption(parser);
    // Zero or more is an exit code to return at once; a negative result means carry on.
    // BusArgument::read below follows the same convention.
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;

    const QString dbFile = RegistryDb::fileArgument(cl);
    // An empty name is an error when --db was given. Without the option it selects the registry in
    // memory, which the JSON report calls ":memory:".
    if (cl.isSet(QStringLiteral("db")) && dbFile.isEmpty())
        return cl.usageError(QStringLiteral("--db wants a file name"));
    BusArgument bus;
    const int busRead = BusArgument::read(cl, bus, dbFile);
    if (busRead >= 0)
        return busRead;
    QString error;
    const bool json = cl.isSet(QStringLiteral("json"));

    TrafficMonitor monitor;
    if (!monitor.startIfAsked(cl, error))
        return cl.failure(error);
    // The bus first: a bus that does not open leaves the database untouched.
    if (!bus.openInBusFactory(error))
        return cl.failure(QStringLiteral("cannot open bus %1: %2").arg(bus.text, error));
    // The check runs after a successful open, and error holds the message of whichever step
    // failed.
    if (!RegistryDb::open(dbFile, error) || !RegistryDb::check(error))
        return cl.failure(error);

    // The lambdas below capture run and progress by reference, so both must stay alive until the
    // event loop has returned.
    DiscoveryRun run;
    Cli::ProgressLine progress;
    QTimer ticker;
    // Redraws the line twice a second, so that it also moves on between two progress signals.
    ticker.setInterval(500);
    QObject::connect(&ticker, &QTimer::timeout, &run, [&] { progress.show(run.progressText()); });
    QObject::connect(&run, &DiscoveryRun::progress, &run, [&] { progress.show(run.progressText()); });
    // QCoreApplication::exit has no effect before exec() is running, so finished has to arrive
    // from inside the loop for the command to end.
    QObject::connect(&run, &DiscoveryRun::finished, qApp, [] { QCoreApplication::exit(0); });
    // Ctrl+C or SIGTERM: the nodes marked so far are released before the
    // command ends (a second one stops at once).
    InterruptWatcher interrupts;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &run, [&] {
        if (progress.isEnabled())
            progress.show(QStringLiteral("Stopping: releasing the nodes marked so far"));
        // This does not leave the event loop. The command still waits for finished, which gives
        // the releases time to go out.
        run.stop();
    });

    // A run that did not start must return here, since exec() would wait for a finished signal.
    if (!run.start())
        return cl.failure(run.errorString());
    if (progress.isEnabled()) {
        progress.show(run.progressText());
        ticker.start();
    }
    QCoreApplication::exec();
    ticker.stop();
    progress.clear();

    const QString busUUID = BusFactory::instance()->busUUID();
    const QList<ZVK::Addr> unreleased = run.unreleased();
    const auto nodeList = [](const QList<ZVK::Addr> &nodes) {
        QStringList names;
        for (ZVK::Addr node : nodes)
            names.append(ZVK::toString(node));
        return names.join(QStringLiteral(", "));
    };
    // This path returns before the report, so --json prints no document here and the bus is not
    // remembered in the registry.
    if (!run.succeeded()) {
        const QList<FoundDevice> partial = run.devices();
        if (!partial.isEmpty())
            Cli::printNote(
                QStringLiteral("%1 node(s) had been found; they stay in the registry.").arg(partial.size()));
        if (run.wasInterrupted()) {
            Cli::printNote(QStringLiteral("Nodes it had marked may keep silent to discovery until "
                                          "`calvio release` or the next `calvio discover`."));
            // The shell's code for the signal that stopped the command.
            return cl.failure(QStringLiteral("interrupted"));
        }
        return cl.failure(run.errorString());
    }

    // The labels the devices hold now, so that a commissioned site does not
    // look blank (the registry may know none of them yet).
    bool interrupted = run.wasInterrupted();
    // Labels are not read after an interrupt during discovery. A false result here counts as an
    // interrupt too; a single device that gives no label is recorded in its labelError instead.
    if (!interrupted && !run.readLabels(&interrupts))
        interrupted = true;

    // Taken after readLabels, so that the list carries the labels just read.
    const QList<FoundDevice> devices = run.devices();
    QStringList failures;
    const int notEntered = run.count(FoundDevice::Failed);
    if (notEntered) {
        QList<ZVK::Addr> nodes;
        for (const FoundDevice &device : devices)
            if (device.registry == FoundDevice::Failed)
                nodes.append(device.nodeId);
        failures << QStringLiteral("%1 node(s) could not be entered in the registry: %2%3")
                        .arg(notEntered)
                        .arg(nodeList(nodes))
                        .arg(run.registryError().isEmpty() ? QString()
                                                           : QStringLiteral(" (%1)").arg(run.registryError()));
    }
    if (!unreleased.isEmpty())
        failures << QStringLiteral("%1 node(s) did not acknowledge their release and may keep silent to discovery "
                                   "(`calvio release` restores them): %2")
                        .arg(unreleased.size())
                        .arg(nodeList(unreleased));
    if (!run.isComplete())
        failures << QStringLiteral("the line kept garbling answers to the end: nodes may be missing; run discovery again");
    // Later commands on this registry find the bus here.
    if (!RegistryDb::rememberBus(busUUID, error))
        failures << error;

    if (json) {
        // "complete" is false after an interrupt even if discovery itself had finished and just
        // the label reading was cut short.
        QJsonObject document{
            {QStringLiteral("bus"), busUUID},
            {QStringLiteral("database"), dbFile.isEmpty() ? QStringLiteral(":memory:") : dbFile},
            {QStringLiteral("cycles"), run.cycles()},
            {QStringLiteral("complete"), run.isComplete() && !interrupted},
            {QStringLiteral("interrupted"), interrupted},
            {QStringLiteral("refusedAnswers"), run.refusedAnswers()},
            {QStringLiteral("devices"), DiscoveryRun::toJson(devices)}};
        if (!failures.isEmpty())
            document.insert(QStringLiteral("errors"), QJsonArray::fromStringList(failures));
        Cli::printJson(QJsonDocument(document));
    } else if (devices.isEmpty()) {
        Cli::print(QStringLiteral("No device answered on %1 (%2 cycles).").arg(busUUID).arg(run.cycles()));
    } else {
        // One new device after 4 cycles reads "1 device found on <bus> in 4 cycles: 1 new, 0
        // already known."; the last placeholder stays empty unless a node could not be entered.
        Cli::print(
            QStringLiteral("%1 device%2 found on %3 in %4 cycles: %5 new, %6 already known%7.")
                .arg(devices.size())
                .arg(devices.size() == 1 ? QString() : QStringLiteral("s"))
                .arg(busUUID)
                .arg(run.cycles())
                .arg(run.count(FoundDevice::New))
                .arg(run.count(FoundDevice::Known))
                .arg(notEntered ? QStringLiteral(", %1 not entered in the registry").arg(notEntered) : QString()));
        DiscoveryRun::printTable(devices);
    }
    int unlabelled = 0;
    for (const FoundDevice &device : devices)
        unlabelled += device.labelError.isEmpty() ? 0 : 1;
    // After an interrupt a missing label may just mean that the device was not asked yet, so the
    // note is left out.
    if (unlabelled && !interrupted)
        Cli::printNote(QStringLiteral("%1 device(s) did not report their label.").arg(unlabelled));
    if (run.refusedAnswers())
        Cli::printNote(QStringLiteral("%1 answer(s) from addresses no device can have were refused.")
                           .arg(run.refusedAnswers()));
    // The report is already out at this point. An interrupt leads the message and the other
    // failures follow it, parted by semicolons.
    if (interrupted)
        return cl.failure(failures.isEmpty() ? QStringLiteral("interrupted")
                                             : QStringLiteral("interrupted; ") + failures.join(QStringLiteral("; ")));
    if (!failures.isEmpty())
        return cl.failure(failures.join(QStringLiteral("; ")));
    return Cli::Success;
}
