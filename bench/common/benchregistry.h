#pragma once

#include <objectfactory.h>

#include <QFile>
#include <QSqlDatabase>
#include <QString>

// A registry of its own for each round of a benchmark: the old one and its
// database go, and a fresh database becomes the default connection: in memory,
// or a new SQLite file at `file` (replacing what was there) as a user's
// `--db` has it.
inline void freshRegistry(const QString &file = QString())
{
    ObjectFactory::destroy();
    {
        QSqlDatabase old = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
        if (old.isValid())
            old.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    if (!file.isEmpty()) {
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(file + QLatin1String(suffix));
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(file.isEmpty() ? QStringLiteral(":memory:") : file);
    db.open();
    ObjectFactory::instance();
}
