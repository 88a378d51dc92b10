#pragma once

#include <QAbstractTableModel>
#include <QPointer>

// A view's model over a flat table model that announces a new order of its
// rows as a reset (the device table does, on every change of sort). A reset
// makes a view throw its delegates away and make them again; when the table
// holds the same number of rows before and after, the proxy announces the reset
// as a re-ordering of the rows instead (a vertical sort), so a view keeps its
// delegates and binds them to their new rows, which on a large table is a
// fraction of the cost. A reset that changes the number of rows stays a reset;
// insertions, removals, moves and changes pass through as they are.
class ReorderingProxy : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel *source READ source WRITE setSource NOTIFY sourceChanged)

public:
    explicit ReorderingProxy(QObject *parent = nullptr);

    QAbstractItemModel *source() const { return m_source; }
    void setSource(QAbstractItemModel *source);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void sourceChanged();

private:
    void sourceReset();

    QPointer<QAbstractItemModel> m_source;
    // The rows the views know of: the source's count as of the last announcement.
    int m_rows = 0;
};
