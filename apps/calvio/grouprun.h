#pragma once

#include <dtsstdproxy.h>
#include <zvk.h>
#include <zvkobject.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <qmljob.h>

#include <functional>

class GroupTask;
class GroupWorker;
class InterruptWatcher;

// What one device made of a job run over many: whether it succeeded, the error
// text when not, and the device's label and group addresses as its object knows
// them once its own job has finished.
struct DeviceOutcome
{
    ZVKObject::UUID uuid = 0;
    ZVK::Addr nodeId = 0;
    ZVKObject::Type type = ZVKObject::ZVKObj;
    bool known = false; // node ID and type come from the device's object
    bool ran = false; // the group task handled the device
    bool ok = false;
    // Neither ok nor failed: the device took a write that was not read back
    // (the run was interrupted first, or the reading failed). `error` says why.
    bool unverified = false;
    QString error;
    QByteArray label;
    QList<quint32> groups;
    DTSStdProxy::AppVersion appVersion; // the application version the object holds
    ZVKObject::IsUpToDate upToDate = ZVKObject::Unchecked;
    // What the job left in the device's records, as the run's capture took it.
    QJsonObject values;
};

// Runs one named job over a list of devices the way a front end does: one job
// queued on the group worker GroupFactory hands out for the list, which runs a
// copy of it on each device's own worker in list order and records a result per
// device. Each device's outcome is taken as soon as its result is final, while
// its object is certainly still loaded.
class GroupRun : public QObject
{
    Q_OBJECT
public:
    GroupRun(const QString &jobName, const QList<ZVKObject::UUID> &devices, QObject *parent = nullptr);
    ~GroupRun() override;

    // A parameter of the job (a dynamic property the group task copies to every
    // device's job).
    void setJobProperty(const QString &name, const QVariant &value);
    // Takes the values of each device that succeeded from its object, while
    // the object is the one its task updated.
    void setCapture(const std::function<QJsonObject(const ZVKObject &)> &capture) { m_capture = capture; }

    // Queues the job. False, with errorString(), when the group worker refuses it.
    bool start();
    // Stops the device in hand; no further device is started.
    void abort();
    bool isRunning() const { return m_running; }

    int total() const { return m_devices.size(); }
    int handled() const { return m_outcomes.size(); }
    qint64 elapsedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }
    QString errorString() const { return m_error; }
    // The task of the device in hand (bound to its copy of the job on the
    // device's worker), for a front end that shows how far it has got; null
    // between devices.
    QObject *currentTask() const;
    // The device in hand (devices are taken in list order); 0 when none is.
    ZVKObject::UUID currentDevice() const
    {
        return m_running && handled() < total() ? m_devices.at(handled()) : 0;
    }

    // In list order, once finished; a device the run never reached (after an
    // abort) has ran false and an error saying so.
    QList<DeviceOutcome> outcomes() const;
    // The outcomes that are not ok, unverified ones included.
    static int failures(const QList<DeviceOutcome> &outcomes);
    static int unverified(const QList<DeviceOutcome> &outcomes);
    // The outcome of a device no job reached, with what the registry knows of it.
    static DeviceOutcome notRun(ZVKObject::UUID uuid, const QString &error);

    // Runs to the end on a local event loop, with a progress line on a terminal
    // ("<what>: 3/12 devices") and Ctrl+C stopping it. False when the job could
    // not be queued or the user interrupted it (errorString() says which).
    bool exec(const QString &what, InterruptWatcher *interrupts);

Q_SIGNALS:
    void progress(int handled, int total);
    void finished();

private:
    void onStarted();
    void onFinished();
    void onResultChanged(ZVKObject::UUID uuid);

    QList<ZVKObject::UUID> m_devices;
    // Declared before the job, so that the job goes first: a queue that goes
    // while it holds a job ends the job with an error of its own.
    QSharedPointer<GroupWorker> m_worker;
    QmlJob m_job;
    QPointer<GroupTask> m_task;
    QHash<ZVKObject::UUID, DeviceOutcome> m_outcomes;
    QElapsedTimer m_clock;
    bool m_running = false;
    bool m_aborted = false;
    QString m_error;
    std::function<QJsonObject(const ZVKObject &)> m_capture;
};
