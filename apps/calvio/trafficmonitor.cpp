/*
 * Records bus frames in an SQLite log, prints them as they arrive, and reads stored logs back.
 * MonitorLog::open() checks a database before setting anything up in it and leaves a named
 * connection behind, which the side tables are written and read through. In a live run, start()
 * takes the lock, opens the log and connects onRecorded(), which decodes each frame from its
 * bytes, adds the side-table rows and prints it. For a stored log, Reader joins the view's rows
 * with those side tables. Both ways produce a Frame, whose text() and json() shape the output.
 */
#include "trafficmonitor.h"

#include "console.h"

#include <busfactory.h>
#include <zvklistenermodel.h>
#include <zvklistenerviewmodel.h>
#include <zvk.h>
#include <zvkmcastbus.h>
#include <zvkmessage.h>

#include <QCommandLineParser>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {
const QString kConnection = QString::fromLatin1(ZVKListenerModel::ConnectionName);
const QStringList kLogColumns{QStringLiteral("id"),  QStringLiteral("time"), QStringLiteral("cmd"),
                              QStringLiteral("src"), QStringLiteral("dest"), QStringLiteral("raw")};
// Tables a log file may hold besides the log itself.
const QStringList kOwnTables{QStringLiteral("ZVKListener"), QStringLiteral("ZVKMonitorSession"),
                             QStringLiteral("ZVKMonitorSent")};

QString fileLabel(const QString &file)
{
    return file.isEmpty() ? QStringLiteral("in memory") : file;
}

// What the file holds: false with the reason when it is not a traffic log.
bool checkLog(QSqlDatabase db, const QString &file, bool &hasLog, QString &error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        error = QStringLiteral("cannot read %1: %2").arg(fileLabel(file), query.lastError().text());
        return false;
    }
    // A foreign table rules the file out, so that an unrelated database does not get the monitor's
    // tables. Names starting with sqlite_ are SQLite's own, such as sqlite_sequence, and do not
    // count.
    QStringList others;
    hasLog = false;
    while (query.next()) {
        const QString name = query.value(0).toString();
        if (name == QLatin1String("ZVKListener"))
            hasLog = true;
        else if (!kOwnTables.contains(name) && !name.startsWith(QLatin1String("sqlite_")))
            others.append(name);
    }
    if (!others.isEmpty()) {
        error = QStringLiteral("%1 is not a traffic log: it holds other tables (%2)")
                    .arg(fileLabel(file), others.join(QStringLiteral(", ")));
        return false;
    }
    // A database without the log table still passes, for instance a new, empty one. open() then
    // decides by hasLog: accepted for writing, refused for reading.
    if (!hasLog)
        return true;
    QStringList columns;
    if (!query.exec(QStringLiteral("PRAGMA table_info(ZVKListener)"))) {
        error = QStringLiteral("cannot read %1: %2").arg(fileLabel(file), query.lastError().text());
        return false;
    }
    while (query.next())
        columns.append(query.value(1).toString());
    if (columns != kLogColumns) {
        error = QStringLiteral("%1 is not a traffic log: its table ZVKListener has the columns %2 (expected %3)")
                    .arg(fileLabel(file), columns.join(QLatin1Char(',')), kLogColumns.join(QLatin1Char(',')));
        return false;
    }
    // The log's rows are found by id: row r is the frame with id r + 1.
    if (!query.exec(QStringLiteral("SELECT COUNT(*), MIN(id), MAX(id) FROM ZVKListener")) || !query.next()) {
        error = QStringLiteral("cannot read %1: %2").arg(fileLabel(file), query.lastError().text());
        return false;
    }
    // MIN and MAX are null on an empty table, so the range is tested only when there are rows. Ids
    // 1, 2 and 4 give a count of 3 but a maximum of 4 and are refused; ids 5 to 7 fail on the
    // minimum.
    const qint64 count = query.value(0).toLongLong();
    if (count > 0 && (query.value(1).toLongLong() != 1 || query.value(2).toLongLong() != count)) {
        error = QStringLiteral("%1 is not a usable traffic log: its %2 frames are not numbered 1 to %2 "
                               "(ids %3 to %4; were frames deleted?)")
                    .arg(fileLabel(file))
                    .arg(count)
                    .arg(query.value(1).toLongLong())
                    .arg(query.value(2).toLongLong());
        return false;
    }
    return true;
}

