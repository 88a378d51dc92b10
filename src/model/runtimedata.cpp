/*
 * Runtime records whose copies share one data object until a write. Copying a RuntimeData only
 * adds a reference; updateRuntime() and eraseData() write through getData(), which first gives the
 * value an object of its own, while reads go straight to the shared one.
 */
#include "runtimedata.h"

#include "recorddefaults_p.h"

// ---- RuntimeDataData -----------------------------------------------------------

RuntimeDataData::RuntimeDataData()
{
    networkStat.clear();
    networkErrorStat.clear();
    motorDiagnostic.clear();
}

RuntimeDataData::RuntimeDataData(const RuntimeDataData &other) = default;

RuntimeDataData::~RuntimeDataData() = default;

// Virtual, so that a detach through a base pointer keeps the actual class of the data.
RuntimeDataData *RuntimeDataData::clone() const
{
    return new RuntimeDataData(*this);
}

bool RuntimeDataData::operator==(const RuntimeDataData &other) const
{
    return posPCent == other.posPCent
        && posPulse == other.posPulse
        && networkStat == other.networkStat
        && networkErrorStat == other.networkErrorStat
        && motorDiagnostic == other.motorDiagnostic;
}

void RuntimeDataData::updateRuntime(const RuntimeDataData &other)
{
    posPCent = other.posPCent;
    posPulse = other.posPulse;
    networkStat = other.networkStat;
    networkErrorStat = other.networkErrorStat;
    motorDiagnostic = other.motorDiagnostic;
}

void RuntimeDataData::erase()
{
    posPCent = 0;
    posPulse = 0;
    networkStat.clear();
    networkErrorStat.clear();
    motorDiagnostic.clear();
}

// ---- RuntimeData ---------------------------------------------------------------

RuntimeData::RuntimeData()
    : d(RecordDefaults::takeAs<RuntimeDataData>())
{
}

RuntimeData::RuntimeData(const RuntimeData &other) = default;

RuntimeData &RuntimeData::operator=(const RuntimeData &other) = default;

RuntimeData::RuntimeData(RuntimeDataData *data)
    : d(data)
{
}

RuntimeData::~RuntimeData() = default;

const RuntimeDataData &RuntimeData::getConstData() const
{
    return *d;
}

RuntimeDataData &RuntimeData::getData()
{
    // QExplicitlySharedDataPointer does not detach by itself. With two holders the count is 2, so
    // this value moves to a clone and the other keeps the old object. Writing through the returned
    // reference after copying the value would change the copy too.
    if (d->ref.loadRelaxed() != 1)
        d = d->clone();
    return *d;
}

void RuntimeData::updateRuntime(const RuntimeData &other)
{
    // Values that share their data are already equal; going on would make a clone for nothing.
    if (d == other.d)
        return;
    getData().updateRuntime(*other.d);
}

void RuntimeData::eraseData()
{
    getData().erase();
}

bool RuntimeData::operator==(const RuntimeData &other) const
{
    return d == other.d || *d == *other.d;
}

bool RuntimeData::operator!=(const RuntimeData &other) const
{
    return !(*this == other);
}
