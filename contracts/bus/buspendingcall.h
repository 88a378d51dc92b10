#pragma once

#include "bus_export.h"
#include "busmessage.h"

#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QObject>
#include <QString>

class BusPendingCallPrivate;

// A handle on one request in flight. Every copy refers to the same call. A call
// is never null: a request that could not be made (no bus, bus closed, no call
// data) is a call that is already finished and carries its error.
class BUS_EXPORT BusPendingCall
{
public:
    enum Error {
        NoError = 0,
        WriteError = 1,           // the transport refused the frame
        TimeoutError = 2,         // no reply in time
        InvalidCallError = 3,     // the request carried no call data
        BusNotAvailableError = 4, // no bus, bus closed, or closed while pending
    };

    // A finished, invalid call (InvalidCallError).
    BusPendingCall();
    BusPendingCall(const BusPendingCall &other);
    BusPendingCall &operator=(const BusPendingCall &other);
    virtual ~BusPendingCall();

    // True for a call made from a request with call data, whatever its outcome.
    bool isValid() const;
    bool isFinished() const;
    int error() const;
    QString errorString() const;
    BusMessage request() const;
    // The reply that closed the call; for a collecting call the first collected
    // one; an empty message when there is none.
    BusMessage reply() const;
    // Every reply of the call (one for a plain call, 0..N for a collecting one).
    QList<BusMessage> replies() const;

    static BusPendingCall fromError(int error, const BusMessage &request = BusMessage());
    static BusPendingCall fromReply(const BusMessage &request, const BusMessage &reply);
    static QString errorText(int error);

protected:
    explicit BusPendingCall(BusPendingCallPrivate *dd);

    QExplicitlySharedDataPointer<BusPendingCallPrivate> d;

    friend class BusDispatcher;
    friend class BusDispatcherPrivate;
    friend class BusPendingCallPrivate;
    friend class BusPendingCallWatcher;
};

// A QObject that is also a pending call. Assigning a call replaces the one
// watched. finished() is emitted exactly once per assigned call, always from the
// event loop (never from inside the code that assigned or completed the call),
// also when the call had finished before it was assigned.
class BUS_EXPORT BusPendingCallWatcher : public QObject, public BusPendingCall
{
    Q_OBJECT
public:
    explicit BusPendingCallWatcher(QObject *parent = nullptr);
    explicit BusPendingCallWatcher(const BusPendingCall &call, QObject *parent = nullptr);
    ~BusPendingCallWatcher() override;

    BusPendingCallWatcher &operator=(const BusPendingCall &call);
    void setCall(const BusPendingCall &call);
    // Whether a call was assigned whose finished() has not been emitted yet.
    bool isWaiting() const;

Q_SIGNALS:
    void finished();

private:
    void watch(const BusPendingCall &call);
    void scheduleDelivery();
    void deliver(quint64 generation);

    quint64 m_generation = 0;
    bool m_assigned = false;
    bool m_delivered = false;

    friend class BusPendingCallPrivate;
};
