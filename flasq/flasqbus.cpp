#include "flasqbus.h"

#include "flasqdevice.h"
#include "flasqlogging.h"
#include "flasqmessage.h"

#include <busdispatcher.h>

#include <QThread>
#include <QTimer>
#include <QtEndian>


// The threshold is info, so the debug lines that dump sent and received frames stay silent until a
// logging rule enables them.
Q_LOGGING_CATEGORY(lcFlasq, "flasq", QtInfoMsg)

class FlasqBusPrivate
{
public:
    // Fires when the line has been quiet for the inter-frame gap with bytes of
    // an unfinished frame waiting; they are then dropped one by one until the
    // receiver finds a whole frame or runs dry.
    QTimer gapTimer;
    // Set by the gap timer and cleared by new bytes or open(). While it is set, processData()
    // discards a partial frame instead of waiting for the rest.
    bool flushing = false;
    // The port name as given (QSerialPort drops "/dev/").
    QString portName;
};

namespace {
QString hexUpper(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}
} // namespace

FlasqBus::FlasqBus(const QString &portName, QObject *parent)
    : FlasqBus(static_cast<QIODevice *>(new QSerialPort(portName)), parent)
{
    d_func()->portName = portName;
}

// The dispatcher gets the bit rate and the 11 bits a byte so that it can work out line time. A
// null device leaves a bus whose open() fails.
FlasqBus::FlasqBus(QIODevice *device, QObject *parent)
    : Bus(*new SerialDispatcher(this, BitRate, BitsPerByte), parent), d_ptr(new FlasqBusPrivate)
{
    Q_D(FlasqBus);
    d->gapTimer.setSingleShot(true);
    d->gapTimer.setInterval(InterFrameGapMs);
    connect(&d->gapTimer, &QTimer::timeout, this, [this] {
        d_func()->flushing = true;
        processData();
    });
    if (!device)
        return;
    // moveToThread() refuses an object that has a parent, so the parent is removed first.
    if (device->thread() != thread()) {
        device->setParent(nullptr);
        device->moveToThread(thread());
    }
    setDevice(device);
    if (auto *serial = qobject_cast<QSerialPort *>(device))
        connect(serial, &QSerialPort::errorOccurred, this, &FlasqBus::serialPortError);
    connect(device, &QIODevice::readyRead, this, &FlasqBus::bytesArrived);
}

// For subclasses that bring their own dispatcher. No device is set here, and the gap timer is
// neither configured nor connected.
FlasqBus::FlasqBus(BusDispatcher &dispatcher, QObject *parent)
    : Bus(dispatcher, parent), d_ptr(new FlasqBusPrivate)
{
}

FlasqBus::~FlasqBus()
{
    // Calls still waiting learn that the bus is gone before its parts are.
    if (dispatcher())
        dispatcher()->abort(BusPendingCall::BusNotAvailableError);
}

quint16 FlasqBus::crc(const QByteArray &data, quint16 initial)
{
    return crc(data.constData(), data.size(), initial);
}

// Passing an earlier result as the initial value continues the sum, so data may be checked in
// pieces. With an initial value of 0 the first two bytes merely fill the register: 0x12 0x34 gives
// 0x1234. The XOR can start only with the third byte, and leading zero bytes leave the register at
// 0.
quint16 FlasqBus::crc(const char *data, int length, quint16 initial)
{
    quint16 r = initial;
    for (int i = 0; i < length; ++i) {
        const quint8 byte = quint8(data[i]);
        for (int bit = 7; bit >= 0; --bit) {
            // The top bit must be saved before the shift pushes it out.
            const bool carry = r & 0x8000;
            r = quint16((r << 1) | ((byte >> bit) & 1));
            if (carry)
                r ^= 0x8408;
        }
    }
    return r;
}

QSerialPort *FlasqBus::serialPort() const
{
    return qobject_cast<QSerialPort *>(device());
}

