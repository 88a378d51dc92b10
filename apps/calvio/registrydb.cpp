#include "registrydb.h"

#include <objectfactory.h>

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace RegistryDb {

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
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(file.isEmpty() ? QStringLiteral(":memory:") : file);
    if (!db.open()) {
        error = QStringLiteral("cannot open database %1: %2")
                    .arg(file.isEmpty() ? QStringLiteral("in memory") : file, db.lastError().text());
        return false;
    }
    return true;
}

ZVKObject::UUID uuidOfNode(ZVK::Addr nodeId)
{
    QSqlQuery query(ObjectFactory::instance()->database());
    query.prepare(QStringLiteral("SELECT uuid FROM Devices WHERE nodeID = ? ORDER BY uuid LIMIT 1"));
    query.addBindValue(nodeId);
    if (!query.exec() || !query.next())
        return 0;
    return ZVKObject::UUID(query.value(0).toUInt());
}

} // namespace RegistryDb

namespace RegistryDb {

bool check(QString &error)
{
    ObjectFactory *registry = ObjectFactory::instance();
    QSqlDatabase db = registry->database();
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

} // namespace RegistryDb

namespace RegistryDb {

bool openExisting(const QString &file, QString &error)
{
    const QFileInfo info(file);
    if (!info.exists()) {
        error = QStringLiteral("no device database %1 (make one with 'calvio discover --db %1')").arg(file);
        return false;
    }
    return open(file, error) && check(error);
}

} // namespace RegistryDb
