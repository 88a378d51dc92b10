#pragma once

#include "singletons.h"

#include <QExplicitlySharedDataPointer>

// The unknown record of each data class, made once and shared out: a value that
// is default-constructed takes the default data object while nobody else holds
// it and a clone of it otherwise, so that no two default values share their data.
// The holder keeps its own reference, so any write to a value that holds the
// default detaches first and the default itself never changes.
namespace RecordDefaults {

template <typename Data, typename Base = Data>
QExplicitlySharedDataPointer<Base> takeAs()
{
    static QExplicitlySharedDataPointer<Data> holder;
    // The reference is taken under the lock, so two callers cannot both see the
    // default as free.
    QMutexLocker lock(CalvioSingletons::mutex());
    if (!holder)
        holder = new Data;
    if (holder->ref.loadRelaxed() == 1)
        return QExplicitlySharedDataPointer<Base>(holder.data());
    return QExplicitlySharedDataPointer<Base>(holder->clone());
}

} // namespace RecordDefaults
