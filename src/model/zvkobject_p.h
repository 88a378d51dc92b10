#pragma once

#include "calvio_export.h"
#include "configdata.h"
#include "runtimedata.h"
#include "zvkobject.h"

#include <QSharedPointer>

class ZVKNode;

// State of a device object. The registry fills in uuid and type when it builds
// the object; the node is the object's QObject child.
class CALVIO_EXPORT ZVKObjectPrivate
{
public:
    ZVKObjectPrivate(const QSharedPointer<ConfigData> &config, const QSharedPointer<RuntimeData> &runtime);
    virtual ~ZVKObjectPrivate();

    ZVKObject::UUID uuid = 0;
    ZVKObject::Type type = ZVKObject::ZVKObj;
    ZVKObject::IsUpToDate isUpToDate = ZVKObject::Unchecked;
    ZVKNode *node = nullptr;
    // Of the record class of the object's layer (a DCMotorConfigData for a DC motor).
    QSharedPointer<ConfigData> config;
    QSharedPointer<RuntimeData> runtime;
    bool autosave = true;
    bool dirty = false;
    QString saveError;
};
