#pragma once

#include <zvkobject.h>

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <objectquerymodel.h>

// The device table as the user interface shows it: every row of the registry
// read through a device table model, in its sort order, page after page.
struct DeviceRow
{
    ZVKObject::UUID uuid = 0;
    QVariant nodeId; // null for a row without node ID
    ZVKObject::Type type = ZVKObject::ZVKObj;
    QByteArray label;
    int nbOccur = 0; // rows sharing this row's node ID, the row itself included
};

namespace DeviceTable {

// The sort columns by their registry names, case-insensitive: uuid, nodeid,
// type, label.
bool parseSortColumn(const QString &text, ObjectQueryModel::Role &role);
QString sortColumnNames();
// "label", as the registry names the column.
QString columnName(ObjectQueryModel::Role role);

QList<DeviceRow> read(ObjectQueryModel::Role sortBy, Qt::SortOrder order);

void print(const QList<DeviceRow> &rows);
QJsonArray toJson(const QList<DeviceRow> &rows);

} // namespace DeviceTable
