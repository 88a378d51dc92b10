#include "sqlcachedmodel.h"

#include "monitorlogging_p.h"
#include "sqlcachedsubmodel.h"

#include <QSqlDriver>
#include <QSqlQuery>

Q_LOGGING_CATEGORY(lcMonitor, "calvio.monitor")

// Two windows over one table. The reader answers reads and edits anywhere;
// the inserter sits at the end of the table and takes appended rows. Keeping
// them apart means appending never drags the reader back to the end, and
// reading far back never throws away rows not yet written. The windows never
// overlap: before the reader moves over the inserter's rows, the inserter
// writes them out and moves on to the new end.
//
// Both windows select by id range (SqlCachedSubModel), so a window anywhere in
// a table of millions of rows costs one index seek and at most 255 rows.

class SqlCachedModelPrivate
{
public:
    SqlCachedSubModel *reader = nullptr;
    SqlCachedSubModel *inserter = nullptr;
    int rowCount = 0;
    int resetDepth = 0;

    // Moves a window when it has to, and selects it again.
    static bool moveWindow(SqlCachedSubModel *model, int offset, int limit)
    {
        if (!model->hasWindow(offset, limit))
            model->setWindow(offset, limit);
        return model->select();
    }
    // A table model submits (and selects its rows again) even when nothing is
    // pending; the windows only pay that when they hold changes.
    static bool submitPending(SqlCachedSubModel *model)
    {
        return !model->isDirty() || model->submitAll();
    }
    int countRows(const QString &table) const;
};

int SqlCachedModelPrivate::countRows(const QString &table) const
{
    QSqlDatabase db = inserter->database();
    const QString name =
        db.driver() ? db.driver()->escapeIdentifier(table, QSqlDriver::TableName) : table;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + name) || !query.next()) {
        qCWarning(lcMonitor) << "[SqlCachedModel]: failed to retrieve row count:"
                             << query.lastError().text();
        return 0;
    }
    return query.value(0).toInt();
}

SqlCachedModel::SqlCachedModel(QObject *parent, const QSqlDatabase &db)
    : QAbstractTableModel(parent), d_ptr(new SqlCachedModelPrivate)
{
    Q_D(SqlCachedModel);
    d->reader = new SqlCachedSubModel(this, db);
    d->inserter = new SqlCachedSubModel(this, db);
    d->reader->setEditStrategy(QSqlTableModel::OnManualSubmit);
    d->inserter->setEditStrategy(QSqlTableModel::OnManualSubmit);
}

SqlCachedModel::~SqlCachedModel()
{
    Q_D(SqlCachedModel);
    if (!SqlCachedModelPrivate::submitPending(d->inserter))
        qCWarning(lcMonitor) << "[SqlCachedModel]: failed to submit appended rows:"
                             << d->inserter->lastError().text();
}

void SqlCachedModel::setTable(const QString &tableName)
{
    Q_D(SqlCachedModel);
    beginTableReset();
    d->reader->clear();
    d->inserter->clear();
    d->reader->setEditStrategy(QSqlTableModel::OnManualSubmit);
    d->inserter->setEditStrategy(QSqlTableModel::OnManualSubmit);
    d->rowCount = d->countRows(tableName);
    d->inserter->setWindow(d->rowCount, WindowSize);
    d->reader->setWindow(0, qMin(d->rowCount, WindowSize));
    d->inserter->setTable(tableName);
    d->reader->setTable(tableName);
    d->inserter->select();
    d->reader->select();
    endTableReset();
}

void SqlCachedModel::beginTableReset()
{
    Q_D(SqlCachedModel);
    if (d->resetDepth++ == 0)
        beginResetModel();
}

void SqlCachedModel::endTableReset()
{
    Q_D(SqlCachedModel);
    if (d->resetDepth > 0 && --d->resetDepth == 0)
        endResetModel();
}

QString SqlCachedModel::tableName() const
{
    return d_func()->reader->tableName();
}

QSqlDatabase SqlCachedModel::database() const
{
    return d_func()->reader->database();
}

bool SqlCachedModel::select()
{
    Q_D(SqlCachedModel);
    beginTableReset();
    // Selecting again throws away what a window holds unsubmitted; appended rows
    // are written first rather than lost. If they cannot be, they are gone, and
    // the row count is taken from the table again so rows and ids still agree.
    if (!SqlCachedModelPrivate::submitPending(d->inserter)) {
        qCWarning(lcMonitor) << "[SqlCachedModel]: failed to submit appended rows:"
                             << d->inserter->lastError().text();
        d->rowCount = d->countRows(tableName());
        d->inserter->setWindow(d->rowCount, WindowSize);
        d->reader->setWindow(0, qMin(d->rowCount, WindowSize));
    }
    d->reader->select();
    d->inserter->select();
    endTableReset();
    return true;
}

void SqlCachedModel::clear()
{
    Q_D(SqlCachedModel);
    d->reader->clear();
    d->inserter->clear();
}

