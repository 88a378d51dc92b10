// bench_update [model...]: a whole firmware update of one simulated motor of
// each model as a user runs it: `calvio sim` hosts the motor (application,
// upload mode, bootloader, restart), `calvio fw update --direct --all` updates
// it; the figure is that whole process, start-up, version checks and report
// included. Over a paced serial line (a socat pseudo-terminal pair; the
// simulated bootloader answers at the line's rate) and over multicast on the
// loopback interface (nothing paces a datagram).
//
// The floor: every byte of the bootloader procedure's requests and replies,
// each frame with its two marks, at 38400 bit/s and 11 bits a byte (3490.9
// bytes/s); plus the writing tempo after each write reply (50 ms, 16-bit
// family); plus the procedure's fixed waits: two unanswered identity requests
// (1 s each) before the upload-mode request, the 1 s after it, the 2 s after
// the restart and the unanswered identity request that shows the application
// runs (1 s). On multicast the floor is the tempos and the waits alone.
// Goal: within 1.2x of the floor on the serial line.
//
// Figures only; nothing passes or fails on time. A device not updated makes
// the exit code 1. Run it through tests/support/netns-run (multicast).

#include "socatpair.h"

#include "childprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

namespace {
QTextStream out(stdout);

constexpr double LineBytesPerSecond = 38400.0 / 11;
constexpr double FixedWaits = 2 * 1.0 + 1.0 + 2.0 + 1.0;
const char *const OldVersion = "5122040-D03";
const char *const NewVersion = "5122040-E01";

struct Model
{
    QString name;
    quint32 start;
    quint32 end; // one past the image: the mark is its last two bytes
    quint32 versionAt;
    QByteArray mark;
    bool wide;
    int erasePage;
    int tempoMs;
    QString node;
};

const QList<Model> &models()
{
    static const QList<Model> list{
        {QStringLiteral("Corvo40"), 0, 0xE000, 0xDFD0, "UU", false, 256, 50, QStringLiteral("00C401")},
        {QStringLiteral("Wren28"), 0x3400, 0xE000, 0xDFD0, "UU", false, 512, 50, QStringLiteral("00C402")},
        {QStringLiteral("Merlin45"), 0xB000, 0x18000, 0x17FD0, QByteArray(2, '\0'), true, 256, 0,
         QStringLiteral("00C403")},
    };
    return list;
}

QByteArray image(const Model &m)
{
    QByteArray bytes(int(m.end - m.start), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 13 + 7 + i / 251) & 0xFF);
    bytes.replace(int(m.versionAt - m.start), 16, QByteArray(NewVersion).leftJustified(16, ' '));
    bytes.replace(bytes.size() - 2, 2, m.mark);
    return bytes;
}

struct Floor
{
    qint64 lineBytes = 0;
    int tempos = 0;
    double waits(const Model &m) const { return tempos * m.tempoMs / 1000.0 + FixedWaits; }
    double seconds(const Model &m, bool paced) const { return (paced ? lineBytes / LineBytesPerSecond : 0) + waits(m); }
};

// The frames of the procedure: 9 bytes of frame around each payload, 2 marks.
Floor floorOf(const Model &m)
{
    const int a = m.wide ? 4 : 2;
    auto frame = [](int payload) { return qint64(9 + payload + 2); };
    Floor f;
    f.lineBytes += frame(0) + frame(m.wide ? 67 : 51);    // identity
    f.lineBytes += frame(a + 2) + frame(1 + 3);           // node address
    f.lineBytes += 2 * (frame(a + 2 + 2) + frame(1 + 2)); // the mark erased, and written last
    const int size = int(m.end - m.start);
    for (int block = 0; block < size; block += m.erasePage) {
        f.lineBytes += frame(a) + frame(1); // erase
        for (int at = block; at < qMin(size, block + m.erasePage); at += 256) {
            const int n = qMin(256, size - at);
            f.lineBytes += frame(a + 2 + n) + frame(1 + 2); // write
            f.lineBytes += frame(a + 2) + frame(1 + n);     // read back
            ++f.tempos;
        }
    }
    f.lineBytes += frame(0) + frame(1); // quit and restart
    return f;
}

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 600000)
{
    ChildProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CALVIO_PROGRAM), args);
    Run r;
    if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not finish";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// One update of one model's motor; false when it did not end updated.
