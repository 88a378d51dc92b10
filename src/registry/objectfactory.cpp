#include "objectfactory.h"

#include "busfactory.h"
#include "objectquerymodel.h"
#include "qmlsharedobject.h"
#include "singletons.h"
#include "zvkdcmotorobject.h"
#include "zvkmodelobjects.h"
#include "zvkmotorobject.h"
#include "zvkobject_p.h"
#include "zvkobjectstore.h"
#include "zvkobjectworker.h"
#include "zvkstdobject.h"

#include <zvkbus.h>

#include <QCache>
#include <QHash>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSet>
#include <QSqlQuery>
#include <QWeakPointer>

Q_LOGGING_CATEGORY(lcRegistry, "calvio.registry")

namespace {
class PubObjectFactory : public ObjectFactory
{
public:
    PubObjectFactory() = default;
};

QAtomicPointer<ObjectFactory> s_instance;
// The registry while its destructor runs: cached objects that save themselves as
// they go must reach it, not make a new one.
ObjectFactory *s_dying = nullptr;

// The rows of the Devices table a type matches, as the type is read back from a
// row: by its position among the keys of ZVKObject::Type (TypeMax, the last key,
// sits at position 9 and has the value of Pendant).
QList<int> storedTypesOf(ZVKObject::Type type)
{
    QList<int> positions;
    const QMetaEnum e = ZVKObject::TypeMetaEnum();
    for (int i = 0; i < e.keyCount(); ++i) {
        if (e.value(i) == int(type))
            positions << i;
    }
    return positions;
}

QObject *registryForObjects()
{
    if (s_dying)
        return s_dying;
    return ObjectFactory::instance();
}

bool saveThroughRegistry(QObject *registry, ZVKObject *object)
{
    auto *factory = qobject_cast<ObjectFactory *>(registry);
    return factory && factory->save(object);
}

QString lastRegistryError(QObject *registry)
{
    auto *factory = qobject_cast<ObjectFactory *>(registry);
    return factory ? factory->lastError() : QString();
}

const ZVKObjectStore kStore = {&registryForObjects, &saveThroughRegistry, &lastRegistryError};

// Device objects save through the registry from the moment the library is loaded.
struct StoreInstaller
{
    StoreInstaller() { setZVKObjectStore(&kStore); }
    ~StoreInstaller()
    {
        if (zvkObjectStore() == &kStore)
            setZVKObjectStore(nullptr);
    }
};
const StoreInstaller storeInstaller;

// A standard record that knows only what the Devices row stores of a device.
StdConfigData identityRecord(const QByteArray &label, const QByteArray &serial)
{
    StdConfigData record;
    record.getData().label = label;
    record.getData().serialNumber = serial;
    return record;
}

// A device without node ID (0) is stored with a NULL one, which never counts as
// a duplicate.
QVariant storedNodeID(unsigned nodeID)
{
    return nodeID == 0 ? QVariant(QVariant::Int) : QVariant(nodeID);
}

QString sqlError(const QSqlQuery &query)
{
    return query.lastError().text();
}

// SQLite's own words for a failure, and what they mean for a registry file.
QString describeFailure(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    // SQLITE_BUSY and SQLITE_LOCKED: another connection holds the lock.
    const QString code = error.nativeErrorCode();
    if (code == QLatin1String("5") || code == QLatin1String("6"))
        return QStringLiteral("the registry is locked by another process (waited %1 s): %2")
            .arg(ObjectFactory::BusyTimeoutMs / 1000.0)
            .arg(text);
    return text;
}

bool isFileDatabase(const QSqlDatabase &db)
{
    const QString name = db.databaseName();
    return !name.isEmpty() && name != QLatin1String(":memory:") && !name.startsWith(QLatin1String("file::memory:"))
        && !db.connectOptions().contains(QLatin1String("QSQLITE_OPEN_READONLY"));
}

// What the registry creates in its database, in order; a file that holds one
// of these names must hold exactly this (as SQLite keeps it: without the
// IF NOT EXISTS). A database made before the indexes existed gains them.
struct SchemaObject
{
    enum Kind { DevicesTable, GroupsTable, GroupsIndex, DevicesIndex };
    Kind kind;
    const char *name;
    const char *sql;

