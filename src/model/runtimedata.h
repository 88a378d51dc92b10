#pragma once

#include "calvio_export.h"

#include <dtsstdproxy.h>
#include <motordiagnostic.h>

#include <QExplicitlySharedDataPointer>
#include <QMetaType>
#include <QSharedData>

// What a device reports about its state rather than its settings: position,
// network statistics and motor diagnostics. Shared like the configuration
// records; updated as a whole.
class CALVIO_EXPORT RuntimeDataData : public QSharedData
{
public:
    RuntimeDataData();
    RuntimeDataData(const RuntimeDataData &other);
    virtual ~RuntimeDataData();

    virtual RuntimeDataData *clone() const;

    bool operator==(const RuntimeDataData &other) const;
    bool operator!=(const RuntimeDataData &other) const { return !(*this == other); }

    void updateRuntime(const RuntimeDataData &other);
    void erase();

    quint16 posPCent = 0;
    quint16 posPulse = 0;
    DTSStdProxy::NetworkStat networkStat;
    DTSStdProxy::NetworkErrorStat networkErrorStat;
    MotorDiagnostic motorDiagnostic;
};

class CALVIO_EXPORT RuntimeData
{
public:
    RuntimeData();
    RuntimeData(const RuntimeData &other);
    RuntimeData &operator=(const RuntimeData &other);
    virtual ~RuntimeData();

    const RuntimeDataData &getConstData() const;

    // Copies every field of `other`, without comparing first.
    void updateRuntime(const RuntimeData &other);
    void eraseData();
    // The data object for writing, detached from every other value first.
    RuntimeDataData &getData();

    bool operator==(const RuntimeData &other) const;
    bool operator!=(const RuntimeData &other) const;

protected:
    explicit RuntimeData(RuntimeDataData *data);

private:
    QExplicitlySharedDataPointer<RuntimeDataData> d;
};

Q_DECLARE_METATYPE(RuntimeData)
