#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

Q_DECLARE_LOGGING_CATEGORY(lcRegistry)

// The database's error text as it follows a failure message.
inline QByteArray sqlErrorText(const QSqlQuery &query)
{
    return query.lastError().text().toLocal8Bit();
}