    bool isIndex() const { return kind == GroupsIndex || kind == DevicesIndex; }
    QString statement() const
    {
        if (kind == DevicesTable)
            return QString::fromLatin1(sql).arg(0).arg(int(ZVKObject::DtsStd));
        return QString::fromLatin1(sql);
    }
};

const SchemaObject kSchema[] = {
    {SchemaObject::DevicesTable, "Devices",
     "CREATE TABLE IF NOT EXISTS Devices(uuid INTEGER PRIMARY KEY NOT NULL,nodeID INTEGER DEFAULT %1,"
     "type INTEGER DEFAULT %2,label TEXT DEFAULT NULL,serialNumber BLOB DEFAULT NULL)"},
    {SchemaObject::GroupsTable, "DevicesGroups",
     "CREATE TABLE IF NOT EXISTS DevicesGroups(deviceUUID INTEGER REFERENCES Devices(uuid) ON DELETE CASCADE,"
     "groupID INTEGER)"},
    {SchemaObject::GroupsIndex, "groupIndex", "CREATE INDEX IF NOT EXISTS groupIndex ON DevicesGroups( groupID, deviceUUID )"},
    // Lookups by node ID, by type and every order of the device table search
    // these instead of reading every row.
    {SchemaObject::DevicesIndex, "DevicesNodeIDIndex", "CREATE INDEX IF NOT EXISTS DevicesNodeIDIndex ON Devices(nodeID, uuid)"},
    {SchemaObject::DevicesIndex, "DevicesTypeIndex", "CREATE INDEX IF NOT EXISTS DevicesTypeIndex ON Devices(type, uuid)"},
    {SchemaObject::DevicesIndex, "DevicesLabelIndex",
     "CREATE INDEX IF NOT EXISTS DevicesLabelIndex ON Devices(lower(label), uuid)"},
    {SchemaObject::DevicesIndex, "DevicesSerialNumberIndex",
     "CREATE INDEX IF NOT EXISTS DevicesSerialNumberIndex ON Devices(serialNumber, uuid)"},
};

bool sameStatement(const QString &stored, const SchemaObject &object)
{
    QString expected = object.statement();
    expected.remove(QStringLiteral("IF NOT EXISTS "));
    return stored.simplified() == expected.simplified();
}
} // namespace

class ObjectFactoryPrivate
{
public:
    ObjectFactory *q = nullptr;
    QSqlDatabase db;
    QCache<ZVKObject::UUID, QSharedPointer<ZVKObject>> cache;
    struct WorkerEntry
    {
        QWeakPointer<ZVKObjectWorker> worker;
        // To recognise the entry of a worker that is being destroyed, when the
        // weak reference can no longer be promoted.
        const ZVKObjectWorker *raw = nullptr;
    };
    QHash<ZVKObject::UUID, WorkerEntry> workers;
    // Why the registry does not work on its database; empty while it does.
    QString unusable;
    QString lastError;
    int transactionDepth = 0;
    // What the open transaction wrote, to be undone in the cache and the
    // models when it does not commit.
    QList<ZVKObject::UUID> createdInTransaction;
    QSet<ZVKObject::UUID> savedInTransaction;
    QList<ZVKObject::UUID> destroyedInTransaction;
};

ObjectFactory *ObjectFactory::instance()
{
    return CalvioSingletons::instance<PubObjectFactory>(s_instance);
}

ObjectFactory *ObjectFactory::existingInstance()
{
    return s_instance.loadAcquire();
}

void ObjectFactory::destroy()
{
    CalvioSingletons::destroy(s_instance);
}

ObjectFactory::ObjectFactory(QObject *parent) : QObject(parent), d_ptr(new ObjectFactoryPrivate)
{
    Q_D(ObjectFactory);
    d->q = this;
    d->cache.setMaxCost(MAX_CACHE_SIZE);
    qRegisterMetaType<ZVKObject::UUID>("ZVKObject::UUID");
    qRegisterMetaType<RuntimeData>("RuntimeData");
    qRegisterMetaType<QSharedPointer<ZVKObject>>("QSharedPointer<ZVKObject>");
    if (!QMetaType::hasRegisteredConverterFunction<qlonglong, ZVKObject::Type>())
        QMetaType::registerConverter<qlonglong, ZVKObject::Type>(&ZVKObject::intToType);
    init();
}