bool exec(QSqlQuery &query, const QString &statement, const QString &file, QString &error)
{
    if (query.exec(statement))
        return true;
    error = QStringLiteral("cannot set up the log %1: %2").arg(fileLabel(file), query.lastError().text());
    return false;
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 3);
}
} // namespace

namespace MonitorLog {

bool open(const QString &file, bool forWriting, QString &error)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        error = QStringLiteral("the Qt SQLite driver (QSQLITE) is not installed");
        return false;
    }
    if (!file.isEmpty() && QFileInfo(file).isDir()) {
        error = QStringLiteral("cannot open the log %1: it is a folder").arg(file);
        return false;
    }
    // The handle and the query live in the inner block because close() calls removeDatabase(),
    // which needs the QSqlDatabase and QSqlQuery objects on the connection to be gone. This flag
    // carries the result out.
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(file.isEmpty() ? QStringLiteral(":memory:") : file);
        // A program reading the log may hold it for a moment (a checkpoint).
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=3000"));
        bool hasLog = false;
        if (!db.open()) {
            error = QStringLiteral("cannot open the log %1: %2").arg(fileLabel(file), db.lastError().text());
        } else if (checkLog(db, file, hasLog, error)) {
            opened = true;
            if (forWriting) {
                // One commit per frame; the write-ahead log makes that cheap and
                // keeps every committed frame when the program is killed.
                QSqlQuery query(db);
                // Under WAL, synchronous=NORMAL leaves out the disk sync at each commit: a power
                // failure can lose the latest commits, a killed program does not. The chain stops
                // at the first failure, whose reason stays in error.
                opened = exec(query, QStringLiteral("PRAGMA journal_mode=WAL"), file, error)
                    && exec(query, QStringLiteral("PRAGMA synchronous=NORMAL"), file, error)
                    && exec(query,
                            QStringLiteral("CREATE TABLE IF NOT EXISTS ZVKMonitorSession(firstId INTEGER "
                                           "PRIMARY KEY, started INTEGER NOT NULL, bus TEXT)"),
                            file, error)
                    && exec(query, QStringLiteral("CREATE TABLE IF NOT EXISTS ZVKMonitorSent(id INTEGER PRIMARY KEY)"),
                            file, error);
            } else if (!hasLog) {
                error = QStringLiteral("%1 is not a traffic log (it has no table ZVKListener)").arg(file);
                opened = false;
            }
        }
    }
    if (!opened)
        close();
    return opened;
}

bool openExisting(const QString &file, QString &error)
{
    // Both checks keep a read from ending in a new, empty database: open() turns an empty name
    // into :memory:, and SQLite creates a file that does not exist.
    if (file.isEmpty()) {
        error = QStringLiteral("--db is required: the log file to read");
        return false;
    }
    if (!QFileInfo::exists(file)) {
        error = QStringLiteral("no log file %1").arg(file);
        return false;
    }
    return open(file, false, error);
}

void close()
{
    if (!QSqlDatabase::contains(kConnection))
        return;
    // The false keeps database() from opening the connection just to close it. The temporary
    // handle is gone at the end of this statement, before removeDatabase() runs.
    QSqlDatabase::database(kConnection, false).close();
    QSqlDatabase::removeDatabase(kConnection);
}

