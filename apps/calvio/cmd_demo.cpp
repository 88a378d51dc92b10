// calvio demo: the main job on the embedded default. A simulated site of several
// devices of each model answers on a loopback bus in this process, the registry
// lives in memory, and the engine discovers the site as it would a real one.
//
// The demo is a list of steps run in order; each step prints its part (and adds
// its part of the JSON report) and may end the demo with an error. A new step
// is one function and one row of kSteps.

#include "commands.h"
#include "console.h"
#include "discovery.h"
#include "interrupt.h"
#include "models.h"
#include "registrydb.h"

#include <busfactory.h>
#include <objectfactory.h>
#include <settings.h>
#include <stubsfactory.h>
#include <zvkbus.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

const int kDefaultPerModel = 3;
const int kMaxPerModel = 250;
const quint32 kDefaultSeed = 7;

// A pseudo-terminal that only this process holds. The bus factory adopts only a
// bus it could open; this gives it a serial port that leads nowhere, and the
// stubs switch the bus to loopback before anything could be written to it.
class PrivateLine
{
public:
    ~PrivateLine()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    bool open(QString &error)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            error = QStringLiteral("cannot make a pseudo-terminal for the simulated line: %1")
                        .arg(QString::fromLocal8Bit(::strerror(errno)));
            return false;
        }
        const char *name = ::ptsname(m_master);
        if (!name) {
            error = QStringLiteral("the pseudo-terminal has no name");
            return false;
        }
        m_slave = QString::fromLocal8Bit(name);
        return true;
    }
    QString portName() const { return m_slave; }

private:
    int m_master = -1;
    QString m_slave;
};

struct DemoContext
{
    int perModel = kDefaultPerModel;
    quint32 seed = kDefaultSeed;
    bool json = false;
    bool interrupted = false;
    InterruptWatcher *interrupts = nullptr;

    PrivateLine line;
    QList<StubSpec> site;
    QList<FoundDevice> found;
    QJsonObject report;
    QString error;
};

using StepFunction = bool (*)(DemoContext &context);

struct DemoStep
{
    const char *name;
    const char *title;
    StepFunction run;
};

void say(const DemoContext &context, const QString &line = QString())
{
    if (!context.json)
        Cli::print(line);
}

// ---- step: the simulated site ----

bool stepSite(DemoContext &context)
{
    if (!context.line.open(context.error))
        return false;
    BusFactory *buses = BusFactory::instance();
    if (!buses->openSerial(context.line.portName())) {
        context.error = QStringLiteral("cannot open the simulated line: %1").arg(buses->lastError());
        return false;
    }

    QSet<ZVK::Addr> taken;
    QRandomGenerator random(context.seed);
    context.site = SimModels::randomSite(context.perModel * SimModels::all().size(), taken, random);
    std::sort(context.site.begin(), context.site.end(),
              [](const StubSpec &a, const StubSpec &b) { return a.nodeId < b.nodeId; });
    StubsFactory *stubs = StubsFactory::instance();
    for (const StubSpec &spec : context.site) {
        if (!stubs->createStub(spec.model->type, spec.nodeId)) {
            context.error = QStringLiteral("the stubs factory made no %1 at %2")
                                .arg(QLatin1String(spec.model->name), ZVK::toString(spec.nodeId));
            return false;
        }
    }
    if (!buses->bus() || !buses->bus()->isLoopback()) {
        context.error = QStringLiteral("the simulated line is not in loopback");
        return false;
    }

    QJsonArray list;
    Cli::Table table({QStringLiteral("NODE ID"), QStringLiteral("MODEL")});
    for (const StubSpec &spec : context.site) {
        table.addRow({ZVK::toString(spec.nodeId), QLatin1String(spec.model->name)});
        list.append(QJsonObject{{QStringLiteral("nodeID"), ZVK::toString(spec.nodeId)},
                                {QStringLiteral("type"), QLatin1String(spec.model->name)}});
    }
    context.report.insert(QStringLiteral("site"), list);
    say(context, QStringLiteral("%1 simulated devices (%2 of each model) answer on a loopback bus:")
                     .arg(context.site.size())
                     .arg(context.perModel));
    if (!context.json)
        table.print();
    return true;
}

// ---- step: discovery ----

bool stepDiscover(DemoContext &context)
{
    DiscoveryRun run;
    Cli::ProgressLine progress;
    QEventLoop loop;
    QTimer ticker;
    ticker.setInterval(500);
    QObject::connect(&ticker, &QTimer::timeout, &run, [&] { progress.show(run.progressText()); });
    QObject::connect(&run, &DiscoveryRun::progress, &run, [&] { progress.show(run.progressText()); });
    QObject::connect(&run, &DiscoveryRun::finished, &loop, &QEventLoop::quit);
    QObject::connect(context.interrupts, &InterruptWatcher::interrupted, &run, [&] {
        context.interrupted = true;
        run.abort();
    });
    if (!run.start()) {
        context.error = run.errorString();
        return false;
    }
    if (progress.isEnabled()) {
        progress.show(run.progressText());
        ticker.start();
    }
    loop.exec();
    ticker.stop();
    progress.clear();
    if (!run.succeeded()) {
        context.error = context.interrupted ? QStringLiteral("interrupted") : run.errorString();
        return false;
    }
    context.found = run.devices();
    context.report.insert(QStringLiteral("cycles"), run.cycles());
    context.report.insert(QStringLiteral("devices"), DiscoveryRun::toJson(context.found));
    say(context, QStringLiteral("Discovery found %1 devices in %2 cycles; the device registry now holds:")
                     .arg(context.found.size())
                     .arg(run.cycles()));
    if (!context.json)
        DiscoveryRun::printTable(context.found);
    return true;
}

