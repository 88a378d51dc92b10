// One single-request job ("GetPositionJob") over many simulated motors, run the
// way the tool runs it (one job on the group worker of the devices, which runs
// it on each device's own worker in turn), beside its floor: the same number of
// request/reply pairs sent one after another straight through the protocol
// proxy on the same bus, in the same run. The ratio is what the job machinery
// (group task, device workers, task, reply check, record update) adds.
//
//   in process     – stubs of the stubs factory on the bus factory's bus in
//                    loopback, as the tool works without hardware;
//   multicast      – `calvio sim` hosts the motors in another process on a
//                    multicast group on lo, real datagrams both ways;
//   paced serial   – a socat pseudo-terminal pair, the motors at the far end
//                    answering at the line rate (19200 bit/s).
//
// Goals: within 2x of the floor over multicast, within 1.3x on the paced
// serial line. Figures only: nothing here passes or fails on time. Multicast
// stays on this machine (bind 127.0.0.1, TTL 0); run it under
// tests/support/netns-run to keep it in a private network namespace.
//
// bench_groupjobs [--devices 100,1000] [--serial 100] [--calvio <path>]

#include <busfactory.h>
#include <groupfactory.h>
#include <grouptask.h>
#include <grouptaskresultmodel.h>
#include <groupworker.h>
#include <objectfactory.h>
#include <stubsfactory.h>
#include <zvkmotorobject.h>

#include <dtsmotorproxy.h>
#include <qmljob.h>
#include <stubs.h>
#include <zvkbus.h>

#ifdef CALVIO_BENCH_SOCAT
#include "socatpair.h"
#endif

#include "childprocess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <memory>
#include <vector>

