/*
 * Records bus traffic as rows of an SQL table. A received frame arrives in message(), a sent one
 * in bytesWritten(); both lead to record(), which appends a row, fills its columns, submits and
 * commits it, and then tells followers through recorded(). Edits come in through setData(), which
 * keeps the decoded columns and the stored frame in step. The SQL connection must have been added
 * before the model is made, and the table is created before it is selected. The enabled and
 * loopback flags decide which signals become rows.
 */
#include "zvklistenermodel.h"

#include "monitorlogging_p.h"

#include <bus.h>
#include <busobject.h>
#include <zvkbus.h>
#include <zvkmessage.h>

#include <QElapsedTimer>
#include <QSqlQuery>

const char *const ZVKListenerModel::ConnectionName = "ZVKListener";
const char *const ZVKListenerModel::TableName = "ZVKListener";

namespace {
const QString kTable = QString::fromLatin1(ZVKListenerModel::TableName);
const int kSchemaVersion = 1;

QByteArray errorText(const QSqlError &error)
{
    return error.text().toLocal8Bit();
}
} // namespace

class ZVKListenerModelPrivate
{
public:
    // Stays invalid until record() has inserted the first row, which is how that row gets time 0.
    // cleanup() leaves it running, so an emptied log goes on counting from that first frame.
    QElapsedTimer clock;
    BusObject busObject;
    bool enabled = true;
    bool loopback = false;
};

ZVKListenerModel::ZVKListenerModel(ZVKBus *bus, QObject *parent)
    : SqlCachedModel(parent, QSqlDatabase::database(QString::fromLatin1(ConnectionName), true)),
      d_ptr(new ZVKListenerModelPrivate)
{
    Q_D(ZVKListenerModel);
    connect(&d->busObject, &BusObject::attached, this, &ZVKListenerModel::onAttached, Qt::DirectConnection);
    connect(&d->busObject, &BusObject::detached, this, &ZVKListenerModel::onDetached, Qt::DirectConnection);
    d->busObject.attach(bus);
    createTable();
    setTable(kTable);
    select();
}

ZVKListenerModel::~ZVKListenerModel()
{
    Q_D(ZVKListenerModel);
    // Detached first, so that no further frame is recorded while the last rows are submitted.
    d->busObject.detach();
    if (submit())
        database().commit();
    else
        database().rollback();
}

void ZVKListenerModel::setBus(ZVKBus *bus)
{
    Q_D(ZVKListenerModel);
    if (bus)
        d->busObject.attach(bus);
    else
        d->busObject.detach();
}

Bus *ZVKListenerModel::bus() const
{
    return d_func()->busObject.bus();
}

bool ZVKListenerModel::isEnabled() const
{
    return d_func()->enabled;
}

void ZVKListenerModel::setEnabled(bool enabled)
{
    Q_D(ZVKListenerModel);
    if (d->enabled == enabled)
        return;
    d->enabled = enabled;
    emit enabledChanged(enabled);
}

bool ZVKListenerModel::isLoopback() const
{
    return d_func()->loopback;
}

void ZVKListenerModel::onAttached(Bus *bus)
{
    Q_D(ZVKListenerModel);
    connect(bus, &Bus::message, this, &ZVKListenerModel::message);
    connect(bus, &Bus::bytesWritten, this, &ZVKListenerModel::bytesWritten);
    connect(bus, &Bus::loopbackChanged, this, &ZVKListenerModel::onLoopbackChanged);
    d->loopback = bus->isLoopback();
}

void ZVKListenerModel::onDetached(Bus *bus)
{
    Q_D(ZVKListenerModel);
    disconnect(bus, &Bus::message, this, &ZVKListenerModel::message);
    disconnect(bus, &Bus::bytesWritten, this, &ZVKListenerModel::bytesWritten);
    disconnect(bus, &Bus::loopbackChanged, this, &ZVKListenerModel::onLoopbackChanged);
    d->loopback = false;
}

void ZVKListenerModel::onLoopbackChanged(bool state)
{
    d_func()->loopback = state;
}

// A failed read gives -1, which is below kSchemaVersion, so createTable() then tries to write the
// mark too.
int ZVKListenerModel::userVersion() const
{
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("PRAGMA user_version;")) || !query.next())
        return -1;
    bool ok = false;
    const int version = query.value(0).toInt(&ok);
    return ok ? version : -1;
}

bool ZVKListenerModel::setUserVersion(int version)
{
    QSqlQuery query(database());
    // PRAGMA takes no bound parameter in SQLite; the value is a number made here.
    return query.exec(QStringLiteral("PRAGMA user_version=%1;").arg(version));
}

// An existing table and its rows are kept. The columns stand in the order of the Column enum,
// because index(row, RawColumn) and the like address them by position. Failures are only logged.
void ZVKListenerModel::createTable()
{
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ZVKListener(id INTEGER PRIMARY KEY, "
                                   "time INTEGER DEFAULT 0, cmd INTEGER, src INTEGER, dest INTEGER, "
                                   "raw BLOB)")))
        qCWarning(lcMonitor) << "[ZVKListenerModel]: failed to create table" << errorText(query.lastError());
    // A new database reads 0: the log's file is marked with its schema version.
    if (userVersion() < kSchemaVersion && !setUserVersion(kSchemaVersion))
        qCWarning(lcMonitor) << "[ZVKListenerModel]; failed to set version";
}

void ZVKListenerModel::setTable(const QString &tableName)
{
    if (tableName != kTable) {
        qCWarning(lcMonitor) << "[ZVKListenerModel]: refusing table" << tableName << "- the log is"
                             << kTable;
        return;
    }
    SqlCachedModel::setTable(tableName);
}

