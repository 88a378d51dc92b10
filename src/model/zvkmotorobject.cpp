/*
 * Keeps the motor layer of a device's configuration in step with the records given to
 * setProxyConfig(). A record with a motor layer goes to updateProxyMotorConfig(), one without it
 * erases the layer, and either way the standard class then handles its own part. The validity
 * checks read the one record held in the private object.
 */
#include "zvkmotorobject.h"

#include "zvkobject_p.h"

ZVKMotorObject::ZVKMotorObject(QObject *parent)
    : ZVKStdObject(*new ZVKObjectPrivate(QSharedPointer<MotorConfigData>::create(),
                                         QSharedPointer<RuntimeData>::create()),
                   parent)
{
    Q_D(ZVKObject);
    // node() casts to DTSMotorProxy without a check, so a node set in any other way must have this
    // type too.
    d->node = new DTSMotorProxy(0, nullptr, this);
}

ZVKMotorObject::ZVKMotorObject(ZVKObjectPrivate &dd, QObject *parent)
    : ZVKStdObject(dd, parent)
{
}

ZVKMotorObject::~ZVKMotorObject() = default;

void ZVKMotorObject::setProxyConfig(const ConfigData &data)
{
    if (data.dataAs<MotorConfigDataData>())
        updateProxyMotorConfig(MotorConfigData(data));
    else
        eraseProxyConfig();
    ZVKStdObject::setProxyConfig(data);
}

bool ZVKMotorObject::isValid() const
{
    return isMotorValid() && isStdValid();
}

bool ZVKMotorObject::isMotorValid() const
{
    // The motor layer's own answer, even when the record is a deeper one.
    return proxyMotorConfig().MotorConfigData::isValid();
}

bool ZVKMotorObject::isDirectionValid() const
{
    return proxyMotorConfig().isDirectionValid();
}

bool ZVKMotorObject::isEndLimitsValid() const
{
    return proxyMotorConfig().isEndLimitsValid();
}

bool ZVKMotorObject::isMotorIpsValid() const
{
    return proxyMotorConfig().isMotorIpsValid();
}

DTSMotorProxy *ZVKMotorObject::node() const
{
    return static_cast<DTSMotorProxy *>(ZVKObject::node());
}

const MotorConfigData &ZVKMotorObject::proxyMotorConfig() const
{
    return static_cast<const MotorConfigData &>(proxyConfig());
}

void ZVKMotorObject::updateProxyMotorConfig(const MotorConfigData &data)
{
    if (!motorConfig().updateMotorConfig(data))
        return;
    setDirty(true);
    save();
    // Sent last, so listeners find the record already updated and save() already called.
    emit proxyMotorConfigChanged(proxyMotorConfig());
}

void ZVKMotorObject::eraseProxyConfig()
{
    motorConfig().eraseData();
    emit proxyMotorConfigChanged(proxyMotorConfig());
}

MotorConfigData &ZVKMotorObject::motorConfig()
{
    Q_D(ZVKObject);
    return static_cast<MotorConfigData &>(*d->config);
}