ObjectFactory::~ObjectFactory()
{
    Q_D(ObjectFactory);
    // Cached objects go now, while the database is still ours to write to.
    s_dying = this;
    d->cache.clear();
    s_dying = nullptr;
}

void ObjectFactory::init()
{
    Q_D(ObjectFactory);
    d->db = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), true);
    if (!d->db.isValid()) {
        qCWarning(lcRegistry) << "[ObjectFactory]: no database open,"
                              << "opening in-memory database";
        d->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        d->db.setDatabaseName(QStringLiteral(":memory:"));
        d->db.open();
    }

    QSqlQuery query(d->db);
    query.exec(QStringLiteral("PRAGMA foreign_keys = ON;"));
    query.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(BusyTimeoutMs));

    // The file is outside input: what it holds runs inside this process (a
    // trigger fires on our writes, a view or another table under a registry
    // name answers our reads). Only the schema this registry makes is used.
    const QString refused = checkSchema();
    if (!refused.isEmpty()) {
        d->unusable = refused;
        qCWarning(lcRegistry).noquote() << "[ObjectFactory]: refusing the database:" << refused;
        return;
    }

    // A file registry commits through a write-ahead log: a commit appends to
    // the log without waiting for the disk, and synchronous NORMAL still keeps
    // every committed write through a crash of the process (a power cut may
    // lose the last commits, never the file's integrity). Readers in other
    // processes go on reading while a discovery writes.
    if (isFileDatabase(d->db)) {
        if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next()
            || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            qCWarning(lcRegistry) << "[ObjectFactory]: cannot use a write-ahead log:" << sqlError(query);
        query.finish();
        query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    }

    bool groupsTable = true;
    for (const SchemaObject &object : kSchema) {
        // The groups index goes with its table.
        if (object.kind == SchemaObject::GroupsIndex && !groupsTable)
            continue;
        if (query.exec(object.statement()))
            continue;
        const QString error = sqlError(query);
        switch (object.kind) {
        case SchemaObject::DevicesTable:
            qCWarning(lcRegistry) << "[ObjectFactory]: failed to create Devices database" << error;
            // Nothing works without it, and what follows would only wait for
            // the same lock again; the reason is what callers are told.
            d->unusable = describeFailure(query.lastError());
            return;
        case SchemaObject::GroupsTable:
            groupsTable = false;
            Q_FALLTHROUGH();
        case SchemaObject::GroupsIndex:
            qCWarning(lcRegistry) << "[ObjectFactory]: failed to create DevicesGroups database" << error;
            break;
        case SchemaObject::DevicesIndex:
            qCWarning(lcRegistry) << "[ObjectFactory]: failed to create index" << error;
            break;
        }
    }
}

bool ObjectFactory::isUsable() const
{
    return d_func()->unusable.isEmpty();
}

QString ObjectFactory::lastError() const
{
    Q_D(const ObjectFactory);
    return d->unusable.isEmpty() ? d->lastError : d->unusable;
}

// Refuses a device operation on a database the registry does not work on.
bool ObjectFactory::refuseUnusable() const
{
    Q_D(const ObjectFactory);
    if (d->unusable.isEmpty())
        return false;
    qCWarning(lcRegistry).noquote() << "[ObjectFactory]:" << d->unusable;
    return true;
}

void ObjectFactory::recordFailure(const QSqlQuery &query)
{
    d_func()->lastError = describeFailure(query.lastError());
}

