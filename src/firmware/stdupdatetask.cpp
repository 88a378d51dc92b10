#include "stdupdatetask.h"

// How the procedure runs. A QStateMachine of six states drives it:
//
//   check -> silence broadcast -> silence point-to-point -> update
//         -> silence broadcast -> silence point-to-point -> final check -> final
//
// The two silence states run twice: with the deaf flag set (silencing), then,
// after the update state has cleared it, with the flag cleared (release). The
// broadcast asks every node for its acknowledge; the nodes of the registry that
// did not give one are then asked one by one, four requests at most each.
//
// What keeps the network from being left deaf:
// - the release pass always follows the silencing pass: a failed update, a
//   silencing broadcast that failed and abort() all lead into it, and the final
//   check is the only state after it;
// - abort() during the silencing lets the request in flight end, then the next
//   point-to-point step turns to the release (no request is in flight then, so
//   no answer of the silencing can be taken for one of the release);
// - the release uses the bus the silencing used when the device object or its
//   node has gone, and a failed release broadcast falls back to asking every
//   node point to point;
// - a task destroyed before its release sends one unacknowledged release
//   broadcast on its way out.
// Replies are checked before they count: a broadcast answer must be the
// acknowledge of the deaf command from a node of the registry (others are
// logged and ignored, never asked), a point-to-point answer must come from the
// node asked.

#include "busfactory.h"
#include "configdata.h"
#include "firmwareinfo.h"
#include "jobs.h"
#include "objectfactory.h"
#include "objecttaskctorhelper.h"
#include "taskstates.h"
#include "zvkmodelobjects.h"
#include "zvkobjectworker.h"
#include "zvkstdobject.h"

#include <dts.h>
#include <dtsstdproxy.h>
#include <zvkbus.h>
#include <zvkmessage.h>

#include <QFinalState>
#include <QLoggingCategory>
#include <QPointer>
#include <QStateMachine>

Q_LOGGING_CATEGORY(lcStdUpdate, "calvio.firmware.update")

namespace {
const ObjectTaskRegistration<StdUpdateTask, ZVKObject> s_updateTask("UpdateFwJob");
const ObjectTaskRegistration<PendantUpdateTask, PendantObject> s_pendantUpdateTask("UpdateFwJob");

constexpr ZVK::Addr kBroadcastId = 0xFFFFFF;
// A node gets its first request and this many repetitions.
constexpr int kRepeats = 3;
constexpr int kFinalCheckRetries = 5;
} // namespace

class StdUpdateTaskPrivate
{
public:
    // The registry's node IDs, each once; an ID the protocol cannot address
    // (the broadcast ID, the tool's own, more than 24 bits) is left out.
    static QList<uint> registryNodes();

    // The deaf command, with the current deaf flag, to the proxy's address.
    BusPendingCall sendDeafCommand()
    {
        return proxy.setNetworkConfig(255, 0, 255, 0, deaf ? 1 : 0, 255);
    }
    // Sends one last release broadcast that nobody waits for.
    void releaseOnTheWayOut();

    QList<uint> pending;
    QList<uint> registry;
    DTSStdProxy proxy{kBroadcastId};
    QStateMachine machine;
    BusPendingCallWatcher watcher;
    bool deaf = true;
    int attempts = 0;
    QPointer<ZVKObject> object;
    QSharedPointer<ZVKObjectWorker> worker;
    DirectUpdateFwJob updateJob;
    CheckFwJob checkJob;

    QState *check = nullptr;
    QState *broadcast = nullptr;
    CallMonitorState *pointToPoint = nullptr;
    QState *update = nullptr;
    QState *finalCheck = nullptr;
    QFinalState *final = nullptr;

    // The first deaf command has gone out: the release must follow.
    bool silencing = false;
    // The release pass has ended.
    bool released = false;
    bool aborting = false;
    // What ended the procedure early; the task fails with it after the release.
    QString failure;
};

QList<uint> StdUpdateTaskPrivate::registryNodes()
{
    QList<uint> nodes;
    for (unsigned id : ObjectFactory::instance()->nodeAddrs()) {
        if (id >= ZVK::nodeId(ZVK::hostAddr())) {
            qCWarning(lcStdUpdate).noquote() << "[StdUpdateTask]: registry node ID out of range skipped:"
                                             << QString::number(id, 16).toUpper();
            continue;
        }
        if (!nodes.contains(id))
            nodes.append(id);
    }
    return nodes;
}

