/*
 * Runs a task that sends a request to a node and judges the reply. run() reports a recorded
 * parameter error or calls request(), which finds the object and its node and hands the subclass's
 * pending call to the watcher. When the call finishes, checkReply() filters bus errors, invalid
 * frames and refusals, lets applyReply() store the result, and saves the object if it has changes.
 * A subclass can keep the task going by making another request and returning ReplyContinued.
 */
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

// Common to both constructors. QMetaObject::cast() gives null for an object of another class, so
// m_object stays unset. The static_cast relies on objectClass being ZVKObject or a class derived
// from it.
void SingleRequestTask::init(QObject *object, const QMetaObject &objectClass)
{
    // An object of another class reads as gone: the task fails when run.
    if (object && objectClass.cast(object))
        m_object = static_cast<ZVKObject *>(object);
    connect(&m_watcher, &BusPendingCallWatcher::finished, this, &SingleRequestTask::onCallFinished);
}

// Derived from the virtual expectedReply(), so the answer may change between two requests of the
// same task, as it does in SetEndLimitsTask.
bool SingleRequestTask::isWriting() const
{
    return expectedReply() == DTS::AckCmd;
}

void SingleRequestTask::run()
{
    // The state is set first because onCallFinished() ignores replies of a task that is not
    // running.
    setState(Job::Running);
    if (!m_parameterError.isEmpty()) {
        fail(m_parameterError);
        return;
    }
    request();
}

// The first error wins, so a later check cannot hide the cause. Nothing fails yet; run() reports
// the text.
void SingleRequestTask::rejectParameter(const QString &text)
{
    if (m_parameterError.isEmpty())
        m_parameterError = text;
}

// True means value may be used. An out-of-range number also records an error that fails the task,
// while the remaining results just return false and leave the caller to its default.
bool SingleRequestTask::readParameter(const Job &job, const char *name, qlonglong min, qlonglong max,
                                      qlonglong &value)
{
    switch (TaskParameters::readInteger(job, name, min, max, value)) {
    case TaskParameters::Converted:
        return true;
    case TaskParameters::OutOfRange:
        rejectParameter(translated(QT_TR_NOOP("%1 %2 is out of range (%3 to %4)"))
                            .arg(QString::fromLatin1(name), job.property(name).toString())
                            .arg(min)
                            .arg(max));
        return false;
    default:
        return false;
    }
}

bool SingleRequestTask::readParameter(const Job &job, const char *name, bool &value)
{
    return TaskParameters::readBool(job, name, value) == TaskParameters::Converted;
}

BusPendingCall SingleRequestTask::notAProxy()
{
    return BusPendingCall::fromError(BusPendingCall::InvalidCallError);
}

const char *SingleRequestTask::noObjectText() const
{
    return QT_TR_NOOP("Internal error(no ZVKObject)");
}

const char *SingleRequestTask::noProxyText() const
{
    return QT_TR_NOOP("Internal error(ZVKObject has no proxy)");
}

QString SingleRequestTask::callFailedText() const
{
    return translated(QT_TR_NOOP("%1 failed")).arg(QString::fromLatin1(metaObject()->className()));
}

// False means the task has already been failed here, so the caller has nothing to report. The
// address test precedes the plain proxy test to give the more exact message when there is no node
// because the address does not name a single device.
bool SingleRequestTask::request()
{
    ZVKObject *target = object();
    if (!target) {
        failWith(noObjectText());
        return false;
    }
    ZVKNode *node = target->node();
    if (!node && !ZVK::isSingleNode(target->address())) {
        fail(translated(QT_TR_NOOP("Node ID %1 is not the address of one device"))
                 .arg(ZVK::toString(target->address())));
        return false;
    }
    if (!node) {
        failWith(noProxyText());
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
    const QString failure = checkReply();
    if (failure.isNull())
        return;
    replyFailed();
    fail(failure);
}

// Returns the failure text, or a null string when there is nothing to report: the task finished,
// goes on, or has already ended itself.
QString SingleRequestTask::checkReply()
{
    if (checksObjectOnReply()) {
        ZVKObject *target = object();
        if (!target)
            return translated(QT_TR_NOOP("Internal error(no ZVKObject)"));
        if (!target->node())
            return translated(QT_TR_NOOP("Internal error(ZVKObject has no proxy)"));
    }
    switch (m_watcher.error()) {
    case BusPendingCall::NoError:
        break;
    case BusPendingCall::TimeoutError:
        return translated(QT_TR_NOOP("Timeout error"));
    case BusPendingCall::BusNotAvailableError:
        return translated(QT_TR_NOOP("Bus not available"));
    default:
        return callFailedText();
    }

    const ZVKMessage reply(m_watcher.reply());
    const QString frameHex = QString::fromLatin1(reply.data().toHex().toUpper());
    if (!reply.isValid())
        return translated(QT_TR_NOOP("Invalid message(%1)")).arg(frameHex);
    const quint8 cmd = reply.cmd();
    const bool nack = cmd == DTS::NackCmd;
    if (nack && !takesNack())
        return translated(QT_TR_NOOP("Nack(%1)")).arg(DTS::toString(DTS::getNackReply(reply)));
    // Tested before applyReply() so that a wrong reply cannot change the record, and because
    // applyReply() may alter what isWriting() returns.
    if (!nack && isWriting() && cmd != DTS::AckCmd)
        return translated(QT_TR_NOOP("Unexpected reply(%1)")).arg(frameHex);

    const ReplyOutcome outcome = applyReply(reply);
    // applyReply() may have ended the task itself (its next request could not
    // be made, its object went).
    if (!isRunning())
        return QString();
    // What the device answered is kept in the registry: a device that took a
    // setting the registry file did not keep has not been handled, whatever
    // the bus said. A save still pending from earlier is tried again.
    ZVKObject *target = object();
    // The object is tested again because some tasks skip the check at the top. A rejected reply
    // does not trigger a save.
    if (outcome != ReplyRejected && target && target->isDirty() && !target->save())
        return translated(QT_TR_NOOP("Registry write failed(%1)")).arg(target->saveError());
    switch (outcome) {
    case ReplyRejected:
        // A reply of the right kind with a payload the parser refused is shown
        // whole; a reply of another kind is named by its command byte.
        if (isWriting() || cmd == expectedReply())
            return translated(QT_TR_NOOP("Unexpected reply(%1)")).arg(frameHex);
        // The command byte is printed in hexadecimal without a prefix, so 0x2c reads "2c".
        return translated(QT_TR_NOOP("Unexpected reply(%1)")).arg(QString::number(cmd, 16));
    case ReplyApplied:
        setState(Job::Finished);
        break;
    case ReplyContinued:
        break;
    }
    return QString();
}

void SingleRequestTask::failWith(const char *text)
{
    fail(translated(text));
}

// The context is the class name of the running task, not of the class that holds the text. Without
// a matching translation, Qt returns the source text.
QString SingleRequestTask::translated(const char *text) const
{
    return QCoreApplication::translate(metaObject()->className(), text);
}
