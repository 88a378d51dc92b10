// The traffic monitor under load, measured as a user runs it.
//
//   recording  – `calvio monitor --bus <group> --db <file>` in its own process,
//                its lines into a file, while this process sends frames to the
//                multicast group at a fixed rate for a while (60 s by default)
//                at the goal of 2,000 frames/s and again at the stretch of
//                10,000. Afterwards the log file is read back: frames and bytes
//                recorded against those sent (each frame carries its sequence
//                number, so a lost or changed one is found), and the monitor's
//                resident memory sampled during the run.
//   reading    – a log file of 1,000,000 frames (written straight into the
//                table, numbered by SQLite) opened by the listener model; rows
//                read through the view model at random places, each timed:
//                goal under 10 ms.
//   memory     – resident memory of this process with the model over logs of
//                10,000 and 1,000,000 frames after reading rows all over them.
//   commands   – `calvio monitor show` (a page, a filter over everything) and
//                `export` (pcapng, CSV) on the 1,000,000-frame log, timed whole.
//
// Figures only: nothing here passes or fails on time. Multicast stays on this
// machine (bind 127.0.0.1, TTL 0); run it under tests/support/netns-run.
//
// bench_monitor [--seconds 60] [--rates 2000,10000] [--rows 1000000] [--calvio <path>]

#include <zvklistenermodel.h>
#include <zvklistenerviewmodel.h>

#include <dts.h>
#include <zvk.h>
#include <zvkmcastbus.h>
#include <zvkmessage.h>

#include "childprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {
const QHostAddress kGroup(QStringLiteral("239.255.0.77"));
const quint16 kPort = 45077;
const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));
const ZVK::Addr kMotor = ZVK::makeAddr(ZVK::NODETYPE_CORVO40, 0x1A2B3C);

void out(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Resident memory of a process in KiB (0 when unknown).
qint64 residentKiB(qint64 pid)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// A frame that names its sequence number.
QByteArray frame(quint32 sequence)
{
    QByteArray payload(4, '\0');
    payload[0] = char(sequence >> 24);
    payload[1] = char(sequence >> 16);
    payload[2] = char(sequence >> 8);
    payload[3] = char(sequence);
    return ZVKMessage(DTS::POST_MOTOR_POSITION, kMotor, ZVK::hostAddr(), payload).data();
}

QString addRow(const QString &connection, const QString &file)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(file);
    return db.open() ? QString() : db.lastError().text();
}

