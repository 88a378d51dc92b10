/*
 * Keeps a selection as the rows of a temporary SQLite table of its own and serves it as a list
 * model. Adding, removing and setting run as statements that pick uuids from the device table,
 * after which the cached count and common type are worked out again. These changes and clear()
 * pass through resetAround(), which brackets them with a model reset and then sends the count
 * signals queued meanwhile; setData() edits a row in place instead. Column and table names are
 * spliced into the SQL, so they must first pass checkedColumnName() and setDeviceTable(), while
 * criteria are bound as parameters.
 */
#include "objectselectionmodel.h"

#include "devicetables_p.h"
#include "registrylogging_p.h"

#include <QMetaEnum>
#include <QVector>

namespace {
// Needed by data(int), whose plain integer result cannot carry the invalid QVariant that uuidAt()
// gives for a missing row.
const ZVKObject::UUID kNoUuid = 0xFFFFFFFF;

// QML passes the column to the invokables by this name.
const int kColumnType = qRegisterMetaType<ObjectFactory::DevicesTableColumn>("ObjectFactory::DevicesTableColumn");

} // namespace

class ObjectSelectionModelPrivate
{
public:
    // Set by the model's constructor; flushSignals() emits through it.
    ObjectSelectionModel *q = nullptr;
    QSqlDatabase db;
    QString selectionTable;
    QString deviceTable = QStringLiteral("Devices");
    // Prepared once: contains() is what a delegate asks for every row it shows.
    mutable QSqlQuery membership;
    // Number of rows in the selection table as last counted. rowCount() answers from it, so it may
    // change only between the begin and end of a model reset.
    unsigned count = 0;
    ZVKObject::Type selectedType = ZVKObject::DtsStd;
    unsigned selectedNodeId = 0;
    // rowCountChanged values waiting until the model's own reset signals are out,
    // so that whoever reacts to the count reads a settled model.
    QVector<unsigned> pendingCounts;

    // The result is placed straight after FROM in the statements below, so every filter on a
    // column reads its devices from the same place.
    QString source(ObjectFactory::DevicesTableColumn column) const
    {
        return DeviceTables::filterSource(deviceTable, column);
    }

