#pragma once

#include "objectfactory.h"

#include <QString>

// The tables and views a selection may select devices from. Their names are
// spliced into SQL as identifiers, and a driver's identifier escaping passes an
// already quoted name through unchanged, so a name is only trusted when this
// process made the object itself: the registry's Devices table, or the view of a
// device table model.
namespace DeviceTables {

// Called by a device table model once its view exists.
void addQueryView(const QString &name);

bool isKnown(const QString &name);

// Where a criterion on `column` is best evaluated. A model's view holds exactly
// the rows of Devices, but it orders them and computes the duplicate count per
// row, which a filter on a plain column neither needs nor can search by index;
// such filters therefore read Devices itself. Anything else reads `table`.
QString filterSource(const QString &table, ObjectFactory::DevicesTableColumn column);

} // namespace DeviceTables
