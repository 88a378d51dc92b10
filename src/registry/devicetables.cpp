#include "devicetables_p.h"

#include <QSet>

namespace {
const QString kDevices = QStringLiteral("Devices");

// Everything runs on the thread of the registry; the set only grows (views
// live as long as the connection, whatever becomes of their model).
QSet<QString> &queryViews()
{
    static QSet<QString> views;
    return views;
}
} // namespace

namespace DeviceTables {

void addQueryView(const QString &name)
{
    queryViews().insert(name);
}

bool isKnown(const QString &name)
{
    return name == kDevices || queryViews().contains(name);
}

QString filterSource(const QString &table, ObjectFactory::DevicesTableColumn column)
{
    if (column != ObjectFactory::NbOccurColumn && queryViews().contains(table))
        return kDevices;
    return table;
}

} // namespace DeviceTables