void recording(const QString &calvio, const QString &dir, int rate, int seconds)
{
    const QString log = dir + QStringLiteral("/rate-%1.db").arg(rate);
    ChildProcess monitor;
    monitor.setProgram(calvio);
    monitor.setArguments({QStringLiteral("monitor"), QStringLiteral("--bus"),
                          QStringLiteral("%1:%2").arg(kGroup.toString()).arg(kPort), QStringLiteral("--db"), log});
    // Its lines go to a file, as a user keeping them would; the last is the summary.
    const QString lines = dir + QStringLiteral("/rate-%1.txt").arg(rate);
    monitor.setStandardOutputFile(lines);
    monitor.start();
    QByteArray err;
    QElapsedTimer wait;
    wait.start();
    while (!err.contains("Monitoring") && wait.elapsed() < 30000 && monitor.state() != QProcess::NotRunning) {
        monitor.waitForReadyRead(100);
        err += monitor.readAllStandardError();
    }
    if (!err.contains("Monitoring")) {
        out(QStringLiteral("  %1 frames/s: calvio monitor did not start: %2").arg(rate).arg(QString::fromLocal8Bit(err)));
        return;
    }

    ZVKMCastBus sender(kGroup, kPort, QStringLiteral("sender"), kLoopback);
    if (!sender.open()) {
        out(QStringLiteral("  cannot open the sending bus: %1").arg(sender.errorString()));
        return;
    }
    quint32 sent = 0;
    qint64 sentBytes = 0;
    int sendFailures = 0;
    QVector<qint64> rss;
    QElapsedTimer clock;
    clock.start();
    const qint64 total = qint64(rate) * seconds;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    pace.setInterval(1);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        // As many as the rate says by now: the rate holds whatever the timer does.
        const qint64 due = qMin(total, clock.elapsed() * rate / 1000);
        while (sent < due) {
            const QByteArray bytes = frame(sent);
            if (sender.send(bytes) != 0)
                ++sendFailures;
            sentBytes += bytes.size();
            ++sent;
        }
        if (sent >= total)
            QCoreApplication::quit();
    });
    QTimer sample;
    sample.setInterval(seconds * 1000 / 6 + 1);
    QObject::connect(&sample, &QTimer::timeout, [&] { rss.append(residentKiB(monitor.processId())); });
    rss.append(residentKiB(monitor.processId()));
    pace.start();
    sample.start();
    QCoreApplication::exec();
    pace.stop();
    sample.stop();
    const double sendSeconds = double(clock.elapsed()) / 1000.0;
    // Let the last datagrams arrive, then stop it as a user does.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    rss.append(residentKiB(monitor.processId()));
    ::kill(pid_t(monitor.processId()), SIGINT);
    monitor.waitForFinished(120000);
    err += monitor.readAllStandardError();

    // What the log holds, frame by frame.
    qint64 recorded = 0;
    qint64 recordedBytes = 0;
    qint64 intact = 0;
    {
        const QString connection = QStringLiteral("read-%1").arg(rate);
        const QString failed = addRow(connection, log);
        if (failed.isEmpty()) {
            QSqlQuery query(QSqlDatabase::database(connection));
            query.setForwardOnly(true);
            query.exec(QStringLiteral("SELECT raw FROM ZVKListener ORDER BY id"));
            QVector<bool> seen(int(sent), false);
            while (query.next()) {
                const QByteArray raw = query.value(0).toByteArray();
                ++recorded;
                recordedBytes += raw.size();
                const ZVKMessage message(raw);
                const QByteArray p = message.payload();
                if (p.size() == 4) {
                    const quint32 seq = (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16)
                        | (quint32(quint8(p[2])) << 8) | quint8(p[3]);
                    if (seq < sent && !seen[int(seq)] && raw == frame(seq)) {
                        seen[int(seq)] = true;
                        ++intact;
                    }
                }
            }
        } else {
            out(QStringLiteral("  cannot read the log: %1").arg(failed));
        }
        QSqlDatabase::removeDatabase(connection);
    }
    QStringList samples;
    for (qint64 kib : rss)
        samples.append(QString::number(kib / 1024.0, 'f', 1));
    out(QStringLiteral("  %1 frames/s for %2 s: sent %3 (%4 bytes) in %5 s, recorded %6 (%7 bytes), %8 intact, "
                       "%9 lost%10; monitor exit %11")
            .arg(rate)
            .arg(seconds)
            .arg(sent)
            .arg(sentBytes)
            .arg(sendSeconds, 0, 'f', 1)
            .arg(recorded)
            .arg(recordedBytes)
            .arg(intact)
            .arg(qint64(sent) - intact)
            .arg(sendFailures ? QStringLiteral(", %1 sends failed").arg(sendFailures) : QString())
            .arg(monitor.exitCode()));
    out(QStringLiteral("    sustained %1 frames/s recorded; monitor resident memory (MiB) over the run: %2")
            .arg(double(intact) / sendSeconds, 0, 'f', 0)
            .arg(samples.join(QStringLiteral(", "))));
    QFile printed(lines);
    QByteArray summary;
    if (printed.open(QIODevice::ReadOnly)) {
        printed.seek(qMax<qint64>(0, printed.size() - 400));
        const QList<QByteArray> tail = printed.readAll().trimmed().split('\n');
        summary = tail.value(tail.size() - 1);
    }
    out(QStringLiteral("    monitor's summary: %1").arg(QString::fromLocal8Bit(summary)));
    QFile::remove(lines);
    QFile::remove(log);
}

