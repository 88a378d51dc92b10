// Uses the installed engine the way a host program does: the registry in memory,
// one device created, then found again by its uuid.
#include <QCoreApplication>
#include <QSqlDatabase>
#include <cstdio>

#include "objectfactory.h"
#include "zvkobject.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    if (!db.open()) {
        std::fprintf(stderr, "cannot open the registry database\n");
        return 1;
    }
    ObjectFactory *registry = ObjectFactory::instance();
    QSharedPointer<ZVKObject> made = registry->createObject(ZVKObject::Corvo40, 0x1A2B3C, false);
    if (!made) {
        std::fprintf(stderr, "createObject failed\n");
        return 1;
    }
    const ZVKObject::UUID uuid = made->uuid();
    made.clear();
    QSharedPointer<ZVKObject> found = registry->object(uuid);
    if (!found || found->type() != ZVKObject::Corvo40) {
        std::fprintf(stderr, "device %u not found again\n", uuid);
        return 1;
    }
    std::printf("%s %u\n", qPrintable(ZVKObject::typeToString(found->type())), uuid);
    found.clear();
    ObjectFactory::destroy();
    return 0;
}
