#include "grouptask.h"

#include "grouplogging_p.h"
#include "groupworker.h"
#include "objectfactory.h"
#include "zvkobjectworker.h"

#include <zvkbus.h>
#include <zvknode.h>
#include <zvkmessage.h>

#include <QMetaProperty>

#include <limits>

GroupTask::GroupTask(GroupWorker &worker, const Job &job, QObject *parent)
    : Task(job, parent), m_results(this), m_group(worker.group()), m_inner(this)
{
    connect(&m_inner, &Job::stateChanged, this, &GroupTask::onJobStateChanged);
    m_inner.setName(job.name());

    bool ok = false;
    const qlonglong priority = job.property("jobPriority").toLongLong(&ok);
    if (ok && priority > 0)
        m_priority = uint(qMin<qlonglong>(priority, std::numeric_limits<uint>::max()));

    // The declared properties the copy can take (its name among them), then
    // every parameter the job carries.
    const QMetaObject *meta = m_inner.metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isWritable())
            continue;
        const QVariant value = job.property(property.name());
        if (value.isValid())
            property.write(&m_inner, value);
    }
    const QList<QByteArray> dynamicNames = job.dynamicPropertyNames();
    for (const QByteArray &name : dynamicNames)
        m_inner.QObject::setProperty(name.constData(), job.property(name.constData()));

    const QVariant copied = m_inner.QObject::property("abortOnError");
    m_abortOnError = copied.isValid() && !copied.isNull() && copied.canConvert<bool>()
        && job.property("abortOnError").toBool();
}

GroupTask::~GroupTask()
{
    // The inner job goes with the task; its last signals are no news to us.
    disconnect(&m_inner, nullptr, this, nullptr);
}

GroupTaskResultModel *GroupTask::result() const
{
    return const_cast<GroupTaskResultModel *>(&m_results);
}

void GroupTask::run()
{
    setState(Job::Running);
    m_index = -1;
    startTask();
}

void GroupTask::watchBus(Bus *bus)
{
    if (bus == m_watched)
        return;
    disconnect(m_sentConnection);
    disconnect(m_heardConnection);
    m_watched = bus;
    if (!bus)
        return;
    m_sentConnection = connect(bus, &Bus::bytesWritten, this, [this] { ++m_sent; });
    // Anything but the tool's own frames (a loopback bus hands them back) is
    // an answer, a garbled one included: someone is there.
    m_heardConnection = connect(bus, &Bus::message, this, [this](const BusMessage &message) {
        const ZVKMessage frame(message);
        if (!frame.isValid() || frame.srcAddr(true) != ZVK::hostAddr())
            ++m_heard;
    });
}

bool GroupTask::busAnswersNobody()
{
    // Bytes the reader could not make a frame of were an answer too.
    const auto *zvk = qobject_cast<const ZVKBus *>(m_watched.data());
    if (m_sent == 0 || m_heard != 0 || (zvk && zvk->garbageBytes() != m_garbage)) {
        m_silentFailures = 0;
        return false;
    }
    return ++m_silentFailures >= SilentDevices;
}

void GroupTask::abort()
{
    if (state() == Job::Finished)
        return;
    m_aborted = true;
    if (m_currentWorker && m_currentWorker->contains(m_inner)) {
        m_inner.abort();
        // A device's task may take a while to end safely (a firmware update
        // finishes the block in hand and gives the device its bus back): the
        // group ends once it has, with the device's result recorded, so that
        // nobody takes the group's end for the device's.
        if (m_inner.state() != Job::Finished && m_currentWorker->contains(m_inner))
            return;
    }
    Task::abort();
}

void GroupTask::startTask()
{
    if (m_aborted && isRunning())
        Task::abort();
    if (m_aborted || !isRunning())
        return;
    ++m_index;
    if (m_index >= m_group.size()) {
        m_currentWorker.reset();
        setState(Job::Finished);
        return;
    }
    const ZVKObject::UUID uuid = m_group.at(m_index);
    // Held until the device's run is over: the queue must outlive its job.
    m_currentWorker = ObjectFactory::instance()->objectWorker(uuid);
    // What the device's bus carries while its job runs.
    const QSharedPointer<ZVKObject> object = m_currentWorker ? m_currentWorker->zvkObject() : nullptr;
    watchBus(object && object->node() ? object->node()->bus() : nullptr);
    m_sent = 0;
    m_heard = 0;
    if (const auto *zvk = qobject_cast<const ZVKBus *>(m_watched.data()))
        m_garbage = zvk->garbageBytes();
    if (m_currentWorker) {
        if (m_currentWorker->enqueue(m_inner, m_priority))
            return;
        // The inner job still reports the previous device's run: go straight
        // on to the next device.
        setErrorResult(uuid, tr("Internal error(failed to enqueue task)"));
        startNextLater();
        return;
    }
    m_inner.detach();
    setErrorResult(uuid, tr("Internal error(failed to find worker)"));
    onJobStateChanged();
}

void GroupTask::onJobStateChanged()
{
    if (!isRunning() || m_index < 0 || m_index >= m_group.size())
        return;
    const ZVKObject::UUID uuid = m_group.at(m_index);
    switch (m_inner.state()) {
    case Job::Prepared:
    case Job::Running:
        setResult(uuid, m_inner);
        return;
    case Job::Unbound:
        if (m_results.state(uuid) != Job::Finished)
            setErrorResult(uuid, m_inner.errorString());
        break;
    case Job::Finished:
        if (!m_currentWorker) {
            setErrorResult(uuid, tr("Internal error(ZVKObject has no worker)"));
        } else if (m_inner.error() == Job::NoTaskError) {
            // The device's class has no task for this job: not a failure of the
            // device, so it does not end the sequence.
            setErrorResult(uuid, tr("Internal error(Job has no Task)"));
        } else if (m_inner.error() != Job::NoError) {
            setErrorResult(uuid, m_inner.errorString());
            if (m_abortOnError) {
                m_index = m_group.size();
            } else if (busAnswersNobody() && m_index + 1 < m_group.size()) {
                m_stopReason = tr("the bus answered none of the last %1 devices").arg(SilentDevices);
                qCWarning(lcGroups).noquote() << "[GroupTask]: stopping early:" << m_stopReason;
                for (int i = m_index + 1; i < m_group.size(); ++i)
                    setErrorResult(m_group.at(i), tr("Not tried: %1").arg(m_stopReason));
                m_index = m_group.size();
            }
        } else if (m_inner.task()) {
            m_silentFailures = 0;
            setResult(uuid, m_inner);
        } else {
            setErrorResult(uuid, tr("Internal error(Job has no Task)"));
        }
        break;
    }
    startNextLater();
}

void GroupTask::startNextLater()
{
    // From the event loop, once the device's job has finished its signals.
    QMetaObject::invokeMethod(this, "startTask", Qt::QueuedConnection);
}

void GroupTask::setResult(ZVKObject::UUID uuid, const Job &job)
{
    m_results.setResult(uuid, job);
}

void GroupTask::setErrorResult(ZVKObject::UUID uuid, const QString &text)
{
    m_results.setErrorResult(uuid, text);
}