// ---- step: every simulated device is in the registry with its model's class ----

bool stepCheck(DemoContext &context)
{
    QStringList problems;
    for (const StubSpec &spec : context.site) {
        auto it = std::find_if(context.found.cbegin(), context.found.cend(),
                               [&spec](const FoundDevice &d) { return d.nodeId == spec.nodeId; });
        if (it == context.found.cend())
            problems.append(QStringLiteral("%1 was not found").arg(ZVK::toString(spec.nodeId)));
        else if (it->registry != FoundDevice::New || it->type != spec.model->type)
            problems.append(QStringLiteral("%1 is registered as %2, not as a new %3")
                                .arg(ZVK::toString(spec.nodeId), ZVKObject::typeToString(it->type),
                                     QLatin1String(spec.model->name)));
    }
    if (context.found.size() != context.site.size())
        problems.append(QStringLiteral("%1 devices found for %2 simulated")
                            .arg(context.found.size())
                            .arg(context.site.size()));
    if (!problems.isEmpty()) {
        context.error = problems.join(QStringLiteral("; "));
        return false;
    }
    say(context, QStringLiteral("Every simulated device was found and entered with its model's class."));
    return true;
}

const DemoStep kSteps[] = {
    {"site", "Simulated site", &stepSite},
    {"discover", "Bus discovery", &stepDiscover},
    {"check", "Check", &stepCheck},
};

} // namespace

int runDemoCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("demo"),
        QStringLiteral("Runs the main job on a simulated site in this process: devices of every\n"
                       "model on a loopback bus, an in-memory registry, discovery, and the\n"
                       "resulting device table. Nothing leaves this process."));
    QCommandLineParser &parser = cl.parser();
    parser.addOption({QStringLiteral("per-model"),
                      QStringLiteral("Simulated devices of each model (default %1).").arg(kDefaultPerModel),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("seed"),
                      QStringLiteral("Seed of the node IDs of the site (default %1).").arg(kDefaultSeed),
                      QStringLiteral("number")});
    parser.addOption(
        {QStringLiteral("json"), QStringLiteral("Print one JSON report at the end (for scripts).")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;

    DemoContext context;
    context.json = cl.isSet(QStringLiteral("json"));
    if (cl.isSet(QStringLiteral("per-model"))) {
        bool ok = false;
        context.perModel = cl.value(QStringLiteral("per-model")).toInt(&ok);
        if (!ok || context.perModel < 1 || context.perModel > kMaxPerModel)
            return cl.usageError(QStringLiteral("--per-model wants a number from 1 to %1, not '%2'")
                                     .arg(kMaxPerModel)
                                     .arg(cl.value(QStringLiteral("per-model"))));
    }
    if (cl.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        context.seed = cl.value(QStringLiteral("seed")).toUInt(&ok);
        if (!ok)
            return cl.usageError(
                QStringLiteral("--seed wants a number, not '%1'").arg(cl.value(QStringLiteral("seed"))));
    }

    // The demo leaves the user's own settings alone (the bus factory remembers
    // the last bus it opened): its settings live in a folder of its own.
    QTemporaryDir settingsDir;
    if (!settingsDir.isValid())
        return cl.failure(
            QStringLiteral("cannot make a temporary folder: %1").arg(settingsDir.errorString()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());

    QString error;
    if (!RegistryDb::open(QString(), error))
        return cl.failure(error);

    InterruptWatcher interrupts;
    context.interrupts = &interrupts;

    const int stepCount = int(sizeof(kSteps) / sizeof(kSteps[0]));
    QJsonArray stepReport;
    int code = Cli::Success;
    for (int i = 0; i < stepCount; ++i) {
        const DemoStep &step = kSteps[i];
        say(context,
            QStringLiteral("== Step %1/%2: %3 ==").arg(i + 1).arg(stepCount).arg(QLatin1String(step.title)));
        const bool ok = step.run(context);
        QJsonObject entry{{QStringLiteral("name"), QLatin1String(step.name)}, {QStringLiteral("ok"), ok}};
        if (!ok)
            entry.insert(QStringLiteral("error"), context.error);
        stepReport.append(entry);
        if (!ok) {
            Cli::printError(
                QStringLiteral("demo"),
                QStringLiteral("step '%1' failed: %2").arg(QLatin1String(step.name), context.error));
            code = Cli::Failure;
            break;
        }
        say(context);
    }
    context.report.insert(QStringLiteral("steps"), stepReport);
    if (context.json)
        Cli::printJson(QJsonDocument(context.report));

    // The engine goes while its temporary settings folder still exists.
    StubsFactory::destroy();
    ObjectFactory::destroy();
    BusFactory::destroy();
    Settings::destroy();
    return code;
}