bool FlasqBus::open()
{
    QIODevice *dev = device();
    if (!dev) {
        setErrorString(tr("no device to open"));
        return false;
    }
    // A device that is already open is accepted as it stands: its line settings are not touched
    // and opened() is not emitted again.
    if (dev->isOpen())
        return true;
    QSerialPort *serial = serialPort();
    // A port handed in as a device has no stored name, so its own is used.
    const QString name = d_func()->portName.isEmpty() && serial ? serial->portName() : d_func()->portName;
    if (!dev->open(QIODevice::ReadWrite)) {
        setErrorString(serial ? tr("cannot open serial port %1: %2").arg(name, dev->errorString())
                              : dev->errorString());
        return false;
    }
    if (serial) {
        bool configured = serial->setBaudRate(BitRate) && serial->setDataBits(QSerialPort::Data8)
            && serial->setStopBits(QSerialPort::OneStop) && serial->setFlowControl(QSerialPort::NoFlowControl);
        if (configured && !serial->setParity(QSerialPort::OddParity)) {
            // A pseudo-terminal (a simulated line) has no parity bit to carry; the
            // frame checksum still guards the frames. A real port must take it.
            if (isPseudoTerminal(name)) {
                // The refused parity setting leaves an error on the port, which is cleared before
                // the line is set up without parity.
                serial->clearError();
                configured = serial->setParity(QSerialPort::NoParity);
                qCDebug(lcFlasq).noquote() << "[FlasqBus]:" << name
                                           << "is a pseudo-terminal; running without parity bit";
            } else {
                configured = false;
            }
        }
        if (!configured) {
            setErrorString(tr("cannot configure serial port %1: %2").arg(name, serial->errorString()));
            // The port is closed again, so a failed open() does not leave a half-configured line
            // behind.
            serial->close();
            return false;
        }
    }
    Q_D(FlasqBus);
    // Receiver state from an earlier session must not make the first partial frame of this one be
    // dropped.
    d->flushing = false;
    d->gapTimer.stop();
    setErrorString(QString());
    emit opened();
    return true;
}

int FlasqBus::write(const QByteArray &frame)
{
    QIODevice *dev = device();
    // A missing or closed device gives the same -2 as a failed write.
    if (!dev || !dev->isOpen())
        return -2;
    QByteArray wire;
    wire.reserve(frame.size() + 2);
    wire.append(char(FrameMark)).append(frame).append(char(FrameMark));
    if (dev->write(wire) != wire.size()) {
        setErrorString(dev->errorString());
        return -2;
    }
    qCDebug(lcFlasq).noquote() << "[Flasq]: Sent: " + hexUpper(wire);
    // Starts sending at once instead of waiting for the event loop to empty the port's buffer.
    if (QSerialPort *serial = serialPort())
        serial->flush();
    return 0;
}

int FlasqBus::interFrameGap() const
{
    return d_func()->gapTimer.interval();
}

void FlasqBus::setInterFrameGap(int ms)
{
    // Zero and negative values become 1 ms; with a zero interval the timer would expire as soon as
    // the event loop ran.
    d_func()->gapTimer.setInterval(qMax(1, ms));
}

void FlasqBus::attach(FlasqDevice *device)
{
    if (!device || !dispatcher())
        return;
    // The unique connection keeps a device that is attached twice from answering each request
    // twice.
    connect(dispatcher(), &BusDispatcher::unhandled, device, &FlasqDevice::dispatch, Qt::UniqueConnection);
}

void FlasqBus::detach(FlasqDevice *device)
{
    if (device && dispatcher())
        disconnect(dispatcher(), nullptr, device, nullptr);
}

void FlasqBus::readDevice()
{
    QSerialPort *serial = serialPort();
    if (serial && serial->isOpen())
        readHeldBytes(serial->handle());
}

void FlasqBus::bytesArrived()
{
    // New bytes: whatever is waiting may still become a whole frame.
    d_func()->flushing = false;
    processData();
}

