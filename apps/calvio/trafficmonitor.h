#pragma once

#include <QElapsedTimer>
#include <QLockFile>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QObject>
#include <QScopedPointer>
#include <QString>

class QCommandLineParser;
class ZVKListenerViewModel;
namespace Cli {
class CommandLine;
}

// The traffic log file of calvio: the engine's log table "ZVKListener" on the
// SQL connection "ZVKListener", and two small tables of this program beside it
// that the engine's table has no room for:
//
//   ZVKMonitorSession(firstId, started, bus)  one row per recording run: the id
//       of its first frame and the wall-clock time (ms since 1970) of that
//       frame, so that a frame's time (ms from its run's first frame) becomes a
//       time stamp
//   ZVKMonitorSent(id)  the frames this program sent itself (all others were
//       received)
namespace MonitorLog {

// Adds the "ZVKListener" connection on the file (created when missing), or in
// memory for an empty name. An existing file must be a traffic log or an empty
// database; one whose frames are not numbered 1, 2, 3... is refused. With
// forWriting the log is set up for a frame per commit (write-ahead log).
bool open(const QString &file, bool forWriting, QString &error);
// For reading a stored log: the file must exist and hold a log.
bool openExisting(const QString &file, QString &error);
void close();

struct Frame
{
    qint64 id = 0;
    qint64 time = 0;     // ms since the run's first frame
    qint64 stamp = -1;   // ms since 1970, -1 when the log does not say
    bool sent = false;
    QString cmd;
    quint8 cmdByte = 0;
    QString src;
    QString dest;
    QString srcType;
    QString destType;
    QByteArray data; // payload, upper-case hex
    QByteArray raw;  // the frame's bytes

    // A frame as the traffic view decodes it, from its bytes.
    static Frame decode(qint64 id, qint64 time, const QByteArray &raw, bool sent);

    QString text() const;
    QJsonObject json() const;
};

// Reads rows of the view model back with what the side tables add.
class Reader
{
public:
    explicit Reader(const ZVKListenerViewModel *view);
    Frame frame(int row);

private:
    const ZVKListenerViewModel *m_view;
    QSet<qint64> m_sent;             // ids of the frames calvio sent
    QMap<qint64, qint64> m_sessions; // first id of a run -> wall-clock time of its first frame
};

} // namespace MonitorLog

// Follows the bus factory's traffic listener and prints every frame it records,
// decoded, as it records it: the live half of `calvio monitor`, and `--monitor`
// on the commands that talk to a bus (to watch a job's own traffic on stderr).
// Counts what it saw for the summary.
class TrafficMonitor : public QObject
{
    Q_OBJECT
public:
    enum Stream { ToStdout, ToStderr };

    explicit TrafficMonitor(QObject *parent = nullptr);
    ~TrafficMonitor() override;

    // The --monitor option of a command other than monitor, and its hook: with
    // --monitor given, frames go to stderr from now on (the bus may open before
    // or after) and the summary follows when the monitor goes. False with the
    // reason when the log cannot be made.
    static void addOption(QCommandLineParser &parser);
    bool startIfAsked(const Cli::CommandLine &cl, QString &error);

    // Opens the log (in memory for an empty name) and starts following the
    // listener of the bus factory; the bus may be opened before or after.
    bool start(const QString &logFile, Stream stream, bool json, QString &error);

    qint64 frames() const { return m_received + m_sent; }
    qint64 received() const { return m_received; }
    qint64 sent() const { return m_sent; }
    // Frames the bus threw away as malformed (datagrams, or bytes on a line).
    quint64 badFrames() const;
    quint64 garbageBytes() const;
    // Frames that could not be written to the log.
    qint64 unsaved() const { return m_unsaved; }
    QString lastStoreError() const { return m_lastStoreError; }
    double seconds() const;

    QString summaryText() const;
    QJsonObject summaryJson() const;

private:
    void onRecorded(int row, qint64 time, const QByteArray &raw, bool sent, bool stored);

    ZVKListenerViewModel *m_view = nullptr;
    Stream m_stream = ToStdout;
    bool m_json = false;
    bool m_sessionWritten = false;
    bool m_summaryOnExit = false;
    // Held while a log file is written: row numbers are only right when one
    // program appends to a log.
    QScopedPointer<QLockFile> m_lock;
    qint64 m_started = 0; // wall-clock time of the run's first frame
    QString m_bus;
    qint64 m_received = 0;
    qint64 m_sent = 0;
    qint64 m_unsaved = 0;
    QString m_lastStoreError;
    QElapsedTimer m_clock;
};