Frame Frame::decode(qint64 id, qint64 time, const QByteArray &raw, bool sent)
{
    // The table's cmd, src and dest of a frame that does not decode stay empty,
    // which the view shows as 0.
    const ZVKMessage message(raw);
    const bool valid = message.isValid();
    Frame frame;
    frame.id = id;
    frame.time = time;
    frame.sent = sent;
    frame.raw = raw;
    frame.cmdByte = valid ? message.cmd() : 0;
    frame.cmd = ZVKListenerViewModel::commandText(frame.cmdByte);
    frame.src = ZVK::toString(valid ? message.srcAddr(false) : 0);
    frame.dest = ZVK::toString(valid ? message.destAddr(false) : 0);
    // The third byte holds both node types, the source in the high four bits and the destination
    // in the low four: 0x12 gives source 1 and destination 2. It is read even from a frame that
    // does not decode, hence the length check.
    const quint8 types = raw.size() > 2 ? quint8(raw.at(2)) : 0;
    frame.srcType = ZVKListenerViewModel::nodeTypeText(types >> 4);
    frame.destType = ZVKListenerViewModel::nodeTypeText(types & 0x0F);
    // The payload starts after the header and is as long as the frame exceeds MinSize. Frames of
    // MinSize or less give an empty string; without the test, mid() would take a length of -1 as
    // "up to the end".
    const int payload = raw.size() - ZVKMessage::MinSize;
    frame.data = payload > 0 ? raw.mid(ZVKMessage::HeaderSize, payload).toHex().toUpper() : QByteArray("");
    return frame;
}

QString Frame::text() const
{
    return QStringLiteral("%1 %2  %3  %4  %5 -> %6  %7")
        .arg(id, 7)
        .arg(seconds(time), 10)
        .arg(sent ? QStringLiteral("sent") : QStringLiteral("recv"))
        .arg(cmd, -26)
        .arg(QStringLiteral("%1 %2").arg(src, srcType), -16)
        .arg(QStringLiteral("%1 %2").arg(dest, destType), -16)
        .arg(QString::fromLatin1(data));
}

QJsonObject Frame::json() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("time"), time},
                       {QStringLiteral("direction"), sent ? QStringLiteral("sent") : QStringLiteral("received")},
                       {QStringLiteral("cmd"), cmd},
                       {QStringLiteral("cmdByte"), int(cmdByte)},
                       {QStringLiteral("src"), src},
                       {QStringLiteral("srcType"), srcType},
                       {QStringLiteral("dest"), dest},
                       {QStringLiteral("destType"), destType},
                       {QStringLiteral("data"), QString::fromLatin1(data)},
                       {QStringLiteral("raw"), QString::fromLatin1(raw.toHex().toUpper())}};
    if (stamp >= 0)
        object.insert(QStringLiteral("stamp"),
                      QDateTime::fromMSecsSinceEpoch(stamp, Qt::UTC).toString(Qt::ISODateWithMs));
    return object;
}

// The view must outlive the reader, which keeps only the pointer. Side-table rows added after
// construction are not seen.
Reader::Reader(const ZVKListenerViewModel *view) : m_view(view)
{
    // Read once: a reader walks a whole log. A log written by another program
    // has no such tables: its frames count as received, without time stamps.
    QSqlQuery query(QSqlDatabase::database(kConnection));
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("SELECT id FROM ZVKMonitorSent")))
        while (query.next())
            m_sent.insert(query.value(0).toLongLong());
    if (query.exec(QStringLiteral("SELECT firstId, started FROM ZVKMonitorSession")))
        while (query.next())
            m_sessions.insert(query.value(0).toLongLong(), query.value(1).toLongLong());
}

Frame Reader::frame(int row)
{
    const QModelIndex index = m_view->index(row, 0);
    auto value = [&](int role) { return m_view->data(index, role); };
    Frame frame;
    frame.id = value(ZVKListenerViewModel::DbIdRole).toLongLong();
    frame.time = value(ZVKListenerViewModel::TimeRole).toLongLong();
    frame.cmd = value(ZVKListenerViewModel::CmdRole).toString();
    frame.src = value(ZVKListenerViewModel::SrcRole).toString();
    frame.dest = value(ZVKListenerViewModel::DestRole).toString();
    frame.srcType = value(ZVKListenerViewModel::SrcTypeRole).toString();
    frame.destType = value(ZVKListenerViewModel::DestTypeRole).toString();
    frame.data = value(ZVKListenerViewModel::FrameDataRole).toByteArray();
    // The raw bytes and the command byte come from the source model under the same row number,
    // which is right only while the view neither sorts nor filters.
    const QAbstractItemModel *source = m_view->sourceModel();
    frame.raw = source->data(source->index(row, ZVKListenerModel::RawColumn)).toByteArray();
    frame.cmdByte = quint8(source->data(source->index(row, ZVKListenerModel::CmdColumn)).toUInt());
    frame.sent = m_sent.contains(frame.id);
    // upperBound() finds the first run that starts after this frame, so the one before it is the
    // frame's own. With runs starting at ids 1 and 50, frame 49 belongs to the first and frame 50
    // to the second. When no run starts at or before the frame, the stamp stays -1.
    auto session = m_sessions.upperBound(frame.id);
    if (session != m_sessions.begin())
        frame.stamp = (--session).value() + frame.time;
    return frame;
}

} // namespace MonitorLog