void ZVKListenerModel::cleanup()
{
    beginTableReset();
    // The windows are cleared first, since SQLite refuses to drop a table that a statement is
    // still reading. The new table numbers its rows from 1 again, which keeps row r at id r + 1.
    clear();
    QSqlQuery query(database());
    if (query.exec(QStringLiteral("DROP TABLE IF EXISTS ZVKListener")))
        createTable();
    else
        qCWarning(lcMonitor) << "[ZVKListenerModel]: failed to drop table: " << errorText(query.lastError());
    // Also after a failed drop: the cleared windows would otherwise show nothing
    // of a table that is still there.
    setTable(kTable);
    select();
    endTableReset();
}

void ZVKListenerModel::message(const BusMessage &message)
{
    if (!d_func()->enabled)
        return;
    record(message.data(), false);
}

// Under loopback a sent frame is thus logged once, by message(), and marked as received.
void ZVKListenerModel::bytesWritten(const QByteArray &data)
{
    Q_D(ZVKListenerModel);
    // A loopback bus hands every sent frame back through message() as well.
    if (!d->enabled || d->loopback)
        return;
    record(data, true);
}

// Appends one row and reports it by recorded(), also when storing failed. The fields of a received
// frame are written without a validity check; a sent frame goes through setData(), which fills
// them only if the frame decodes.
void ZVKListenerModel::record(const QByteArray &frame, bool sent)
{
    Q_D(ZVKListenerModel);
    const int row = rowCount();
    if (!insertRows(row, 1)) {
        qCWarning(lcMonitor) << "[ZVKListenerModel]: Failed to insert row";
        emit recorded(row, d->clock.isValid() ? d->clock.elapsed() : 0, frame, sent, false);
        return;
    }
    // With the clock not yet started the row gets 0 and the clock starts; a frame 250 ms later
    // gets 250.
    qint64 time = 0;
    if (d->clock.isValid())
        time = d->clock.elapsed();
    else
        d->clock.start();
    bool stored = SqlCachedModel::setData(index(row, TimeColumn), time);
    if (sent) {
        // Decoded through this model's own rules: a frame that does not decode
        // keeps only its bytes.
        stored = stored && setData(index(row, RawColumn), frame, Qt::DisplayRole);
    } else {
        const ZVKMessage zvk(frame);
        // Base class calls, because this class's setData() would rewrite the frame and submit
        // after each field.
        stored = stored && SqlCachedModel::setData(index(row, CmdColumn), uint(zvk.cmd()))
            && SqlCachedModel::setData(index(row, SrcColumn), uint(zvk.srcAddr(false)))
            && SqlCachedModel::setData(index(row, DestColumn), uint(zvk.destAddr(false)))
            && SqlCachedModel::setData(index(row, RawColumn), frame);
        if (!stored)
            qCWarning(lcMonitor) << "[ZVKListenerModel]: Failed to setData: " << errorText(lastError());
    }
    // submitAndCommit() stands first so that it runs even when a field failed; the other way
    // round, a false stored would skip it and leave the row waiting in the inserter.
    stored = submitAndCommit() && stored;
    emit recorded(row, time, frame, sent, stored);
}

bool ZVKListenerModel::submitAndCommit()
{
    // Without a transaction of the application's open, commit() has nothing to
    // do and fails harmlessly; each submitted row is then committed on its own.
    if (!submit())
        return false;
    database().commit();
    return true;
}

// Changes one field and carries the change over to the others: a new frame is decoded into cmd,
// src and dest, a new field is written into the frame. The time column, other roles and invalid
// indexes go straight to the base class, and id is refused, since row r must stay id r + 1.
bool ZVKListenerModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() == TimeColumn || (role != Qt::DisplayRole && role != Qt::EditRole))
        return SqlCachedModel::setData(index, value, role);

    const int row = index.row();
    const int column = index.column();
    // Whether the frame decoded before the edit: an edited field leaves its
    // checksum stale until prepare() writes it again.
    ZVKMessage zvk;
    bool valid = false;
    bool stored = true;
    switch (column) {
    case RawColumn:
        zvk = ZVKMessage(value.toByteArray());
        valid = zvk.isValid();
        if (valid) {
            stored = SqlCachedModel::setData(this->index(row, CmdColumn), uint(zvk.cmd()))
                && SqlCachedModel::setData(this->index(row, SrcColumn), uint(zvk.srcAddr(false)))
                && SqlCachedModel::setData(this->index(row, DestColumn), uint(zvk.destAddr(false)));
        } else {
            stored = SqlCachedModel::setData(index, value.toByteArray());
        }
        break;
    case CmdColumn:
    case SrcColumn:
    case DestColumn: {
        zvk = ZVKMessage(SqlCachedModel::data(this->index(row, RawColumn)).toByteArray());
        valid = zvk.isValid();
        bool ok = false;
        const uint number = value.toUInt(&ok);
        stored = ok && SqlCachedModel::setData(index, number);
        if (stored && valid) {
            if (column == CmdColumn)
                zvk.setCmd(quint8(number & 0xFF));
            else if (column == SrcColumn)
                zvk.setSrcAddr(number);
            else
                zvk.setDestAddr(number);
        }
        break;
    }
    default:
        return false;
    }
    // Reached by a valid new frame as well, so raw holds what prepare() made of it, not
    // necessarily the bytes passed in.
    if (stored && valid) {
        zvk.prepare();
        stored = SqlCachedModel::setData(this->index(row, RawColumn), zvk.data());
    }
    if (!stored)
        qCWarning(lcMonitor) << "[ZVKListenerModel]: Failed to setData: " << errorText(lastError());
    submitAndCommit();
    return stored;
}
