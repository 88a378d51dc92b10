/*
 * Carries one request to a device and turns its reply into the result of a job. The constructor
 * takes the device object and the flag from the job, run() hands the pending call to the watcher,
 * and the watcher's finished signal leads to onCallFinished(), which either sets the state to
 * Finished or calls fail() with a text.
 */
#include "stdsetnodediscoverytask.h"

#include "objecttaskctorhelper.h"
#include "zvkstdobject.h"

#include <buspendingcall.h>
#include <dts.h>
#include <dtsstdproxy.h>
#include <zvkmessage.h>

#include <QPointer>

namespace {
const ObjectTaskRegistration<StdSetNodeDiscoveryTask, ZVKStdObject> s_setNodeDiscovery("SetNodeDiscoveryJob");
} // namespace

class StdSetNodeDiscoveryTaskPrivate
{
public:
    // Weak, so run() sees null when the device object was deleted after construction, and also
    // when the object passed in was no ZVKStdObject.
    QPointer<ZVKStdObject> object;
    BusPendingCallWatcher watcher;
    bool enabled = true;
};

StdSetNodeDiscoveryTask::StdSetNodeDiscoveryTask(Worker &, QObject *object, const Job &job)
    : Task(job), d_ptr(new StdSetNodeDiscoveryTaskPrivate)
{
    Q_D(StdSetNodeDiscoveryTask);
    d->object = qobject_cast<ZVKStdObject *>(object);
    const QVariant enabled = job.property("enabled");
    if (enabled.isValid())
        d->enabled = enabled.toBool();
    // Connected before run() can hand over a call, so no finished signal goes unheard.
    connect(&d->watcher, &BusPendingCallWatcher::finished, this, &StdSetNodeDiscoveryTask::onCallFinished);
}

StdSetNodeDiscoveryTask::~StdSetNodeDiscoveryTask() = default;

bool StdSetNodeDiscoveryTask::enabled() const
{
    return d_func()->enabled;
}

void StdSetNodeDiscoveryTask::run()
{
    Q_D(StdSetNodeDiscoveryTask);
    setState(Job::Running);
    if (!d->object) {
        fail(QStringLiteral("ZVKObject has been destroyed"));
        return;
    }
    DTSStdProxy *node = d->object->node();
    if (!node) {
        fail(QStringLiteral("ZVKObject has no proxy"));
        return;
    }
    d->watcher.setCall(node->setNodeDiscovery(d->enabled));
}

void StdSetNodeDiscoveryTask::onCallFinished()
{
    Q_D(StdSetNodeDiscoveryTask);
    if (state() == Job::Finished)
        return;
    // The order matters: a failed call has no reply to parse, and the sender and command are read
    // only from a frame found valid.
    if (d->watcher.error() != BusPendingCall::NoError) {
        fail(QStringLiteral("Discovery Task failed"));
        return;
    }
    const ZVKMessage reply(d->watcher.reply());
    if (!reply.isValid()) {
        fail(tr("Invalid message received: %1").arg(QString::fromLatin1(reply.data().toHex().toUpper())));
        return;
    }
    const QString source = ZVK::toString(reply.srcAddr(false));
    switch (reply.cmd()) {
    case DTS::NackCmd:
        fail(tr("%1 replied NACK(%2) on SetNodeDiscovery").arg(source, DTS::toString(DTS::getNackReply(reply))));
        return;
    case DTS::AckCmd:
        setState(Job::Finished);
        return;
    default:
        fail(tr("Unexpected SetNodeDiscovery reply from %1: %2")
                 .arg(source, QString::fromLatin1(reply.data().toHex())));
        return;
    }
}
