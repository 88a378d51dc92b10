#pragma once

#include <zvkobject.h>

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

#include <objectquerymodel.h>

// The device table as the user interface shows it: every row of the registry
// in the order of the device table model, sorted by one column.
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

// Every row in the table's order (the order of the device table model's view;
// by name when by type), read as the rows go by: the caller keeps what it
// wants of each row. False, with the registry's error, when not every row
// could be read (the rows read until then were visited).
bool forEach(ObjectQueryModel::Role sortBy, Qt::SortOrder order, const std::function<void(const DeviceRow &)> &visit,
             QString &error);
bool read(ObjectQueryModel::Role sortBy, Qt::SortOrder order, QList<DeviceRow> &rows, QString &error);

void print(const QList<DeviceRow> &rows);
// Prints the whole registry as print() would print read(), row by row as it is
// read, without holding the table: the column widths come from the registry
// first. Returns how many rows it printed (nothing at all for none), or -1
// with the error when the registry could not be read or stdout written.
int printAll(ObjectQueryModel::Role sortBy, Qt::SortOrder order, QString &error);
QJsonArray toJson(const QList<DeviceRow> &rows);
// toJson(read()) as compact JSON text, built as the rows are read: a hundred
// thousand rows as QJsonObjects take several times the time and memory.
bool readJson(ObjectQueryModel::Role sortBy, Qt::SortOrder order, QByteArray &json, int &count, QString &error);

} // namespace DeviceTable
