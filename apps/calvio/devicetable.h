#pragma once

#include <zvkobject.h>

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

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

// Every row in the table's order, read through one device table model as the
// rows go by: the model holds a page, the caller what it keeps of each row.
void forEach(ObjectQueryModel::Role sortBy, Qt::SortOrder order, const std::function<void(const DeviceRow &)> &visit);
QList<DeviceRow> read(ObjectQueryModel::Role sortBy, Qt::SortOrder order);

void print(const QList<DeviceRow> &rows);
// Prints the whole registry as print() would print read(), row by row as it is
// read, without holding the table: the column widths come from the registry
// first. Returns how many rows it printed (nothing at all for none).
int printAll(ObjectQueryModel::Role sortBy, Qt::SortOrder order);
QJsonArray toJson(const QList<DeviceRow> &rows);

} // namespace DeviceTable
