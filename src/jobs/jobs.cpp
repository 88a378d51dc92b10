/*
 * Registers a fixed table of job kinds with the worker registry and lists their names from the
 * same table, so the two agree. Registration runs from the constructor of a static object, without
 * any call from outside.
 */
#include "jobs.h"

#include <workerregistry.h>

SetNodeDiscoveryJob::SetNodeDiscoveryJob(QObject *parent) : Job(parent) {}

void SetNodeDiscoveryJob::setEnabled(bool enabled)
{
    // Without this check, two-way bindings on the property could keep triggering each other.
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged(enabled);
}

namespace {
// Takes the text and the meta object from one token, so a row's name cannot differ from its class.
#define CALVIO_JOB(name) {#name, &name::staticMetaObject}
struct JobKind
{
    const char *name;
    const QMetaObject *metaObject;
};

// The row order is both the registration order and the order of jobNames().
const JobKind kJobKinds[] = {
    CALVIO_JOB(SetNodeDiscoveryJob), CALVIO_JOB(BusDiscoverJob),     CALVIO_JOB(GetFwVersionJob),
    CALVIO_JOB(VisualFeedbackJob),   CALVIO_JOB(CheckFwJob),         CALVIO_JOB(UpdateFwJob),
    CALVIO_JOB(DirectUpdateFwJob),   CALVIO_JOB(GetGroupsJob),       CALVIO_JOB(SetGroupsJob),
    CALVIO_JOB(MotorControlJob),     CALVIO_JOB(MotorCtrlMoveJob),   CALVIO_JOB(GetDirectionJob),
    CALVIO_JOB(SetDirectionJob),     CALVIO_JOB(GetEndLimitsJob),    CALVIO_JOB(SetEndLimitsJob),
    CALVIO_JOB(GetPositionJob),      CALVIO_JOB(GetLabelJob),        CALVIO_JOB(SetLabelJob),
    CALVIO_JOB(GetSpeedJob),         CALVIO_JOB(SetSpeedJob),        CALVIO_JOB(GetRampJob),
    CALVIO_JOB(SetRampJob),          CALVIO_JOB(SetFactoryDefaultJob), CALVIO_JOB(GetMotorIpsJob),
    CALVIO_JOB(SetMotorIpJob),       CALVIO_JOB(GetNetworkStatsJob), CALVIO_JOB(SetNetworkStatsJob),
    CALVIO_JOB(GetMotorDiagnosticJob),
};
#undef CALVIO_JOB

// Filled when the library is loaded, before any caller can look a job up.
struct JobCatalogue
{
    JobCatalogue()
    {
        for (const JobKind &kind : kJobKinds)
            WorkerRegistry::instance()->registerJob(QString::fromLatin1(kind.name), *kind.metaObject);
    }
};
// Has to stay below kJobKinds: statics of one source file are initialised in the order of their
// definition, and this constructor reads the table.
const JobCatalogue catalogue;
} // namespace

QStringList CalvioJobs::jobNames()
{
    QStringList names;
    for (const JobKind &kind : kJobKinds)
        names << QString::fromLatin1(kind.name);
    return names;
}
