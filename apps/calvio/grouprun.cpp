/*
 * Queues one job over a device list and turns the group task's results into one outcome per uuid.
 * start() gets a worker and enqueues the job; once the job starts, onStarted() hooks the task's
 * result model, onResultChanged() stores finished devices and onFinished() closes the run.
 * outcomes() then restores list order and fills in devices without a result. exec() wraps that
 * sequence in a local event loop for command-line use.
 */
#include "grouprun.h"

#include "console.h"
#include "interrupt.h"

#include <groupfactory.h>
#include <grouptask.h>
#include <grouptaskresultmodel.h>
#include <groupworker.h>
#include <objectfactory.h>
#include <zvkstdobject.h>

#include <devicetypes.h>
#include <workerregistry.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

// The models that have a task for `jobName`, through their class or a base.
QStringList modelsRunning(const QString &jobName)
{
    const WorkerRegistry *registry = WorkerRegistry::instance();
    QStringList models;
    for (ZVKObject::Type type : DeviceTypes::all()) {
        // Relies on the numeric order of the enum: a type numbered below Corvo40 is never listed.
        if (type < ZVKObject::Corvo40)
            continue; // the abstract layers; no device is only one of them
        // Tasks are looked up by class name, so the walk up the superclasses finds one registered
        // for a base. Stopping at the first hit lists a model once even if several of its classes
        // have the task.
        for (const QMetaObject *m = ZVKObject::typeToMetaObject(type); m; m = m->superClass()) {
            if (registry->containsTask(QString::fromLatin1(m->className()), jobName)) {
                models.append(ZVKObject::typeToString(type));
                break;
            }
        }
    }
    return models;
}

} // namespace

GroupRun::GroupRun(const QString &jobName, const QList<ZVKObject::UUID> &devices, QObject *parent)
    : QObject(parent)
    , m_devices(devices)
{
    m_job.setName(jobName);
    connect(&m_job, &Job::started, this, &GroupRun::onStarted);
    connect(&m_job, &Job::finished, this, &GroupRun::onFinished);
}

GroupRun::~GroupRun()
{
    // A job still queued or running leaves the group worker before it goes.
    if (m_running)
        m_job.abort();
}

void GroupRun::setJobProperty(const QString &name, const QVariant &value)
{
    m_job.setProperty(name, value);
}

bool GroupRun::start()
{
    // handled() is the size of this hash and currentDevice() indexes the list with it, so both
    // must restart from zero.
    m_outcomes.clear();
    m_error.clear();
    m_aborted = false;
    m_worker = GroupFactory::instance()->groupWorker(m_devices);
    if (!m_worker) {
        m_error = QStringLiteral("the group factory made no worker for %1 devices").arg(m_devices.size());
        return false;
    }
    m_clock.start();
    if (!m_worker->enqueue(m_job, 0)) {
        m_error = QStringLiteral("the group worker did not take the job %1").arg(m_job.name());
        return false;
    }
    // Set only after the job was taken: after a refusal, abort() and the destructor leave the job
    // alone.
    m_running = true;
    return true;
}

void GroupRun::abort()
{
    if (!m_running)
        return;
    // Set before the job is told to stop, so that onFinished() already sees an abort if the job
    // ends within the call.
    m_aborted = true;
    m_job.abort();
}

QObject *GroupRun::currentTask() const
{
    return m_task ? m_task->innerJob().task() : nullptr;
}

void GroupRun::onStarted()
{
    // If the task is not a GroupTask, no result is recorded and outcomes() lists each device as
    // "not run".
    m_task = qobject_cast<GroupTask *>(m_job.task());
    if (m_task)
        connect(m_task->result(), &GroupTaskResultModel::resultChanged, this, &GroupRun::onResultChanged);
}