QString ObjectFactory::checkSchema()
{
    Q_D(ObjectFactory);
    QSqlQuery query(d->db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master"))) {
        qCWarning(lcRegistry) << "[ObjectFactory]: failed to run SQLQuery:" << sqlError(query);
        return describeFailure(query.lastError());
    }
    const QStringList registryTables = {QStringLiteral("Devices"), QStringLiteral("DevicesGroups")};
    while (query.next()) {
        const QString type = query.value(0).toString();
        const QString name = query.value(1).toString();
        const QString table = query.value(2).toString();
        const QString sql = query.value(3).toString();
        if (type == QLatin1String("trigger"))
            return QStringLiteral("the database holds a trigger '%1' on %2, which this tool does not make; "
                                  "refusing to use it").arg(name, table);
        if (type == QLatin1String("view"))
            return QStringLiteral("the database holds a view '%1', which this tool does not make; "
                                  "refusing to use it").arg(name);
        const SchemaObject *expected = nullptr;
        for (const SchemaObject &object : kSchema) {
            if (name.compare(QLatin1String(object.name), Qt::CaseInsensitive) == 0)
                expected = &object;
        }
        if (expected) {
            if (type != QLatin1String(expected->isIndex() ? "index" : "table") || !sameStatement(sql, *expected))
                return QStringLiteral("the database's %1 '%2' is not the one this tool makes (found: %3); "
                                      "refusing to use it").arg(type, name, sql);
            continue;
        }
        if (registryTables.contains(table, Qt::CaseInsensitive))
            return QStringLiteral("the database holds %1 '%2' on %3, which this tool does not make (found: %4); "
                                  "refusing to use it").arg(type == QLatin1String("index") ? QStringLiteral("an index") : type,
                                                           name, table, sql);
    }
    return QString();
}

QSqlDatabase ObjectFactory::database() const
{
    return d_func()->db;
}

QSharedPointer<ZVKObject> ObjectFactory::createObject(ZVKObject::Type type, unsigned nodeID, bool select)
{
    Q_D(ObjectFactory);
    d->lastError.clear();
    if (refuseUnusable())
        return {};
    if (alreadyExist(nodeID, type)) {
        qCDebug(lcRegistry) << "[ObjectFactory]: object already exists";
        return {};
    }
    QSqlQuery query(d->db);
    query.prepare(QStringLiteral("INSERT INTO Devices(nodeID, type) values (?, ?)"));
    query.addBindValue(storedNodeID(nodeID));
    query.addBindValue(int(type));
    if (!query.exec()) {
        qCWarning(lcRegistry) << "[ObjectFactory]: failed to create object" << sqlError(query);
        recordFailure(query);
        return {};
    }
    const auto uuid = ZVKObject::UUID(query.lastInsertId().toUInt());
    if (d->transactionDepth > 0)
        d->createdInTransaction << uuid;
    qCDebug(lcRegistry) << "[ObjectFactory]: object created with uuid" << uuid;
    // SQLite hands out the uuid of a deleted last row again. Whatever is still
    // remembered under it belonged to the destroyed device, not to this new one.
    d->cache.remove(uuid);
    d->workers.remove(uuid);
    QSharedPointer<ZVKObject> created = object(uuid);
    emit objectCreated(created, select);
    return created;
}

bool ObjectFactory::alreadyExist(unsigned nodeID, ZVKObject::Type type) const
{
    return findExisting(nodeID, type, nullptr);
}

ZVKObject::UUID ObjectFactory::existingUuid(unsigned nodeID, ZVKObject::Type type) const
{
    ZVKObject::UUID uuid = 0;
    return findExisting(nodeID, type, &uuid) ? uuid : 0;
}

bool ObjectFactory::findExisting(unsigned nodeID, ZVKObject::Type type, ZVKObject::UUID *uuid) const
{
    Q_D(const ObjectFactory);
    const QList<int> types = storedTypesOf(type);
    if (types.isEmpty() || refuseUnusable())
        return false;
    QString placeholders = QStringLiteral("?");
    for (int i = 1; i < types.size(); ++i)
        placeholders += QStringLiteral(", ?");
    QSqlQuery query(d->db);
    // "+type": the node ID is the selective term; without statistics SQLite would
    // otherwise pick the type index and read a quarter of the table.
    query.prepare(QStringLiteral("SELECT uuid FROM Devices WHERE nodeID = ? AND +type IN (%1) LIMIT 1")
                      .arg(placeholders));
    query.addBindValue(nodeID);
    for (int t : types)
        query.addBindValue(t);
    if (!query.exec()) {
        qCWarning(lcRegistry) << "[ObjectFactory]: failed to run SQLQuery:" << sqlError(query);
        return false;
    }
    if (!query.next())
        return false;
    if (uuid)
        *uuid = ZVKObject::UUID(query.value(0).toUInt());
    return true;
}

