/*
 * Passes a flat table model through to the views row for row, and turns a source reset that keeps
 * the row count into a layout change, so that views need not start over. setSource() wires the
 * source's signals to the matching notifications; cells, headers and role names are read from the
 * source on demand. Only the row count is kept here, and it has to change between a begin and an
 * end notification, because views rely on it in step with those.
 */
#include "reorderingproxy.h"

ReorderingProxy::ReorderingProxy(QObject *parent) : QAbstractTableModel(parent) {}

void ReorderingProxy::setSource(QAbstractItemModel *source)
{
    if (source == m_source)
        return;
    beginResetModel();
    // Cuts all connections from the old source to this object at once; left in place, they would
    // go on changing m_rows for a table no longer shown.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    m_rows = source ? source->rowCount() : 0;
    if (source) {
        // The table is flat: only rows of its root are announced.
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex &parent, int first, int last) {
            if (!parent.isValid())
                beginInsertRows(QModelIndex(), first, last);
        });
        connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent, int first, int last) {
            if (parent.isValid())
                return;
            // Both ends are inclusive: rows 3 to 5 add three. The count grows only now, since the
            // source did not hold the rows yet when the insertion was announced.
            m_rows += last - first + 1;
            endInsertRows();
        });
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &parent, int first, int last) {
            if (!parent.isValid())
                beginRemoveRows(QModelIndex(), first, last);
        });
        connect(source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &parent, int first, int last) {
            if (parent.isValid())
                return;
            m_rows -= last - first + 1;
            endRemoveRows();
        });
        connect(source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles) {
                    if (topLeft.parent().isValid())
                        return;
                    // An index belongs to the model that made it, so the range is rebuilt from row
                    // and column with this model's own indexes.
                    emit dataChanged(index(topLeft.row(), topLeft.column()), index(bottomRight.row(), bottomRight.column()),
                                     roles);
                });
        connect(source, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
        // What the device table never announces (moves, a new layout, columns
        // coming or going) makes the views start over.
        for (auto about : {&QAbstractItemModel::rowsAboutToBeMoved, &QAbstractItemModel::columnsAboutToBeMoved})
            connect(source, about, this, [this] { beginResetModel(); });
        // Moves and column changes leave the number of rows alone, so m_rows is not read again for
        // them, unlike after a layout change.
        for (auto done : {&QAbstractItemModel::rowsMoved, &QAbstractItemModel::columnsMoved})
            connect(source, done, this, [this] { endResetModel(); });
        for (auto about : {&QAbstractItemModel::columnsAboutToBeInserted, &QAbstractItemModel::columnsAboutToBeRemoved})
            connect(source, about, this, [this] { beginResetModel(); });
        for (auto done : {&QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
            connect(source, done, this, [this] { endResetModel(); });
        connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { beginResetModel(); });
        connect(source, &QAbstractItemModel::layoutChanged, this, [this] {
            m_rows = m_source->rowCount();
            endResetModel();
        });
        // Nothing is announced when the source starts its reset: the views keep
        // the rows they show until the new ones are there.
        connect(source, &QAbstractItemModel::modelReset, this, &ReorderingProxy::sourceReset);
        // QObject's destructor sends this signal when the model part of the source is already
        // gone, so the count is set to zero without asking the source.
        connect(source, &QObject::destroyed, this, [this] {
            beginResetModel();
            m_rows = 0;
            endResetModel();
            emit sourceChanged();
        });
    }
    endResetModel();
    emit sourceChanged();
}

void ReorderingProxy::sourceReset()
{
    const int rows = m_source->rowCount();
    // A layout change must keep the number of rows, so going from 5 to 7 rows needs a full reset.
    if (rows != m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    // The same number of rows in another order. Which row went where is not
    // known: an index kept across the change no longer names a row.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList kept = persistentIndexList();
    // The two lists must be equally long, so each kept index is paired with an invalid one.
    QModelIndexList none;
    for (int i = 0; i < kept.size(); ++i)
        none << QModelIndex();
    changePersistentIndexList(kept, none);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int ReorderingProxy::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int ReorderingProxy::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_source ? 0 : m_source->columnCount();
}

QVariant ReorderingProxy::data(const QModelIndex &index, int role) const
{
    // An index of another model is refused, as its row and column would otherwise pick an
    // unrelated cell.
    if (!m_source || !index.isValid() || index.model() != this)
        return QVariant();
    return m_source->data(m_source->index(index.row(), index.column()), role);
}

QVariant ReorderingProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    return m_source ? m_source->headerData(section, orientation, role) : QVariant();
}

QHash<int, QByteArray> ReorderingProxy::roleNames() const
{
    return m_source ? m_source->roleNames() : QAbstractTableModel::roleNames();
}