void GroupRun::onResultChanged(ZVKObject::UUID uuid)
{
    if (!m_task)
        return;
    const GroupTaskResultModel *results = m_task->result();
    // Earlier state changes are ignored; only a final result becomes an outcome.
    if (results->state(uuid) != Job::Finished)
        return;
    DeviceOutcome outcome;
    outcome.uuid = uuid;
    outcome.ran = true;
    outcome.ok = results->error(uuid) == Job::NoError;
    if (!outcome.ok) {
        outcome.error = results->errorString(uuid);
        // The model's own text wins. Without one, an aborted device reads "interrupted" and an
        // error code of 7 would read "failed (job error 7)".
        if (outcome.error.isEmpty() && results->error(uuid) == Job::AbortedError)
            outcome.error = QStringLiteral("interrupted");
        else if (outcome.error.isEmpty())
            outcome.error = QStringLiteral("failed (job error %1)").arg(int(results->error(uuid)));
    }
    // The device's worker holds its object while its job ends, so this is the
    // object the task updated, not a fresh copy of its registry row.
    if (QSharedPointer<ZVKObject> object = ObjectFactory::instance()->object(uuid)) {
        outcome.known = true;
        outcome.nodeId = object->address();
        outcome.type = object->type();
        outcome.label = object->label();
        outcome.upToDate = object->isUpToDate();
        // Other objects keep an empty group list and a default application version.
        if (auto *std = qobject_cast<ZVKStdObject *>(object.data())) {
            outcome.groups = std->proxyStdConfig().getConstData().groups;
            outcome.appVersion = std->proxyStdConfig().getConstData().appVersion;
        }
        if (outcome.ok && m_capture)
            outcome.values = m_capture(*object);
        // The group task's text for a device whose class has no task for the
        // job reads as a fault of the program; say which models run it.
        if (!outcome.ok
            && outcome.error == QCoreApplication::translate("GroupTask", "Internal error(Job has no Task)")) {
            // The match is on the translated text, so context and source string must stay
            // identical to those GroupTask uses, or this hint is not added.
            const QStringList models = modelsRunning(m_job.name());
            outcome.error += models.isEmpty()
                ? QStringLiteral(": no model runs %1").arg(m_job.name())
                : QStringLiteral(": %1 runs only on %2").arg(m_job.name(), models.join(QStringLiteral(", ")));
        }
    }
    // A repeated result for the same uuid replaces the entry, so the count does not grow, though
    // progress() is emitted again.
    m_outcomes.insert(uuid, outcome);
    emit progress(m_outcomes.size(), m_devices.size());
}

void GroupRun::onFinished()
{
    if (!m_running)
        return;
    // Cleared before finished() is emitted, so a slot sees isRunning() as false.
    m_running = false;
    // After an abort the job's error is expected; m_error stays empty here and exec() fills it in.
    if (m_job.error() != Job::NoError && !m_aborted) {
        m_error = m_job.errorString();
        if (m_error.isEmpty())
            m_error = QStringLiteral("the group job ended with error %1").arg(int(m_job.error()));
    }
    emit finished();
}

QList<DeviceOutcome> GroupRun::outcomes() const
{
    QList<DeviceOutcome> list;
    // Walking the list rather than the hash gives a stable order, since QHash has none.
    for (ZVKObject::UUID uuid : m_devices) {
        auto it = m_outcomes.constFind(uuid);
        if (it != m_outcomes.cend()) {
            list.append(*it);
            continue;
        }
        list.append(notRun(uuid, m_aborted ? QStringLiteral("not run (interrupted)") : QStringLiteral("not run")));
    }
    return list;
}

DeviceOutcome GroupRun::notRun(ZVKObject::UUID uuid, const QString &error)
{
    DeviceOutcome outcome;
    outcome.uuid = uuid;
    outcome.error = error;
    if (QSharedPointer<ZVKObject> object = ObjectFactory::instance()->object(uuid)) {
        outcome.known = true;
        outcome.nodeId = object->address();
        outcome.type = object->type();
    }
    return outcome;
}

int GroupRun::failures(const QList<DeviceOutcome> &outcomes)
{
    // Devices that never ran count too, because ok defaults to false: two ok, one failed and one
    // not run give 2.
    int n = 0;
    for (const DeviceOutcome &outcome : outcomes)
        n += outcome.ok ? 0 : 1;
    return n;
}

int GroupRun::unverified(const QList<DeviceOutcome> &outcomes)
{
    int n = 0;
    for (const DeviceOutcome &outcome : outcomes)
        n += outcome.unverified ? 1 : 0;
    return n;
}

bool GroupRun::exec(const QString &what, InterruptWatcher *interrupts)
{
    Cli::ProgressLine progressLine;
    QEventLoop loop;
    QTimer ticker;
    const auto show = [&] {
        progressLine.show(QStringLiteral("%1: %2/%3 devices").arg(what).arg(handled()).arg(total()), handled(),
                          total());
    };
    ticker.setInterval(500);
    connect(&ticker, &QTimer::timeout, this, show);
    // With the loop as context, this connection ends with the loop, before the progress line the
    // lambda refers to is destroyed.
    connect(this, &GroupRun::progress, &loop, show);
    connect(this, &GroupRun::finished, &loop, &QEventLoop::quit);
    QMetaObject::Connection stop;
    if (interrupts)
        stop = connect(interrupts, &InterruptWatcher::interrupted, this, &GroupRun::abort);
    if (!start())
        return false;
    if (progressLine.isEnabled()) {
        show();
        ticker.start();
    }
    loop.exec();
    ticker.stop();
    progressLine.clear();
    disconnect(stop);
    if (m_aborted) {
        // Reported even if every device had finished by the time the abort came.
        m_error = QStringLiteral("interrupted");
        return false;
    }
    // Covers the job as a whole; single devices' errors are in outcomes(), which the caller can
    // count with failures().
    return m_error.isEmpty();
}
