#pragma once

// Runs the calvio program the way a user or a script does and hands back what it
// printed; a long-running one (calvio sim) is stopped by its own process id.

#include <childprocess.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace CalvioRun {

inline QString program()
{
    const QByteArray buildDir = qgetenv("CALVIO_BUILD_DIR");
    if (!buildDir.isEmpty()) {
        const QString path = QFile::decodeName(buildDir) + QStringLiteral("/bin/calvio");
        if (QFile::exists(path))
            return path;
    }
    return QStringLiteral(CALVIO_PROGRAM);
}

struct Result
{
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;

    QString errText() const { return QString::fromLocal8Bit(err); }
    QString outText() const { return QString::fromLocal8Bit(out); }
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
    // For failure messages.
    QString describe() const
    {
        return QStringLiteral("exit %1 (%2)\nstdout:\n%3\nstderr:\n%4")
            .arg(exitCode)
            .arg(finished ? QStringLiteral("finished") : QStringLiteral("did not finish"))
            .arg(outText(), errText());
    }
};

inline void stopByPid(QProcess &process)
{
    const qint64 pid = process.processId();
    if (pid <= 0 || process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(pid), SIGTERM);
    if (!process.waitForFinished(10000)) {
        ::kill(pid_t(pid), SIGKILL);
        process.waitForFinished(5000);
    }
}

// What a started calvio left once waited for; `finished` says whether it
// ended in time (one that did not is stopped by its pid first). A stream sent
// to a file stays empty here.
inline Result collect(QProcess &process, bool finished)
{
    Result result;
    result.finished = finished;
    if (!finished)
        stopByPid(process);
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Runs calvio to its end (generous limit: discovery takes several broadcast
// windows, and the machine may be busy).
inline Result run(const QStringList &arguments, int timeoutMs = 180000,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    ChildProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(program());
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(10000))
        return Result();
    return collect(process, process.waitForFinished(timeoutMs));
}

// A calvio that runs until stopped (calvio sim).
class Background
{
public:
    ~Background() { stop(); }

    bool start(const QStringList &arguments)
    {
        m_process.setProgram(program());
        m_process.setArguments(arguments);
        m_process.start();
        return m_process.waitForStarted(10000);
    }

    // The first line of stdout, once the program has printed it; empty when it
    // ended first or said nothing within the time.
    QByteArray firstLine(int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine() && !deadline.hasExpired()) {
            if (m_process.state() != QProcess::Running && !m_process.canReadLine())
                break;
            m_process.waitForReadyRead(100);
        }
        return m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray();
    }

    bool isRunning()
    {
        // Lets QProcess notice an end that happened meanwhile.
        m_process.waitForFinished(0);
        return m_process.state() == QProcess::Running;
    }
    int exitCode() const { return m_process.exitCode(); }

    // SIGTERM by the program's own pid; true when it then ended by itself.
    bool stop(int *exitCode = nullptr)
    {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        const bool ended = m_process.waitForFinished(15000);
        if (!ended)
            stopByPid(m_process);
        if (exitCode)
            *exitCode = m_process.exitCode();
        m_err += m_process.readAllStandardError();
        return ended && m_process.exitStatus() == QProcess::NormalExit;
    }

    QByteArray standardError()
    {
        m_err += m_process.readAllStandardError();
        return m_err;
    }

private:
    ChildProcess m_process;
    QByteArray m_err;
};

// Rows of the registry's Devices table in a database file: node ID -> type.
// -1 when the file cannot be read as a registry.
inline int deviceRows(const QString &file, QMap<uint, int> *rows = nullptr)
{
    const QString name = QUuid::createUuid().toString();
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT nodeID, type FROM Devices"))) {
                count = 0;
                while (query.next()) {
                    ++count;
                    if (rows)
                        rows->insert(query.value(0).toUInt(), query.value(1).toInt());
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

} // namespace CalvioRun
