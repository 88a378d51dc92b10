#pragma once

#include "zvk_export.h"

#include <bus.h>

#include <QScopedPointer>
#include <QString>

class BusDispatcher;
class QSerialPort;
class ZVKBusPrivate;

// The ZVK protocol on a serial line (19200 bit/s, 8 data bits, even parity,
// 1 stop bit: 11 bits per byte, no flow control). A pseudo-terminal has no
// parity bit; on one the bus runs without it and keeps the timing of 11 bits.
//
// Frames go on the line back to back, without framing bytes; the receiver finds
// them by their length field and checksum. A byte that does not start a valid
// frame is skipped (counted as garbage, one warning per run of garbage), so the
// receiver resynchronises on the next valid frame; bytes of an unfinished frame
// are dropped when the line stays quiet for InterFrameGapMs.
//
// A ZVKBus made without port name (or in loopback) serves simulated devices.
// Subclasses for other transports use the protected constructor with their own
// dispatcher and reuse the frame reader through processData().
class ZVK_EXPORT ZVKBus : public Bus
{
    Q_OBJECT
    Q_PROPERTY(QString portName READ portName CONSTANT)
public:
    static constexpr int BitRate = 19200;
    static constexpr int BitsPerByte = 11;
    static constexpr int InterFrameGapMs = 100;

    explicit ZVKBus(const QString &portName, QObject *parent = nullptr);
    ~ZVKBus() override;

    QString portName() const;
    // The serial port, or null for a bus that is not serial.
    QSerialPort *serialPort() const;

    // Opens the port with the line settings; errorString() says why it failed.
    bool open() override;
    bool isOpen() const override;
    void close() override;
    // One frame; -1 (nothing sent) for a frame that is not a valid ZVK frame.
    int write(const QByteArray &frame) override;
    // A broadcast's collection window is fitted to this bus's reply slots
    // (unless its caller fixed one) before the call is queued.
    BusPendingCall call(const BusMessage &request) override;

    // Broadcast answer timing of this transport, the same on both ends of it:
    // a node answers after slot * replySlotUs() microseconds, and a collecting
    // call waits for its slots and windowMarginMs() more. On a serial line a
    // slot is 5 ms and the margin 150 ms, wide enough for answers that collide
    // and are sent again; transports without a shared wire choose shorter ones.
    virtual int replySlotUs() const;
    virtual int windowMarginMs() const;
    int collectWindowFor(int replySlots) const;

    // Bytes skipped while resynchronising (on a datagram transport, the bytes of
    // dropped datagrams), and frames received and passed on.
    quint64 garbageBytes() const;
    quint64 framesReceived() const;

    // How long the line must stay quiet before an unfinished frame is dropped
    // (InterFrameGapMs unless changed; at least 1 ms).
    int interFrameGap() const;
    void setInterFrameGap(int ms);

protected:
    // Bytes the serial port holds and has not reported yet are cut into frames.
    void readDevice() override;
    ZVKBus(BusDispatcher &dispatcher, const QString &name, QObject *parent);
    // Feeds received bytes to the frame reader; complete valid frames are
    // dispatched. With endOfData every byte that does not form a complete frame
    // is dropped (a datagram ended, or the line went quiet).
    void processData(const QByteArray &bytes, bool endOfData = false);
    // Passes one complete, valid frame to the dispatcher.
    void deliver(const QByteArray &frame);

    QScopedPointer<ZVKBusPrivate> d_ptr;
    Q_DECLARE_PRIVATE(ZVKBus)

private:
    void readSerial();
    void flushPartial();

    Q_DISABLE_COPY(ZVKBus)
};
