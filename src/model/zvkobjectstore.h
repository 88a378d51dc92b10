#pragma once

#include "calvio_export.h"

class QObject;
class QString;
class ZVKObject;

// Device objects write their rows through the device registry, which lives above
// the model and is not known to it. The registry installs a store here when the
// library loads; as long as none is installed (or its lookup finds no registry)
// ZVKObject::save() finds no registry and fails.
struct ZVKObjectStore
{
    // The registry, created on demand; null when there is none.
    QObject *(*registry)();
    // Writes the object's row through `registry`; false when that failed.
    bool (*save)(QObject *registry, ZVKObject *object);
    // Why the last write through `registry` failed; may be null.
    QString (*lastError)(QObject *registry);
};

// Installs `store` (which must outlive its use; null removes it) and returns
// the previous one.
CALVIO_EXPORT const ZVKObjectStore *setZVKObjectStore(const ZVKObjectStore *store);
CALVIO_EXPORT const ZVKObjectStore *zvkObjectStore();