void StdUpdateTaskPrivate::releaseOnTheWayOut()
{
    ZVKNode *node = object ? object->node() : nullptr;
    if (!(node && proxy.join(*node)) && !proxy.bus()) {
        if (ZVKBus *bus = BusFactory::instance()->bus())
            proxy.attach(bus);
    }
    qCWarning(lcStdUpdate) << "[StdUpdateTask]: ended before its release: sending a last release broadcast";
    deaf = false;
    proxy.setAddr(kBroadcastId);
    proxy.setBroadcastAck(false);
    sendDeafCommand();
}

StdUpdateTask::StdUpdateTask(Worker &, QObject *object, const Job &job)
    : FirmwareUpdateTask(job), d_ptr(new StdUpdateTaskPrivate)
{
    Q_D(StdUpdateTask);
    d->object = qobject_cast<ZVKObject *>(object);
    if (d->object) {
        // The update job takes every parameter of this job: its own options
        // ("verify", the waits) travel with "latestFirmwares".
        for (const QByteArray &name : job.dynamicPropertyNames())
            d->updateJob.setProperty(name.constData(), job.property(name.constData()));
        d->checkJob.setProperty("latestFirmwares", job.property("latestFirmwares"));
        d->checkJob.setProperty("exactMatch", job.property("exactMatch"));
    }
    d->proxy.setBroadcastAck(true);

    d->check = new QState(&d->machine);
    d->broadcast = new QState(&d->machine);
    d->pointToPoint = new CallMonitorState(d->watcher);
    d->machine.addState(d->pointToPoint);
    d->update = new QState(&d->machine);
    d->finalCheck = new QState(&d->machine);
    d->final = new QFinalState(&d->machine);
    d->check->setObjectName(QStringLiteral("checkFwState"));
    d->broadcast->setObjectName(QStringLiteral("setDeafBcastState"));
    d->pointToPoint->setObjectName(QStringLiteral("setDeafP2PState"));
    d->update->setObjectName(QStringLiteral("updateJobState"));
    d->finalCheck->setObjectName(QStringLiteral("finalCheckFwState"));
    d->machine.setInitialState(d->check);

    connect(d->check, &QState::entered, this, &StdUpdateTask::checkFwEnter);
    connect(&d->checkJob, &Job::finished, this, &StdUpdateTask::checkFw);
    d->check->addTransition(this, &StdUpdateTask::stateNext, d->broadcast);
    d->check->addTransition(this, &StdUpdateTask::error, d->broadcast);

    connect(d->broadcast, &QState::entered, this, &StdUpdateTask::setDeafBcast);
    connect(d->broadcast, &QState::exited, this, &StdUpdateTask::setDeafBcastFinish);
    d->broadcast->addTransition(&d->watcher, &BusPendingCallWatcher::finished, d->pointToPoint);

    connect(d->pointToPoint, &QState::entered, this, &StdUpdateTask::setDeafP2PEnter);
    connect(d->pointToPoint->idleState(), &QState::entered, this, &StdUpdateTask::setDeafP2P);
    d->pointToPoint->addTransition(this, &StdUpdateTask::stateNext, d->update);
    d->pointToPoint->addTransition(this, &StdUpdateTask::stateEnd, d->finalCheck);
    d->pointToPoint->addTransition(this, &StdUpdateTask::releaseNow, d->broadcast);

    connect(d->update, &QState::entered, this, &StdUpdateTask::updateJob);
    connect(d->update, &QState::exited, this, &StdUpdateTask::clearDeafEnter);
    d->update->addTransition(&d->updateJob, &Job::finished, d->broadcast);
    d->update->addTransition(this, &StdUpdateTask::stateNext, d->broadcast);

    connect(d->finalCheck, &QState::entered, this, &StdUpdateTask::finalCheckFwEnter);
    d->finalCheck->addTransition(this, &StdUpdateTask::stateNext, d->final);
    (new StateRetry(d->finalCheck, kFinalCheckRetries))->addErrorTransition(this, SIGNAL(error()), d->final);

    connect(d->final, &QState::entered, this, &StdUpdateTask::onFinished);
    connect(this, &Task::finished, &d->machine, &QStateMachine::stop);
}

StdUpdateTask::~StdUpdateTask()
{
    Q_D(StdUpdateTask);
    d->machine.stop();
    if (d->silencing && !d->released) {
        // The update ends first, so that the device bus is back for the release.
        disconnect(&d->updateJob, nullptr, this, nullptr);
        delete d->updateJob.task();
        d->releaseOnTheWayOut();
    }
}

void StdUpdateTask::run()
{
    start(true);
}

