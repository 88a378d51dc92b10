/*
 * Declares the motor level between the standard object and the DC motor object, with typed access
 * to the record and proxy that the base keeps.
 */
#pragma once

#include "calvio_export.h"
#include "configdata.h"
#include "zvkstdobject.h"

#include <dtsmotorproxy.h>

// A motor: adds direction, end limits and intermediate positions.
class CALVIO_EXPORT ZVKMotorObject : public ZVKStdObject
{
    Q_OBJECT
    Q_PROPERTY(MotorConfigData proxyMotorConfig READ proxyMotorConfig NOTIFY proxyMotorConfigChanged)

public:
    ~ZVKMotorObject() override;

    void setProxyConfig(const ConfigData &data) override;
    // Motor and standard layers valid.
    Q_INVOKABLE bool isValid() const override;
    Q_INVOKABLE bool isMotorValid() const;
    Q_INVOKABLE bool isDirectionValid() const;
    Q_INVOKABLE bool isEndLimitsValid() const;
    Q_INVOKABLE bool isMotorIpsValid() const;

    DTSMotorProxy *node() const;
    const MotorConfigData &proxyMotorConfig() const;
    void updateProxyMotorConfig(const MotorConfigData &data);

Q_SIGNALS:
    void proxyMotorConfigChanged(const MotorConfigData &data);

protected:
    explicit ZVKMotorObject(QObject *parent = nullptr);
    // For derived classes that bring their own record: dd must hold a MotorConfigData or a class
    // derived from it, since proxyMotorConfig() casts unchecked.
    ZVKMotorObject(ZVKObjectPrivate &dd, QObject *parent);

    // Not virtual: the DC class has its own function of this name, and each setProxyConfig() calls
    // the one of its own class.
    void eraseProxyConfig();

private:
    MotorConfigData &motorConfig();

    // Only the registry builds device objects.
    friend class ObjectFactory;
};
