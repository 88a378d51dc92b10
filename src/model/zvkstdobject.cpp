/*
 * Adds the standard configuration layer to the base device. A record that carries this layer is
 * merged, saved at once and announced before the base compares the whole record. Reads and writes
 * share the one record in the private part, viewed as StdConfigData through static casts, so a
 * derived class that passes its own private part must supply a record of that class or a subclass.
 */
#include "zvkstdobject.h"

#include "zvkobject_p.h"

ZVKStdObject::ZVKStdObject(QObject *parent)
    : ZVKObject(*new ZVKObjectPrivate(QSharedPointer<StdConfigData>::create(),
                                      QSharedPointer<RuntimeData>::create()),
                parent)
{
    Q_D(ZVKObject);
    d->node = new DTSStdProxy(0, nullptr, this);
}

ZVKStdObject::ZVKStdObject(ZVKObjectPrivate &dd, QObject *parent)
    : ZVKObject(dd, parent)
{
}

ZVKStdObject::~ZVKStdObject()
{
    // Save while the object is still a standard device, so the registry reads its
    // label; the base destructor must not try again without it.
    onDestroyedAutoSave();
    Q_D(ZVKObject);
    d->autosave = false;
}

void ZVKStdObject::setProxyConfig(const ConfigData &data)
{
    if (data.dataAs<StdConfigDataData>())
        updateProxyStdConfig(StdConfigData(data));
    else
        eraseProxyConfig();
    // If the merge already made the record equal to data, the base returns without a signal;
    // otherwise it takes the rest and leaves the object dirty.
    ZVKObject::setProxyConfig(data);
}

bool ZVKStdObject::isValid() const
{
    return isStdValid();
}

bool ZVKStdObject::isStdValid() const
{
    return isVersionValid() && isGroupsValid();
}

bool ZVKStdObject::isGroupsValid() const
{
    return proxyStdConfig().isGroupValid();
}

bool ZVKStdObject::isVersionValid() const
{
    return proxyStdConfig().isVersionValid();
}

bool ZVKStdObject::isLabelValid() const
{
    return proxyStdConfig().isLabelValid();
}

DTSStdProxy *ZVKStdObject::node() const
{
    return static_cast<DTSStdProxy *>(ZVKObject::node());
}

const StdConfigData &ZVKStdObject::proxyStdConfig() const
{
    return static_cast<const StdConfigData &>(proxyConfig());
}

void ZVKStdObject::updateProxyStdConfig(const StdConfigData &data)
{
    if (!stdConfig().updateStdConfig(data))
        return;
    setDirty(true);
    // Runs whatever the autosave flag says, and before the signal. A failed write leaves the
    // object dirty, and the change is still announced.
    save();
    emit proxyStdConfigChanged(proxyStdConfig());
}

void ZVKStdObject::eraseProxyConfig()
{
    stdConfig().eraseData();
    emit proxyStdConfigChanged(proxyStdConfig());
}

StdConfigData &ZVKStdObject::stdConfig()
{
    Q_D(ZVKObject);
    return static_cast<StdConfigData &>(*d->config);
}
