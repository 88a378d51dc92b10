#pragma once

// What the suites of the device table share: devices made in the registry
// and labels set the way a read of the device's configuration sets them.

#include <objectfactory.h>
#include <zvkobject.h>
#include <zvkstdobject.h>

#include <QSharedPointer>
#include <QtTest>

namespace RegistryTest {

inline QSharedPointer<ZVKObject> create(ZVKObject::Type type, unsigned nodeID, bool select = false)
{
    return ObjectFactory::instance()->createObject(type, nodeID, select);
}

// The label in the device's cached configuration, as if read from it.
inline void setLabel(const QSharedPointer<ZVKObject> &object, const QByteArray &label)
{
    auto *std = qobject_cast<ZVKStdObject *>(object.data());
    QVERIFY(std);
    StdConfigData record = std->proxyStdConfig();
    record.getData().label = label;
    std->updateProxyStdConfig(record);
}

} // namespace RegistryTest
