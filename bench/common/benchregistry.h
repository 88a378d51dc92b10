#pragma once

#include <objectfactory.h>

#include <QSqlDatabase>

// A registry of its own for each round of a benchmark: the old one and its
// database go, a fresh in-memory database becomes the default connection.
inline void freshRegistry()
{
    ObjectFactory::destroy();
    {
        QSqlDatabase old = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
        if (old.isValid())
            old.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    db.open();
    ObjectFactory::instance();
}