TrafficMonitor::TrafficMonitor(QObject *parent) : QObject(parent) {}

TrafficMonitor::~TrafficMonitor()
{
    // Only a successful startIfAsked() sets the flag; after a direct start() the destructor prints
    // nothing.
    if (m_summaryOnExit)
        Cli::printNote(QStringLiteral("monitor: ") + summaryText());
}

void TrafficMonitor::addOption(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("monitor"),
                      QStringLiteral("Also show every frame on the bus, decoded, on stderr (as calvio monitor).")});
}

bool TrafficMonitor::startIfAsked(const Cli::CommandLine &cl, QString &error)
{
    if (!cl.isSet(QStringLiteral("monitor")))
        return true;
    m_summaryOnExit = start(QString(), ToStderr, false, error);
    return m_summaryOnExit;
}

bool TrafficMonitor::start(const QString &logFile, Stream stream, bool json, QString &error)
{
    // The lock comes before the database, so a second writer is turned away before it touches the
    // log. A stale time of 0 keeps the lock from expiring by age, as a recording may outlast
    // QLockFile's default of 30 seconds.
    if (!logFile.isEmpty()) {
        m_lock.reset(new QLockFile(logFile + QStringLiteral(".lock")));
        m_lock->setStaleLockTime(0);
        if (!m_lock->tryLock(0)) {
            qint64 pid = 0;
            QString host;
            QString app;
            m_lock->getLockInfo(&pid, &host, &app);
            error = m_lock->error() == QLockFile::LockFailedError
                ? QStringLiteral("the log %1 is being written by another program (process %2)").arg(logFile).arg(pid)
                : QStringLiteral("cannot lock the log %1 (%2.lock)").arg(logFile, logFile);
            m_lock.reset();
            return false;
        }
    }
    if (!MonitorLog::open(logFile, true, error))
        return false;
    m_stream = stream;
    m_json = json;
    // The listener is fetched after open() because its model names the connection that open()
    // adds. An empty table name is taken as the model's failure to use the log.
    m_view = BusFactory::instance()->busListener();
    ZVKListenerModel *model = m_view->listenerModel();
    if (!model || model->tableName().isEmpty()) {
        error = QStringLiteral("the traffic listener cannot use the log %1").arg(fileLabel(logFile));
        return false;
    }
    connect(model, &ZVKListenerModel::recorded, this, &TrafficMonitor::onRecorded);
    // The rate covers the time from here on, not from the first frame, so a quiet start lowers it.
    m_clock.start();
    return true;
}

