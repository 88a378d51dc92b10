#pragma once

#include "calvio_export.h"

#include <QAtomicPointer>
#include <QMutexLocker>
#include <QRecursiveMutex>

// Creation and destruction of every process-wide object of the library go
// through one recursive mutex: a singleton's constructor may itself ask for other
// singletons, and a destructor may destroy them, on the same thread.
namespace CalvioSingletons {

CALVIO_EXPORT QRecursiveMutex *mutex();

// The usual shape of instance(): the pointer is tested before and after taking
// the lock, so that the lock is only taken while the object does not exist yet.
// Pub is the subclass with a public constructor that actually gets created.
template <typename Pub, typename T>
T *instance(QAtomicPointer<T> &slot)
{
    T *object = slot.loadAcquire();
    if (object)
        return object;
    QMutexLocker lock(mutex());
    object = slot.loadAcquire();
    if (!object) {
        object = new Pub;
        slot.storeRelease(object);
    }
    return object;
}

// The usual shape of destroy(): the slot is emptied before the object is deleted,
// so that code running in its destructor no longer finds it.
template <typename T>
void destroy(QAtomicPointer<T> &slot)
{
    QMutexLocker lock(mutex());
    delete slot.fetchAndStoreOrdered(nullptr);
}

} // namespace CalvioSingletons
