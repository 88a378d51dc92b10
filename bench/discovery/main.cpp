// Bus discovery against simulated devices: how long it takes and how many
// GET_NODE_ADDR (0x40) cycles it needs, each figure beside the protocol's own
// floor. The floor is the cycles that brought new nodes plus the four idle
// cycles that end discovery, each one broadcast window long (the window is the
// transport's: 355 ms on multicast, 1425 ms on a serial line); the marking and
// releasing requests of every node come on top of it.
//
//   in process     – N stubs of the stubs factory on the bus of the bus factory
//                    (multicast on 127.0.0.1) in loopback, as the tool works
//                    without hardware;
//   across process – `calvio sim` hosts N devices on a multicast group on lo
//                    and this process discovers them over real datagrams; then
//                    the same as a user runs it: `calvio discover` as a whole
//                    process (labels read too). Goal: 100 devices under 3 s.
//   serial         – `calvio sim --collisions` on one end of a socat pair,
//                    discovery on the other: paced at 19200 bit/s, answers that
//                    collide, the wide serial window.
//
// Figures only: nothing here passes or fails on time. Multicast stays on this
// machine (bind 127.0.0.1, TTL 0); run it under tests/support/netns-run to keep
// it in a private network namespace.
//
// bench_discovery [--nodes 10,100,1000] [--across 100] [--serial 25] [--calvio <path>]
//                 (0 leaves a cross-process figure out)

#include <busdiscovertask.h>
#include <busfactory.h>
#include <jobs.h>
#include <objectfactory.h>
#include <stubsfactory.h>
#include <zvkobject.h>

#include <dts.h>
#include <qmlobjectworker.h>
#include <zvkbus.h>
#include <zvkcall.h>
#include <zvkmessage.h>

#include "childprocess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QLoggingCategory>
#include <QProcess>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>

namespace {
QTextStream out(stdout);

const QString kInProcessBus = QStringLiteral("239.255.41.20:47420");
const QString kAcrossBus = QStringLiteral("239.255.41.21:47421");
const QString kBind = QStringLiteral("127.0.0.1");
const double kGoalSeconds = 3.0;

struct Figure
{
    int nodes = 0;
    int found = 0;
    int refused = 0;      // 0xFFFFFFFF in the result
    int cycles = 0;       // 0x40 broadcasts seen leaving the bus
    int newCycles = 0;    // cycles in which the number of found nodes grew
    double seconds = 0;
    int windowMs = 0;     // the bus's broadcast window
    QString error;