// A frame is counted and printed whether or not it could be stored; storage trouble shows up only
// in m_unsaved and the reported reasons.
void TrafficMonitor::onRecorded(int row, qint64 time, const QByteArray &raw, bool sent, bool stored)
{
    // Decoded from the frame itself: reading the row back would move the
    // model's reading window to the end of the log for every frame.
    MonitorLog::Frame frame = MonitorLog::Frame::decode(qint64(row) + 1, time, raw, sent);
    if (sent)
        ++m_sent;
    else
        ++m_received;

    QString storeError;
    if (!stored) {
        storeError = m_view->listenerModel()->lastError().text();
        if (storeError.isEmpty())
            storeError = QStringLiteral("the frame has no row in the log");
    } else {
        QSqlQuery query(QSqlDatabase::database(kConnection));
        // The session row waits for the first stored frame, whose id is its key. Subtracting
        // frame.time gives the run's zero point even if earlier frames were not stored: a frame at
        // 250 ms, handled at wall clock 1000250, yields 1000000. A failed insert is tried again
        // with the next stored frame.
        if (!m_sessionWritten) {
            m_started = QDateTime::currentMSecsSinceEpoch() - frame.time;
            query.prepare(QStringLiteral("INSERT INTO ZVKMonitorSession(firstId, started, bus) VALUES(?, ?, ?)"));
            query.addBindValue(frame.id);
            query.addBindValue(m_started);
            query.addBindValue(BusFactory::instance()->busUUID());
            m_sessionWritten = query.exec();
            if (!m_sessionWritten)
                storeError = query.lastError().text();
        }
        if (sent && storeError.isEmpty()) {
            query.prepare(QStringLiteral("INSERT INTO ZVKMonitorSent(id) VALUES(?)"));
            query.addBindValue(frame.id);
            if (!query.exec())
                storeError = query.lastError().text();
        }
    }
    // Once the run's start is known, a frame that was not stored gets a stamp as well.
    if (m_sessionWritten)
        frame.stamp = m_started + frame.time;
    // Only the first failure is printed, as a lasting one would otherwise add an error for every
    // frame. Later ones are counted, and the summary gives the last reason.
    if (!storeError.isEmpty()) {
        if (m_unsaved++ == 0)
            Cli::printError(QStringLiteral("monitor"),
                            QStringLiteral("a frame could not be written to the log: %1").arg(storeError));
        m_lastStoreError = storeError;
    }

    const QString line = m_json ? QString::fromUtf8(QJsonDocument(frame.json()).toJson(QJsonDocument::Compact))
                                : frame.text();
    if (m_stream == ToStdout)
        Cli::print(line);
    else
        Cli::printNote(line);
}

quint64 TrafficMonitor::badFrames() const
{
    // Only the multicast bus counts dropped datagrams; for another bus or a null one, qobject_cast
    // gives null and the result is 0.
    if (auto *mcast = qobject_cast<ZVKMCastBus *>(BusFactory::instance()->bus()))
        return mcast->droppedDatagrams();
    return 0;
}

quint64 TrafficMonitor::garbageBytes() const
{
    ZVKBus *bus = BusFactory::instance()->bus();
    // The counterpart of badFrames(): multicast is left out here, so at most one of the two
    // figures is non-zero for a given bus.
    if (!bus || qobject_cast<ZVKMCastBus *>(bus))
        return 0;
    return bus->garbageBytes();
}

double TrafficMonitor::seconds() const
{
    return m_clock.isValid() ? double(m_clock.elapsed()) / 1000.0 : 0.0;
}

QString TrafficMonitor::summaryText() const
{
    // Read once, so that the printed duration and rate agree while the clock runs on. 100 frames
    // in 8 s give 12.5 frames/s; before start() the clock is invalid, s is 0 and the rate is given
    // as 0.0.
    const double s = seconds();
    QString text = QStringLiteral("%1 frame%2 (%3 received, %4 sent), %5 bad frame%6")
                       .arg(frames())
                       .arg(frames() == 1 ? QString() : QStringLiteral("s"))
                       .arg(m_received)
                       .arg(m_sent)
                       .arg(badFrames())
                       .arg(badFrames() == 1 ? QString() : QStringLiteral("s"));
    if (garbageBytes())
        text += QStringLiteral(", %1 bytes of garbage on the line").arg(garbageBytes());
    text += QStringLiteral(", %1 frames/s over %2 s").arg(s > 0 ? double(frames()) / s : 0.0, 0, 'f', 1).arg(s, 0, 'f', 1);
    if (m_unsaved)
        text += QStringLiteral("; %1 not written to the log (%2)").arg(m_unsaved).arg(m_lastStoreError);
    return text + QLatin1Char('.');
}

QJsonObject TrafficMonitor::summaryJson() const
{
    const double s = seconds();
    // The unsigned counters are cast because QJsonValue has no constructor for quint64. Unlike in
    // summaryText(), the rate is not rounded.
    return QJsonObject{{QStringLiteral("frames"), frames()},
                       {QStringLiteral("received"), m_received},
                       {QStringLiteral("sent"), m_sent},
                       {QStringLiteral("badFrames"), qint64(badFrames())},
                       {QStringLiteral("garbageBytes"), qint64(garbageBytes())},
                       {QStringLiteral("unsaved"), m_unsaved},
                       {QStringLiteral("seconds"), s},
                       {QStringLiteral("rate"), s > 0 ? double(frames()) / s : 0.0}};
}
