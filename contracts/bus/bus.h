#pragma once

#include "bus_export.h"
#include "busmessage.h"
#include "buspendingcall.h"

#include <QObject>
#include <QScopedPointer>
#include <QString>

class QIODevice;
class BusDispatcher;
class BusPrivate;

// A request/reply bus over one QIODevice (a serial port, a UDP socket, ...).
//
// Sending: call() hands the request to the dispatcher, which puts it on the line
// when the line is free and completes the returned pending call later. The frame
// itself goes through send(), which writes it with the virtual write() — or, on a
// loopback bus, hands it straight back to the receiving side.
//
// Receiving: a subclass cuts the device's byte stream (or datagrams) into frames
// and passes each complete frame to dispatcher()->dispatch(). Every frame
// received is announced through message(); every frame sent through
// bytesWritten().
//
// Loopback: with setLoopback(true) nothing reaches the device; each frame sent
// is received by this same bus, so endpoints attached to it (simulated devices)
// see the requests and their replies complete the calls — no hardware needed.
class BUS_EXPORT Bus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loopback READ isLoopback WRITE setLoopback NOTIFY loopbackChanged)
public:
    // The bus takes ownership of the dispatcher.
    explicit Bus(BusDispatcher &dispatcher, QObject *parent = nullptr);
    ~Bus() override;

    BusDispatcher *dispatcher() const;

    QIODevice *device() const;
    // Takes ownership of the device (it becomes a child of the bus).
    void setDevice(QIODevice *device);

    // Opens the device read-write. On failure errorString() says why.
    virtual bool open();
    // Aborts every pending call with BusNotAvailableError, then closes the device.
    virtual void close();
    virtual bool isOpen() const;
    // Whether requests can be made now: the bus is open or in loopback.
    bool isAvailable() const;

    // Puts one complete frame on the device. 0 on success, -1 when the frame is
    // refused as malformed, -2 when the device write failed.
    virtual int write(const QByteArray &frame);

    // Sends a frame outside any call (replies of simulated devices, monitors):
    // through write(), or back to the receiving side on a loopback bus. Emits
    // bytesWritten() for a frame that went out. Same results as write().
    int send(const QByteArray &frame);

    // Sends a request; never blocks, never returns a null call. A transport may
    // override it to fit the request's timing to itself before it is queued.
    virtual BusPendingCall call(const BusMessage &request);

    // Takes in, now, what has already been received and not yet announced:
    // frames sent in loopback and still waiting for the event loop, then what
    // the device holds (readDevice()). The dispatcher calls it before it gives
    // up on a call: after the thread has been kept from running (a busy
    // machine), a call's timer and the delivery of its reply are due at once,
    // and a reply that came in time must not lose to the timer because the
    // timer happened to run first.
    void readArrived();

    QString errorString() const;

    // Whether a serial port name is a pseudo-terminal (a simulated line, as
    // socat makes them): it carries no parity bit.
    static bool isPseudoTerminal(const QString &portName);

    bool isLoopback() const;
    void setLoopback(bool loopback);

Q_SIGNALS:
    void message(const BusMessage &message);
    void bytesWritten(const QByteArray &frame);
    void loopbackChanged(bool loopback);
    void opened();
    void closed();

protected:
    void setErrorString(const QString &text);
    // Reads what the device has received and not yet reported; a transport
    // that cuts frames from its device implements it. Nothing by default.
    virtual void readDevice();
    // For readDevice() of a transport on a file descriptor (a serial port):
    // lets the device read what the kernel holds for `handle`, and only when it
    // holds something, as waiting for nothing would be reported by a serial
    // port as its time-out error.
    void readHeldBytes(qintptr handle);

private:
    void announceReceived(const BusMessage &message);
    // Hands up to `count` of the frames sent in loopback to the dispatcher.
    void deliverLooped(int count);

    QScopedPointer<BusPrivate> d_ptr;
    Q_DECLARE_PRIVATE(Bus)
    Q_DISABLE_COPY(Bus)

    friend class BusDispatcher;
    friend class BusDispatcherPrivate;
};
