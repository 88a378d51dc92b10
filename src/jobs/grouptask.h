#pragma once

#include "calvio_export.h"
#include "grouptaskresultmodel.h"

#include <qmljob.h>
#include <task.h>
#include <zvkobject.h>

#include <QList>
#include <QPointer>
#include <QSharedPointer>

class Bus;
class GroupWorker;
class ZVKObjectWorker;

// Serves any job queued on a GroupWorker: runs a copy of the job (same name,
// same properties) on each device's own worker, one device at a time in list
// order, and records each device's outcome in its result model. The group job
// always ends successfully; failures are the devices' entries. With the job
// property "abortOnError" true, the first failing device ends the sequence.
//
// The model is the task's property "result", so it is also the group job's
// result().
//
// A bus that answers nobody is noticed: when SilentDevices devices in a row
// failed after requests went out on the bus and not one frame came back, the
// devices left are not tried (each gets the error result "Not tried: ..."
// naming the reason, also in stopReason()), instead of costing each its full
// time-out.
class CALVIO_EXPORT GroupTask : public Task
{
    Q_OBJECT
    Q_PROPERTY(QList<ZVKObject::UUID> group READ group CONSTANT)
    Q_PROPERTY(GroupTaskResultModel *result READ result NOTIFY resultChanged)
    Q_PROPERTY(QString stopReason READ stopReason CONSTANT)

public:
    GroupTask(GroupWorker &worker, const Job &job, QObject *parent = nullptr);
    ~GroupTask() override;

    void run() override;
    // Stops the device in hand and starts no further device. A device task
    // that takes time to stop safely is waited for: the group job ends (with
    // AbortedError) once the device's job has, its result recorded.
    void abort() override;

    QList<ZVKObject::UUID> group() const { return m_group; }
    GroupTaskResultModel *result() const;
    uint priority() const { return m_priority; }
    bool abortOnError() const { return m_abortOnError; }
    // The copy of the group job that runs on each device.
    const QmlJob &innerJob() const { return m_inner; }

    // Failed devices in a row, with requests sent and no frame received, after
    // which the bus is taken for one that answers nobody.
    static constexpr int SilentDevices = 5;
    // Why the devices left were not tried; empty when every device was.
    QString stopReason() const { return m_stopReason; }

Q_SIGNALS:
    // Declared for QML; the model is part of the task and never replaced.
    void resultChanged();

protected Q_SLOTS:
    void onJobStateChanged();
    void startTask();

protected:
    void setResult(ZVKObject::UUID uuid, const Job &job);
    void setErrorResult(ZVKObject::UUID uuid, const QString &text);

private:
    void startNextLater();
    void watchBus(Bus *bus);
    // After a failed device: whether the bus has been silent long enough.
    bool busAnswersNobody();

    QPointer<Bus> m_watched;
    QMetaObject::Connection m_sentConnection;
    QMetaObject::Connection m_heardConnection;
    // Frames the tool sent and frames it heard while the device in hand ran.
    int m_sent = 0;
    int m_heard = 0;
    quint64 m_garbage = 0;
    int m_silentFailures = 0;
    QString m_stopReason;

    GroupTaskResultModel m_results;
    QList<ZVKObject::UUID> m_group;
    uint m_priority = 0;
    int m_index = -1;
    bool m_abortOnError = false;
    bool m_aborted = false;
    // Declared before the inner job: the job leaves the device's queue before
    // the queue may go.
    QSharedPointer<ZVKObjectWorker> m_currentWorker;
    QmlJob m_inner;
};
