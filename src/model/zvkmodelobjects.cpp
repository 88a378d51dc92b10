/*
 * Constructors that pass straight to the base, which thereby decides the record and proxy types:
 * two models are plain motors, two are DC motors, and the pendant sits directly on ZVKObject.
 */
#include "zvkmodelobjects.h"

Corvo40Object::Corvo40Object(QObject *parent)
    : ZVKMotorObject(parent)
{
}

Corvo40Object::Corvo40Object(ZVKObjectPrivate &dd, QObject *parent)
    : ZVKMotorObject(dd, parent)
{
}

Corvo40Object::~Corvo40Object() = default;

AltairObject::AltairObject(QObject *parent)
    : ZVKMotorObject(parent)
{
}

AltairObject::AltairObject(ZVKObjectPrivate &dd, QObject *parent)
    : ZVKMotorObject(dd, parent)
{
}

AltairObject::~AltairObject() = default;

Merlin45Object::Merlin45Object(QObject *parent)
    : ZVKDCMotorObject(parent)
{
}

// A private object passed in must already hold a DCMotorConfigData, as the DC base casts to it
// unchecked.
Merlin45Object::Merlin45Object(ZVKObjectPrivate &dd, QObject *parent)
    : ZVKDCMotorObject(dd, parent)
{
}

Merlin45Object::~Merlin45Object() = default;

Wren28Object::Wren28Object(QObject *parent)
    : ZVKDCMotorObject(parent)
{
}

Wren28Object::Wren28Object(ZVKObjectPrivate &dd, QObject *parent)
    : ZVKDCMotorObject(dd, parent)
{
}

Wren28Object::~Wren28Object() = default;

PendantObject::PendantObject(QObject *parent)
    : ZVKObject(parent)
{
}

PendantObject::PendantObject(ZVKObjectPrivate &dd, QObject *parent)
    : ZVKObject(dd, parent)
{
}

PendantObject::~PendantObject() = default;
