#pragma once

#include "calvio_export.h"

#include <dtsstdproxy.h>
#include <singlerequesttask.h>
#include <task.h>

#include <QPointer>

class Job;
class Worker;
class ZVKStdObject;

// Reads the device's application version into its standard record. The job
// "GetFwVersionJob"; also run directly as the first step of CheckFwTask.
class CALVIO_EXPORT GetFwVersionTask : public SingleRequestTask
{
    Q_OBJECT
public:
    GetFwVersionTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    // The sub-task form: names its job "GetFwVersionJob" itself.
    explicit GetFwVersionTask(QObject *object, QObject *parent = nullptr);
    ~GetFwVersionTask() override;

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
};

// Compares the device's application version with the newest package of the
// catalogue for its type and marks the object up to date or outdated. Job
// "CheckFwJob" with the properties "latestFirmwares" (FirmwareInfoMap, as
// FirmwareLoader::getLatestFirmwares() gives it) and "exactMatch" (bool: only
// the very same version counts as up to date). The result (property "result")
// is true when up to date.
class CALVIO_EXPORT CheckFwTask : public Task
{
    Q_OBJECT
public:
    CheckFwTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    ~CheckFwTask() override;

    void run() override;
    void abort() override;

    DTSStdProxy::AppVersion latestVersion() const { return m_latest; }
    bool exactMatch() const { return m_exactMatch; }

    // Whether `device` counts as up to date against `latest`: reference, then
    // index letter, then index number decide, the first that differs alone.
    static bool isUpToDate(const DTSStdProxy::AppVersion &device, const DTSStdProxy::AppVersion &latest,
                           bool exactMatch);

protected Q_SLOTS:
    void onGetFwVersionFinished();

private:
    void compareVersion();
    void failWith(const char *text);

    QPointer<ZVKStdObject> m_object;
    DTSStdProxy::AppVersion m_latest;
    GetFwVersionTask *m_subTask = nullptr;
    bool m_exactMatch = false;
};
