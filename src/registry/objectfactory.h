#pragma once

#include "calvio_export.h"

#include <zvk.h>
#include <zvkobject.h>

#include <QList>
#include <QMetaEnum>
#include <QObject>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QSqlDatabase>

class ObjectFactoryPrivate;
class ObjectQueryModel;
class QmlSharedObject;
class ZVKObjectWorker;

// The registry of every device known to the tool: one row per device in the
// table Devices of the application's default SQL connection (an in-memory
// SQLite database when the application opened none), device objects built from
// those rows and shared out, the most recently used 200 of them cached, and a
// table of the devices' job queues. Every creation, change and removal is
// announced, in that order of operations, for the table models and QML.
class CALVIO_EXPORT ObjectFactory : public QObject
{
    Q_OBJECT
public:
    // A fixed type: QML and callers hand columns over as numbers, and a number
    // that names no column must still be a value to check, not undefined.
    enum DevicesTableColumn : int {
        UuidColumn = 0,
        NodeIDColumn = 1,
        TypeColumn = 2,
        LabelColumn = 3,
        SerialNumberColumn = 4,
        NbOccurColumn = 5,
    };
    Q_ENUM(DevicesTableColumn)

    static const quint8 MAX_CACHE_SIZE = 200;

    static ObjectFactory *instance();
    static void destroy();
    ~ObjectFactory() override;

    QSharedPointer<ZVKObject> createObject(ZVKObject::Type type, unsigned nodeID, bool select);
    // Loads the object from its row unless it is cached; null without a row.
    QSharedPointer<ZVKObject> object(ZVKObject::UUID uuid);
    // From the cache only (and marked most recently used), else null.
    QSharedPointer<ZVKObject> objectFromCache(ZVKObject::UUID uuid);
    bool isObjectInCache(ZVKObject::UUID uuid) const;
    QSharedPointer<ZVKObjectWorker> objectWorker(ZVKObject::UUID uuid);

    // A row with this node ID and this type exists (a NULL node ID never matches).
    bool alreadyExist(unsigned nodeID, ZVKObject::Type type) const;
    Q_INVOKABLE bool alreadyListed(ZVK::Addr addr) const;
    // The uuid of the row alreadyExist() finds, or 0 when there is none.
    ZVKObject::UUID existingUuid(unsigned nodeID, ZVKObject::Type type) const;
    // Every row's node ID in row order; rows without node ID are left out.
    QList<unsigned> nodeAddrs() const;

    static QMetaEnum DevicesTableColumnMetaEnum();
    Q_INVOKABLE QString columnToString(ObjectFactory::DevicesTableColumn col) const;
    // The column's name in SQL: the enum key without its "Column" ending; empty
    // for a number that names no column (QML hands enumerations over as integers).
    static QString columnName(DevicesTableColumn col);
    // A label as the Devices table holds it, back as the device's bytes: the
    // registry writes a label's bytes as text of one character per byte
    // (Latin-1, see save()); text with characters beyond that was stored as
    // text by another hand and gives its UTF-8; a blob its bytes; NULL none.
    static QByteArray labelBytes(const QVariant &stored);
    Q_INVOKABLE QString typeToString(ZVKObject::Type type) const;

    Q_INVOKABLE QmlSharedObject *objectQml(QObject *parent, ZVKObject::UUID id);
    Q_INVOKABLE QmlSharedObject *objectJobloom(QObject *parent, ZVKObject::UUID id);
    Q_INVOKABLE QmlSharedObject *createObjectQml(QObject *parent = nullptr,
                                                 ZVKObject::Type type = ZVKObject::DtsStd,
                                                 ZVK::Addr nodeID = 0, bool select = false);
    Q_INVOKABLE void destroyObjectQml(ZVKObject::UUID id);

    QSqlDatabase database() const;

    // How long a write waits for another process that holds the registry
    // file's write lock before it fails and names the lock.
    static const int BusyTimeoutMs = 3000;

    // Whether the registry can work on its database. False when its tables
    // could not be set up (a new file that cannot be written, a file that is
    // not a database, a lock held past the busy timeout) or when the file holds
    // registry tables, indexes, triggers or views that this tool did not make;
    // every read and write of devices then fails. lastError() says why.
    bool isUsable() const;
    // Why the last write (createObject, save, destroyObject, a transaction)
    // failed, in the database's words, prefixed with what the registry knows
    // of it (a lock held by another process); empty when it succeeded. While
    // the registry is not usable, why not.
    QString lastError() const;

    // Groups the registry writes that follow into one transaction, so that
    // work entering or saving many devices at once commits them together
    // instead of once per device. Takes the write lock at once, waiting up to
    // BusyTimeoutMs for another process; nested calls join the outer
    // transaction. False with lastError() when the transaction cannot begin.
    bool beginTransaction();
    // Ends the transaction begun last; the outermost one commits. False with
    // lastError() when the commit failed: the transaction's writes are then
    // undone as by rollbackTransaction().
    bool commitTransaction();
    // Undoes the writes of the outermost transaction: devices it created are
    // announced as destroyed, devices it saved as changed, and neither stays
    // cached, so the next object() shows what the file holds.
    void rollbackTransaction();
    bool inTransaction() const;

    // Called by a dying worker: drops its entry from the worker table.
    void forgetWorker(ZVKObjectWorker *worker);
    // The registry if it exists, without creating it.
    static ObjectFactory *existingInstance();

public Q_SLOTS:
    bool destroyObject(ZVKObject::UUID id);
    bool save(ZVKObject *object);
    // Changes nothing: rows are removed one by one through destroyObject.
    bool clear();
    void flush();
    // A device table model on the registry's database, following its signals;
    // the caller owns it.
    ObjectQueryModel *createQueryModel(QObject *parent = nullptr);

Q_SIGNALS:
    void objectCreated(QSharedPointer<ZVKObject> object, bool selected);
    void objectChanged(ZVKObject::UUID uuid);
    void beginObjectDestroy(ZVKObject::UUID uuid);
    void objectDestroyed(ZVKObject::UUID uuid, ZVK::Addr nodeID);

protected:
    explicit ObjectFactory(QObject *parent = nullptr);
    void init();

private:
    bool refuseUnusable() const;
    void recordFailure(const QSqlQuery &query);
    QString checkSchema();

private:
    static ZVKObject *construct(ZVKObject::Type type);
    bool findExisting(unsigned nodeID, ZVKObject::Type type, ZVKObject::UUID *uuid) const;
    QSharedPointer<ZVKObject> buildObject(ZVKObject::UUID uuid, const QVariant &nodeID,
                                          const QVariant &type, const QByteArray &label,
                                          const QByteArray &serial);

    QScopedPointer<ObjectFactoryPrivate> d_ptr;
    Q_DECLARE_PRIVATE(ObjectFactory)
    Q_DISABLE_COPY(ObjectFactory)
};

Q_DECLARE_METATYPE(QSharedPointer<ZVKObject>)
