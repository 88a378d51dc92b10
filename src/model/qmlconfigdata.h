#pragma once

#include "calvio_export.h"
#include "configdata.h"
#include "runtimedata.h"

#include <QObject>

// Displayable forms of the records for QML: each update turns a record into plain
// values stored as dynamic properties under fixed keys. Unknown end limits show
// as -1; counts give the number of known entries.

class CALVIO_EXPORT QmlConfigData : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit QmlConfigData(QObject *parent = nullptr);
    ~QmlConfigData() override;

    // The base record has nothing to show.
    Q_INVOKABLE virtual void update(const ConfigData &data);
};

class CALVIO_EXPORT QmlStdConfigData : public QmlConfigData
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit QmlStdConfigData(QObject *parent = nullptr);
    ~QmlStdConfigData() override;

    Q_INVOKABLE void update(const StdConfigData &data);
    // The standard keys when the record has a standard layer; otherwise nothing.
    Q_INVOKABLE void update(const ConfigData &data) override;

protected:
    void updateStd(const StdConfigDataData &data);
};

class CALVIO_EXPORT QmlMotorConfigData : public QmlStdConfigData
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit QmlMotorConfigData(QObject *parent = nullptr);
    ~QmlMotorConfigData() override;

    // The motor keys, then the standard keys.
    Q_INVOKABLE void update(const MotorConfigData &data);
    Q_INVOKABLE void update(const StdConfigData &data);
    Q_INVOKABLE void update(const ConfigData &data) override;
    // End limits back to unknown and no intermediate positions.
    Q_INVOKABLE void clear();

protected:
    void updateMotor(const MotorConfigDataData &data);
};

class CALVIO_EXPORT QmlDCMotorConfigData : public QmlMotorConfigData
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit QmlDCMotorConfigData(QObject *parent = nullptr);
    ~QmlDCMotorConfigData() override;

    // The DC motor keys only; the motor and standard keys are left as they are.
    Q_INVOKABLE void update(const DCMotorConfigData &data);
    Q_INVOKABLE void update(const MotorConfigData &data);
    Q_INVOKABLE void update(const StdConfigData &data);
    Q_INVOKABLE void update(const ConfigData &data) override;

protected:
    void updateDCMotor(const DCMotorConfigDataData &data);
};

class CALVIO_EXPORT QmlRuntimeData : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit QmlRuntimeData(QObject *parent = nullptr);
    ~QmlRuntimeData() override;

    Q_INVOKABLE void update(const RuntimeData &data);
};
