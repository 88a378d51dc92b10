#pragma once

#include "calvio_export.h"

#include <dtsmotor.h>
#include <dtsstdproxy.h>

#include <QByteArray>
#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QMetaType>
#include <QSharedData>

// Configuration records of a device, one layer per device family: standard,
// motor, DC motor. A value shares a polymorphic data object, which may be of a
// deeper class than the value itself, so a motor record handed on as a plain
// ConfigData keeps its motor layer and can still be compared, copied and merged
// layer by layer. Every modifying operation detaches first.

// ---- data classes --------------------------------------------------------------

class CALVIO_EXPORT ConfigDataData : public QSharedData
{
public:
    ConfigDataData();
    ConfigDataData(const ConfigDataData &other);
    virtual ~ConfigDataData();

    virtual ConfigDataData *clone() const;
    // Copies every layer that `other` has and sets the layers it lacks to their
    // unknown values.
    virtual ConfigDataData &operator=(const ConfigDataData &other);
    // Compares the layers both objects have; the base layer has nothing to compare.
    virtual bool operator==(const ConfigDataData &other) const;
    virtual bool operator!=(const ConfigDataData &other) const;
};

class CALVIO_EXPORT StdConfigDataData : public ConfigDataData
{
public:
    StdConfigDataData();
    StdConfigDataData(const StdConfigDataData &other);
    ~StdConfigDataData() override;

    StdConfigDataData *clone() const override;
    StdConfigDataData &operator=(const ConfigDataData &other) override;
    StdConfigDataData &operator=(const StdConfigDataData &other);
    bool operator==(const ConfigDataData &other) const override;

    bool compareStd(const StdConfigDataData &other) const;
    // Copies label, serial number, version and groups unless the standard layers
    // compare equal; the network configuration is compared but not copied.
    bool updateStdConfig(const StdConfigDataData &other);
    // Sets the standard layer to its unknown values.
    void erase();

    QList<quint32> groups; // one address per group slot; 0 is an empty slot
    DTSStdProxy::NetworkConfig networkConfig;
    DTSStdProxy::AppVersion appVersion;
    QByteArray label;
    QByteArray serialNumber;
};

struct MotorIpPosition
{
    quint16 pulse = 0xFFFF;
    quint8 pct = 0xFF;

    bool operator==(const MotorIpPosition &other) const { return pulse == other.pulse && pct == other.pct; }
    bool operator!=(const MotorIpPosition &other) const { return !(*this == other); }
};

class CALVIO_EXPORT MotorConfigDataData : public StdConfigDataData
{
public:
    MotorConfigDataData();
    MotorConfigDataData(const MotorConfigDataData &other);
    ~MotorConfigDataData() override;

    MotorConfigDataData *clone() const override;
    MotorConfigDataData &operator=(const ConfigDataData &other) override;
    MotorConfigDataData &operator=(const MotorConfigDataData &other);
    bool operator==(const ConfigDataData &other) const override;

    bool compareMotor(const MotorConfigDataData &other) const;
    // Copies the motor layer unless the motor and standard layers compare equal.
    bool updateMotorConfig(const MotorConfigDataData &other);
    void erase();

    DTSMotor::TurnDirection rotDirection = DTSMotor::UNKNOWN_DIRECTION;
    quint16 upEndLimit = 0xFFFF;
    quint16 downEndLimit = 0xFFFF;
    QList<MotorIpPosition> ips; // in slot order
};

class CALVIO_EXPORT DCMotorConfigDataData : public MotorConfigDataData
{
public:
    static constexpr quint8 UNKNOWN_ROLLING_SPEED = 0;
    static constexpr quint8 UNKNOWN_SOFTSTARTSTOP = 255;

    DCMotorConfigDataData();
    DCMotorConfigDataData(const DCMotorConfigDataData &other);
    ~DCMotorConfigDataData() override;

    DCMotorConfigDataData *clone() const override;
    DCMotorConfigDataData &operator=(const ConfigDataData &other) override;
    DCMotorConfigDataData &operator=(const DCMotorConfigDataData &other);
    bool operator==(const ConfigDataData &other) const override;

    bool compareDCMotor(const DCMotorConfigDataData &other) const;
    // Copies the DC motor layer unless the DC, motor and standard layers compare equal.
    bool updateDCMotorConfig(const DCMotorConfigDataData &other);
    void erase();

    quint8 upRollingSpeed = UNKNOWN_ROLLING_SPEED;
    quint8 downRollingSpeed = UNKNOWN_ROLLING_SPEED;
    quint8 slowRollingSpeed = UNKNOWN_ROLLING_SPEED;
    quint8 softStartValue = UNKNOWN_SOFTSTARTSTOP;
    quint8 softStopValue = UNKNOWN_SOFTSTARTSTOP;
    bool softStartStatus = false;
    bool softStopStatus = false;

protected:
    // Factory values of the drives; the records themselves only know "unknown".
    static constexpr quint8 DEFAULT_MIN_SPEED = 17;
    static constexpr quint8 DEFAULT_MAX_SPEED = 24;
    static constexpr quint8 DEFAULT_SOFTSTARTSTOP = 150;
};

// ---- value classes -------------------------------------------------------------

class CALVIO_EXPORT ConfigData
{
public:
    ConfigData();
    ConfigData(const ConfigData &other);
    virtual ~ConfigData();

    // Shares `other`'s data, whatever its class.
    virtual ConfigData &operator=(const ConfigData &other);
    virtual const ConfigDataData &getConstData() const;
    virtual bool isValid() const;

