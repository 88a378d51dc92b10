#include "singlerequesttask.h"

#include "singlerequesttask_p.h"
#include "zvkobject.h"

#include <dts.h>
#include <zvkmessage.h>
#include <zvknode.h>

#include <QCoreApplication>

Q_LOGGING_CATEGORY(lcSingleTasks, "calvio.tasks")

SingleRequestTask::SingleRequestTask(const Job &job, QObject *object, const QMetaObject &objectClass,
                                     QObject *parent)
    : Task(job, parent)
{
    init(object, objectClass);
}

SingleRequestTask::SingleRequestTask(const QString &jobName, QObject *object,
                                     const QMetaObject &objectClass, QObject *parent)
    : Task(parent)
{
    setJobName(jobName);
    init(object, objectClass);
}

SingleRequestTask::~SingleRequestTask() = default;

void SingleRequestTask::init(QObject *object, const QMetaObject &objectClass)
{
    // An object of another class reads as gone: the task fails when run.
    if (object && objectClass.cast(object))
        m_object = static_cast<ZVKObject *>(object);
    connect(&m_watcher, &BusPendingCallWatcher::finished, this, &SingleRequestTask::onCallFinished);
}

bool SingleRequestTask::isWriting() const
{
    return expectedReply() == DTS::AckCmd;
}

void SingleRequestTask::run()
{
    setState(Job::Running);
    request();
}

bool SingleRequestTask::request()
{
    ZVKObject *target = object();
    if (!target) {
        failWith(QT_TR_NOOP("Internal error(no ZVKObject)"));
        return false;
    }
    ZVKNode *node = target->node();
    if (!node) {
        failWith(QT_TR_NOOP("Internal error(ZVKObject has no proxy)"));
        return false;
    }
    m_watcher.setCall(sendRequest(*node));
    return true;
}

void SingleRequestTask::onCallFinished()
{
    // An aborted task leaves the object's record alone, whatever came back.
    if (!isRunning())
        return;
    ZVKObject *target = object();
    if (!target) {
        failWith(QT_TR_NOOP("Internal error(no ZVKObject)"));
        return;
    }
    if (!target->node()) {
        failWith(QT_TR_NOOP("Internal error(ZVKObject has no proxy)"));
        return;
    }
    switch (m_watcher.error()) {
    case BusPendingCall::NoError:
        break;
    case BusPendingCall::TimeoutError:
        failWith(QT_TR_NOOP("Timeout error"));
        return;
    case BusPendingCall::BusNotAvailableError:
        failWith(QT_TR_NOOP("Bus not available"));
        return;
    default:
        fail(translated(QT_TR_NOOP("%1 failed")).arg(QString::fromLatin1(metaObject()->className())));
        return;
    }

    const ZVKMessage reply(m_watcher.reply());
    const QString frameHex = QString::fromLatin1(reply.data().toHex().toUpper());
    if (!reply.isValid()) {
        fail(translated(QT_TR_NOOP("Invalid message(%1)")).arg(frameHex));
        return;
    }
    const quint8 cmd = reply.cmd();
    if (cmd == DTS::NackCmd) {
        fail(translated(QT_TR_NOOP("Nack(%1)")).arg(DTS::toString(DTS::getNackReply(reply))));
        return;
    }
    if (isWriting() && cmd != DTS::AckCmd) {
        fail(translated(QT_TR_NOOP("Unexpected reply(%1)")).arg(frameHex));
        return;
    }

    const ReplyOutcome outcome = applyReply(reply);
    // What the device answered is kept in the registry: a device that took a
    // setting the registry file did not keep has not been handled, whatever
    // the bus said. A save still pending from earlier is tried again.
    if (outcome != ReplyRejected && target->isDirty() && !target->save()) {
        fail(translated(QT_TR_NOOP("Registry write failed(%1)")).arg(target->saveError()));
        return;
    }
    switch (outcome) {
    case ReplyRejected:
        // A reply of the right kind with a payload the parser refused is shown
        // whole; a reply of another kind is named by its command byte.
        if (isWriting() || cmd == expectedReply())
            fail(translated(QT_TR_NOOP("Unexpected reply(%1)")).arg(frameHex));
        else
            fail(translated(QT_TR_NOOP("Unexpected reply(%1)")).arg(QString::number(cmd, 16)));
        return;
    case ReplyApplied:
        setState(Job::Finished);
        return;
    case ReplyContinued:
        return;
    }
}

void SingleRequestTask::failWith(const char *text)
{
    fail(translated(text));
}

QString SingleRequestTask::translated(const char *text) const
{
    return QCoreApplication::translate(metaObject()->className(), text);
}