bool ObjectFactory::alreadyListed(ZVK::Addr addr) const
{
    Q_D(const ObjectFactory);
    if (refuseUnusable())
        return false;
    QSqlQuery query(d->db);
    query.prepare(QStringLiteral("SELECT 1 FROM Devices WHERE nodeID = ? LIMIT 1"));
    query.addBindValue(addr);
    if (!query.exec()) {
        qCWarning(lcRegistry) << "[ObjectFactory]: failed to run SQLQuery:" << sqlError(query);
        return false;
    }
    return query.next();
}

QList<unsigned> ObjectFactory::nodeAddrs() const
{
    Q_D(const ObjectFactory);
    QList<unsigned> addrs;
    if (refuseUnusable())
        return addrs;
    QSqlQuery query(d->db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT nodeID FROM Devices "))) {
        qCWarning(lcRegistry) << "[ObjectFactory]: failed to run SQLQuery:" << sqlError(query);
        return addrs;
    }
    while (query.next()) {
        bool ok = false;
        const unsigned id = query.value(0).toUInt(&ok);
        if (ok && !query.value(0).isNull())
            addrs << id;
    }
    return addrs;
}

QSharedPointer<ZVKObject> ObjectFactory::objectFromCache(ZVKObject::UUID uuid)
{
    Q_D(ObjectFactory);
    QSharedPointer<ZVKObject> *held = d->cache.object(uuid);
    return held ? *held : QSharedPointer<ZVKObject>();
}

bool ObjectFactory::isObjectInCache(ZVKObject::UUID uuid) const
{
    return d_func()->cache.contains(uuid);
}

QSharedPointer<ZVKObject> ObjectFactory::object(ZVKObject::UUID uuid)
{
    Q_D(ObjectFactory);
    if (QSharedPointer<ZVKObject> cached = objectFromCache(uuid))
        return cached;
    if (refuseUnusable())
        return {};
    QSqlQuery query(d->db);
    query.prepare(QStringLiteral("SELECT uuid, nodeID, type, label, serialNumber FROM Devices WHERE uuid=?"));
    query.addBindValue(uuid);
    if (!query.exec()) {
        qCWarning(lcRegistry) << "[ObjectFactory]: failed to run SQLQuery:" << sqlError(query);
        return {};
    }
    if (!query.next())
        return {};
    return buildObject(uuid, query.value(1), query.value(2), labelBytes(query.value(3)), query.value(4).toByteArray());
}

QByteArray ObjectFactory::labelBytes(const QVariant &stored)
{
    if (stored.isNull())
        return QByteArray();
    if (stored.type() != QVariant::String)
        return stored.toByteArray();
    // Labels saved here are Latin-1 text, so every byte comes back as it went in.
    const QString text = stored.toString();
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            return text.toUtf8();
    }
    return text.toLatin1();
}

ZVKObject *ObjectFactory::construct(ZVKObject::Type type)
{
    switch (type) {
    case ZVKObject::ZVKObj: return new ZVKObject;
    case ZVKObject::DtsStd: return new ZVKStdObject;
    case ZVKObject::DtsMotor: return new ZVKMotorObject;
    case ZVKObject::DtsDcMotor: return new ZVKDCMotorObject;
    case ZVKObject::Corvo40: return new Corvo40Object;
    case ZVKObject::Merlin45: return new Merlin45Object;
    case ZVKObject::Wren28: return new Wren28Object;
    case ZVKObject::Altair: return new AltairObject;
    case ZVKObject::Pendant: return new PendantObject;
    }
    return nullptr;
}

