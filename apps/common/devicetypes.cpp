/*
 * Lists device types by walking the enum's numeric range, then filters that list by class ancestry
 * through Qt meta-objects.
 */
#include "devicetypes.h"

QList<ZVKObject::Type> DeviceTypes::all()
{
    QList<ZVKObject::Type> types;
    for (int value = ZVKObject::DtsStd; value <= ZVKObject::TypeMax; ++value)
        types.append(ZVKObject::Type(value));
    return types;
}

QList<ZVKObject::Type> DeviceTypes::andDerived(ZVKObject::Type type)
{
    const QMetaObject *base = ZVKObject::typeToMetaObject(type);
    QList<ZVKObject::Type> types;
    for (ZVKObject::Type candidate : all()) {
        const QMetaObject *metaObject = ZVKObject::typeToMetaObject(candidate);
        // The equality test comes first, so a listed type without a meta-object still yields
        // itself, and nothing else.
        if (candidate == type || (base && metaObject && ZVKObject::isAncestor(base, metaObject)))
            types.append(candidate);
    }
    return types;
}
