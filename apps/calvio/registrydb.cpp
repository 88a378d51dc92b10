/*
 * Opens the SQLite file behind the device registry and keeps a small table of site settings in it.
 * open() sets up Qt's default connection, which must happen before anything calls
 * ObjectFactory::instance(); check(), uuidOfNode() and rememberBus() then work through the
 * registry's own database handle. openExisting() chains these steps for files that must already
 * hold devices. rememberedBus() stays outside that order, reading through a private connection
 * that it removes again.
 */
#include "registrydb.h"

#include "console.h"

#include <objectfactory.h>

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {
// What the tool remembers of a site beside its devices, one value per name.
const QString kSiteTable = QStringLiteral("Site");
const QString kBusKey = QStringLiteral("bus");

// Asked of the connection itself, before the registry is made: the registry
// sets up its tables in whatever file it is given.
bool holdsDevicesTable(QSqlDatabase db, QString &error)
{
    // SQLite does not read a file's content when opening it, so a file that is no database usually
    // shows up here as a failed query.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'Devices'"))) {
        error = QStringLiteral("the device database %1 cannot be used: %2")
                    .arg(db.databaseName(), query.lastError().text());
        return false;
    }
    if (!query.next() || query.value(0).toInt() == 0) {
        error = QStringLiteral("%1 is not a device registry (it has no Devices table; make one with "
                               "'calvio discover --db %1')")
                    .arg(db.databaseName());
        return false;
    }
    return true;
}
} // namespace

namespace RegistryDb {

QString fileArgument(const Cli::CommandLine &cl)
{
    // An option that is set wins even with an empty value; the environment is not consulted then.
    if (cl.isSet(QStringLiteral("db")))
        return cl.value(QStringLiteral("db"));
    return qEnvironmentVariable("CALVIO_DB");
}

bool open(const QString &file, QString &error)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        error = QStringLiteral("the Qt SQLite driver (QSQLITE) is not installed");
        return false;
    }
    if (!file.isEmpty() && QFileInfo(file).isDir()) {
        error = QStringLiteral("cannot open database %1: it is a folder").arg(file);
        return false;
    }
    // No connection name is given, so this becomes the default connection, the one the registry
    // picks up.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(file.isEmpty() ? QStringLiteral(":memory:") : file);
    if (!db.open()) {
        error = QStringLiteral("cannot open database %1: %2")
                    .arg(file.isEmpty() ? QStringLiteral("in memory") : file, db.lastError().text());
        return false;
    }
    return true;
}

bool check(QString &error)
{
    ObjectFactory *registry = ObjectFactory::instance();
    QSqlDatabase db = registry->database();
    // Two tests: the registry's own verdict first, then a real query, which also catches a Devices
    // table that cannot be read.
    if (!registry->isUsable()) {
        error = QStringLiteral("the device database %1 cannot be used: %2").arg(db.databaseName(), registry->lastError());
        return false;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM Devices"))) {
        error = QStringLiteral("the device database %1 cannot be used: %2")
                    .arg(db.databaseName(), query.lastError().text());
        return false;
    }
    return true;
}

bool openExisting(const QString &file, QString &error)
{
    const QFileInfo info(file);
    // Has to come before open(), because SQLite creates a missing file when it opens it.
    if (!info.exists()) {
        error = QStringLiteral("no device database %1 (make one with 'calvio discover --db %1')").arg(file);
        return false;
    }
    // The order matters and each step runs only if the one before succeeded. check() creates the
    // registry, which sets up its tables, so the Devices table must be looked for first;
    // afterwards it would be found in any file.
    return open(file, error) &&
           holdsDevicesTable(QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false),
                             error) &&
           check(error);
}

ZVKObject::UUID uuidOfNode(ZVK::Addr nodeId)
{
    QSqlQuery query(ObjectFactory::instance()->database());
    // Several rows may share a node ID; the lowest uuid is taken, so with rows 7 and 3 the answer
    // is 3 each time.
    query.prepare(QStringLiteral("SELECT uuid FROM Devices WHERE nodeID = ? ORDER BY uuid LIMIT 1"));
    query.addBindValue(nodeId);
    // A failed query and a missing row both give 0; the caller cannot tell them apart.
    if (!query.exec() || !query.next())
        return 0;
    return ZVKObject::UUID(query.value(0).toUInt());
}

bool rememberBus(const QString &identifier, QString &error)
{
    QSqlDatabase db = ObjectFactory::instance()->database();
    QSqlQuery query(db);
    // The table must exist before the INSERT is prepared, since SQLite compiles a statement
    // against the current schema. The name is the primary key, so REPLACE overwrites the earlier
    // bus instead of adding a second row.
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1(name TEXT PRIMARY KEY NOT NULL, value TEXT)")
                        .arg(kSiteTable)) ||
        !query.prepare(QStringLiteral("INSERT OR REPLACE INTO %1(name, value) VALUES (?, ?)").arg(kSiteTable))) {
        error = QStringLiteral("cannot write to the device database %1: %2")
                    .arg(db.databaseName(), query.lastError().text());
        return false;
    }
    query.addBindValue(kBusKey);
    query.addBindValue(identifier);
    if (!query.exec()) {
        error = QStringLiteral("cannot write to the device database %1: %2")
                    .arg(db.databaseName(), query.lastError().text());
        return false;
    }
    return true;
}

QString rememberedBus(const QString &file)
{
    // Also covers an empty name, which stands for an in-memory registry and has nothing to read.
    if (!QFileInfo(file).isFile())
        return QString();
    // A connection of its own, read-only: the bus is wanted before the
    // default connection (and with it the registry) is opened.
    const QString name = QStringLiteral("calvio-site-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString bus;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        // Connect options take effect only when set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            // Preparing fails in a file without the Site table, for example one where no bus was
            // ever remembered; the result then stays empty and no error is reported.
            if (query.prepare(QStringLiteral("SELECT value FROM %1 WHERE name = ?").arg(kSiteTable))) {
                query.addBindValue(kBusKey);
                if (query.exec() && query.next())
                    bus = query.value(0).toString();
            }
            db.close();
        }
    }
    // Comes after the inner block so that the query and the database handle are already destroyed;
    // Qt warns that a connection is still in use if it is removed while they exist.
    QSqlDatabase::removeDatabase(name);
    return bus;
}

} // namespace RegistryDb
