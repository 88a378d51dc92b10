#pragma once

#include "calvio_export.h"
#include "firmwareupdatetask.h"

#include <QScopedPointer>

class Job;
class StdUpdateTaskPrivate;
class Worker;

// The job "UpdateFwJob": brings one device up to date without letting the rest
// of the network talk over the update. It flashes nothing itself; on the
// device's bus it runs
//   1. a firmware check ("CheckFwJob"): a device already up to date ends the
//      task here, with "result" false and no other traffic;
//   2. silencing: one acknowledged broadcast of the deaf command, then the
//      nodes of the registry that did not acknowledge it, one by one, four
//      requests at most each;
//   3. the update itself ("DirectUpdateFwJob" on the device's own worker);
//   4. the release, the same two steps with the deaf flag cleared;
//   5. a final check that requires the very version of the catalogue.
// "result" is the final check's answer.
//
// Every way out of the task after the first silencing request passes through
// the release: a failed update, a failed silencing broadcast and abort() all
// release the network before the task ends (failed, or aborted). A task
// destroyed before it could release sends one last release broadcast.
//
// Job properties: "latestFirmwares" (FirmwareInfoMap) and "exactMatch" (bool,
// the first check only); the update job gets every property of this job, so
// that its own ("verify", "restartDelay", ...) reach it.
//
// Progress: the steps CheckingVersion, SilencingNetwork, ReleasingNetwork of
// its own; while the update runs, the update task's progress as its own.
class CALVIO_EXPORT StdUpdateTask : public FirmwareUpdateTask
{
    Q_OBJECT
public:
    StdUpdateTask(Worker &worker, QObject *object, const Job &job);
    ~StdUpdateTask() override;

    void run() override;
    // Stops what runs (the check, or the update sub-job) and still releases
    // every node that may have been silenced before the task ends aborted,
    // with the update's own account of where it stopped. An update that has
    // got past the point of no return (its restart) ends normally, and so
    // does this task then.
    void abort() override;

Q_SIGNALS:
    void stateNext();
    void stateEnd();
    void error();
    // abort() during the silencing: go over to the release at once.
    void releaseNow();

protected Q_SLOTS:
    virtual void checkFwEnter();
    virtual void checkFw();
    virtual void finalCheckFw();
    virtual void finalCheckFwEnter();
    virtual void onFinished();
    void setDeafBcast();
    void setDeafBcastFinish();
    void setDeafP2PEnter();
    void setDeafP2P();
    void updateJob();
    void clearDeafEnter();

protected:
    // Sets the task running and starts the machine; detaches the check job
    // too unless told otherwise.
    void start(bool detachCheckJob);
    // The update job's failure text when its task failed, else empty.
    QString updateFailure() const;
    // The text of a failure that ended the procedure early (the silencing
    // broadcast, a vanished object), else empty.
    QString procedureFailure() const;
    bool isAborting() const;
    // Ends the task aborted, failed or finished. The worker is kept until the
    // task goes: it runs this very task, and may hold its last reference.
    void endAfterRelease(bool success, const QString &failure);

    QScopedPointer<StdUpdateTaskPrivate> d_ptr;

private:
    Q_DECLARE_PRIVATE(StdUpdateTask)
    Q_DISABLE_COPY(StdUpdateTask)
};

// The same job for a Pendant: no version check before or after (the Pendant
// is updated in its bootloader), the rest of the network silenced around it.
class CALVIO_EXPORT PendantUpdateTask : public StdUpdateTask
{
    Q_OBJECT
public:
    PendantUpdateTask(Worker &worker, QObject *object, const Job &job);
    ~PendantUpdateTask() override;

    void run() override;

protected Q_SLOTS:
    void checkFwEnter() override;
    void checkFw() override;
    void finalCheckFwEnter() override;
    void onFinished() override;
};
