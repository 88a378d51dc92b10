#pragma once

#include "calvio_export.h"
#include "zvkdcmotorobject.h"
#include "zvkmotorobject.h"
#include "zvkobject.h"

// One class per device model, so that the type of a device follows from the
// class of its object (and QML sees a type name per model). They add nothing.

class CALVIO_EXPORT Corvo40Object : public ZVKMotorObject
{
    Q_OBJECT
public:
    ~Corvo40Object() override;

protected:
    explicit Corvo40Object(QObject *parent = nullptr);
    Corvo40Object(ZVKObjectPrivate &dd, QObject *parent);

    // Only the registry builds device objects.
    friend class ObjectFactory;
};

class CALVIO_EXPORT AltairObject : public ZVKMotorObject
{
    Q_OBJECT
public:
    ~AltairObject() override;

protected:
    explicit AltairObject(QObject *parent = nullptr);
    AltairObject(ZVKObjectPrivate &dd, QObject *parent);

    // Only the registry builds device objects.
    friend class ObjectFactory;
};

class CALVIO_EXPORT Merlin45Object : public ZVKDCMotorObject
{
    Q_OBJECT
public:
    ~Merlin45Object() override;

protected:
    explicit Merlin45Object(QObject *parent = nullptr);
    Merlin45Object(ZVKObjectPrivate &dd, QObject *parent);

    // Only the registry builds device objects.
    friend class ObjectFactory;
};

class CALVIO_EXPORT Wren28Object : public ZVKDCMotorObject
{
    Q_OBJECT
public:
    ~Wren28Object() override;

protected:
    explicit Wren28Object(QObject *parent = nullptr);
    Wren28Object(ZVKObjectPrivate &dd, QObject *parent);

    // Only the registry builds device objects.
    friend class ObjectFactory;
};

class CALVIO_EXPORT PendantObject : public ZVKObject
{
    Q_OBJECT
public:
    ~PendantObject() override;

protected:
    explicit PendantObject(QObject *parent = nullptr);
    PendantObject(ZVKObjectPrivate &dd, QObject *parent);

    // Only the registry builds device objects.
    friend class ObjectFactory;
};