    // OR IGNORE passes over uuids already in the table, where uuid is the primary key: with 1 and
    // 2 selected and 2 and 3 matching, the set becomes 1, 2, 3. After a failed insert the type and
    // count are still read back, so they describe what the table really holds.
    void insertMatching(ObjectFactory::DevicesTableColumn column, const QString &name, const QVariant &criteria)
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("INSERT OR IGNORE INTO ") + selectionTable +
                      QStringLiteral(" (uuid) SELECT uuid FROM ") + source(column) + QStringLiteral(" WHERE ") +
                      name + QStringLiteral(" = ?"));
        query.addBindValue(criteria);
        if (!query.exec()) {
            qCWarning(lcRegistry) << "[ObjectSelectionModel]: failed to execute insert query:"
                                  << sqlErrorText(query).constData();
        }
        // Adding and setting write this; a removal leaves the last added criterion's number in
        // place, and clear() puts it back to 0.
        selectedNodeId = criteria.toUInt();
        updateSelectedType();
        updateCount();
    }

    // The uuids to remove are looked up in the device source, so a selected device that is no
    // longer listed there matches no criterion and stays selected.
    void deleteMatching(ObjectFactory::DevicesTableColumn column, const QString &name, const QVariant &criteria)
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("DELETE FROM ") + selectionTable + QStringLiteral(" WHERE uuid IN (SELECT uuid FROM ") +
                      source(column) + QStringLiteral(" WHERE ") + name + QStringLiteral(" = ?)"));
        query.addBindValue(criteria);
        if (!query.exec()) {
            qCWarning(lcRegistry) << "[ObjectSelectionModel]: failed to execute delete query"
                                  << sqlErrorText(query).constData();
        }
        updateSelectedType();
        updateCount();
    }

    // Touches only the table. The callers must bring count, type and pending signals in line with
    // it.
    void deleteAll()
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("DELETE FROM ") + selectionTable)) {
            qCWarning(lcRegistry) << "[ObjectSelectionModel]: failed to execute clear query"
                                  << sqlErrorText(query).constData();
        }
    }

    void clear()
    {
        deleteAll();
        count = 0;
        selectedType = ZVKObject::DtsStd;
        selectedNodeId = 0;
        // Queued even when the set was already empty, so every clear() announces a count of 0.
        pendingCounts << 0;
    }

    // Setting count to 0 before the insert makes updateCount() queue any non-zero result, even one
    // equal to the old count. Going from 5 devices to 3 queues 3, and from 5 to 5 queues 5. From 5
    // to none, updateCount() sees 0 equal to 0 and stays silent, so the 0 is queued here; from
    // none to none nothing is queued.
    void setItems(ObjectFactory::DevicesTableColumn column, const QString &name, const QVariant &criteria)
    {
        deleteAll();
        const unsigned previous = count;
        count = 0;
        insertMatching(column, name, criteria);
        if (previous != 0 && count == 0)
            pendingCounts << 0;
    }

    // Counts the rows again rather than adding up changes, because an insert may have ignored
    // duplicates and a delete may have matched unselected devices. A failed query counts as 0.
    void updateCount()
    {
        QSqlQuery query(db);
        unsigned value = 0;
        if (query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + selectionTable) && query.next()) {
            value = query.value(0).toUInt();
        } else {
            qCWarning(lcRegistry) << "[ObjectSelectionModel]: failed to get rowCount:"
                                  << sqlErrorText(query).constData();
        }
        if (value != count) {
            count = value;
            pendingCounts << value;
        }
    }

    // The most specific class every selected device is an instance of.
    void updateSelectedType()
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT DISTINCT (type) FROM ") + source(ObjectFactory::TypeColumn) +
                        QStringLiteral(" WHERE (uuid) IN (SELECT (uuid) FROM ") + selectionTable +
                        QStringLiteral(")"))) {
            qCWarning(lcRegistry) << "[ObjectSelectionModel]: failed to update selected type:"
                                  << sqlErrorText(query).constData();
            // On a failed query the type found earlier stays in place.
            return;
        }
        // No row means that the set is empty or that none of its uuids is in the device source.
        // The type is then ZVKObj, whereas clear() sets DtsStd.
        if (!query.next()) {
            selectedType = ZVKObject::ZVKObj;
            return;
        }
        const int first = query.value(0).toInt();
        const QMetaObject *candidate = ZVKObject::typeToMetaObject(ZVKObject::Type(first));
        if (!candidate) {
            selectedType = ZVKObject::ZVKObj;
            qCWarning(lcRegistry).nospace() << "[ObjectSelectionModel]: invalid object type 1: " << first;
            return;
        }
        // With a single distinct type there is nothing to compare, so the stored number is used as
        // it is, without the way back through its meta object.
        if (!query.next()) {
            selectedType = ZVKObject::Type(first);
            return;
        }
        do {
            const int next = query.value(0).toInt();
            const QMetaObject *cls = ZVKObject::typeToMetaObject(ZVKObject::Type(next));
            if (!cls) {
                selectedType = ZVKObject::ZVKObj;
                qCWarning(lcRegistry).nospace() << "[ObjectSelectionModel]: invalid object type 2: " << next;
                return;
            }
            // Climbs from the current candidate towards the root until it is the next type's class
            // or an ancestor of it. Two sibling classes thus end at their shared base, and further
            // types can only move the candidate higher. If the chain runs out, candidate is null
            // and the result below is ZVKObj.
            while (candidate && candidate != cls && !ZVKObject::isAncestor(candidate, cls))
                candidate = candidate->superClass();
        } while (query.next());
        selectedType = candidate ? ZVKObject::metaObjectToType(candidate) : ZVKObject::ZVKObj;
    }

    // The uuid at `row` in table order, or no value.
    QVariant uuidAt(int row) const
    {
        // SQLite treats a negative OFFSET as 0, so without this check row -1 would return the
        // first uuid.
        if (row < 0)
            return QVariant();
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT uuid FROM ") + selectionTable + QStringLiteral(" LIMIT 1 OFFSET ?"));
        query.addBindValue(row);
        if (!query.exec()) {
            qCWarning(lcRegistry) << "[ObjectSelectionModel]: failed to get data:" << sqlErrorText(query).constData();
            return QVariant();
        }
        if (!query.next())
            return QVariant();
        // The driver delivers SQLite integers as 64-bit values; converting gives callers a
        // QVariant that holds an unsigned int.
        return query.value(0).toUInt();
    }

    // The queue is copied and emptied before the first signal, because a slot may change the
    // selection again. That nested change then queues and sends its own values, and none is sent
    // twice.
    void flushSignals()
    {
        const QVector<unsigned> counts = pendingCounts;
        pendingCounts.clear();
        for (unsigned value : counts)
            emit q->rowCountChanged(value);
    }
};