void StdUpdateTask::start(bool detachCheckJob)
{
    Q_D(StdUpdateTask);
    setState(Job::Running);
    d->updateJob.attach(nullptr);
    if (detachCheckJob)
        d->checkJob.attach(nullptr);
    if (!d->object) {
        endAfterRelease(false, tr("Internal error(no ZVKObject)"));
        return;
    }
    d->worker = ObjectFactory::instance()->objectWorker(d->object->uuid());
    if (!d->worker) {
        endAfterRelease(false, tr("Internal error(no Worker for object)"));
        return;
    }
    d->worker->prepare(d->updateJob);
    if (d->updateJob.state() != Job::Prepared) {
        endAfterRelease(false, tr("No update procedure for node"));
        return;
    }
    d->deaf = true;
    d->machine.start();
}

void StdUpdateTask::abort()
{
    Q_D(StdUpdateTask);
    if (!isRunning()) {
        Task::abort();
        return;
    }
    if (d->aborting)
        return;
    d->aborting = true;
    qCDebug(lcStdUpdate) << "[StdUpdateTask]: aborting";
    if (!d->silencing || d->released) {
        // Nobody is deaf: stop here.
        d->machine.stop();
        if (d->checkJob.isRunning())
            d->checkJob.abort();
        endAfterRelease(false, QString());
        return;
    }
    if (d->machine.configuration().contains(d->update)) {
        // Its end leads to the release.
        d->updateJob.abort();
        return;
    }
    // Silencing: the request in flight ends, then the next step turns to the
    // release. Releasing: it goes on; the task ends aborted after it.
}

QString StdUpdateTask::updateFailure() const
{
    Q_D(const StdUpdateTask);
    if (d->updateJob.isValid() && d->updateJob.error() != Job::NoError)
        return d->updateJob.errorString();
    return QString();
}

QString StdUpdateTask::procedureFailure() const
{
    return d_func()->failure;
}

bool StdUpdateTask::isAborting() const
{
    return d_func()->aborting;
}

void StdUpdateTask::endAfterRelease(bool success, const QString &failure)
{
    Q_D(StdUpdateTask);
    if (!isRunning())
        return;
    const bool updated = d->updateJob.state() == Job::Finished;
    if (d->aborting && updated && d->updateJob.error() == Job::FailedError) {
        // It had failed before the abort mattered: that is what happened.
        setStep(Failed);
        fail(d->updateJob.errorString());
    } else if (d->aborting) {
        // Where the update was left, in its own words when it was the one stopped.
        QString text = tr("Update interrupted before flashing: nothing was written");
        if (updated && d->updateJob.error() == Job::AbortedError)
            text = d->updateJob.errorString();
        else if (updated && d->updateJob.error() == Job::NoError)
            text = tr("Update interrupted at its version check: the image is written, its version not read back");
        if (d->silencing)
            text += tr("; the network was released");
        setStep(Interrupted);
        finishAborted(text);
    } else if (success) {
        setStep(Done);
        setState(Job::Finished);
    } else {
        setStep(Failed);
        fail(failure);
    }
}

void StdUpdateTask::checkFwEnter()
{
    Q_D(StdUpdateTask);
    setStep(CheckingVersion);
    d->worker->run(&d->checkJob);
}

void StdUpdateTask::checkFw()
{
    Q_D(StdUpdateTask);
    if (d->aborting)
        return;
    if (!d->checkJob.isValid() || d->checkJob.error() != Job::NoError) {
        qCDebug(lcStdUpdate).noquote() << "[StdUpdateTask]: the check failed, updating all the same:"
                                       << d->checkJob.errorString();
        emit error();
        return;
    }
    if (!d->checkJob.result().toBool()) {
        emit stateNext();
        return;
    }
    setProperty("result", false);
    endAfterRelease(true, QString());
}

