#pragma once

#include "calvio_export.h"

#include <QIdentityProxyModel>

// An identity proxy with a fixed number of computed columns after the source's
// own. A subclass answers data() (and whatever else it needs) for the extra
// columns; they have no counterpart in the source, so they map to no source
// index.
class CALVIO_EXPORT ColumnExtenderProxyModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    explicit ColumnExtenderProxyModel(int extraColumns, QObject *parent = nullptr);

    using QObject::parent;

    int extraColumnCount() const { return m_extraColumns; }
    bool isExtraColumn(int column) const;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;

private:
    int sourceColumns() const;

    const int m_extraColumns;
};