QSharedPointer<ZVKObject> ObjectFactory::buildObject(ZVKObject::UUID uuid, const QVariant &nodeIDValue,
                                                     const QVariant &typeValue, const QByteArray &label,
                                                     const QByteArray &serial)
{
    Q_D(ObjectFactory);
    bool ok = false;
    unsigned nodeID = nodeIDValue.toUInt(&ok);
    if (!ok)
        nodeID = 0;
    int stored = typeValue.toInt(&ok);
    if (!ok)
        stored = ZVKObject::DtsStd;
    ZVKObject::Type type = ZVKObject::Type(stored);
    const QMetaObject *metaObject =
        (stored >= ZVKObject::ZVKObj && stored <= ZVKObject::TypeMax) ? ZVKObject::typeToMetaObject(type) : nullptr;
    if (!metaObject) {
        qCWarning(lcRegistry) << "[ObjectFactory]: unknown object type:" << stored;
        type = ZVKObject::DtsStd;
        metaObject = ZVKObject::typeToMetaObject(type);
    }
    ZVKObject *created = construct(type);
    if (!created) {
        qCWarning(lcRegistry) << "[ObjectFactory]: failed to construct" << metaObject->className();
        return {};
    }
    QSharedPointer<ZVKObject> shared(created);

    if (type != ZVKObject::ZVKObj && type != ZVKObject::Pendant) {
        // Straight into the owned record: building an object is no change to it.
        if (auto *std = dynamic_cast<StdConfigData *>(created->d_func()->config.data()))
            std->updateStdConfig(identityRecord(label, serial));
    }

    quint8 nodeType = 0;
    switch (type) {
    case ZVKObject::Corvo40: nodeType = 7; break;
    case ZVKObject::Merlin45: nodeType = 8; break;
    case ZVKObject::Wren28: nodeType = 2; break;
    case ZVKObject::Altair: nodeType = 6; break;
    default: break;
    }
    ZVKObjectPrivate *od = created->d_func();
    od->uuid = uuid;
    od->type = type;
    created->setNodeAddress(ZVK::makeAddr(nodeType, nodeID));
    od->dirty = false;

    if (ZVKNode *node = created->node()) {
        BusFactory *buses = BusFactory::instance();
        node->attach(buses->bus());
        connect(buses, &BusFactory::busChanged, node,
                static_cast<bool (ZVKNode::*)(ZVKBus *)>(&ZVKNode::attach), Qt::DirectConnection);
    }

    d->cache.insert(uuid, new QSharedPointer<ZVKObject>(shared), 1);
    return shared;
}

bool ObjectFactory::save(ZVKObject *object)
{
    Q_D(ObjectFactory);
    d->lastError.clear();
    if (!object)
        return false;
    if (refuseUnusable())
        return false;
    QByteArray label = object->label();
    const int zero = label.indexOf('\0');
    if (zero >= 0)
        label.truncate(zero);
    QSqlQuery query(d->db);
    query.prepare(QStringLiteral("UPDATE Devices SET nodeID = ?, type = ?, label = ? WHERE uuid = ?"));
    // As at creation, so that saving a device without node ID never turns it
    // into a duplicate of the next device made without one.
    query.addBindValue(storedNodeID(object->address()));
    query.addBindValue(int(object->type()));
    query.addBindValue(QString::fromLatin1(label));
    query.addBindValue(object->uuid());
    if (!query.exec()) {
        qCWarning(lcRegistry) << "[ObjectFactory]: " << sqlError(query);
        recordFailure(query);
        return false;
    }
    if (query.numRowsAffected() < 1) {
        // The row went (another process forgot the device): nothing was stored.
        d->lastError = QStringLiteral("no registry row for uuid %1").arg(object->uuid());
        qCWarning(lcRegistry).noquote() << "[ObjectFactory]:" << d->lastError;
        return false;
    }
    if (d->transactionDepth > 0)
        d->savedInTransaction.insert(object->uuid());
    emit objectChanged(object->uuid());
    return true;
}

bool ObjectFactory::destroyObject(ZVKObject::UUID id)
{
    Q_D(ObjectFactory);
    d->lastError.clear();
    if (refuseUnusable())
        return false;
    ZVK::Addr nodeID = 0;
    if (QSharedPointer<ZVKObject> target = object(id))
        nodeID = target->address();
    emit beginObjectDestroy(id);
    QSqlQuery query(d->db);
    query.prepare(QStringLiteral("DELETE FROM Devices WHERE uuid = ?"));
    query.addBindValue(id);
    if (!query.exec()) {
        qCWarning(lcRegistry) << "[ObjectFactory]: failed to destroy object" << sqlError(query);
        recordFailure(query);
    }
    const bool deleted = query.numRowsAffected() > 0;
    qCDebug(lcRegistry).nospace() << "[ObjectFactory]: object destroyed(" << deleted << ")" << id;
    d->cache.remove(id);
    if (deleted && d->transactionDepth > 0 && !d->createdInTransaction.removeOne(id))
        d->destroyedInTransaction << id;
    emit objectDestroyed(id, nodeID);
    return deleted;
}