bool bench(const Model &m, const QString &simBus, const QString &toolBus, const QString &label, const QDir &dir,
           const QProcessEnvironment &env)
{
    ChildProcess sim;
    sim.setProcessEnvironment(env);
    sim.start(QStringLiteral(CALVIO_PROGRAM),
              {QStringLiteral("sim"), QStringLiteral("--bus"), simBus, QStringLiteral("--json"), QStringLiteral("--stub"),
               QStringLiteral("%1:%2:%3").arg(m.name, m.node, QLatin1String(OldVersion))});
    auto stopSim = [&sim] {
        sim.terminate();
        if (!sim.waitForFinished(5000)) {
            sim.kill();
            sim.waitForFinished();
        }
    };
    if (!sim.waitForStarted() || !sim.waitForReadyRead(10000)) {
        out << "  " << m.name << " " << label << ": calvio sim did not start: " << sim.readAllStandardError() << "\n";
        stopSim();
        return false;
    }
    const QString db = dir.filePath(QStringLiteral("site.db"));
    QFile::remove(db);
    const Run found = run({QStringLiteral("discover"), QStringLiteral("--bus"), toolBus, QStringLiteral("--db"), db}, env);
    if (found.exitCode != 0) {
        out << "  " << m.name << " " << label << ": discovery failed: " << found.err << "\n";
        stopSim();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    const Run up = run({QStringLiteral("fw"), QStringLiteral("update"), QStringLiteral("--direct"), QStringLiteral("--all"),
                        QStringLiteral("--db"), db, QStringLiteral("--bus"), toolBus, QStringLiteral("--dir"),
                        dir.filePath(QStringLiteral("packages")), QStringLiteral("--json")},
                       env);
    const double seconds = clock.nsecsElapsed() / 1e9;
    stopSim();
    const QJsonObject report = QJsonDocument::fromJson(up.out).object();
    const QJsonObject device = report.value(QStringLiteral("devices")).toArray().first().toObject();
    const QString state = device.value(QStringLiteral("state")).toString();
    const bool ok = up.exitCode == 0 && state == QLatin1String("updated");
    const bool paced = label == QLatin1String("serial");
    const Floor floor = floorOf(m);
    const double floorSeconds = floor.seconds(m, paced);
    const double ratio = seconds / floorSeconds;
    out << QStringLiteral("  %1 %2 %3 bytes  %4 s (the device's update %5 s)  floor %6 s (%7 %8 tempos, "
                          "%9 s of waits)  %10x the floor")
               .arg(m.name, -8)
               .arg(label, -10)
               .arg(m.end - m.start)
               .arg(seconds, 0, 'f', 2)
               .arg(device.value(QStringLiteral("timeMs")).toDouble() / 1000, 0, 'f', 2)
               .arg(floorSeconds, 0, 'f', 2)
               .arg(paced ? QStringLiteral("%1 line bytes,").arg(floor.lineBytes) : QStringLiteral("unpaced,"))
               .arg(floor.tempos)
               .arg(FixedWaits, 0, 'f', 0)
               .arg(ratio, 0, 'f', 2);
    if (paced)
        out << QStringLiteral("  goal 1.2x: %1").arg(ratio <= 1.2 ? QStringLiteral("within") : QStringLiteral("ABOVE"));
    out << QStringLiteral("  retries %1").arg(device.value(QStringLiteral("retries")).toInt());
    if (!ok)
        out << "  NOT UPDATED (exit " << up.exitCode << ", " << (state.isEmpty() ? QStringLiteral("no report") : state)
            << ": " << device.value(QStringLiteral("error")).toString() << up.err.trimmed().right(300) << ")";
    out << "\n";
    out.flush();
    return ok;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList wanted = app.arguments().mid(1);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    const QDir dir(tmp.path());
    dir.mkpath(QStringLiteral("packages"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CALVIO_BUS"));
    env.remove(QStringLiteral("CALVIO_DB"));
    env.insert(QStringLiteral("HOME"), tmp.path()); // settings of its own
    env.insert(QStringLiteral("CALVIO_FIRMWARE_ALLOW_UNSIGNED"), QStringLiteral("1"));
    const QString keyFile = dir.filePath(QStringLiteral("firmware.aes"));
    const Run keygen = run({QStringLiteral("fw"), QStringLiteral("keygen"), QStringLiteral("--aes"), keyFile}, env);
    QFile key(keyFile);
    if (keygen.exitCode != 0 || !key.open(QIODevice::ReadOnly)) {
        out << "calvio fw keygen failed: " << keygen.err << "\n";
        return 1;
    }
    env.insert(QStringLiteral("CALVIO_FIRMWARE_KEY"), QString::fromLatin1(key.readAll().trimmed()));

    out << "A whole firmware update of one simulated motor (calvio sim) by calvio fw update --direct, as a process\n";
    bool allOk = true;
    QList<Model> chosen;
    for (const Model &m : models()) {
        if (!wanted.isEmpty() && !wanted.contains(m.name))
            continue;
        chosen.append(m);
        const QString bin = dir.filePath(m.name + QStringLiteral(".bin"));
        QFile file(bin);
        if (!file.open(QIODevice::WriteOnly) || file.write(image(m)) < 0)
            return 1;
        file.close();
        const Run pack = run({QStringLiteral("fw"), QStringLiteral("pack"), bin, QStringLiteral("--type"), m.name,
                              QStringLiteral("--version"), QLatin1String(NewVersion), QStringLiteral("--out"),
                              dir.filePath(QStringLiteral("packages/%1.fwz").arg(m.name)), QStringLiteral("--key-file"),
                              keyFile},
                             env);
        if (pack.exitCode != 0) {
            out << "calvio fw pack failed: " << pack.err << "\n";
            return 1;
        }
    }
    for (const Model &m : qAsConst(chosen)) {
        SocatPair pair;
        if (!pair.start()) {
            out << "  serial: left out, " << pair.errorString() << "\n";
            break;
        }
        allOk = bench(m, QStringLiteral("serial:") + pair.second(), QStringLiteral("serial:") + pair.first(),
                      QStringLiteral("serial"), dir, env)
            && allOk;
    }
    const QString group = QStringLiteral("239.255.41.47:47447");
    for (const Model &m : qAsConst(chosen))
        allOk = bench(m, group, group, QStringLiteral("multicast"), dir, env) && allOk;
    return allOk ? 0 : 1;
}
