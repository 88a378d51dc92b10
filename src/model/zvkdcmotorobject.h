#pragma once

#include "calvio_export.h"
#include "configdata.h"
#include "zvkmotorobject.h"

// A DC motor: adds rolling speeds and soft start and stop ramps.
class CALVIO_EXPORT ZVKDCMotorObject : public ZVKMotorObject
{
    Q_OBJECT
    Q_PROPERTY(DCMotorConfigData proxyDCMotorConfig READ proxyDCMotorConfig NOTIFY proxyDCMotorConfigChanged)

public:
    ~ZVKDCMotorObject() override;

    void setProxyConfig(const ConfigData &data) override;
    // DC motor, motor and standard layers valid.
    Q_INVOKABLE bool isValid() const override;
    Q_INVOKABLE bool isDCMotorValid() const;
    Q_INVOKABLE bool isSpeedValid() const;
    Q_INVOKABLE bool isRampValid() const;

    const DCMotorConfigData &proxyDCMotorConfig() const;
    void updateProxyDCMotorConfig(const DCMotorConfigData &data);

Q_SIGNALS:
    void proxyDCMotorConfigChanged(const DCMotorConfigData &data);

protected:
    explicit ZVKDCMotorObject(QObject *parent = nullptr);
    ZVKDCMotorObject(ZVKObjectPrivate &dd, QObject *parent);

    void eraseProxyConfig();

private:
    DCMotorConfigData &dcMotorConfig();

    // Only the registry builds device objects.
    friend class ObjectFactory;
};