// Examines at most one candidate per call. Bytes are peeked until their fate is known, so a
// partial frame stays whole in the device. The result is true once a candidate of full length was
// examined, even if its checksum or end mark was wrong.
bool FlasqBus::processData()
{
    Q_D(FlasqBus);
    QIODevice *dev = device();
    if (!dev || !dev->isOpen()) {
        d->gapTimer.stop();
        return false;
    }
    // Looking again goes through the event loop, so a long run of noise neither recurses nor
    // blocks other events.
    auto again = [this] { QMetaObject::invokeMethod(this, [this] { processData(); }, Qt::QueuedConnection); };
    // Bytes left that cannot form a frame before the line goes quiet wait for
    // the gap; once it has passed they are dropped.
    auto waitForMore = [d, dev] {
        if (dev->bytesAvailable() > 0)
            d->gapTimer.start();
        else
            d->gapTimer.stop();
    };

    const QByteArray head = dev->peek(3);
    if (head.size() < 3) {
        // One or two bytes cannot hold a mark and a length, so after the gap they are dropped
        // together.
        if (d->flushing && !head.isEmpty()) {
            qCWarning(lcFlasq).noquote() << "[FlasqBus]: incomplete frame dropped: " + hexUpper(dev->read(head.size()));
            d->gapTimer.stop();
            return false;
        }
        qCDebug(lcFlasq) << "[Flasq]: processData less than 3 bytes received";
        waitForMore();
        return false;
    }
    const int length = (quint8(head.at(1)) << 8) | quint8(head.at(2));
    qCDebug(lcFlasq) << "[Flasq]: processData: Calculated length :" << length;
    // The length is checked before more bytes are awaited; otherwise a stray mark followed by
    // noise could make the receiver wait for a huge frame.
    if (length < FlasqMessage::MinSize || length > FlasqMessage::MaxSize || quint8(head.at(0)) != FrameMark) {
        dev->read(1);
        qCWarning(lcFlasq).noquote() << "[FlasqBus]: wrong header: " + hexUpper(head);
        again();
        return false;
    }
    // The length counts itself and the checksum but not the two marks. With a length of 12 the
    // wire holds 14 bytes: the checksum covers bytes 1 to 10, stands big-endian in bytes 11 and
    // 12, and the end mark is byte 13.
    const QByteArray wire = dev->peek(length + 2);
    if (wire.size() < length + 2) {
        if (d->flushing) {
            dev->read(1);
            qCWarning(lcFlasq).noquote() << "[FlasqBus]: incomplete frame dropped: " + hexUpper(head);
            again();
            return false;
        }
        waitForMore();
        return false;
    }
    qCDebug(lcFlasq).noquote() << "[FlasqBus]: Frame :" << hexUpper(wire);
    const quint16 computed = crc(wire.constData() + 1, length - 2);
    const quint16 received = qFromBigEndian<quint16>(wire.constData() + length - 1);
    if (computed != received) {
        qCWarning(lcFlasq).noquote() << QStringLiteral("[FlasqBus]: wrong crc: %1 != %2")
                                            .arg(computed, 4, 16, QLatin1Char('0'))
                                            .arg(received, 4, 16, QLatin1Char('0'));
        // Only the first byte goes, because a good frame may begin inside the bytes a false length
        // claimed.
        dev->read(1);
    } else if (quint8(wire.at(length + 1)) == FrameMark) {
        // The frame leaves the device before it is dispatched, so a receiver that gets back into
        // processData() does not meet it a second time.
        dev->read(length + 2);
        dispatcher()->dispatch(wire.mid(1, length));
    } else {
        qCWarning(lcFlasq).noquote() << QStringLiteral("[FlasqBus]: wrong footer: %1")
                                            .arg(quint8(wire.at(length + 1)), 2, 16, QLatin1Char('0'));
        dev->read(1);
    }
    // The dispatcher may have closed the bus (a call's receiver did).
    if (!dev->isOpen()) {
        d->gapTimer.stop();
        return true;
    }
    // While flushing, even a single leftover byte calls for another round, so the buffer is worked
    // off to the end.
    if (dev->bytesAvailable() > 3 || (d->flushing && dev->bytesAvailable() > 0))
        again();
    else
        waitForMore();
    return true;
}

void FlasqBus::serialPortError(QSerialPort::SerialPortError error)
{
    // A line that has gone fails every read from then on; closing it stops the
    // port from polling it and fails the calls that wait on it.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    QSerialPort *serial = serialPort();
    // Errors reported after the port was closed need no second close().
    if (!serial || !serial->isOpen())
        return;
    const QString name = error == QSerialPort::ResourceError ? QStringLiteral("ResourceError")
                                                             : QStringLiteral("ReadError");
    qCWarning(lcFlasq).noquote() << QStringLiteral("[FlasqBus]: Bus %1:").arg(name) << serial->errorString();
    close();
}
