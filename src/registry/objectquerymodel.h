#pragma once

#include "calvio_export.h"
#include "objectfactory.h"
#include "objectselectionmodel.h"

#include <zvk.h>
#include <zvkobject.h>

#include <QAbstractTableModel>
#include <QList>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QVariantMap>

class ObjectQueryModelPrivate;

// The device table: the registry's devices in a chosen order, with the number of
// devices sharing each row's node ID. It reads through a temporary view of its
// own, holds only a page of 100 rows, and turns the registry's creation, change
// and removal signals into single-row insertions, removals and changes, so a
// view keeps its place and a site of a hundred thousand devices stays fast.
//
// Rows are numbered in the view's ascending order; a descending order mirrors
// the row numbers. The registry makes the models (createQueryModel) and
// connects its signals to them; the caller owns the model.
class CALVIO_EXPORT ObjectQueryModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(ObjectSelectionModel *selection READ selectionModel NOTIFY selectionChanged)
    Q_PROPERTY(ObjectQueryModel::Role sortBy READ sortBy WRITE setSortBy NOTIFY sortByChanged)
    // As a number: a Qt::SortOrder that is neither order cannot be held in the
    // enumeration itself, so what QML writes is checked as an integer first.
    Q_PROPERTY(int sortOrder READ sortOrderValue WRITE setSortOrderValue NOTIFY sortOrderChanged)
    // A switch to the duplicate-count order of a large table needs every node
    // ID's devices counted, which at a hundred thousand devices takes a few
    // hundred milliseconds at once. A model that sorts when ready (set by a
    // window that would rather keep its frames on time) keeps its order, counts
    // in slices between frames, and switches once they are made; the role
    // waiting meanwhile is pendingSortBy (-1 when none waits). Without it, or
    // with the counts made, every switch happens at once.
    Q_PROPERTY(bool sortsWhenReady READ sortsWhenReady WRITE setSortsWhenReady NOTIFY sortsWhenReadyChanged)
    Q_PROPERTY(int pendingSortBy READ pendingSortBy NOTIFY pendingSortByChanged)

public:
    enum Role : int {
        UuidRole = Qt::UserRole,
        NodeIDRole,
        TypeRole,
        LabelRole,
        SerialNumberRole,
        NbOccurRole,
    };
    Q_ENUM(Role)

    ~ObjectQueryModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

    // Created on first use, working on this model's view.
    ObjectSelectionModel *selectionModel();
    Role sortBy() const;
    Qt::SortOrder sortOrder() const;
    void setSortBy(Role role);
    void setSortOrder(Qt::SortOrder order);
    void setSort(ObjectQueryModel::Role role, Qt::SortOrder order);
    bool sortsWhenReady() const;
    void setSortsWhenReady(bool when);
    int pendingSortBy() const;
    // Whether what a large table needs for far pages and positions is ready:
    // the current order's landmarks and the duplicate counts. A model that
    // lives through an event loop prepares them in idle time after a switch;
    // until then far pages and positions are counted from the nearest place
    // known (still right, only slower). A small table is always prepared.
    bool isPrepared() const;
    // QML's form: the order as a number, refused unless it is one of the two.
    Q_INVOKABLE void setSort(ObjectQueryModel::Role role, int order);
    // Every role name with the row's value, the row taken in the current order.
    Q_INVOKABLE QVariantMap get(int row);

    // Every uuid in the view's (ascending) order, whatever the sort order.
    QList<ZVKObject::UUID> toList() const;
    // The device's position in the view (ascending), or -1 when it is not there.
    int indexOf(ZVKObject::UUID uuid) const;
    // The name of the temporary view; a selection may select from it.
    QString viewName() const;

    static ObjectFactory::DevicesTableColumn toColumn(Role role);

Q_SIGNALS:
    void sortByChanged(ObjectQueryModel::Role role);
    void sortOrderChanged(Qt::SortOrder order);
    void selectionChanged();
    void sortsWhenReadyChanged();
    void pendingSortByChanged();

protected Q_SLOTS:
    void onObjectCreated(QSharedPointer<ZVKObject> object, bool selected);
    void onObjectChanged(ZVKObject::UUID uuid);
    void onBeginObjectDestroy(ZVKObject::UUID uuid);
    void onEndObjectDestroyed(ZVKObject::UUID uuid, ZVK::Addr nodeID);

protected:
    ObjectQueryModel(const QSqlDatabase &database, QObject *parent);

private:
    int sortOrderValue() const;
    void setSortOrderValue(int order);
    static bool isSortOrder(int order);

private:
    QScopedPointer<ObjectQueryModelPrivate> d_ptr;
    Q_DECLARE_PRIVATE(ObjectQueryModel)
    Q_DISABLE_COPY(ObjectQueryModel)
    friend class ObjectFactory;
};
