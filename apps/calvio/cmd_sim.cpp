// calvio sim: hosts simulated devices on a serial line or a multicast group so
// that another program (calvio discover, the desktop tool) can talk to them.

#include "busarg.h"
#include "commands.h"
#include "console.h"
#include "interrupt.h"
#include "models.h"
#include "project.h"

#include <busfactory.h>
#include <deaflog.h>
#include <dtsmotordevice.h>
#include <flasqbus.h>
#include <flasqmcastbus.h>
#include <qmlstub.h>
#include <simfirmwarehost.h>
#include <stubsfactory.h>
#include <zvkbus.h>
#include <zvksimline.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSerialPort>

#include <memory>

namespace {
// The help text promises one device of each type for a plain start, so this has to match the
// number of types that randomSite takes in turn.
const int kDefaultRandom = 4;
// Bounds --random by itself and, later, the whole site with project and --stub devices counted in.
const int kMaxDevices = 5000;

QString hexByte(quint8 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// The bootloader's side of the line a motor in upload mode restarts into: the
// same serial port (which the motors' bus has just closed), or the same
// multicast group, port and interface.
SimFirmwareHost::LineOpener bootloaderLine(const BusArgument &bus)
{
    return [bus](QObject *parent) -> FlasqBus * {
        FlasqBus *line = bus.kind == BusArgument::Serial
            ? new FlasqBus(bus.portName, parent)
            : new FlasqMCastBus(bus.group, bus.port, bus.bindAddress, parent);
        if (!line->open()) {
            Cli::printNote(QStringLiteral("sim: the bootloader cannot open %1: %2").arg(bus.text, line->errorString()));
            delete line;
            return nullptr;
        }
        return line;
    };
}
} // namespace

int runSimCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("sim"),
        QStringLiteral("Hosts simulated devices on a bus until interrupted (Ctrl+C, SIGTERM).\n"
                       "Known types: %1. Without --project, --stub or --random, %2 devices\n"
                       "are simulated, one of each type, on random node IDs. Motors of the\n"
                       "models with a bootloader (Corvo40, Wren28, Merlin45) go through the\n"
                       "firmware life cycle: sent to upload mode, a motor restarts into its\n"
                       "bootloader on the same line (on a serial line the other devices are off\n"
                       "it meanwhile) and starts the flashed application when it is whole.")
            .arg(SimModels::names())
            .arg(kDefaultRandom));
    QCommandLineParser &parser = cl.parser();
    BusArgument::addOptions(parser);
    parser.addOption({QStringLiteral("stub"),
                      QStringLiteral("A device to simulate, <type>:<node id in hex>[:<application version>] "
                                     "(repeatable), e.g. Corvo40:1A2B3C:5122040-D04; without a version it "
                                     "reports its model's own."),
                      QStringLiteral("type:id[:version]")});
    parser.addOption({QStringLiteral("project"),
                      QStringLiteral("Simulate the devices of a project file, with their end limits, labels "
                                     "and groups (a name ending in \".buco\" is a Hubline export, any other "
                                     "the JSON list this tool writes)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("save"),
                      QStringLiteral("When the simulation ends, write the simulated site, with the labels, "
                                     "groups and limits the devices hold then, to this JSON project file."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("random"),
                      QStringLiteral("Also simulate N devices of the types in turn on random node IDs."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("seed"),
                      QStringLiteral("Seed of the random node IDs (the same seed gives the same site)."),
                      QStringLiteral("number")});
    parser.addOption({QStringLiteral("collisions"),
                      QStringLiteral("Answers that overlap on the line garble each other, as on a real "
                                     "half-duplex line.")});
    parser.addOption({QStringLiteral("slots"),
                      QStringLiteral("Reply slots the devices spread broadcast answers over, 1 to 255 "
                                     "(default: the devices' own, 255). Fewer slots, more collisions."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("time-scale"),
                      QStringLiteral("Motors travel this many times faster than real motors, 0.1 to 1000 "
                                     "(default 1), to rehearse long moves quickly."),
                      QStringLiteral("factor")});
    parser.addOption({QStringLiteral("deaf-log"),
                      QStringLiteral("Log each device's deaf periods (silenced by a standard firmware update, "
                                     "until released) to this file, one line per period: \"<node> <start> "
                                     "<end> <ms>\", or \"<node> <start> open\" while not released; kept "
                                     "current while the simulation runs."),
                      QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("json"), QStringLiteral("Print what is hosted as one JSON line (for scripts).")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;

    // Named on the command line only: the simulated devices are the other end
    // of the line, which CALVIO_BUS (the tool's end) does not name.
    if (!cl.isSet(QStringLiteral("bus")))
        return cl.usageError(QStringLiteral("--bus is required"));
    BusArgument bus;
    const int busRead = BusArgument::read(cl, bus);
    if (busRead >= 0)
        return busRead;
    QString error;

    const QString saveFile = cl.value(QStringLiteral("save"));
    if (cl.isSet(QStringLiteral("save")) && !Project::checkWritable(saveFile, error))
        return cl.failure(QStringLiteral("cannot save the site later: %1").arg(error));
    const QString deafLogFile = cl.value(QStringLiteral("deaf-log"));
    if (cl.isSet(QStringLiteral("deaf-log")) && !Project::checkWritable(deafLogFile, error))
        return cl.failure(QStringLiteral("cannot write the deaf log: %1").arg(error));

    // The site: the devices of the project, those asked for one by one, then
    // the random ones. They are the engine's simulated devices (StubsFactory),
    // made on no bus and put on the line below, so that the site can be saved
    // as a project.
    QList<SiteDevice> site;
    QSet<ZVK::Addr> taken;
    if (cl.isSet(QStringLiteral("project"))) {
        if (!Project::load(cl.command(), cl.value(QStringLiteral("project")), error))
            return cl.failure(error);
        site = Project::site();
        if (site.isEmpty())
            return cl.failure(QStringLiteral("the project %1 holds no device that can be simulated")
                                  .arg(cl.value(QStringLiteral("project"))));
        for (const SiteDevice &planned : qAsConst(site))
            taken.insert(planned.nodeId);
    }
    for (const QString &text : cl.values(QStringLiteral("stub"))) {
        SiteDevice planned;
        if (!SimModels::parseStub(text, planned, error))
            return cl.usageError(error);
        if (taken.contains(planned.nodeId))
            return cl.usageError(QStringLiteral("node ID %1 is given twice (or is in the project)")
                                     .arg(ZVK::toString(planned.nodeId)));
        taken.insert(planned.nodeId);
        site.append(planned);
    }
    int randomCount = 0;
    if (cl.isSet(QStringLiteral("random"))) {
        bool ok = false;
        randomCount = cl.value(QStringLiteral("random")).toInt(&ok);
        if (!ok || randomCount < 0 || randomCount > kMaxDevices)
            return cl.usageError(QStringLiteral("--random wants a number of devices from 0 to %1, not '%2'")
                                     .arg(kMaxDevices)
                                     .arg(cl.value(QStringLiteral("random"))));
    } else if (site.isEmpty() && !cl.isSet(QStringLiteral("project"))) {
        randomCount = kDefaultRandom;
    }
    quint32 seed = QRandomGenerator::global()->generate();
    if (cl.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        seed = cl.value(QStringLiteral("seed")).toUInt(&ok);
        if (!ok)
            return cl.usageError(
                QStringLiteral("--seed wants a number, not '%1'").arg(cl.value(QStringLiteral("seed"))));
    }
    QRandomGenerator random(seed);
    site += SimModels::randomSite(randomCount, taken, random);
    if (site.size() > kMaxDevices)
        return cl.usageError(QStringLiteral("at most %1 devices can be simulated").arg(kMaxDevices));
    if (site.isEmpty())
        return cl.usageError(QStringLiteral("nothing to simulate (--random 0 and no --stub)"));

    // Counted from the signals of the line and the devices, which the bus outlives.
    int answered = 0;
    int collided = 0;
    int code = Cli::Success;
    int replySlots = 0;
    if (cl.isSet(QStringLiteral("slots"))) {
        bool ok = false;
        replySlots = cl.value(QStringLiteral("slots")).toInt(&ok);
        if (!ok || replySlots < 1 || replySlots > 255)
            return cl.usageError(QStringLiteral("--slots wants a number from 1 to 255, not '%1'")
                                     .arg(cl.value(QStringLiteral("slots"))));
    }

    double timeScale = 1.0;
    if (cl.isSet(QStringLiteral("time-scale"))) {
        bool ok = false;
        timeScale = cl.value(QStringLiteral("time-scale")).toDouble(&ok);
        if (!ok || timeScale < 0.1 || timeScale > 1000)
            return cl.usageError(QStringLiteral("--time-scale wants a factor from 0.1 to 1000, not '%1'")
                                     .arg(cl.value(QStringLiteral("time-scale"))));
    }

    std::unique_ptr<ZVKBus> line(bus.createBus());
    if (!line->open())
        return cl.failure(QStringLiteral("cannot open bus %1: %2").arg(bus.text, line->errorString()));
    ZVKSimLine *medium = ZVKSimLine::of(line.get());
    medium->setCollisions(cl.isSet(QStringLiteral("collisions")));

    const bool verbose = cl.isSet(QStringLiteral("verbose"));
    const SimFirmwareHost::LineOpener openBootloaderLine = bootloaderLine(bus);
    // Written whole at every change, so that a reader sees the periods so far.
    DeafLog deafLog;
    bool deafLogFailed = false;
    const auto writeDeafLog = [&deafLog, &deafLogFile, &deafLogFailed] {
        QString why;
        if (deafLog.write(deafLogFile, &why)) {
            deafLogFailed = false;
            return true;
        }
        if (!deafLogFailed)
            Cli::printNote(QStringLiteral("calvio sim: cannot write the deaf log: %1").arg(why));
        deafLogFailed = true;
        return false;
    };
    if (!deafLogFile.isEmpty()) {
        QObject::connect(&deafLog, &DeafLog::periodStarted, &deafLog, writeDeafLog);
        QObject::connect(&deafLog, &DeafLog::periodEnded, &deafLog, writeDeafLog);
        if (!writeDeafLog())
            return cl.failure(QStringLiteral("cannot write the deaf log %1").arg(deafLogFile));
    }
    StubsFactory *stubs = StubsFactory::instance();
    for (const SiteDevice &planned : site) {
        if (!stubs->exists(planned.nodeId) && !stubs->createStub(planned.model->type, planned.nodeId))
            return cl.failure(QStringLiteral("no simulated %1 could be made").arg(QLatin1String(planned.model->name)));
        DTSMotorDevice *device = stubs->get(planned.nodeId)->device();
        device->attach(line.get());
        if (!deafLogFile.isEmpty())
            deafLog.watch(device);
        if (planned.appVersion.isValid())
            device->setAppVersion(planned.appVersion);
        device->setTimeScale(timeScale);
        if (replySlots > 0) {
            DTSDevice::NetworkConfig config = device->networkConfig();
            config.setSlotCount(quint8(replySlots));
            device->setNetworkConfig(config);
        }
        const QString name =
            QStringLiteral("%1 %2").arg(ZVK::toString(planned.nodeId), QLatin1String(planned.model->name));
        // The firmware life cycle: told to enter upload mode, the motor leaves
        // the line to a bootloader of its family, which starts the flashed
        // application when told to restart with a valid image.
        auto *host = new SimFirmwareHost(device, planned.model->type, openBootloaderLine, device);
        QObject::connect(host, &SimFirmwareHost::bootloaderEntered, host,
                         [name] { Cli::printNote(QStringLiteral("sim: %1: in its bootloader").arg(name)); });
        QObject::connect(host, &SimFirmwareHost::applicationStarted, host, [name, device] {
            Cli::printNote(QStringLiteral("sim: %1: started application %2").arg(name, device->appVersion().toString()));
        });
        QObject::connect(
            device, &DTSDevice::requestHandled, device, [&answered, verbose, name](quint8 cmd, quint8 reply) {
                if (reply)
                    ++answered;
                if (verbose)
                    Cli::printNote(QStringLiteral("sim: %1: request %2, %3")
                                       .arg(name, hexByte(cmd),
                                            reply ? QStringLiteral("answered %1").arg(hexByte(reply))
                                                  : QStringLiteral("no answer")));
            });
    }
    QObject::connect(medium, &ZVKSimLine::collided, medium,
                     [&collided](QObject *, const QByteArray &) { ++collided; });

    // The version each device reports, as set above or its model's own.
    const auto appVersionOf = [stubs](const SiteDevice &planned) {
        return stubs->get(planned.nodeId)->device()->appVersion().toString();
    };

    // What is hosted, so that the user (or a script waiting for this line) knows
    // the devices are ready to answer.
    const QString identifier = bus.identifier();
    if (cl.isSet(QStringLiteral("json"))) {
        QJsonArray list;
        for (const SiteDevice &planned : site)
            list.append(QJsonObject{{QStringLiteral("nodeID"), ZVK::toString(planned.nodeId)},
                                    {QStringLiteral("type"), QLatin1String(planned.model->name)},
                                    {QStringLiteral("nodeType"), int(planned.model->nodeType)},
                                    {QStringLiteral("appVersion"), appVersionOf(planned)}});
        QJsonObject document{
            {QStringLiteral("bus"), identifier},
            {QStringLiteral("paced"), medium->isPaced()},
            {QStringLiteral("collisions"), medium->collisions()},
            {QStringLiteral("slots"), replySlots > 0 ? replySlots : int(DTSDevice::DefaultSlotCount)},
            {QStringLiteral("devices"), list}};
        // One line even on a terminal: a reader waits for exactly one.
        Cli::printJson(QJsonDocument(document), true);
    } else {
        Cli::print(QStringLiteral("Simulating %1 device%2 on %3%4%5")
                       .arg(site.size())
                       .arg(site.size() == 1 ? QString() : QStringLiteral("s"))
                       .arg(identifier)
                       .arg(medium->isPaced() ? QStringLiteral(", paced at %1 bit/s").arg(medium->bitRate())
                                              : QString())
                       .arg(medium->collisions() ? QStringLiteral(", collisions on") : QString()));
        Cli::Table table({QStringLiteral("NODE ID"), QStringLiteral("TYPE"), QStringLiteral("NODE TYPE"),
                          QStringLiteral("APP VERSION")});
        for (const SiteDevice &planned : site)
            table.addRow({ZVK::toString(planned.nodeId), QLatin1String(planned.model->name),
                          QString::number(int(planned.model->nodeType)), appVersionOf(planned)});
        table.print();
        if (Cli::stdoutIsTerminal())
            Cli::print(QStringLiteral("Press Ctrl+C to stop."));
    }

    InterruptWatcher interrupts;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, qApp,
                     [] { QCoreApplication::exit(Cli::Success); });
    // A serial line that goes away (the other end of a pseudo-terminal pair
    // closed, a USB adapter pulled) ends the simulation with an error. The port
    // then fails every read, over and over: without this the host would spin.
    if (QSerialPort *port = line->serialPort()) {
        QObject::connect(
            port, &QSerialPort::errorOccurred, qApp, [&code, &cl, port](QSerialPort::SerialPortError e) {
                if ((e != QSerialPort::ResourceError && e != QSerialPort::ReadError) || code != Cli::Success)
                    return;
                code = cl.failure(QStringLiteral("the serial line %1 stopped working: %2")
                                      .arg(port->portName(), port->errorString()));
                port->close();
                QCoreApplication::exit(code);
            });
    }
    QCoreApplication::exec();

    // The site as the devices hold it now, before they go.
    if (cl.isSet(QStringLiteral("save"))) {
        if (Project::save(saveFile, error))
            Cli::printNote(QStringLiteral("calvio sim: %1 device%2 saved to %3")
                               .arg(site.size())
                               .arg(site.size() == 1 ? QString() : QStringLiteral("s"))
                               .arg(saveFile));
        else
            code = cl.failure(error);
    }
    // The periods as they stand at the end (a device still deaf stays open).
    if (!deafLogFile.isEmpty() && !writeDeafLog())
        code = cl.failure(QStringLiteral("cannot write the deaf log %1").arg(deafLogFile));
    StubsFactory::destroy();
    BusFactory::destroy();
    line->close();
    Cli::printNote(QStringLiteral("calvio sim: stopped; %1 answer%2 sent, %3 frame%4 collided")
                       .arg(answered)
                       .arg(answered == 1 ? QString() : QStringLiteral("s"))
                       .arg(collided)
                       .arg(collided == 1 ? QString() : QStringLiteral("s")));
    return code;
}
