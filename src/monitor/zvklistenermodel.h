#pragma once

#include "calvio_export.h"
#include "sqlcachedmodel.h"

#include <busmessage.h>

#include <QByteArray>
#include <QScopedPointer>

class Bus;
class ZVKBus;
class ZVKListenerModelPrivate;

// The traffic log: every frame that passes over the bus it is attached to,
// received or sent, as one row of the table "ZVKListener" on the SQL connection
// "ZVKListener" (which the application adds before it makes the model):
//
//   id    row number, 1, 2, 3... in insertion order
//   time  milliseconds since the first frame this model recorded (0 for it)
//   cmd   command byte; src, dest: source and destination node IDs
//   raw   the whole frame
//
// Editing cmd, src or dest rewrites raw (prepared again); editing raw decodes
// it into cmd, src and dest. Every frame is submitted at once, so a reader of
// the table (another view, a process reading the file) sees it.
class CALVIO_EXPORT ZVKListenerModel : public SqlCachedModel
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
public:
    enum Column { IdColumn, TimeColumn, CmdColumn, SrcColumn, DestColumn, RawColumn, ColumnCount };

    static const char *const ConnectionName; // "ZVKListener"
    static const char *const TableName;      // "ZVKListener"

    explicit ZVKListenerModel(ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~ZVKListenerModel() override;

    void setBus(ZVKBus *bus);
    Bus *bus() const;

    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isLoopback() const;

    // The log's schema version (PRAGMA user_version of its connection); -1 when
    // it cannot be read.
    int userVersion() const;

    // Only the log's own table: the name ends up in statements.
    void setTable(const QString &tableName) override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

public Q_SLOTS:
    // Empties the log.
    void cleanup();
    void message(const BusMessage &message);
    void bytesWritten(const QByteArray &data);

Q_SIGNALS:
    void enabledChanged(bool enabled);
    // A frame has been recorded as row `row` (id row + 1) with its time; sent
    // tells a frame this process put on the bus from one it received, stored
    // whether it reached the table. Carries what a follower shows, so that it
    // need not read the row back.
    void recorded(int row, qint64 time, const QByteArray &frame, bool sent, bool stored);

protected Q_SLOTS:
    void onAttached(Bus *bus);
    void onDetached(Bus *bus);
    void onLoopbackChanged(bool state);

protected:
    bool setUserVersion(int version);
    void createTable();

private:
    void record(const QByteArray &frame, bool sent);
    bool submitAndCommit();

    QScopedPointer<ZVKListenerModelPrivate> d_ptr;
    Q_DECLARE_PRIVATE(ZVKListenerModel)
    Q_DISABLE_COPY(ZVKListenerModel)
};
