#pragma once

// What the firmware update suites share: a firmware AES key, packages made by
// calvio fw pack from whole images (from the model's start address up to and
// with its validity mark, the version text where the bootloader keeps it),
// and calvio run with the key in its environment.

#include "calviorun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace FwUpdate {

inline QByteArray image(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed * 101 + i / 251) & 0xFF);
    return bytes;
}

// The application image of a model, carrying `version`: Merlin45 from 0xB000
// to the end of memory with its two zero bytes of mark, Corvo40 from 0 with
// "UU" at 0xDFFE.
inline QByteArray appImage(const QString &model, const QString &version)
{
    const bool merlin = model == QLatin1String("Merlin45");
    const quint32 start = merlin ? 0xB000 : 0;
    const quint32 end = merlin ? 0x18000 : 0xE000;
    const quint32 versionAt = merlin ? 0x17FD0 : 0xDFD0;
    QByteArray bytes = image(int(end - start), merlin ? 5 : 3);
    bytes.replace(int(versionAt - start), 16, version.toLatin1().leftJustified(16, ' '));
    bytes.replace(int(end - 2 - start), 2, merlin ? QByteArray(2, '\0') : QByteArray("UU"));
    return bytes;
}

// calvio sim on `bus` with the stubs (and `extra` options), once it has said
// what it hosts.
inline bool startSim(CalvioRun::Background &sim, const QString &bus, const QStringList &stubs,
                     const QStringList &extra = QStringList())
{
    QStringList args{QStringLiteral("sim"), QStringLiteral("--bus"), bus, QStringLiteral("--json")};
    args += extra;
    for (const QString &stub : stubs)
        args << QStringLiteral("--stub") << stub;
    return sim.start(args) && !sim.firstLine().isEmpty();
}

// Waits until the simulator has said `text` on stderr.
inline bool waitForNote(CalvioRun::Background &sim, const QByteArray &text, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (sim.standardError().contains(text))
            return true;
        if (!sim.isRunning())
            return false;
        QTest::qWait(50);
    }
    return false;
}

// The entry of `nodeId` in a campaign report.
inline QJsonObject deviceEntry(const QJsonObject &report, const QString &nodeId)
{
    for (const QJsonValue &value : report.value(QStringLiteral("devices")).toArray()) {
        if (value.toObject().value(QStringLiteral("nodeID")).toString() == nodeId)
            return value.toObject();
    }
    return QJsonObject();
}

class Fixture
{
public:
    bool init(QString &error)
    {
        if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("packages"))) {
            error = QStringLiteral("no temporary folder");
            return false;
        }
        const CalvioRun::Result r =
            CalvioRun::run({QStringLiteral("fw"), QStringLiteral("keygen"), QStringLiteral("--aes"), keyFile()});
        if (r.exitCode != 0) {
            error = r.describe();
            return false;
        }
        QFile key(keyFile());
        if (!key.open(QIODevice::ReadOnly)) {
            error = key.errorString();
            return false;
        }
        m_key = key.readAll().trimmed();
        return true;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString keyFile() const { return path(QStringLiteral("firmware.aes")); }
    QString packages() const { return path(QStringLiteral("packages")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CALVIO_FIRMWARE_KEY"), QString::fromLatin1(m_key));
        env.insert(QStringLiteral("CALVIO_FIRMWARE_ALLOW_UNSIGNED"), QStringLiteral("1"));
        env.remove(QStringLiteral("CALVIO_BUS"));
        env.remove(QStringLiteral("CALVIO_DB"));
        return env;
    }

    CalvioRun::Result run(const QStringList &arguments, int timeoutMs = 180000) const
    {
        return CalvioRun::run(arguments, timeoutMs, environment());
    }

    // A package of `model` at `version` in the packages folder (or `folder`),
    // encrypted with the suite's key (or the key file `key`); empty when made,
    // else what went wrong.
    QString pack(const QString &model, const QString &version, const QString &folder = QString(),
                 const QString &key = QString()) const
    {
        const QString bin = path(model + QStringLiteral(".bin"));
        QFile file(bin);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(appImage(model, version)) < 0)
            return file.errorString();
        file.close();
        const CalvioRun::Result r =
            run({QStringLiteral("fw"), QStringLiteral("pack"), bin, QStringLiteral("--type"), model,
                 QStringLiteral("--version"), version, QStringLiteral("--out"),
                 QDir(folder.isEmpty() ? packages() : folder).filePath(model + QStringLiteral(".fwz")),
                 QStringLiteral("--key-file"), key.isEmpty() ? keyFile() : key});
        return r.exitCode == 0 ? QString() : r.describe();
    }

    // The packages the suites update to: Merlin45 5122040-E01 and Corvo40
    // 5122040-E02 (whose bootloader paces its pages, so an update lasts long
    // enough to be interrupted halfway).
    bool packBoth(QString &error) const
    {
        error = pack(QStringLiteral("Merlin45"), QStringLiteral("5122040-E01"));
        if (error.isEmpty())
            error = pack(QStringLiteral("Corvo40"), QStringLiteral("5122040-E02"));
        return error.isEmpty();
    }

    // Runs calvio with `arguments` and, `afterMs` after the simulator has said
    // `note`, sends it `signal` (SIGKILL: killed outright). `sent` tells
    // whether it was still running then; the result as run() gives it.
    CalvioRun::Result runInterrupted(CalvioRun::Background &sim, const QStringList &arguments, const QByteArray &note,
                                     int signal, int afterMs, bool &sent) const
    {
        sent = false;
        ChildProcess process;
        process.setProcessEnvironment(environment());
        process.start(CalvioRun::program(), arguments);
        if (!process.waitForStarted(10000))
            return CalvioRun::Result();
        if (waitForNote(sim, note)) {
            QTest::qWait(afterMs);
            sent = process.state() == QProcess::Running && ::kill(pid_t(process.processId()), signal) == 0;
        }
        return CalvioRun::collect(process, process.waitForFinished(60000));
    }

    // Runs the update `arguments` of `nodeId` again, after an interrupted run;
    // empty when it ended with 0 and reported the device updated to `version`
    // (and, given a `note`, once the simulator has said it), else what did not
    // hold.
    QString reRunUpdated(CalvioRun::Background &sim, const QStringList &arguments, const QString &nodeId,
                         const QString &version, const QByteArray &note = QByteArray()) const
    {
        const CalvioRun::Result r = run(arguments);
        if (r.exitCode != 0)
            return r.describe();
        const QJsonObject done = deviceEntry(r.json(), nodeId);
        const QString state = done.value(QStringLiteral("state")).toString();
        if (state != QLatin1String("updated"))
            return QStringLiteral("state \"%1\", not \"updated\"\n%2").arg(state, r.describe());
        const QString newVersion = done.value(QStringLiteral("newVersion")).toString();
        if (newVersion != version)
            return QStringLiteral("new version \"%1\", not \"%2\"\n%3").arg(newVersion, version, r.describe());
        if (!note.isEmpty() && !waitForNote(sim, note))
            return QStringLiteral("the simulator did not say \"%1\":\n%2")
                .arg(QString::fromLatin1(note), QString::fromLocal8Bit(sim.standardError()));
        return QString();
    }

    // A new registry `db` filled by calvio discover on `bus`; empty when done.
    QString discover(const QString &bus, const QString &db) const
    {
        QFile::remove(db);
        const CalvioRun::Result r =
            run({QStringLiteral("discover"), QStringLiteral("--bus"), bus, QStringLiteral("--db"), db});
        return r.exitCode == 0 ? QString() : r.describe();
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_key;
};

} // namespace FwUpdate
