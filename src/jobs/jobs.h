/*
 * Declares one Job subclass per kind of work. The classes hold no code for the work itself: a
 * worker creates a Task for the job, and ObjectTaskRegistration ties a job name to the task class
 * that serves it. Apart from SetNodeDiscoveryJob, which has a property of its own, the kinds
 * differ only in class name and description.
 */
#pragma once

#include "calvio_export.h"

#include <job.h>

// The catalogue of job kinds. Each job's name is its class name; the parameters
// a task reads travel as dynamic properties of the job. Registered with the
// worker registry, in this order, when the library is loaded.

class CALVIO_EXPORT SetNodeDiscoveryJob : public Job
{
    Q_OBJECT
    Q_CLASSINFO("description", "Notify to a node that it has been discovered or not")
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
public:
    explicit SetNodeDiscoveryJob(QObject *parent = nullptr);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
Q_SIGNALS:
    void enabledChanged(bool value);

private:
    // True from the start, so only a job meant to say the opposite needs setEnabled(false).
    bool m_enabled = true;
};

// clang-format off
class CALVIO_EXPORT BusDiscoverJob : public Job { Q_OBJECT Q_CLASSINFO("description", "Discover nodes connected on the bus") public: using Job::Job; };
// Like the other one-line kinds, it takes over Job's constructors and adds no members. Q_OBJECT is
// still essential: without it, staticMetaObject would name the one inherited from Job, and the
// table in jobs.cpp would register that under this name.
class CALVIO_EXPORT GetFwVersionJob : public Job { Q_OBJECT Q_CLASSINFO("description", "get the firmware version of a device") public: using Job::Job; };
class CALVIO_EXPORT VisualFeedbackJob : public Job { Q_OBJECT Q_CLASSINFO("description", "trigger some visual feedback on a device") public: using Job::Job; };
class CALVIO_EXPORT CheckFwJob : public Job { Q_OBJECT Q_CLASSINFO("description", "check whether the firmware is up to date") public: using Job::Job; };
class CALVIO_EXPORT UpdateFwJob : public Job { Q_OBJECT Q_CLASSINFO("description", "update the node's firmware") public: using Job::Job; };
// Going by the descriptions, the difference from UpdateFwJob is that the other nodes on the bus
// are not silenced during the update.
class CALVIO_EXPORT DirectUpdateFwJob : public Job { Q_OBJECT Q_CLASSINFO("description", "update the node's firmware, not silencing other nodes") public: using Job::Job; };
class CALVIO_EXPORT GetGroupsJob : public Job { Q_OBJECT Q_CLASSINFO("description", "get the groups of a device") public: using Job::Job; };
class CALVIO_EXPORT SetGroupsJob : public Job { Q_OBJECT Q_CLASSINFO("description", "set all groups from a device") public: using Job::Job; };
class CALVIO_EXPORT MotorControlJob : public Job { Q_OBJECT Q_CLASSINFO("description", "control a device") public: using Job::Job; };
// Has the same description as MotorControlJob, so only the class name tells the two apart in a
// listing.
class CALVIO_EXPORT MotorCtrlMoveJob : public Job { Q_OBJECT Q_CLASSINFO("description", "control a device") public: using Job::Job; };
// Reading and writing a setting are separate kinds, each needing its own task registration. In a
// group, a device whose class has no task for the kind gets an error entry, and the sequence goes
// on even with abortOnError set.
class CALVIO_EXPORT GetDirectionJob : public Job { Q_OBJECT Q_CLASSINFO("description", "get motor's rotation direction") public: using Job::Job; };
class CALVIO_EXPORT SetDirectionJob : public Job { Q_OBJECT Q_CLASSINFO("description", "set rotation direction of a device") public: using Job::Job; };
class CALVIO_EXPORT GetEndLimitsJob : public Job { Q_OBJECT Q_CLASSINFO("description", "get motor's end limits") public: using Job::Job; };
class CALVIO_EXPORT SetEndLimitsJob : public Job { Q_OBJECT Q_CLASSINFO("description", "set the end limits of motor(s)") public: using Job::Job; };
// The catalogue has no matching kind for setting a position.
class CALVIO_EXPORT GetPositionJob : public Job { Q_OBJECT Q_CLASSINFO("description", "get motor's position (pulses & pcent)") public: using Job::Job; };
// A task registration refers to this kind by the string "GetLabelJob". Renaming the class changes
// the registered name but not such strings, so both must be changed together.
class CALVIO_EXPORT GetLabelJob : public Job { Q_OBJECT Q_CLASSINFO("description", "get a motor's label") public: using Job::Job; };
class CALVIO_EXPORT SetLabelJob : public Job { Q_OBJECT Q_CLASSINFO("description", "set a motor's label") public: using Job::Job; };
class CALVIO_EXPORT GetSpeedJob : public Job { Q_OBJECT Q_CLASSINFO("description", "get motor's speed info") public: using Job::Job; };
class CALVIO_EXPORT SetSpeedJob : public Job { Q_OBJECT Q_CLASSINFO("description", "set motor's speeds") public: using Job::Job; };
class CALVIO_EXPORT GetRampJob : public Job { Q_OBJECT Q_CLASSINFO("description", "get motor's ramp info (soft start and soft stop)") public: using Job::Job; };
class CALVIO_EXPORT SetRampJob : public Job { Q_OBJECT Q_CLASSINFO("description", "set motor's speed ramp (soft start and stop") public: using Job::Job; };
class CALVIO_EXPORT SetFactoryDefaultJob : public Job { Q_OBJECT Q_CLASSINFO("description", "Reset motor to factory default") public: using Job::Job; };
class CALVIO_EXPORT GetMotorIpsJob : public Job { Q_OBJECT Q_CLASSINFO("description", "get the Ips of a device") public: using Job::Job; };
// The description speaks of a single Ip, while GetMotorIpsJob reads several.
class CALVIO_EXPORT SetMotorIpJob : public Job { Q_OBJECT Q_CLASSINFO("description", "set an Ip to a device") public: using Job::Job; };
class CALVIO_EXPORT GetNetworkStatsJob : public Job { Q_OBJECT Q_CLASSINFO("description", "get the network statistics of a device") public: using Job::Job; };
// Resets the statistics according to its description; despite the name, it is not described as
// writing given values.
class CALVIO_EXPORT SetNetworkStatsJob : public Job { Q_OBJECT Q_CLASSINFO("description", "reset the network statistics of a device") public: using Job::Job; };
// A further kind needs a class here and a row in kJobKinds; jobs.cpp registers nothing for a class
// without a row.
class CALVIO_EXPORT GetMotorDiagnosticJob : public Job { Q_OBJECT Q_CLASSINFO("description", "get the diagnostic counters of a motor") public: using Job::Job; };
// clang-format on

namespace CalvioJobs {
// The job names in registration order.
CALVIO_EXPORT QStringList jobNames();
} // namespace CalvioJobs