ObjectSelectionModel::ObjectSelectionModel(const QSqlDatabase &database, QObject *parent)
    : QAbstractListModel(parent), d_ptr(new ObjectSelectionModelPrivate)
{
    Q_D(ObjectSelectionModel);
    d->q = this;
    d->db = database;
    // The private object's address, in hexadecimal, makes the name unique among living models, so
    // several can share one connection: an address of 0x5f10 gives ObjectSelectionModel_5f10.
    d->selectionTable = QStringLiteral("ObjectSelectionModel_%1").arg(quintptr(d), 0, 16);
    QSqlQuery query(d->db);
    if (!query.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS ") + d->selectionTable +
                    QStringLiteral("(uuid INTEGER PRIMARY KEY NOT NULL)"))) {
        qCWarning(lcRegistry) << "[ObjectSelectionModel]: failed to create table:" << sqlErrorText(query).constData();
    }
    // Prepared only now because SQLite compiles the statement against the table, which has to
    // exist by then.
    d->membership = QSqlQuery(d->db);
    d->membership.prepare(QStringLiteral("SELECT COUNT(*) FROM ") + d->selectionTable + QStringLiteral(" WHERE uuid=?"));
}

ObjectSelectionModel::~ObjectSelectionModel()
{
    Q_D(ObjectSelectionModel);
    // A statement still holding the table would make the drop fail.
    d->membership = QSqlQuery();
    // A temporary table disappears with its connection, so after a close there is nothing left to
    // drop.
    if (!d->db.isOpen())
        return;
    QSqlQuery query(d->db);
    if (!query.exec(QStringLiteral("DROP TABLE IF EXISTS ") + d->selectionTable))
        qCWarning(lcRegistry) << "[ObjectSelectionModel]: failed to drop table" << sqlErrorText(query).constData();
}

unsigned ObjectSelectionModel::count() const
{
    return d_func()->count;
}

QString ObjectSelectionModel::deviceTable() const
{
    return d_func()->deviceTable;
}

// The name ends up inside SQL text, hence the check against known tables. The selected uuids, the
// count and the type stay as they are; the new table is read from the next query on.
void ObjectSelectionModel::setDeviceTable(const QString &table)
{
    Q_D(ObjectSelectionModel);
    if (table == d->deviceTable)
        return;
    if (!DeviceTables::isKnown(table)) {
        qCWarning(lcRegistry) << "[ObjectSelectionModel]: refused device table" << table
                              << "(neither the registry's Devices nor the view of a device table model)";
        return;
    }
    d->deviceTable = table;
    emit deviceTableChanged(table);
}

