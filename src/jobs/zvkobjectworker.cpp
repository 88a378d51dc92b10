/*
 * Pairs the raw object pointer given to the base class with a shared pointer to the device object,
 * and signs off from an existing registry on destruction.
 */
#include "zvkobjectworker.h"

#include "objectfactory.h"
#include "zvkobject.h"

ZVKObjectWorker::ZVKObjectWorker(const QSharedPointer<ZVKObject> &object, QObject *parent)
    : QmlObjectWorker(object.data(), parent), m_object(object)
{
}

ZVKObjectWorker::~ZVKObjectWorker()
{
    if (ObjectFactory *registry = ObjectFactory::existingInstance())
        registry->forgetWorker(this);
    m_object.reset();
}

void ZVKObjectWorker::setObject(const QSharedPointer<ZVKObject> &object)
{
    if (object != m_object)
        m_object = object;
    QmlObjectWorker::setObject(object.data());
}

void ZVKObjectWorker::setObject(QObject *object)
{
    QmlObjectWorker::setObject(object);
    // A raw pointer cannot renew the share, so a different object drops it.
    if (object != m_object.data())
        m_object.reset();
}