void StdUpdateTask::setDeafBcast()
{
    Q_D(StdUpdateTask);
    ZVKNode *node = d->object ? d->object->node() : nullptr;
    QString problem;
    if (!node)
        problem = tr("object unavailable");
    else if (!d->proxy.join(*node))
        problem = tr("Failed to join bus");
    if (!problem.isEmpty()) {
        // Silencing: nothing has been sent yet, nobody is deaf. Releasing:
        // the nodes are released on the bus they were silenced on.
        ZVKBus *fallback = d->proxy.zvkBus() ? d->proxy.zvkBus() : BusFactory::instance()->bus();
        if (d->deaf || !fallback || !d->proxy.attach(fallback)) {
            if (!d->deaf)
                qCWarning(lcStdUpdate) << "[StdUpdateTask]: no bus left to release the silenced nodes on";
            endAfterRelease(false, problem);
            return;
        }
        qCWarning(lcStdUpdate).noquote() << "[StdUpdateTask]:" << problem << "- releasing on the tool's bus";
    }
    d->proxy.setAddr(kBroadcastId);
    d->silencing = true;
    setStep(d->deaf ? SilencingNetwork : ReleasingNetwork);
    qCDebug(lcStdUpdate) << "[StdUpdateTask]:" << (d->deaf ? "silencing" : "releasing") << "the network";
    d->watcher.setCall(d->sendDeafCommand());
}

void StdUpdateTask::setDeafBcastFinish()
{
    Q_D(StdUpdateTask);
    d->registry = StdUpdateTaskPrivate::registryNodes();
    d->pending = d->registry;
    if (d->watcher.error() != BusPendingCall::NoError) {
        if (d->deaf) {
            // Some node may have heard it all the same: the release follows.
            qCWarning(lcStdUpdate).noquote() << "[StdUpdateTask]: silencing broadcast failed:"
                                             << d->watcher.errorString();
            d->failure = tr("Failed to send broadcast message (deafmode)");
        } else {
            qCWarning(lcStdUpdate).noquote() << "[StdUpdateTask]: release broadcast failed:"
                                             << d->watcher.errorString() << "- releasing node by node";
        }
        return;
    }
    for (const BusMessage &reply : d->watcher.replies()) {
        const ZVKMessage m(reply);
        if (!m.isValid()) {
            qCWarning(lcStdUpdate) << "[StdUpdateTask]: corrupted reply received";
            continue;
        }
        const uint from = m.srcAddr(false);
        if (!d->registry.contains(from)) {
            qCWarning(lcStdUpdate).noquote() << "[StdUpdateTask]: answer from a node outside the registry ignored:"
                                             << ZVK::toString(from);
            continue;
        }
        if (m.cmd() != DTS::AckCmd) {
            // A node that refused keeps its place: it is asked on its own.
            qCWarning(lcStdUpdate).noquote() << "[StdUpdateTask]:" << ZVK::toString(from)
                                             << "refused the deaf command";
            continue;
        }
        d->pending.removeOne(from);
    }
}

void StdUpdateTask::setDeafP2PEnter()
{
    d_func()->attempts = 0;
}

void StdUpdateTask::setDeafP2P()
{
    Q_D(StdUpdateTask);
    if (d->deaf && (d->aborting || !d->failure.isEmpty())) {
        // No request is in flight: from here on, release.
        d->deaf = false;
        emit releaseNow();
        return;
    }
    const char *gaveUp = d->deaf ? "[StdUpdateTask]: failed to silence" : "[StdUpdateTask]: failed to release";
    if (!d->pending.isEmpty()) {
        const uint current = d->pending.first();
        bool drop = false;
        if (d->attempts > 0 && d->watcher.error() == BusPendingCall::NoError) {
            const ZVKMessage reply(d->watcher.reply());
            const bool fromCurrent = reply.isValid() && reply.srcAddr(false) == current;
            if (fromCurrent && reply.cmd() == DTS::AckCmd && DTS::getRefusedCmd(reply) == DTS::SET_NETWORK_CONFIG) {
                drop = true;
            } else if (fromCurrent && reply.cmd() == DTS::NackCmd) {
                drop = d->attempts > kRepeats;
            } else if (d->attempts > kRepeats) {
                // Whatever it answers, it is not asked for ever.
                qCWarning(lcStdUpdate).noquote() << gaveUp << ZVK::toString(current);
                drop = true;
            }
        } else if (d->attempts > kRepeats) {
            qCWarning(lcStdUpdate).noquote() << gaveUp << ZVK::toString(current);
            drop = true;
        } else if (d->object && d->object->type() == ZVKObject::Pendant) {
            qCWarning(lcStdUpdate).noquote() << "[StdUpdateTask]: Pendant detected" << ZVK::toString(current);
            drop = true;
        }
        if (drop) {
            d->pending.removeFirst();
            d->attempts = 0;
        }
    }
    if (!d->pending.isEmpty()) {
        ++d->attempts;
        d->proxy.setAddr(d->pending.first());
        d->proxy.setAddrType(0);
        d->watcher.setCall(d->sendDeafCommand());
        return;
    }
    if (d->deaf) {
        emit stateNext();
    } else {
        d->released = true;
        qCDebug(lcStdUpdate) << "[StdUpdateTask]: network released";
        emit stateEnd();
    }
}

