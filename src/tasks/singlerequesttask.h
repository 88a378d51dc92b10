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
    // Task::fail with the text translated in the context of the task's class.
    void failWith(const char *text);
    QString translated(const char *text) const;

protected Q_SLOTS:
    void onCallFinished();

private:
    void init(QObject *object, const QMetaObject &objectClass);

    QPointer<ZVKObject> m_object;
    BusPendingCallWatcher m_watcher;
};
