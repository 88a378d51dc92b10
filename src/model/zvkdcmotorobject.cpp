/*
 * Adds the DC motor layer to a motor object, within the same configuration record as the layers
 * below it. setProxyConfig() handles this layer and then passes the record down, so each class
 * updates or erases its own part. An update that reports a change is marked dirty, saved and then
 * signalled.
 */
#include "zvkdcmotorobject.h"

#include "zvkobject_p.h"

// The record must be a DCMotorConfigData, because dcMotorConfig() and proxyDCMotorConfig() cast to
// it without a check.
ZVKDCMotorObject::ZVKDCMotorObject(QObject *parent)
    : ZVKMotorObject(*new ZVKObjectPrivate(QSharedPointer<DCMotorConfigData>::create(),
                                           QSharedPointer<RuntimeData>::create()),
                     parent)
{
    Q_D(ZVKObject);
    d->node = new DTSMotorProxy(0, nullptr, this);
}

ZVKDCMotorObject::ZVKDCMotorObject(ZVKObjectPrivate &dd, QObject *parent)
    : ZVKMotorObject(dd, parent)
{
}

ZVKDCMotorObject::~ZVKDCMotorObject() = default;

void ZVKDCMotorObject::setProxyConfig(const ConfigData &data)
{
    if (data.dataAs<DCMotorConfigDataData>())
        updateProxyDCMotorConfig(DCMotorConfigData(data));
    else
        eraseProxyConfig();
    ZVKMotorObject::setProxyConfig(data);
}

bool ZVKDCMotorObject::isValid() const
{
    return isDCMotorValid() && isMotorValid() && isStdValid();
}

bool ZVKDCMotorObject::isDCMotorValid() const
{
    // The qualified call bypasses virtual dispatch, so the answer covers this layer alone;
    // isValid() adds the other two.
    return proxyDCMotorConfig().DCMotorConfigData::isValid();
}

bool ZVKDCMotorObject::isSpeedValid() const
{
    return proxyDCMotorConfig().isSpeedValid();
}

bool ZVKDCMotorObject::isRampValid() const
{
    return proxyDCMotorConfig().isRampValid();
}

const DCMotorConfigData &ZVKDCMotorObject::proxyDCMotorConfig() const
{
    return static_cast<const DCMotorConfigData &>(proxyConfig());
}

void ZVKDCMotorObject::updateProxyDCMotorConfig(const DCMotorConfigData &data)
{
    if (!dcMotorConfig().updateDCMotorConfig(data))
        return;
    setDirty(true);
    save();
    emit proxyDCMotorConfigChanged(proxyDCMotorConfig());
}

void ZVKDCMotorObject::eraseProxyConfig()
{
    dcMotorConfig().eraseData();
    emit proxyDCMotorConfigChanged(proxyDCMotorConfig());
}

DCMotorConfigData &ZVKDCMotorObject::dcMotorConfig()
{
    Q_D(ZVKObject);
    return static_cast<DCMotorConfigData &>(*d->config);
}
