/*
 * Runs socat as a child process and learns the names of its two pseudo-terminals from what it
 * logs. start() launches it, collects stderr until two names have been parsed, and leaves it
 * running; stop() signals it through the process id recorded at launch. The destructor calls
 * stop() too, so the child does not outlive the object.
 */
#include "socatpair.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>

#include <signal.h>
#include <sys/types.h>

SocatPair::~SocatPair()
{
    stop();
}

bool SocatPair::start(int timeoutMs)
{
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty()) {
        m_error = QStringLiteral("socat is not installed (run scripts/install-deps)");
        return false;
    }
    m_process.setProgram(socat);
    m_process.setArguments({QStringLiteral("-d"), QStringLiteral("-d"),
                            QStringLiteral("pty,raw,echo=0"), QStringLiteral("pty,raw,echo=0")});
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // waitForReadyRead() watches the current read channel, so stderr has to be selected for the
    // wait below to notice the log.
    m_process.setReadChannel(QProcess::StandardError);
    m_process.start();
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("socat did not start: %1").arg(m_process.errorString());
        return false;
    }
    m_pid = m_process.processId();

    // socat -d -d prints one "N PTY is /dev/pts/X" line per end on stderr.
    static const QRegularExpression ptyLine(QStringLiteral("PTY is (\\S+)"));
    // Output can arrive in several pieces, so it is accumulated and the whole log is matched again
    // after each read.
    QByteArray log;
    QDeadlineTimer deadline(timeoutMs);
    while (m_second.isEmpty() && !deadline.hasExpired()) {
        // Each wait gets only what remains of the one deadline, and at least 1 ms.
        if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // A failed wait with socat still running is just a timeout, which the loop condition
            // judges; if socat has exited, no more names will come.
            if (m_process.state() != QProcess::Running)
                break;
            continue;
        }
        log += m_process.readAllStandardError();
        m_first.clear();
        m_second.clear();
        auto it = ptyLine.globalMatch(QString::fromLocal8Bit(log));
        if (it.hasNext())
            m_first = it.next().captured(1);
        if (it.hasNext())
            m_second = it.next().captured(1);
    }
    if (m_second.isEmpty()) {
        m_error = QStringLiteral("socat did not report two terminals: %1")
                      .arg(QString::fromLocal8Bit(log).trimmed());
        stop();
        return false;
    }
    return true;
}

void SocatPair::stop()
{
    // The id must be positive, because kill() with 0 would signal the caller's whole process
    // group.
    if (m_pid > 0 && m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_pid), SIGTERM);
        // socat gets three seconds to end on SIGTERM before SIGKILL; the second wait collects the
        // killed child.
        if (!m_process.waitForFinished(3000)) {
            ::kill(pid_t(m_pid), SIGKILL);
            m_process.waitForFinished(3000);
        }
    }
    m_pid = 0;
}