// Fills the log table of a file with frames, numbered by SQLite.
bool fillLog(const QString &file, int rows)
{
    const QString connection = QStringLiteral("fill");
    bool ok = false;
    {
        if (!addRow(connection, file).isEmpty())
            return false;
        QSqlDatabase db = QSqlDatabase::database(connection);
        QSqlQuery query(db);
        ok = query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ZVKListener(id INTEGER PRIMARY KEY, time "
                                       "INTEGER DEFAULT 0, cmd INTEGER, src INTEGER, dest INTEGER, raw BLOB)"))
            && db.transaction()
            && query.prepare(QStringLiteral("INSERT INTO ZVKListener(time, cmd, src, dest, raw) VALUES(?, ?, ?, ?, ?)"));
        for (int i = 0; ok && i < rows; ++i) {
            query.bindValue(0, i);
            query.bindValue(1, int(DTS::POST_MOTOR_POSITION));
            query.bindValue(2, 0x1A2B3C);
            query.bindValue(3, ZVK::HostId);
            query.bindValue(4, frame(quint32(i)));
            ok = query.exec();
        }
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

void reading(const QString &dir, int rows)
{
    const QString file = dir + QStringLiteral("/read-%1.db").arg(rows);
    QElapsedTimer clock;
    clock.start();
    if (!fillLog(file, rows)) {
        out(QStringLiteral("  cannot write a log of %1 frames").arg(rows));
        return;
    }
    const qint64 fillMs = clock.elapsed();
    const qint64 before = residentKiB(0);
    QVector<double> times;
    qint64 openMs = 0;
    qint64 wrong = 0;
    qint64 after = 0;
    {
        addRow(QString::fromLatin1(ZVKListenerModel::ConnectionName), file);
        clock.restart();
        ZVKListenerModel model;
        ZVKListenerViewModel view(&model);
        openMs = clock.elapsed();
        QRandomGenerator random(7);
        for (int i = 0; i < 500; ++i) {
            const int row = int(random.bounded(quint32(rows)));
            QElapsedTimer one;
            one.start();
            const QModelIndex index = view.index(row, 0);
            const QByteArray data = view.data(index, ZVKListenerViewModel::FrameDataRole).toByteArray();
            const QString cmd = view.data(index, ZVKListenerViewModel::CmdRole).toString();
            const qint64 id = view.data(index, ZVKListenerViewModel::DbIdRole).toLongLong();
            times.append(double(one.nsecsElapsed()) / 1e6);
            if (id != row + 1 || data != frame(quint32(row)).mid(9, 4).toHex().toUpper() || cmd.isEmpty())
                ++wrong;
        }
        after = residentKiB(0);
    }
    QSqlDatabase::removeDatabase(QString::fromLatin1(ZVKListenerModel::ConnectionName));
    std::sort(times.begin(), times.end());
    out(QStringLiteral("  %1 frames (written in %2 ms, model opened in %3 ms): reading a row at 500 random places: "
                       "median %4 ms, 99th percentile %5 ms, worst %6 ms (goal: under 10 ms); %7 wrong rows")
            .arg(rows)
            .arg(fillMs)
            .arg(openMs)
            .arg(times.at(times.size() / 2), 0, 'f', 3)
            .arg(times.at(times.size() * 99 / 100), 0, 'f', 3)
            .arg(times.last(), 0, 'f', 3)
            .arg(wrong));
    out(QStringLiteral("    resident memory of this process: %1 MiB before the model, %2 MiB after the reads")
            .arg(before / 1024.0, 0, 'f', 1)
            .arg(after / 1024.0, 0, 'f', 1));
}

// The stored-log commands as a user runs them, on the log of `reading`.
void commands(const QString &calvio, const QString &dir, int rows)
{
    const QString file = dir + QStringLiteral("/read-%1.db").arg(rows);
    const QList<QStringList> runs{
        {QStringLiteral("show"), QStringLiteral("--from"), QString::number(rows / 2), QStringLiteral("--count"),
         QStringLiteral("20")},
        {QStringLiteral("show"), QStringLiteral("--filter"), QStringLiteral("cmd=GET_NODE_LABEL")},
        {QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("pcapng"), QStringLiteral("-o"),
         dir + QStringLiteral("/out.pcapng")},
        {QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("-o"),
         dir + QStringLiteral("/out.csv")},
    };
    for (const QStringList &run : runs) {
        ChildProcess process;
        process.setProgram(calvio);
        process.setArguments(QStringList{QStringLiteral("monitor")} + run + QStringList{QStringLiteral("--db"), file});
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        process.start();
        process.waitForFinished(600000);
        out(QStringLiteral("  calvio monitor %1 on %2 frames: %3 s (exit %4)")
                .arg(run.join(QLatin1Char(' ')).replace(dir + QLatin1Char('/'), QString()))
                .arg(rows)
                .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 2)
                .arg(process.exitCode()));
    }
    QFile::remove(dir + QStringLiteral("/out.pcapng"));
    QFile::remove(dir + QStringLiteral("/out.csv"));
    QFile::remove(file);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = 60;
    QList<int> rates{2000, 10000};
    int rows = 1000000;
#ifdef CALVIO_BENCH_CALVIO
    QString calvio = QStringLiteral(CALVIO_BENCH_CALVIO);
#else
    QString calvio = QStringLiteral("calvio");
#endif
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--seconds"))
            seconds = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--rows"))
            rows = qMax(1000, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--calvio"))
            calvio = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--rates")) {
            rates.clear();
            for (const QString &r : args.at(i + 1).split(QLatin1Char(',')))
                if (r.toInt() > 0)
                    rates.append(r.toInt());
        }
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("QT_LOGGING_RULES", "*.debug=false");

    out(QStringLiteral("calvio monitor recording into a log file, multicast on lo (goal 2,000 frames/s, "
                       "stretch 10,000, none lost):"));
    for (int rate : qAsConst(rates))
        recording(calvio, dir.path(), rate, seconds);
    out(QStringLiteral("Reading a large log through the listener's view model:"));
    reading(dir.path(), 10000);
    reading(dir.path(), rows);
    out(QStringLiteral("The stored-log commands on the large log:"));
    commands(calvio, dir.path(), rows);
    return 0;
}