    int floorCycles() const { return newCycles + BusDiscoverTask::IdleCycles; }
    double floorSeconds() const { return floorCycles() * windowMs / 1000.0; }
};

void clearRegistry()
{
    ObjectFactory *registry = ObjectFactory::instance();
    QSqlQuery query(registry->database());
    query.exec(QStringLiteral("SELECT uuid FROM Devices"));
    QList<ZVKObject::UUID> uuids;
    while (query.next())
        uuids.append(query.value(0).toUInt());
    for (ZVKObject::UUID uuid : uuids)
        registry->destroyObject(uuid);
}

// One "BusDiscoverJob" on the bus worker, as the tool runs it.
Figure discover(int nodes)
{
    Figure f;
    f.nodes = nodes;
    ZVKBus *bus = BusFactory::instance()->bus();
    f.windowMs = bus->collectWindowFor(ZVKCall::DefaultSlots);
    BusDiscoverJob job;
    int lastFound = 0;
    QObject::connect(bus, &Bus::bytesWritten, &job, [&f](const QByteArray &frame) {
        const ZVKMessage message(frame);
        if (message.cmd() == DTS::GET_NODE_ADDR && message.srcAddr(true) == ZVK::hostAddr())
            ++f.cycles;
    });
    QObject::connect(&job, &Job::started, &job, [&] {
        if (auto *task = qobject_cast<BusDiscoverTask *>(job.task())) {
            QObject::connect(task, &BusDiscoverTask::cycleFinished, &job, [&](int, int found) {
                if (found > lastFound)
                    ++f.newCycles;
                lastFound = found;
            });
        }
    });
    QEventLoop loop;
    QObject::connect(&job, &Job::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    if (!BusFactory::instance()->busWorker()->enqueue(job, 0)) {
        f.error = QStringLiteral("the bus worker refused the job");
        return f;
    }
    loop.exec();
    f.seconds = clock.nsecsElapsed() / 1e9;
    if (job.error() != Job::NoError)
        f.error = job.errorString();
    const QList<ZVKObject::UUID> result = job.result().value<QList<ZVKObject::UUID>>();
    f.found = result.size();
    f.refused = result.count(BusDiscoverTask::InvalidUUID);
    return f;
}

void header(const QString &title)
{
    out << '\n' << title << '\n'
        << "  nodes  found    time s   0x40 cycles (new)   floor cycles   window ms   floor s   over floor s\n";
}

void print(const Figure &f)
{
    out << qSetFieldWidth(7) << Qt::right << f.nodes << qSetFieldWidth(7) << f.found
        << qSetFieldWidth(10) << QString::number(f.seconds, 'f', 2) << qSetFieldWidth(14) << f.cycles
        << qSetFieldWidth(0) << " (" << f.newCycles << ")" << qSetFieldWidth(15) << f.floorCycles()
        << qSetFieldWidth(12) << f.windowMs << qSetFieldWidth(10) << QString::number(f.floorSeconds(), 'f', 2) << qSetFieldWidth(15)
        << QString::number(f.seconds - f.floorSeconds(), 'f', 2) << qSetFieldWidth(0);
    if (f.refused)
        out << "   " << f.refused << " refused by the registry";
    if (!f.error.isEmpty())
        out << "   FAILED: " << f.error;
    out << '\n';
    out.flush();
}

bool openMCast(const QString &uri)
{
    if (BusFactory::instance()->openMCast(uri, QString(), kBind))
        return true;
    out << "cannot open " << uri << ": " << BusFactory::instance()->lastError() << '\n';
    return false;
}

void inProcess(const QList<int> &counts)
{
    header(QStringLiteral("in process: stubs on the bus factory's multicast bus in loopback"));
    const ZVKObject::Type models[] = {ZVKObject::Corvo40, ZVKObject::Merlin45, ZVKObject::Wren28,
                                      ZVKObject::Altair};
    StubsFactory *stubs = StubsFactory::instance();
    for (int count : counts) {
        BusFactory::instance()->close();
        clearRegistry();
        for (uint node : stubs->stubs())
            stubs->deleteStub(node);
        if (!openMCast(kInProcessBus))
            return;
        // Spread over the whole 24-bit range, every model in turn.
        for (int i = 0; i < count; ++i)
            stubs->createStub(models[i % 4], ZVK::Addr(0x010000 + i * 0x3FB5) & ZVK::NodeIdMask);
        print(discover(count));
    }
    for (uint node : stubs->stubs())
        stubs->deleteStub(node);
    BusFactory::instance()->close();
}

// `calvio sim` on `bus` with `count` random devices (and `extra` options),
// running once it has printed its first line; stopped by its own process id.
class SimProcess
{
public:
    bool start(const QString &calvio, const QString &bus, int count, const QStringList &extra = {})
    {
        m_sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_sim.start(calvio, QStringList{QStringLiteral("sim"), QStringLiteral("--bus"), bus, QStringLiteral("--random"),
                                        QString::number(count), QStringLiteral("--seed"), QStringLiteral("7"),
                                        QStringLiteral("--json")}
                                + extra);
        if (!m_sim.waitForStarted(10000) || !m_sim.waitForReadyRead(30000)) {
            out << "  left out: calvio sim did not start: " << m_sim.errorString() << '\n';
            return false;
        }
        m_sim.readAll();
        return true;
    }
    ~SimProcess()
    {
        if (m_sim.state() == QProcess::NotRunning)
            return;
        m_sim.terminate();
        if (!m_sim.waitForFinished(10000)) {
            m_sim.kill();
            m_sim.waitForFinished(5000);
        }
    }

private:
    ChildProcess m_sim;
};

// `calvio discover` as a user runs it, timed as a whole process.
void wholeProcess(const QString &calvio, const QString &bus, int count)
{
    QElapsedTimer clock;
    clock.start();
    ChildProcess discover;
    discover.start(calvio, {QStringLiteral("discover"), QStringLiteral("--bus"), bus, QStringLiteral("--json")});
    const bool done = discover.waitForFinished(120000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const QJsonObject result = QJsonDocument::fromJson(discover.readAllStandardOutput()).object();
    out << "  `calvio discover` as a whole process (labels read too): " << QString::number(seconds, 'f', 2)
        << " s for " << result.value(QStringLiteral("devices")).toArray().size() << " of " << count
        << " devices, exit " << (done ? discover.exitCode() : -1) << "; goal for 100 on multicast: under "
        << kGoalSeconds << " s\n";
    out.flush();
}

void acrossProcesses(int count, const QString &calvio)
{
    header(QStringLiteral("across processes: `calvio sim` on multicast %1 on lo, real datagrams (goal for 100: under %2 s)")
               .arg(kAcrossBus)
               .arg(kGoalSeconds));
    if (calvio.isEmpty() || !QFileInfo(calvio).isExecutable()) {
        out << "  left out: no calvio program (give --calvio <path>)\n";
        return;
    }
    clearRegistry();
    SimProcess sim;
    if (!sim.start(calvio, QStringLiteral("mcast:%1:%2").arg(kAcrossBus, kBind), count))
        return;
    if (openMCast(QStringLiteral("%1").arg(kAcrossBus)))
        print(discover(count));
    BusFactory::instance()->close();
    wholeProcess(calvio, kAcrossBus, count);
}

// Starts socat with two connected pseudo-terminals; their names, or empty.
QStringList socatPair(QProcess &socat)
{
    socat.start(QStringLiteral("socat"), {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0"),
                                          QStringLiteral("pty,raw,echo=0")});
    QStringList names;
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    while (names.size() < 2 && socat.waitForReadyRead(5000) && clock.elapsed() < 10000) {
        err += socat.readAllStandardError();
        names.clear();
        const QRegularExpression pty(QStringLiteral("PTY is (\\S+)"));
        for (auto it = pty.globalMatch(QString::fromLocal8Bit(err)); it.hasNext();)
            names << it.next().captured(1);
    }
    return names.size() == 2 ? names : QStringList();
}

void serial(int count, const QString &calvio)
{
    header(QStringLiteral("serial: `calvio sim --collisions` on a socat pair, 19200 bit/s, answers collide"));
    if (calvio.isEmpty() || !QFileInfo(calvio).isExecutable()) {
        out << "  left out: no calvio program (give --calvio <path>)\n";
        return;
    }
    ChildProcess socat;
    socat.setProcessChannelMode(QProcess::SeparateChannels);
    socat.setReadChannel(QProcess::StandardError);
    const QStringList ptys = socatPair(socat);
    if (ptys.isEmpty()) {
        out << "  left out: socat did not start\n";
        socat.kill();
        socat.waitForFinished(5000);
        return;
    }
    clearRegistry();
    {
        SimProcess sim;
        if (sim.start(calvio, QStringLiteral("serial:") + ptys.at(0), count, {QStringLiteral("--collisions")})) {
            if (BusFactory::instance()->openSerial(ptys.at(1)))
                print(discover(count));
            else
                out << "  cannot open " << ptys.at(1) << ": " << BusFactory::instance()->lastError() << '\n';
            BusFactory::instance()->close();
        }
    }
    socat.terminate();
    if (!socat.waitForFinished(5000)) {
        socat.kill();
        socat.waitForFinished(5000);
    }
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Per-node debug lines of discovery and of the registry would swamp the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("calvio.*.debug=false\nzvk*.debug=false"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("nodes"), QStringLiteral("Node counts of the in-process figures."),
                      QStringLiteral("list"), QStringLiteral("10,100,1000")});
    parser.addOption({QStringLiteral("across"), QStringLiteral("Node count of the cross-process figure (0: none)."),
                      QStringLiteral("N"), QStringLiteral("100")});
    parser.addOption({QStringLiteral("serial"), QStringLiteral("Node count of the serial figure (0: none)."),
                      QStringLiteral("N"), QStringLiteral("25")});
#ifdef CALVIO_BENCH_CALVIO
    const QString defaultCalvio = QStringLiteral(CALVIO_BENCH_CALVIO);
#else
    const QString defaultCalvio;
#endif
    parser.addOption({QStringLiteral("calvio"), QStringLiteral("The calvio program that hosts the simulator."),
                      QStringLiteral("path"), defaultCalvio});
    parser.process(app);

    QList<int> counts;
    for (const QString &text : parser.value(QStringLiteral("nodes")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = text.trimmed().toInt(&ok);
        if (!ok || n < 0 || n > 0xFFFF) {
            QTextStream(stderr) << "bench_discovery: bad node count '" << text << "'\n";
            return 2;
        }
        counts.append(n);
    }
    const int across = parser.value(QStringLiteral("across")).toInt();

    const int serialCount = parser.value(QStringLiteral("serial")).toInt();
    out << "bus discovery: time and GET_NODE_ADDR cycles beside the protocol's floor\n"
        << "floor = (cycles with new nodes + " << BusDiscoverTask::IdleCycles
        << " idle cycles) x the bus's broadcast window; one marking and one releasing request per node come on top\n";
    inProcess(counts);
    if (across > 0)
        acrossProcesses(across, parser.value(QStringLiteral("calvio")));
    if (serialCount > 0)
        serial(serialCount, parser.value(QStringLiteral("calvio")));

    StubsFactory::destroy();
    ObjectFactory::destroy();
    BusFactory::destroy();
    return 0;
}
