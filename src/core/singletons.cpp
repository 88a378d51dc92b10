#include "singletons.h"

QRecursiveMutex *CalvioSingletons::mutex()
{
    // Never destroyed: singletons may be destroyed by the host during its own
    // static destruction, after this file's statics would be gone.
    static QRecursiveMutex *const theMutex = new QRecursiveMutex;
    return theMutex;
}
