#pragma once

#include "calvio_export.h"
#include "configdata.h"
#include "zvkobject.h"

#include <dtsstdproxy.h>

// A device that speaks the standard DTS command set: label, groups, version,
// network configuration and statistics.
class CALVIO_EXPORT ZVKStdObject : public ZVKObject
{
    Q_OBJECT
    Q_PROPERTY(StdConfigData proxyStdConfig READ proxyStdConfig NOTIFY proxyStdConfigChanged)

public:
    ~ZVKStdObject() override;

    void setProxyConfig(const ConfigData &data) override;
    // Version and groups known; the label is not required.
    Q_INVOKABLE bool isValid() const override;
    Q_INVOKABLE virtual bool isStdValid() const;
    Q_INVOKABLE virtual bool isGroupsValid() const;
    Q_INVOKABLE virtual bool isVersionValid() const;
    Q_INVOKABLE virtual bool isLabelValid() const;

    DTSStdProxy *node() const;
    const StdConfigData &proxyStdConfig() const;
    // Merges the standard layer; a change marks the object dirty, saves it and
    // is announced.
    void updateProxyStdConfig(const StdConfigData &data);

Q_SIGNALS:
    void proxyStdConfigChanged(const StdConfigData &data);

protected:
    explicit ZVKStdObject(QObject *parent = nullptr);
    ZVKStdObject(ZVKObjectPrivate &dd, QObject *parent);

    // Forgets the standard layer and announces it.
    void eraseProxyConfig();

private:
    StdConfigData &stdConfig();

    // Only the registry builds device objects.
    friend class ObjectFactory;
};
