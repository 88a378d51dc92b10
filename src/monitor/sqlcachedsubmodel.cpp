#include "sqlcachedsubmodel.h"

SqlCachedSubModel::SqlCachedSubModel(QObject *parent, const QSqlDatabase &db) : QSqlTableModel(parent, db) {}

void SqlCachedSubModel::setWindow(int offset, int limit)
{
    m_offset = offset;
    m_limit = limit;
}

QString SqlCachedSubModel::selectStatement() const
{
    const QString base = QSqlTableModel::selectStatement();
    if (base.isEmpty())
        return base;
    // "id > offset": ids count from 1 while model rows count from 0. The range
    // on the integer primary key is a seek, however far into the table the
    // window lies; ORDER BY only states the order that range already has.
    return QStringLiteral("%1 WHERE id>%3 ORDER BY id LIMIT %2").arg(base).arg(m_limit).arg(m_offset);
}
