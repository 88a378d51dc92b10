// calvio discover: opens a bus through the bus factory, runs bus discovery on
// the bus worker and shows the devices found, as entered in the registry.

#include "busarg.h"
#include "commands.h"
#include "console.h"
#include "discovery.h"
#include "interrupt.h"
#include "registrydb.h"

#include <busfactory.h>
#include <objectfactory.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>

int runDiscoverCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("discover"),
        QStringLiteral("Finds every node on a bus, enters each new one in the device registry\n"
                       "and shows the devices found (uuid, node ID, type, label)."));
    QCommandLineParser &parser = cl.parser();
    BusArgument::addOptions(parser);
    parser.addOption({QStringLiteral("db"),
                      QStringLiteral("Keep the device registry in this SQLite file (default: in memory)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print the result as JSON (for scripts).")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;

    BusArgument bus;
    const int busRead = BusArgument::read(cl, bus);
    if (busRead >= 0)
        return busRead;
    QString error;
    const QString dbFile = cl.value(QStringLiteral("db"));
    if (cl.isSet(QStringLiteral("db")) && dbFile.isEmpty())
        return cl.usageError(QStringLiteral("--db wants a file name"));
    const bool json = cl.isSet(QStringLiteral("json"));

    // The bus first: a bus that does not open leaves the database untouched.
    if (!bus.openInBusFactory(error))
        return cl.failure(QStringLiteral("cannot open bus %1: %2").arg(bus.text, error));
    if (!RegistryDb::open(dbFile, error) || !RegistryDb::check(error))
        return cl.failure(error);

    DiscoveryRun run;
    Cli::ProgressLine progress;
    QTimer ticker;
    ticker.setInterval(500);
    QObject::connect(&ticker, &QTimer::timeout, &run, [&] { progress.show(run.progressText()); });
    QObject::connect(&run, &DiscoveryRun::progress, &run, [&] { progress.show(run.progressText()); });
    QObject::connect(&run, &DiscoveryRun::finished, qApp, [] { QCoreApplication::exit(0); });
    bool interrupted = false;
    InterruptWatcher interrupts;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &run, [&] {
        interrupted = true;
        run.abort();
    });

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
    if (!run.succeeded()) {
        const QList<FoundDevice> partial = run.devices();
        if (!partial.isEmpty())
            Cli::printNote(
                QStringLiteral("%1 node(s) had been found; they stay in the registry.").arg(partial.size()));
        return cl.failure(interrupted ? QStringLiteral("interrupted") : run.errorString());
    }

    const QList<FoundDevice> devices = run.devices();
    if (json) {
        QJsonObject document{
            {QStringLiteral("bus"), busUUID},
            {QStringLiteral("database"), dbFile.isEmpty() ? QStringLiteral(":memory:") : dbFile},
            {QStringLiteral("cycles"), run.cycles()},
            {QStringLiteral("devices"), DiscoveryRun::toJson(devices)}};
        Cli::printJson(QJsonDocument(document));
        return Cli::Success;
    }
    if (devices.isEmpty()) {
        Cli::print(QStringLiteral("No device answered on %1 (%2 cycles).").arg(busUUID).arg(run.cycles()));
        return Cli::Success;
    }
    Cli::print(
        QStringLiteral("%1 device%2 found on %3 in %4 cycles: %5 new, %6 already known%7.")
            .arg(devices.size())
            .arg(devices.size() == 1 ? QString() : QStringLiteral("s"))
            .arg(busUUID)
            .arg(run.cycles())
            .arg(run.count(FoundDevice::New))
            .arg(run.count(FoundDevice::Known))
            .arg(run.count(FoundDevice::Failed)
                     ? QStringLiteral(", %1 not entered in the registry").arg(run.count(FoundDevice::Failed))
                     : QString()));
    DiscoveryRun::printTable(devices);
    return Cli::Success;
}
