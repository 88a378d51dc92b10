#pragma once

#include "calvio_export.h"
#include "zvkobject.h"

#include <buspendingcall.h>
#include <task.h>

#include <QPointer>
#include <QString>

class Worker;
class ZVKMessage;
class ZVKNode;

// The shape shared by the device operations that send a request through the
// device's node and check the reply: one watcher for all requests of the task, a
// weak reference to the device object, and one reply check in a fixed order
// (object gone, no node, call error, malformed frame, negative acknowledge,
// unexpected reply) before the task applies what it got. When what it applied
// could not be saved in the registry the task fails with "Registry write
// failed(<reason>)".
//
// A subclass names the reply it expects, sends its request in sendRequest() and
// applies the checked reply in applyReply(). Texts are translated in the
// context of the concrete task class.
//
// A task of several requests is a sequence of them on the same watcher: its
// applyReply() sends the next one with request() and answers ReplyContinued,
// and expectedReply(), sendRequest() and callFailedText() speak of the step in
// hand. Every reply of every step passes the whole check.
class CALVIO_EXPORT SingleRequestTask : public Task
{
    Q_OBJECT
public:
    ~SingleRequestTask() override;

    // Sets the state to running and sends the task's request.
    void run() override;

    // What applyReply() tells the reply check.
    enum ReplyOutcome {
        ReplyRejected, // the parser refused the reply
        ReplyApplied,  // done: the job is finished
        ReplyContinued // the task sent another request on the same watcher
    };

protected:
    // Job form: the parameters are read by the subclass from `job`, and only when
    // object() is valid once this constructor has run.
    SingleRequestTask(const Job &job, QObject *object, const QMetaObject &objectClass,
                      QObject *parent);
    // Direct form: the task names its job itself.
    SingleRequestTask(const QString &jobName, QObject *object, const QMetaObject &objectClass,
                      QObject *parent);

    // The device object while it exists and when it is of the task's class.
    ZVKObject *object() const { return m_object.data(); }
    template<class T>
    T *objectAs() const
    {
        return static_cast<T *>(m_object.data());
    }

    // The reply command a reading task expects; DTS acknowledge 0x7F for a
    // writing task.
    virtual quint8 expectedReply() const = 0;
    bool isWriting() const;
    // Sends the task's request for the current step through the node.
    virtual BusPendingCall sendRequest(ZVKNode &node) = 0;
    // A reading task parses `reply` and applies it; a writing task is called
    // only for an acknowledge and stores what it sent.
    virtual ReplyOutcome applyReply(const ZVKMessage &reply) = 0;

    // Checks object and node and sends the request of the current step on the
    // task's watcher. False when the task failed instead.
    bool request();

    // The text for a call error other than a time-out or a missing bus:
    // "<task class> failed" unless the task names the step.
    virtual QString callFailedText() const;
    // What run() fails with when the object has gone or has no node.
    virtual const char *noObjectText() const;
    virtual const char *noProxyText() const;
    // False for tasks that take a reply without the object (movement): the reply
    // check then starts with the call error.
    virtual bool checksObjectOnReply() const { return true; }
    // True when a negative acknowledge to the step in hand is an answer the task
    // takes (applyReply() sees it) rather than a failure.
    virtual bool takesNack() const { return false; }
    // Called just before the reply check fails the task.
    virtual void replyFailed() {}

    // A job parameter that cannot be sent as asked: run() fails with `text`
    // before anything is sent.
    void rejectParameter(const QString &text);
    // Integer job property `name`: true, with `value` set, when it is a number
    // in [min, max]. A number outside rejects the parameter (it would reach the
    // device as another value); an absent or non-numeric property leaves
    // `value` as it was.
    bool readParameter(const Job &job, const char *name, qlonglong min, qlonglong max, qlonglong &value);
    // The same for a truth value.
    bool readParameter(const Job &job, const char *name, bool &value);
    // The finished call a request cannot be made with (the node is not of the
    // proxy class the task needs): the task fails as for a failed call.
    static BusPendingCall notAProxy();
    // Task::fail with the text translated in the context of the task's class.
    void failWith(const char *text);
    QString translated(const char *text) const;

protected Q_SLOTS:
    void onCallFinished();

private:
    void init(QObject *object, const QMetaObject &objectClass);
    // The reply check; a null text when the task took the reply.
    QString checkReply();

    QPointer<ZVKObject> m_object;
    BusPendingCallWatcher m_watcher;
    QString m_parameterError;
};
