#pragma once

#include <zvkobject.h>

#include <QList>

namespace DeviceTypes {

// The types a registry row can hold, in type order. ZVKObj is the base of them
// all and no device's type.
QList<ZVKObject::Type> all();

// `type` and every type whose class derives from its class: the devices a
// technician means by "the motors" or "the DC motors".
QList<ZVKObject::Type> andDerived(ZVKObject::Type type);

} // namespace DeviceTypes
