/*
 * Stores the shared pointer, whose reference is released with the wrapper.
 */
#include "qmlsharedobject.h"

QmlSharedObject::QmlSharedObject(const QSharedPointer<QObject> &object, QObject *parent)
    : QObject(parent), m_object(object)
{
}

QmlSharedObject::~QmlSharedObject() = default;