namespace {
QTextStream out(stdout);

const QString kInProcessBus = QStringLiteral("239.255.41.30:47430");
const QString kAcrossBus = QStringLiteral("239.255.41.31:47431");
const QString kBind = QStringLiteral("127.0.0.1");
constexpr int kJobTimeoutMs = 15 * 60 * 1000;

struct Figure
{
    int devices = 0;
    int ok = 0;
    double jobSeconds = 0;
    int floorPairs = 0;     // raw pairs that were answered
    double floorSeconds = 0;
    QString error;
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

// The registry rows of the motors, as discovery would have made them.
QList<ZVKObject::UUID> enter(const QList<QPair<ZVKObject::Type, ZVK::Addr>> &motors)
{
    QList<ZVKObject::UUID> uuids;
    for (const auto &motor : motors) {
        if (QSharedPointer<ZVKObject> object = ObjectFactory::instance()->createObject(motor.first, motor.second, false))
            uuids.append(object->uuid());
    }
    return uuids;
}

// N position reads one after another through the proxy, round robin over the
// motors: the floor.
void measureFloor(ZVKBus *bus, const QList<QPair<ZVKObject::Type, ZVK::Addr>> &motors, int pairs, Figure &f)
{
    std::vector<std::unique_ptr<DTSMotorProxy>> proxies;
    for (const auto &motor : motors)
        proxies.emplace_back(new DTSMotorProxy(motor.second, nullptr));
    int sent = 0;
    int answered = 0;
    BusPendingCallWatcher watcher;
    QEventLoop loop;
    const auto next = [&] {
        if (sent == pairs) {
            loop.quit();
            return;
        }
        DTSMotorProxy &proxy = *proxies.at(size_t(sent % int(proxies.size())));
        ++sent;
        watcher.setCall(proxy.getMotorPosition());
    };
    QObject::connect(&watcher, &BusPendingCallWatcher::finished, &loop, [&] {
        if (watcher.error() == BusPendingCall::NoError)
            ++answered;
        next();
    });
    for (auto &proxy : proxies)
        proxy->attach(bus);
    QElapsedTimer clock;
    clock.start();
    next();
    loop.exec();
    f.floorSeconds = clock.nsecsElapsed() / 1e9;
    f.floorPairs = answered;
}

// One "GetPositionJob" on the group worker of the devices.
void runJob(const QList<ZVKObject::UUID> &uuids, Figure &f)
{
    QSharedPointer<GroupWorker> worker = GroupFactory::instance()->groupWorker(uuids);
    if (!worker) {
        f.error = QStringLiteral("no group worker");
        return;
    }
    QmlJob job;
    job.setName(QStringLiteral("GetPositionJob"));
    QPointer<GroupTask> task;
    QObject::connect(&job, &Job::started, &job, [&] { task = qobject_cast<GroupTask *>(job.task()); });
    QEventLoop loop;
    QObject::connect(&job, &Job::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kJobTimeoutMs, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    if (!worker->enqueue(job, 0)) {
        f.error = QStringLiteral("the group worker refused the job");
        return;
    }
    loop.exec();
    f.jobSeconds = clock.nsecsElapsed() / 1e9;
    if (job.state() != Job::Finished)
        f.error = QStringLiteral("the job did not finish");
    else if (job.error() != Job::NoError)
        f.error = job.errorString();
    if (!task)
        return;
    for (ZVKObject::UUID uuid : uuids)
        f.ok += task->result()->state(uuid) == Job::Finished && task->result()->error(uuid) == Job::NoError;
}

void header(const QString &title, const QString &goal)
{
    out << '\n' << title << "   (goal: " << goal << ")\n"
        << "  devices     ok   job s   floor s   floor pairs/s   job / floor\n";
    out.flush();
}

void print(const Figure &f, double goal)
{
    const double ratio = f.floorSeconds > 0 ? f.jobSeconds / f.floorSeconds : 0;
    out << qSetFieldWidth(9) << Qt::right << f.devices << qSetFieldWidth(7) << f.ok << qSetFieldWidth(8)
        << QString::number(f.jobSeconds, 'f', 2) << qSetFieldWidth(10) << QString::number(f.floorSeconds, 'f', 2)
        << qSetFieldWidth(16) << QString::number(f.floorSeconds > 0 ? f.floorPairs / f.floorSeconds : 0, 'f', 1)
        << qSetFieldWidth(14) << QString::number(ratio, 'f', 2) << qSetFieldWidth(0) << "x";
    if (goal > 0)
        out << (ratio <= goal ? "   within the goal" : "   ABOVE the goal") << " of " << goal << "x";
    if (f.floorPairs != f.devices)
        out << "   (" << f.devices - f.floorPairs << " raw pairs unanswered)";
    if (!f.error.isEmpty())
        out << "   FAILED: " << f.error;
    out << '\n';
    out.flush();
}

QList<QPair<ZVKObject::Type, ZVK::Addr>> spread(int count)
{
    const ZVKObject::Type models[] = {ZVKObject::Corvo40, ZVKObject::Merlin45, ZVKObject::Wren28, ZVKObject::Altair};
    QList<QPair<ZVKObject::Type, ZVK::Addr>> motors;
    for (int i = 0; i < count; ++i)
        motors.append({models[i % 4], ZVK::Addr(0x010000 + i * 0x3FB5) & ZVK::NodeIdMask});
    return motors;
}

Figure measure(ZVKBus *bus, const QList<QPair<ZVKObject::Type, ZVK::Addr>> &motors)
{
    Figure f;
    f.devices = motors.size();
    const QList<ZVKObject::UUID> uuids = enter(motors);
    if (uuids.size() != motors.size()) {
        f.error = QStringLiteral("the registry took %1 of %2 devices").arg(uuids.size()).arg(motors.size());
        return f;
    }
    // The floor is the faster of a run before and one after the job, so that
    // neither pays alone for what the first traffic on a bus costs.
    measureFloor(bus, motors, motors.size(), f);
    const Figure before = f;
    runJob(uuids, f);
    measureFloor(bus, motors, motors.size(), f);
    if (before.floorPairs >= f.floorPairs && before.floorSeconds < f.floorSeconds) {
        f.floorSeconds = before.floorSeconds;
        f.floorPairs = before.floorPairs;
    }
    return f;
}

void inProcess(const QList<int> &counts)
{
    header(QStringLiteral("in process: stubs on the bus factory's bus in loopback"), QStringLiteral("none set"));
    StubsFactory *stubs = StubsFactory::instance();
    for (int count : counts) {
        BusFactory::instance()->close();
        clearRegistry();
        if (!BusFactory::instance()->openMCast(kInProcessBus, QString(), kBind)) {
            out << "  cannot open " << kInProcessBus << ": " << BusFactory::instance()->lastError() << '\n';
            return;
        }
        const auto motors = spread(count);
        for (const auto &motor : motors)
            stubs->createStub(motor.first, motor.second);
        print(measure(BusFactory::instance()->bus(), motors), 0);
        for (uint node : stubs->stubs())
            stubs->deleteStub(node);
    }
    BusFactory::instance()->close();
}

QList<QPair<ZVKObject::Type, ZVK::Addr>> hosted(const QByteArray &simJson)
{
    static const QHash<QString, ZVKObject::Type> types = {{QStringLiteral("Corvo40"), ZVKObject::Corvo40},
                                                          {QStringLiteral("Merlin45"), ZVKObject::Merlin45},
                                                          {QStringLiteral("Wren28"), ZVKObject::Wren28},
                                                          {QStringLiteral("Altair"), ZVKObject::Altair}};
    QList<QPair<ZVKObject::Type, ZVK::Addr>> motors;
    for (const QJsonValue &value : QJsonDocument::fromJson(simJson).object().value(QStringLiteral("devices")).toArray()) {
        const QJsonObject device = value.toObject();
        motors.append({types.value(device.value(QStringLiteral("type")).toString(), ZVKObject::DtsMotor),
                       device.value(QStringLiteral("nodeID")).toString().toUInt(nullptr, 16)});
    }
    return motors;
}

void stop(QProcess &sim)
{
    // Stopped by its own process id.
    sim.terminate();
    if (!sim.waitForFinished(10000)) {
        sim.kill();
        sim.waitForFinished(5000);
    }
}

// `calvio position --all` as a whole process against the same motors, on a
// registry file a `calvio discover` filled: what a user waits for, start-up,
// registry file and output included, beside the same floor.
void asAUserRunsIt(const QString &calvio, const Figure &floor)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("site.db"));
    const QString bus = QStringLiteral("mcast:%1:%2").arg(kAcrossBus, kBind);
    ChildProcess discover;
    discover.start(calvio, {QStringLiteral("discover"), QStringLiteral("--bus"), bus, QStringLiteral("--db"), db});
    if (!discover.waitForFinished(300000) || discover.exitCode() != 0) {
        out << "  calvio position: left out, discovery failed: " << discover.readAllStandardError() << '\n';
        return;
    }
    ChildProcess position;
    QElapsedTimer clock;
    clock.start();
    position.start(calvio, {QStringLiteral("position"), QStringLiteral("--all"), QStringLiteral("--db"), db,
                            QStringLiteral("--json")});
    const bool finished = position.waitForFinished(300000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const QJsonObject result = QJsonDocument::fromJson(position.readAllStandardOutput()).object();
    const int ok = result.value(QStringLiteral("succeeded")).toInt();
    out << "  `calvio position --all` as a process: " << ok << " of " << floor.devices << " devices in "
        << QString::number(seconds, 'f', 2) << " s, " << QString::number(seconds / floor.floorSeconds, 'f', 2)
        << "x the floor" << (seconds / floor.floorSeconds <= 2.0 ? "   within the goal of 2x" : "   ABOVE the goal of 2x");
    if (!finished || position.exitCode() != 0)
        out << "   FAILED (exit " << position.exitCode() << ")";
    out << '\n';
    out.flush();
}

void acrossProcesses(const QList<int> &counts, const QString &calvio)
{
    header(QStringLiteral("multicast: `calvio sim` in another process on %1 on lo").arg(kAcrossBus),
           QStringLiteral("2x the floor"));
    if (calvio.isEmpty() || !QFileInfo(calvio).isExecutable()) {
        out << "  left out: no calvio program (give --calvio <path>)\n";
        return;
    }
    for (int count : counts) {
        clearRegistry();
        ChildProcess sim;
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(calvio, {QStringLiteral("sim"), QStringLiteral("--bus"), QStringLiteral("mcast:%1:%2").arg(kAcrossBus, kBind),
                           QStringLiteral("--random"), QString::number(count), QStringLiteral("--seed"),
                           QStringLiteral("7"), QStringLiteral("--json")});
        if (!sim.waitForStarted(10000) || !sim.waitForReadyRead(30000)) {
            out << "  left out: calvio sim did not start: " << sim.errorString() << '\n';
            stop(sim);
            return;
        }
        QByteArray line = sim.readLine();
        while (!line.endsWith('\n') && sim.waitForReadyRead(5000))
            line += sim.readLine();
        const auto motors = hosted(line);
        Figure f;
        if (BusFactory::instance()->openMCast(kAcrossBus, QString(), kBind)) {
            f = measure(BusFactory::instance()->bus(), motors);
            print(f, 2.0);
        } else {
            out << "  cannot open " << kAcrossBus << ": " << BusFactory::instance()->lastError() << '\n';
        }
        BusFactory::instance()->close();
        if (count == counts.last() && f.floorSeconds > 0)
            asAUserRunsIt(calvio, f);
        stop(sim);
    }
}

void pacedSerial(int count)
{
    header(QStringLiteral("paced serial: a socat pair, the motors at the far end at %1 bit/s").arg(ZVKBus::BitRate),
           QStringLiteral("1.3x the floor"));
#ifdef CALVIO_BENCH_SOCAT
    clearRegistry();
    SocatPair pair;
    if (!pair.start()) {
        out << "  left out: " << pair.errorString() << '\n';
        return;
    }
    // The far end of the cable, with its motors; the tool's end is the bus
    // factory's bus.
    ZVKBus site(pair.second());
    if (!site.open() || !BusFactory::instance()->openSerial(pair.first())) {
        out << "  cannot open the pair: " << site.errorString() << BusFactory::instance()->lastError() << '\n';
        return;
    }
    const auto motors = spread(count);
    std::vector<std::unique_ptr<DTSMotorDevice>> stubs;
    for (const auto &motor : motors) {
        switch (motor.first) {
        case ZVKObject::Corvo40:
            stubs.emplace_back(new Corvo40Stub(motor.second, &site));
            break;
        case ZVKObject::Merlin45:
            stubs.emplace_back(new Merlin45Stub(motor.second, &site));
            break;
        case ZVKObject::Wren28:
            stubs.emplace_back(new Wren28Stub(motor.second, &site));
            break;
        default:
            stubs.emplace_back(new AltairStub(motor.second, &site));
            break;
        }
    }
    print(measure(BusFactory::instance()->bus(), motors), 1.3);
    BusFactory::instance()->close();
#else
    Q_UNUSED(count)
    out << "  left out: not built (needs the test fixtures for socat)\n";
#endif
}

QList<int> counts(const QString &text, bool &ok)
{
    QList<int> list;
    ok = true;
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool good = false;
        const int n = item.trimmed().toInt(&good);
        if (!good || n < 1 || n > 0xFFFF)
            ok = false;
        list.append(n);
    }
    return list;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Per-device debug lines would swamp the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("calvio.*.debug=false\nzvk*.debug=false"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("devices"), QStringLiteral("Device counts in process and over multicast."),
                      QStringLiteral("list"), QStringLiteral("100,1000")});
    parser.addOption({QStringLiteral("serial"), QStringLiteral("Device count on the paced serial line (0: none)."),
                      QStringLiteral("N"), QStringLiteral("100")});
#ifdef CALVIO_BENCH_CALVIO
    const QString defaultCalvio = QStringLiteral(CALVIO_BENCH_CALVIO);
#else
    const QString defaultCalvio;
#endif
    parser.addOption({QStringLiteral("calvio"), QStringLiteral("The calvio program that hosts the simulator."),
                      QStringLiteral("path"), defaultCalvio});
    parser.process(app);
    bool ok = false;
    const QList<int> devices = counts(parser.value(QStringLiteral("devices")), ok);
    const int serial = parser.value(QStringLiteral("serial")).toInt();
    if (!ok || serial < 0) {
        QTextStream(stderr) << "bench_groupjobs: bad device count\n";
        return 2;
    }

    out << "GetPositionJob over N motors as one group job, beside its floor: N position reads\n"
        << "sent one after another through the protocol proxy on the same bus, in the same run\n";
    inProcess(devices);
    acrossProcesses(devices, parser.value(QStringLiteral("calvio")));
    if (serial > 0)
        pacedSerial(serial);

    GroupFactory::destroy();
    StubsFactory::destroy();
    ObjectFactory::destroy();
    BusFactory::destroy();
    return 0;
}