bool ObjectSelectionModel::contains(ZVKObject::UUID uuid) const
{
    Q_D(const ObjectSelectionModel);
    d->membership.bindValue(0, uuid);
    bool found = false;
    if (!d->membership.exec()) {
        qCWarning(lcRegistry) << "[ObjectSelectionModel]: failed to execute select query"
                              << sqlErrorText(d->membership).constData();
    } else if (d->membership.next()) {
        found = d->membership.value(0).toInt() > 0;
    }
    // Resets the statement so that it does not stay active on the selection table between calls,
    // while keeping it prepared for the next one.
    d->membership.finish();
    return found;
}

// The column is checked before the reset starts, so an invalid one leaves the views undisturbed.
// The same holds for removeItems() and setItems().
void ObjectSelectionModel::addItems(ObjectFactory::DevicesTableColumn column, const QVariant &criteria)
{
    Q_D(ObjectSelectionModel);
    const QString name = checkedColumnName(column);
    if (!name.isEmpty())
        resetAround([&] { d->insertMatching(column, name, criteria); });
}

void ObjectSelectionModel::removeItems(ObjectFactory::DevicesTableColumn column, const QVariant &criteria)
{
    Q_D(ObjectSelectionModel);
    const QString name = checkedColumnName(column);
    if (!name.isEmpty())
        resetAround([&] { d->deleteMatching(column, name, criteria); });
}

void ObjectSelectionModel::setItems(ObjectFactory::DevicesTableColumn column, const QVariant &criteria)
{
    Q_D(ObjectSelectionModel);
    const QString name = checkedColumnName(column);
    if (!name.isEmpty())
        resetAround([&] { d->setItems(column, name, criteria); });
}

// One query counts the matching devices and those among them not yet selected. The selection
// equals the matches when none is unselected and the totals agree: with 3 matches, all selected, a
// count of 3 clears, but a count of 5 means 2 others are selected too, so the set is cut down to
// the 3. clear() and setItems() do their own reset, so none is started here.
void ObjectSelectionModel::toggleItems(ObjectFactory::DevicesTableColumn column, const QVariant &criteria)
{
    Q_D(ObjectSelectionModel);
    const QString name = checkedColumnName(column);
    if (name.isEmpty())
        return;
    QSqlQuery query(d->db);
    query.prepare(QStringLiteral("SELECT COUNT(CASE WHEN uuid NOT IN (SELECT uuid FROM ") + d->selectionTable +
                  QStringLiteral(") THEN 1 ELSE NULL END),COUNT(*) FROM ") + d->source(column) +
                  QStringLiteral(" WHERE ") + name + QStringLiteral(" = ?"));
    query.addBindValue(criteria);
    if (!query.exec() || !query.next()) {
        qCWarning(lcRegistry) << "[ObjectSelectionModel]: failed to get selection"
                              << "matching count:" << sqlErrorText(query).constData();
        return;
    }
    const unsigned unselected = query.value(0).toUInt();
    const unsigned matching = query.value(1).toUInt();
    // Ends the read of the selection table before the calls below modify it.
    query.finish();
    if (unselected == 0 && d->count == matching)
        clear();
    else
        setItems(column, criteria);
}

void ObjectSelectionModel::clear()
{
    Q_D(ObjectSelectionModel);
    resetAround([d] { d->clear(); });
}

QString ObjectSelectionModel::checkedColumnName(ObjectFactory::DevicesTableColumn column) const
{
    const QString name = ObjectFactory::columnName(column);
    if (name.isEmpty())
        qCWarning(lcRegistry) << "[ObjectSelectionModel]: invalid column" << int(column);
    return name;
}

// The change must not call resetAround() itself, since model resets do not nest. Its count signals
// have to be queued in pendingCounts rather than emitted directly.
void ObjectSelectionModel::resetAround(const std::function<void()> &change)
{
    // Views re-read everything; the count signals go out once the model is whole again.
    beginResetModel();
    change();
    endResetModel();
    d_func()->flushSignals();
}

ZVKObject::Type ObjectSelectionModel::selectedType() const
{
    return d_func()->selectedType;
}