void StdUpdateTask::updateJob()
{
    Q_D(StdUpdateTask);
    follow(qobject_cast<FirmwareUpdateTask *>(d->updateJob.task()));
    d->worker->run(&d->updateJob);
}

void StdUpdateTask::clearDeafEnter()
{
    Q_D(StdUpdateTask);
    follow(nullptr);
    d->deaf = false;
    if (d->aborting && d->updateJob.state() == Job::Finished && d->updateJob.error() == Job::NoError) {
        // Too late to stop: the device has its new image. The task goes on
        // as if nobody had asked.
        qCDebug(lcStdUpdate) << "[StdUpdateTask]: the update ended before it could be stopped";
        d->aborting = false;
    }
}

void StdUpdateTask::finalCheckFwEnter()
{
    Q_D(StdUpdateTask);
    if (d->aborting || !d->failure.isEmpty()) {
        // Nothing was updated: nothing to check.
        emit stateNext();
        return;
    }
    if (!d->object) {
        endAfterRelease(false, tr("StdObject unavailable"));
        return;
    }
    setStep(CheckingVersion);
    // The stored version must be read anew. Only the standard layer changes:
    // a motor keeps what the registry knows of its motor settings.
    if (auto *std = qobject_cast<ZVKStdObject *>(d->object.data())) {
        StdConfigData record(std->proxyStdConfig());
        record.getData().appVersion.clear();
        std->updateProxyStdConfig(record);
    } else {
        StdConfigData record(d->object->proxyConfig());
        record.getData().appVersion.clear();
        d->object->setProxyConfig(record);
    }
    disconnect(&d->checkJob, &Job::finished, this, &StdUpdateTask::checkFw);
    connect(&d->checkJob, &Job::finished, this, &StdUpdateTask::finalCheckFw, Qt::UniqueConnection);
    d->checkJob.setProperty("exactMatch", true);
    d->worker->run(&d->checkJob);
}

void StdUpdateTask::finalCheckFw()
{
    Q_D(StdUpdateTask);
    if (!d->checkJob.isValid() || d->checkJob.error() != Job::NoError) {
        emit error();
        return;
    }
    setProperty("result", d->checkJob.result().toBool());
    emit stateNext();
}

void StdUpdateTask::onFinished()
{
    Q_D(StdUpdateTask);
    if (d->aborting || !d->failure.isEmpty()) {
        endAfterRelease(false, d->failure);
        return;
    }
    if (d->checkJob.isValid() && d->checkJob.error() == Job::NoError && d->checkJob.result().toBool()) {
        endAfterRelease(true, QString());
        return;
    }
    if (d->updateJob.isValid() && d->updateJob.error() == Job::FailedError) {
        endAfterRelease(false, d->updateJob.errorString());
        return;
    }
    // Say what the check found.
    QString why;
    if (!d->checkJob.isValid() || d->checkJob.error() != Job::NoError) {
        why = d->checkJob.errorString();
    } else if (auto *std = qobject_cast<ZVKStdObject *>(d->object.data())) {
        const FirmwareInfoMap latest = d->checkJob.property("latestFirmwares").value<FirmwareInfoMap>();
        why = tr("the device reports %1, not %2")
                  .arg(std->proxyStdConfig().getConstData().appVersion.toString(),
                       latest.value(std->type()).version().toString());
    }
    const QString text = tr("Failed to check firmware update");
    endAfterRelease(false, why.isEmpty() ? text : text + QStringLiteral(": ") + why);
}

// PendantUpdateTask

PendantUpdateTask::PendantUpdateTask(Worker &worker, QObject *object, const Job &job)
    : StdUpdateTask(worker, object, job)
{
}

PendantUpdateTask::~PendantUpdateTask() = default;

void PendantUpdateTask::run()
{
    start(false);
}

void PendantUpdateTask::checkFwEnter()
{
    emit stateNext();
}

void PendantUpdateTask::checkFw()
{
    emit stateNext();
}

void PendantUpdateTask::finalCheckFwEnter()
{
    emit stateNext();
}

void PendantUpdateTask::onFinished()
{
    if (isAborting() || !procedureFailure().isEmpty()) {
        endAfterRelease(false, procedureFailure());
        return;
    }
    // Any end of the update but success is a failure: without a version check
    // after it, nothing else would tell.
    const QString failure = updateFailure();
    endAfterRelease(failure.isEmpty(), failure);
}
