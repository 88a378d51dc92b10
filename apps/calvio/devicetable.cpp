#include "devicetable.h"

#include "console.h"

#include <objectfactory.h>

#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace DeviceTable {

namespace {
const ObjectQueryModel::Role kSortRoles[] = {ObjectQueryModel::UuidRole, ObjectQueryModel::NodeIDRole,
                                             ObjectQueryModel::TypeRole, ObjectQueryModel::LabelRole};
} // namespace

QString columnName(ObjectQueryModel::Role role)
{
    // Static: the help text names the columns before any registry is open.
    return ObjectFactory::columnName(ObjectQueryModel::toColumn(role));
}

bool parseSortColumn(const QString &text, ObjectQueryModel::Role &role)
{
    for (ObjectQueryModel::Role candidate : kSortRoles) {
        if (text.compare(columnName(candidate), Qt::CaseInsensitive) == 0) {
            role = candidate;
            return true;
        }
    }
    return false;
}

QString sortColumnNames()
{
    QStringList names;
    for (ObjectQueryModel::Role role : kSortRoles)
        names.append(columnName(role).toLower());
    return names.join(QStringLiteral(", "));
}

QList<DeviceRow> read(ObjectQueryModel::Role sortBy, Qt::SortOrder order)
{
    std::unique_ptr<ObjectQueryModel> model(ObjectFactory::instance()->createQueryModel());
    model->setSort(sortBy, order);
    QList<DeviceRow> rows;
    const int count = model->rowCount();
    rows.reserve(count);
    // Row by row: the model keeps one page and loads the next as the rows move
    // past it.
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model->index(row, 0);
        DeviceRow device;
        device.uuid = ZVKObject::UUID(model->data(index, ObjectQueryModel::UuidRole).toUInt());
        const QVariant nodeId = model->data(index, ObjectQueryModel::NodeIDRole);
        if (!nodeId.isNull())
            device.nodeId = nodeId.toUInt();
        device.type = ZVKObject::Type(model->data(index, ObjectQueryModel::TypeRole).toInt());
        // The registry keeps label bytes as Latin-1 text, one character per byte.
        device.label = model->data(index, ObjectQueryModel::LabelRole).toString().toLatin1();
        device.nbOccur = model->data(index, ObjectQueryModel::NbOccurRole).toInt();
        rows.append(device);
    }
    // The model orders types by their number, which tells a reader nothing; by
    // name, the runs of one type keep the model's order (uuid, mirrored when
    // descending), so a descending table stays the exact reverse.
    if (sortBy == ObjectQueryModel::TypeRole) {
        const bool descending = order == Qt::DescendingOrder;
        std::stable_sort(rows.begin(), rows.end(), [descending](const DeviceRow &a, const DeviceRow &b) {
            const int byName = QString::compare(ZVKObject::typeToString(a.type), ZVKObject::typeToString(b.type),
                                                Qt::CaseInsensitive);
            return descending ? byName > 0 : byName < 0;
        });
    }
    return rows;
}

void print(const QList<DeviceRow> &rows)
{
    Cli::Table table({QStringLiteral("UUID"), QStringLiteral("NODE ID"), QStringLiteral("TYPE"),
                      QStringLiteral("OCCURS"), QStringLiteral("LABEL")});
    for (const DeviceRow &row : rows)
        table.addRow({QString::number(row.uuid),
                      row.nodeId.isNull() ? QStringLiteral("-") : ZVK::toString(row.nodeId.toUInt()),
                      ZVKObject::typeToString(row.type), QString::number(row.nbOccur),
                      Cli::labelText(row.label)});
    table.print();
}

QJsonArray toJson(const QList<DeviceRow> &rows)
{
    QJsonArray array;
    for (const DeviceRow &row : rows)
        array.append(QJsonObject{
            {QStringLiteral("uuid"), qint64(row.uuid)},
            {QStringLiteral("nodeID"),
             row.nodeId.isNull() ? QJsonValue() : QJsonValue(ZVK::toString(row.nodeId.toUInt()))},
            {QStringLiteral("type"), ZVKObject::typeToString(row.type)},
            {QStringLiteral("label"), Cli::labelText(row.label)},
            {QStringLiteral("nbOccur"), row.nbOccur},
        });
    return array;
}

} // namespace DeviceTable