bool ObjectFactory::beginTransaction()
{
    Q_D(ObjectFactory);
    d->lastError.clear();
    if (refuseUnusable())
        return false;
    if (d->transactionDepth > 0) {
        ++d->transactionDepth;
        return true;
    }
    QSqlQuery query(d->db);
    // IMMEDIATE: the write lock is taken (or waited for) here, not by some
    // write halfway through the work.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        qCWarning(lcRegistry) << "[ObjectFactory]: failed to begin a transaction" << sqlError(query);
        recordFailure(query);
        return false;
    }
    d->transactionDepth = 1;
    d->createdInTransaction.clear();
    d->savedInTransaction.clear();
    d->destroyedInTransaction.clear();
    return true;
}

bool ObjectFactory::commitTransaction()
{
    Q_D(ObjectFactory);
    d->lastError.clear();
    if (d->transactionDepth <= 0) {
        qCWarning(lcRegistry) << "[ObjectFactory]: commit without a transaction";
        return false;
    }
    if (--d->transactionDepth > 0)
        return true;
    QSqlQuery query(d->db);
    if (query.exec(QStringLiteral("COMMIT"))) {
        d->createdInTransaction.clear();
        d->savedInTransaction.clear();
        d->destroyedInTransaction.clear();
        return true;
    }
    qCWarning(lcRegistry) << "[ObjectFactory]: failed to commit" << sqlError(query);
    const QString reason = describeFailure(query.lastError());
    d->transactionDepth = 1;
    rollbackTransaction();
    d->lastError = reason;
    return false;
}

void ObjectFactory::rollbackTransaction()
{
    Q_D(ObjectFactory);
    if (d->transactionDepth <= 0)
        return;
    d->transactionDepth = 0;
    const QList<ZVKObject::UUID> created = d->createdInTransaction;
    const QSet<ZVKObject::UUID> saved = d->savedInTransaction;
    const QList<ZVKObject::UUID> destroyed = d->destroyedInTransaction;
    d->createdInTransaction.clear();
    d->savedInTransaction.clear();
    d->destroyedInTransaction.clear();
    // The created rows leave one by one, each announced while it still
    // exists, as any removal is; the rollback then undoes the rest.
    for (auto it = created.crbegin(); it != created.crend(); ++it) {
        QSharedPointer<ZVKObject> gone = objectFromCache(*it);
        const ZVK::Addr nodeID = gone ? gone->address() : 0;
        emit beginObjectDestroy(*it);
        QSqlQuery remove(d->db);
        remove.prepare(QStringLiteral("DELETE FROM Devices WHERE uuid = ?"));
        remove.addBindValue(*it);
        remove.exec();
        d->cache.remove(*it);
        d->workers.remove(*it);
        emit objectDestroyed(*it, nodeID);
    }
    QSqlQuery query(d->db);
    if (!query.exec(QStringLiteral("ROLLBACK")))
        qCWarning(lcRegistry) << "[ObjectFactory]: failed to roll back" << sqlError(query);
    for (ZVKObject::UUID uuid : saved) {
        if (created.contains(uuid))
            continue;
        d->cache.remove(uuid);
        emit objectChanged(uuid);
    }
    // Rows the transaction removed are back.
    for (ZVKObject::UUID uuid : destroyed) {
        if (QSharedPointer<ZVKObject> back = object(uuid))
            emit objectCreated(back, false);
    }
}

bool ObjectFactory::inTransaction() const
{
    return d_func()->transactionDepth > 0;
}

bool ObjectFactory::clear()
{
    return false;
}

void ObjectFactory::flush()
{
}