bool SqlCachedModel::submit()
{
    Q_D(SqlCachedModel);
    // Written rows need not stay in the inserter: it moves on to the end first,
    // so that selecting its window after the write reads no rows back. (A log
    // that submits every frame would otherwise read up to 254 rows per frame.)
    // The rows are read from the table when asked for, through the reader.
    bool inserted = true;
    if (d->inserter->isDirty()) {
        const int offset = d->inserter->offset();
        d->inserter->setWindow(d->rowCount, WindowSize);
        inserted = d->inserter->submitAll();
        if (!inserted) // the rows stay pending where they were
            d->inserter->setWindow(offset, WindowSize);
    }
    return inserted && SqlCachedModelPrivate::submitPending(d->reader);
}

bool SqlCachedModel::submitAll()
{
    return submit();
}

QSqlError SqlCachedModel::lastError() const
{
    Q_D(const SqlCachedModel);
    const QSqlError error = d->inserter->lastError();
    return error.isValid() ? error : d->reader->lastError();
}

int SqlCachedModel::rowCount(const QModelIndex &parent) const
{
    // A table: rows have no rows of their own.
    return parent.isValid() ? 0 : d_func()->rowCount;
}

int SqlCachedModel::columnCount(const QModelIndex &parent) const
{
    return d_func()->reader->columnCount(parent);
}

QVariant SqlCachedModel::data(const QModelIndex &index, int role) const
{
    Q_D(const SqlCachedModel);
    if (!index.isValid() || index.row() >= d->rowCount
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const int row = index.row();
    if (d->reader->holds(row))
        return d->reader->data(d->reader->index(row - d->reader->offset(), index.column()), role);
    if (d->inserter->holds(row))
        return d->inserter->data(d->inserter->index(row - d->inserter->offset(), index.column()), role);
    const QModelIndex sub = toSubModel(index, true);
    return sub.isValid() ? d->reader->data(sub, role) : QVariant();
}

bool SqlCachedModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Q_D(SqlCachedModel);
    if (!index.isValid() || index.row() >= d->rowCount)
        return false;
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QAbstractTableModel::setData(index, value, role);
    // The table models take edits under the edit role only.
    const int row = index.row();
    bool accepted = false;
    if (d->inserter->holds(row)) {
        accepted = d->inserter->setData(d->inserter->index(row - d->inserter->offset(), index.column()),
                                        value, Qt::EditRole);
    } else {
        const QModelIndex sub = toSubModel(index, true);
        accepted = sub.isValid() && d->reader->setData(sub, value, Qt::EditRole);
    }
    if (accepted)
        emit dataChanged(index, index, {});
    return accepted;
}

Qt::ItemFlags SqlCachedModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

bool SqlCachedModel::insertRows(int row, int count, const QModelIndex &parent)
{
    Q_D(SqlCachedModel);
    if (parent.isValid() || row != d->rowCount || count < 1 || count > WindowSize)
        return false;
    if (d->inserter->rowCount() + count >= WindowSize && !flushInserter()
        && d->inserter->rowCount() + count > WindowSize)
        return false;
    beginInsertRows(parent, row, row + count - 1);
    const bool inserted = d->inserter->insertRows(row - d->inserter->offset(), count);
    if (inserted)
        d->rowCount += count;
    endInsertRows();
    return inserted;
}

bool SqlCachedModel::flushInserter()
{
    Q_D(SqlCachedModel);
    if (!SqlCachedModelPrivate::submitPending(d->inserter)) {
        // Selecting the window again would throw the rows away: they stay
        // where they are until they can be written.
        qCWarning(lcMonitor) << "[SqlCachedModel]: failed to submit appended rows:"
                             << d->inserter->lastError().text();
        return false;
    }
    SqlCachedModelPrivate::moveWindow(d->inserter, d->rowCount, WindowSize);
    return true;
}

bool SqlCachedModel::updateSubModel(const QModelIndex &index) const
{
    Q_D(const SqlCachedModel);
    const int start = qMax(index.row() - (WindowSize / 2), 0);
    if (start + WindowSize >= d->inserter->offset())
        const_cast<SqlCachedModel *>(this)->flushInserter();
    SqlCachedModelPrivate::submitPending(d->reader);
    int limit = qBound(0, d->rowCount - start, WindowSize);
    // Rows the inserter could not write yet are read from it, never twice.
    if (start < d->inserter->offset())
        limit = qMin(limit, d->inserter->offset() - start);
    if (!d->reader->hasWindow(start, limit)) {
        d->reader->setWindow(start, limit);
        d->reader->select();
    }
    return true;
}

QModelIndex SqlCachedModel::toSubModel(const QModelIndex &index, bool update) const
{
    Q_D(const SqlCachedModel);
    if (!index.isValid())
        return QModelIndex();
    if (!d->reader->holds(index.row())) {
        if (!update)
            return QModelIndex();
        updateSubModel(index);
        if (!d->reader->holds(index.row()))
            return QModelIndex();
    }
    return d->reader->index(index.row() - d->reader->offset(), index.column());
}
