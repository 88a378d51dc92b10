#pragma once

#include "bus_export.h"
#include "busmessage.h"
#include "buspendingcall.h"

#include <QObject>
#include <QScopedPointer>

class Bus;
class BusDispatcherPrivate;

// Matches the frames a bus receives to the calls waiting for them.
//
// A call waits from the moment its request has left the line: for its call data's
// timeout() (then it completes with TimeoutError), or for its collectWindow()
// (then it completes with NoError and every reply it accepted, none included).
// A frame is offered to the waiting calls in the order they were sent; the first
// whose call data accepts it takes it. A frame no call takes is emitted as
// unhandled(). A frame that arrives before a request has finished leaving the
// line cannot be its reply and is not offered to it. A call that has completed
// (or timed out) is gone: a late reply can never complete it, nor any other call
// that does not itself accept that frame.
class BUS_EXPORT BusDispatcher : public QObject
{
    Q_OBJECT
public:
    ~BusDispatcher() override;

    Bus *bus() const;
    // Connects the dispatcher to its bus; the bus calls it, repeated calls do nothing.
    void init();

    // Queues a request. Without a bus available the call is born finished with
    // BusNotAvailableError; without call data, with InvalidCallError.
    BusPendingCall call(const BusMessage &request);

    // Calls on the line or waiting for their reply, and calls queued behind them.
    int activeCount() const;
    int queuedCount() const;

    // How many requests may wait for their reply at the same time.
    int maxOutstanding() const;
    // Milliseconds a frame of `bytes` bytes takes to leave the line.
    virtual int transmissionTime(int bytes) const;

public Q_SLOTS:
    // One complete frame received by the bus.
    void dispatch(const QByteArray &frame);
    // Completes every active and queued call with `error`.
    void abort(int error = BusPendingCall::BusNotAvailableError);

Q_SIGNALS:
    void unhandled(const BusMessage &message);

protected:
    BusDispatcher(Bus *bus, int maxOutstanding, QObject *parent);
    void timerEvent(QTimerEvent *event) override;

private:
    QScopedPointer<BusDispatcherPrivate> d_ptr;
    Q_DECLARE_PRIVATE(BusDispatcher)
    Q_DISABLE_COPY(BusDispatcher)
};

// For a shared serial line: one request on the line at a time, the rest queued in
// order. A request occupies the line for its transmission time at the line's bit
// rate (bitsPerByte counts start, data, parity and stop bits), and its time-out
// or collection window counts from the moment it has left the line. On a
// loopback bus nothing travels on the line, so the transmission time is 0.
class BUS_EXPORT SerialDispatcher : public BusDispatcher
{
    Q_OBJECT
public:
    SerialDispatcher(Bus *bus, int bitRate, int bitsPerByte, QObject *parent = nullptr);
    ~SerialDispatcher() override;

    int bitRate() const { return m_bitRate; }
    int bitsPerByte() const { return m_bitsPerByte; }
    int transmissionTime(int bytes) const override;

private:
    int m_bitRate;
    int m_bitsPerByte;
};

// For datagram buses: each request is sent at once and any number of calls may
// wait for their replies at the same time.
class BUS_EXPORT SimpleBusDispatcher : public BusDispatcher
{
    Q_OBJECT
public:
    explicit SimpleBusDispatcher(Bus *bus, QObject *parent = nullptr);
    ~SimpleBusDispatcher() override;
};