ObjectQueryModel *ObjectFactory::createQueryModel(QObject *parent)
{
    Q_D(ObjectFactory);
    auto *model = new ObjectQueryModel(d->db, parent);
    connect(this, &ObjectFactory::objectCreated, model, &ObjectQueryModel::onObjectCreated, Qt::DirectConnection);
    connect(this, &ObjectFactory::beginObjectDestroy, model, &ObjectQueryModel::onBeginObjectDestroy,
            Qt::DirectConnection);
    connect(this, &ObjectFactory::objectDestroyed, model, &ObjectQueryModel::onEndObjectDestroyed,
            Qt::DirectConnection);
    connect(this, &ObjectFactory::objectChanged, model, &ObjectQueryModel::onObjectChanged, Qt::DirectConnection);
    return model;
}

QMetaEnum ObjectFactory::DevicesTableColumnMetaEnum()
{
    static const QMetaEnum e = staticMetaObject.enumerator(staticMetaObject.indexOfEnumerator("DevicesTableColumn"));
    return e;
}

QString ObjectFactory::columnToString(DevicesTableColumn col) const
{
    return columnName(col);
}

QString ObjectFactory::columnName(DevicesTableColumn col)
{
    QString key = QString::fromLatin1(DevicesTableColumnMetaEnum().valueToKey(col));
    if (key.endsWith(QLatin1String("column"), Qt::CaseInsensitive))
        key.chop(6);
    return key;
}

QString ObjectFactory::typeToString(ZVKObject::Type type) const
{
    return ZVKObject::typeToString(type);
}

QmlSharedObject *ObjectFactory::objectQml(QObject *parent, ZVKObject::UUID id)
{
    if (!parent)
        return nullptr;
    return new QmlSharedObject(object(id), parent);
}

QmlSharedObject *ObjectFactory::createObjectQml(QObject *parent, ZVKObject::Type type, ZVK::Addr nodeID,
                                                bool select)
{
    QSharedPointer<ZVKObject> created = createObject(type, nodeID, select);
    if (!parent)
        return nullptr;
    return new QmlSharedObject(created, parent);
}

void ObjectFactory::destroyObjectQml(ZVKObject::UUID id)
{
    destroyObject(id);
}

QSharedPointer<ZVKObjectWorker> ObjectFactory::objectWorker(ZVKObject::UUID uuid)
{
    Q_D(ObjectFactory);
    if (QSharedPointer<ZVKObjectWorker> alive = d->workers.value(uuid).worker.toStrongRef())
        return alive;
    QSharedPointer<ZVKObject> target = object(uuid);
    if (!target) {
        qCWarning(lcRegistry) << "[ObjectFactory]: unknown worker" << uuid;
        return {};
    }
    // Released from the event loop: a worker may well lose its last holder while
    // it is delivering the signals of its own job.
    QSharedPointer<ZVKObjectWorker> worker(new ZVKObjectWorker(target), &QObject::deleteLater);
    d->workers.insert(uuid, {worker.toWeakRef(), worker.data()});
    return worker;
}

QmlSharedObject *ObjectFactory::objectJobloom(QObject *parent, ZVKObject::UUID id)
{
    if (!parent)
        return nullptr;
    QSharedPointer<ZVKObjectWorker> worker = objectWorker(id);
    if (!worker)
        return nullptr;
    return new QmlSharedObject(worker, parent);
}

void ObjectFactory::forgetWorker(ZVKObjectWorker *worker)
{
    Q_D(ObjectFactory);
    if (!worker) {
        qCWarning(lcRegistry) << "[ObjectFactory]: internal error failed to remove "
                              << "deleted object worker";
        return;
    }
    // Only the entry that refers to this worker goes: a worker released from the
    // event loop may die after a newer one took its place.
    auto refersTo = [worker](const ObjectFactoryPrivate::WorkerEntry &entry) {
        return entry.raw == worker || entry.worker.isNull();
    };
    if (QSharedPointer<ZVKObject> object = worker->zvkObject()) {
        auto it = d->workers.find(object->uuid());
        if (it != d->workers.end() && refersTo(it.value()))
            d->workers.erase(it);
        return;
    }
    qCWarning(lcRegistry) << "[ObjectFactory]: internal error ZVKObjectWorker " << worker
                          << "is not associated with any ZVKObject";
    for (auto it = d->workers.begin(); it != d->workers.end(); ++it) {
        if (it.value().raw == worker) {
            d->workers.erase(it);
            return;
        }
    }
}
