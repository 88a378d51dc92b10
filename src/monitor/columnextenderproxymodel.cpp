/*
 * Appends computed columns to the right of a flat source table. Source cells go through the
 * identity proxy unchanged, while indexes for extra cells are created here and kept from reaching
 * the source. The border between the two is read from the source's current column count on each
 * call, so it moves when the source gains or loses columns.
 */
#include "columnextenderproxymodel.h"

ColumnExtenderProxyModel::ColumnExtenderProxyModel(int extraColumns, QObject *parent)
    : QIdentityProxyModel(parent), m_extraColumns(qMax(extraColumns, 0))
{
}

int ColumnExtenderProxyModel::sourceColumns() const
{
    return sourceModel() ? sourceModel()->columnCount() : 0;
}

bool ColumnExtenderProxyModel::isExtraColumn(int column) const
{
    const int source = sourceColumns();
    // With 5 source columns and 2 extra ones, columns 5 and 6 are extra.
    return column >= source && column < source + m_extraColumns;
}

int ColumnExtenderProxyModel::columnCount(const QModelIndex &parent) const
{
    // Extra cells have no children.
    if (parent.isValid() && isExtraColumn(parent.column()))
        return 0;
    const int source = QIdentityProxyModel::columnCount(parent);
    return source < 1 ? source : source + m_extraColumns;
}

int ColumnExtenderProxyModel::rowCount(const QModelIndex &parent) const
{
    // An extra cell maps to an invalid source index, which stands for the root; without this check
    // it would report the whole table's rows as its children.
    if (parent.isValid() && isExtraColumn(parent.column()))
        return 0;
    return QIdentityProxyModel::rowCount(parent);
}

bool ColumnExtenderProxyModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0 && columnCount(parent) > 0;
}

QModelIndex ColumnExtenderProxyModel::index(int row, int column, const QModelIndex &parent) const
{
    if (isExtraColumn(column)) {
        // Extra cells exist only beside rows of the (flat) source.
        if (parent.isValid() || row < 0 || row >= rowCount(parent))
            return QModelIndex();
        return createIndex(row, column);
    }
    return QIdentityProxyModel::index(row, column, parent);
}

QModelIndex ColumnExtenderProxyModel::parent(const QModelIndex &child) const
{
    if (child.isValid() && isExtraColumn(child.column()))
        return QModelIndex();
    return QIdentityProxyModel::parent(child);
}

QModelIndex ColumnExtenderProxyModel::sibling(int row, int column, const QModelIndex &idx) const
{
    return index(row, column, parent(idx));
}

QModelIndex ColumnExtenderProxyModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (proxyIndex.isValid() && isExtraColumn(proxyIndex.column()))
        return QModelIndex();
    return QIdentityProxyModel::mapToSource(proxyIndex);
}