// Compares how many devices of the selected type the source holds with the size of the selection.
// With 4 devices of one type selected, a source holding 4 of that type gives true and one holding
// 5 gives false. A failed query gives false.
bool ObjectSelectionModel::canBroadcastType() const
{
    Q_D(const ObjectSelectionModel);
    if (d->selectedType < ZVKObject::Corvo40)
        return false;
    QSqlQuery query(d->db);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM ") + d->source(ObjectFactory::TypeColumn) +
                  QStringLiteral(" WHERE type = ?"));
    query.addBindValue(int(d->selectedType));
    if (!query.exec() || !query.next()) {
        qCWarning(lcRegistry) << "[ObjectQueryModel]: failed to retrieve row count:" << sqlErrorText(query).constData();
        return false;
    }
    return query.value(0).toUInt() == d->count;
}

// Relies on the order of the enum: a type counts as a motor when its value lies from DtsMotor to
// Altair, both included. For a mixed selection it is the common class that is tested.
bool ObjectSelectionModel::isMotor() const
{
    const ZVKObject::Type type = d_func()->selectedType;
    return type >= ZVKObject::DtsMotor && type <= ZVKObject::Altair;
}

ZVK::Addr ObjectSelectionModel::selectedNodeId() const
{
    return d_func()->selectedNodeId;
}

ZVKObject::UUID ObjectSelectionModel::data(int index) const
{
    const QVariant uuid = d_func()->uuidAt(index);
    return uuid.isValid() ? uuid.toUInt() : kNoUuid;
}

void ObjectSelectionModel::destroyObjectsQml()
{
    // The uuids are copied first because clear() empties the table they come from. Clearing before
    // the destruction means the selection no longer lists a device while it is being removed. If
    // the copy fails, the list is empty and nothing is destroyed.
    const QList<ZVKObject::UUID> uuids = toList();
    clear();
    ObjectFactory *registry = ObjectFactory::instance();
    for (ZVKObject::UUID uuid : uuids)
        registry->destroyObjectQml(uuid);
}

QList<ZVKObject::UUID> ObjectSelectionModel::toList() const
{
    Q_D(const ObjectSelectionModel);
    QList<ZVKObject::UUID> uuids;
    QSqlQuery query(d->db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT uuid FROM ") + d->selectionTable)) {
        qCWarning(lcRegistry) << "[ObjectSelectionModel]: failed to execute select query:"
                              << sqlErrorText(query).constData();
        return uuids;
    }
    while (query.next())
        uuids << query.value(0).toUInt();
    return uuids;
}

// A flat list: only the invisible root has rows. The cached count spares a query on each call.
int ObjectSelectionModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(d_func()->count);
}

QVariant ObjectSelectionModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0)
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != UuidRole)
        return QVariant();
    return d_func()->uuidAt(index.row());
}

// Replaces the uuid at one row. The number of rows stays the same, so no count signal is needed.
bool ObjectSelectionModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Q_D(ObjectSelectionModel);
    if (!index.isValid() || index.column() != 0 || index.row() >= int(d->count))
        return false;
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != UuidRole)
        return false;
    QSqlQuery query(d->db);
    query.prepare(QStringLiteral("UPDATE OR FAIL ") + d->selectionTable + QStringLiteral(" SET uuid = ? WHERE uuid = (SELECT uuid FROM ") +
                  d->selectionTable + QStringLiteral(" LIMIT 1 OFFSET ?)"));
    query.addBindValue(value);
    query.addBindValue(index.row());
    // A uuid that is already selected breaks the primary key, so the update fails and the set
    // remains as it was.
    if (!query.exec())
        return false;
    // The rows are in uuid order, so the new uuid may sit at another row and
    // move those in between: every row may show something else now.
    if (d->count > 0)
        emit dataChanged(this->index(0), this->index(int(d->count) - 1));
    return true;
}

// Replaces the default role names, so a QML delegate sees the single role `uuid`.
QHash<int, QByteArray> ObjectSelectionModel::roleNames() const
{
    return {{UuidRole, QByteArrayLiteral("uuid")}};
}