    // Same data object, or the data objects' own (layer by layer) equality.
    bool operator==(const ConfigData &other) const;
    bool operator!=(const ConfigData &other) const;

    // The data object as `Data`, or null when it is of a shallower class. This,
    // not the static type of the value, tells which layers a record carries.
    template <typename Data>
    const Data *dataAs() const
    {
        return dynamic_cast<const Data *>(&getConstData());
    }

protected:
    explicit ConfigData(ConfigDataData *data);
    explicit ConfigData(const QExplicitlySharedDataPointer<ConfigDataData> &data);

    // Clones the data object when it is shared.
    void detach();
    // Virtual assignment of a typed layer: shares `other`'s data when it has the
    // layers of `Data`, otherwise assigns the data objects (which copies what
    // `other` has and forgets the rest).
    template <typename Data>
    void assignLayered(const ConfigData &other)
    {
        if (&other == this)
            return;
        if (other.dataAs<Data>()) {
            d = other.d;
            return;
        }
        detach();
        *d = *other.d;
    }

    QExplicitlySharedDataPointer<ConfigDataData> d;
};

class CALVIO_EXPORT StdConfigData : public ConfigData
{
public:
    StdConfigData();
    StdConfigData(const StdConfigData &other);
    // Starts from the unknown record and assigns `other` into it.
    StdConfigData(const ConfigData &other);
    ~StdConfigData() override;

    StdConfigData &operator=(const StdConfigData &other);
    StdConfigData &operator=(const ConfigData &other) override;
    const StdConfigDataData &getConstData() const override;
    // Version, groups and label known; the serial number is not required.
    bool isValid() const override;
    virtual bool isVersionValid() const;
    virtual bool isLabelValid() const;
    virtual bool isSerialValid() const;
    virtual bool isGroupValid() const;

    bool compareStd(const StdConfigData &other) const;
    bool updateStdConfig(const StdConfigData &other);
    void eraseData();
    // The data object for writing, detached from every other value first.
    StdConfigDataData &getData();

    using ConfigData::operator==;
    using ConfigData::operator!=;
    // The standard layer.
    bool operator==(const StdConfigData &other) const;
    bool operator!=(const StdConfigData &other) const;

protected:
    explicit StdConfigData(StdConfigDataData *data);
    // Takes a data object of this class or a deeper one.
    explicit StdConfigData(const QExplicitlySharedDataPointer<ConfigDataData> &data);
};

class CALVIO_EXPORT MotorConfigData : public StdConfigData
{
public:
    MotorConfigData();
    MotorConfigData(const MotorConfigData &other);
    MotorConfigData(const ConfigData &other);
    ~MotorConfigData() override;

    MotorConfigData &operator=(const MotorConfigData &other);
    MotorConfigData &operator=(const ConfigData &other) override;
    const MotorConfigDataData &getConstData() const override;
    // The motor layer alone: direction, end limits and intermediate positions.
    bool isValid() const override;
    virtual bool isDirectionValid() const;
    virtual bool isEndLimitsValid() const;
    virtual bool isMotorIpsValid() const;

    bool compareMotor(const MotorConfigData &other) const;
    bool updateMotorConfig(const MotorConfigData &other);
    void eraseData();
    // The data object for writing, detached from every other value first.
    MotorConfigDataData &getData();

    using StdConfigData::operator==;
    using StdConfigData::operator!=;
    // The motor layer, then the standard layer.
    bool operator==(const MotorConfigData &other) const;
    bool operator!=(const MotorConfigData &other) const;

protected:
    explicit MotorConfigData(MotorConfigDataData *data);
    // Takes a data object of this class or a deeper one.
    explicit MotorConfigData(const QExplicitlySharedDataPointer<ConfigDataData> &data);
};

class CALVIO_EXPORT DCMotorConfigData : public MotorConfigData
{
public:
    DCMotorConfigData();
    DCMotorConfigData(const DCMotorConfigData &other);
    DCMotorConfigData(const ConfigData &other);
    ~DCMotorConfigData() override;

    DCMotorConfigData &operator=(const DCMotorConfigData &other);
    DCMotorConfigData &operator=(const ConfigData &other) override;
    const DCMotorConfigDataData &getConstData() const override;
    // The DC motor layer alone: rolling speeds and ramps.
    bool isValid() const override;
    virtual bool isSpeedValid() const;
    virtual bool isRampValid() const;

    bool compareDCMotor(const DCMotorConfigData &other) const;
    bool updateDCMotorConfig(const DCMotorConfigData &other);
    void eraseData();
    // The data object for writing, detached from every other value first.
    DCMotorConfigDataData &getData();

    using MotorConfigData::operator==;
    using MotorConfigData::operator!=;
    // The DC motor layer, then the motor and standard layers.
    bool operator==(const DCMotorConfigData &other) const;
    bool operator!=(const DCMotorConfigData &other) const;

protected:
    explicit DCMotorConfigData(DCMotorConfigDataData *data);
    // Takes a data object of this class or a deeper one.
    explicit DCMotorConfigData(const QExplicitlySharedDataPointer<ConfigDataData> &data);
};

Q_DECLARE_METATYPE(ConfigData)
Q_DECLARE_METATYPE(StdConfigData)
Q_DECLARE_METATYPE(MotorConfigData)
Q_DECLARE_METATYPE(DCMotorConfigData)
