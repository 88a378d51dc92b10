#pragma once

#include <functional>

#include "calvio_export.h"
#include "objectfactory.h"

#include <zvk.h>
#include <zvkobject.h>

#include <QAbstractListModel>
#include <QList>
#include <QScopedPointer>
#include <QSqlDatabase>
#include <QVariant>

class ObjectSelectionModelPrivate;

// A set of devices, kept as a temporary SQL table of uuids beside the device
// table it selects from, so that selecting every device with a node ID or of a
// type is one statement whatever the size of the site. From the set it derives
// the most specific device type common to all members, whether the set is
// exactly every device of one model (one broadcast then reaches exactly it),
// and the node ID of the last criterion added.
//
// The device table is a name spliced into SQL: only the registry's Devices
// table and the views of the device table models are accepted.
class CALVIO_EXPORT ObjectSelectionModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(unsigned count READ count NOTIFY rowCountChanged)
    Q_PROPERTY(QString deviceTable READ deviceTable WRITE setDeviceTable NOTIFY deviceTableChanged)

public:
    enum Role : int {
        UuidRole = Qt::UserRole,
    };
    Q_ENUM(Role)

    explicit ObjectSelectionModel(const QSqlDatabase &database, QObject *parent = nullptr);
    ~ObjectSelectionModel() override;

    unsigned count() const;
    QString deviceTable() const;
    // Refuses, with a warning, any name this process did not create as a
    // device table; the previous table then stays in use.
    void setDeviceTable(const QString &table);

    Q_INVOKABLE bool contains(ZVKObject::UUID uuid) const;
    Q_INVOKABLE void addItems(ObjectFactory::DevicesTableColumn column, const QVariant &criteria);
    Q_INVOKABLE void removeItems(ObjectFactory::DevicesTableColumn column, const QVariant &criteria);
    // The selection becomes exactly the devices matching the criterion.
    Q_INVOKABLE void setItems(ObjectFactory::DevicesTableColumn column, const QVariant &criteria);
    // Clears the selection when it is exactly the matching devices, otherwise
    // makes it exactly them.
    Q_INVOKABLE void toggleItems(ObjectFactory::DevicesTableColumn column, const QVariant &criteria);
    Q_INVOKABLE void clear();

    Q_INVOKABLE ZVKObject::Type selectedType() const;
    Q_INVOKABLE bool canBroadcastType() const;
    Q_INVOKABLE bool isMotor() const;
    Q_INVOKABLE ZVK::Addr selectedNodeId() const;
    // The uuid at `index` in uuid order; 0xFFFFFFFF when there is none.
    Q_INVOKABLE ZVKObject::UUID data(int index) const;
    // Empties the selection, then removes each device it held from the registry.
    Q_INVOKABLE void destroyObjectsQml();

    QList<ZVKObject::UUID> toList() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void deviceTableChanged(const QString &table);
    void rowCountChanged(unsigned rowCount);

private:
    // The column's SQL name, or empty (with a warning) for a number that names none.
    QString checkedColumnName(ObjectFactory::DevicesTableColumn column) const;
    void resetAround(const std::function<void()> &change);

    QScopedPointer<ObjectSelectionModelPrivate> d_ptr;
    Q_DECLARE_PRIVATE(ObjectSelectionModel)
    Q_DISABLE_COPY(ObjectSelectionModel)
};
