#include "zvkbus.h"

#include "zvkbus_p.h"
#include "zvkcall.h"
#include "zvklogging.h"
#include "zvkmessage.h"

#include <busdispatcher.h>

#include <QSerialPort>


// The dispatcher gets this pointer before the Bus base is constructed, so its constructor may keep
// the pointer but must not use the bus yet.
ZVKBus::ZVKBus(const QString &portName, QObject *parent)
    : Bus(*new SerialDispatcher(this, BitRate, BitsPerByte), parent), d_ptr(new ZVKBusPrivate)
{
    Q_D(ZVKBus);
    d->portName = portName;
    d->gapTimer.setSingleShot(true);
    d->gapTimer.setInterval(InterFrameGapMs);
    connect(&d->gapTimer, &QTimer::timeout, this, &ZVKBus::flushPartial);
    auto *serial = new QSerialPort(portName);
    setDevice(serial);
    connect(serial, &QIODevice::readyRead, this, &ZVKBus::readSerial);
}

ZVKBus::ZVKBus(BusDispatcher &dispatcher, const QString &name, QObject *parent)
    : Bus(dispatcher, parent), d_ptr(new ZVKBusPrivate)
{
    Q_D(ZVKBus);
    d->portName = name;
    d->gapTimer.setSingleShot(true);
    d->gapTimer.setInterval(InterFrameGapMs);
    connect(&d->gapTimer, &QTimer::timeout, this, &ZVKBus::flushPartial);
}

ZVKBus::~ZVKBus()
{
    // Calls still waiting learn that the bus is gone before its parts are.
    if (dispatcher())
        dispatcher()->abort(BusPendingCall::BusNotAvailableError);
}

QString ZVKBus::portName() const
{
    return d_func()->portName;
}

QSerialPort *ZVKBus::serialPort() const
{
    return qobject_cast<QSerialPort *>(device());
}

bool ZVKBus::open()
{
    QSerialPort *serial = serialPort();
    if (!serial) {
        setErrorString(tr("no serial port"));
        return false;
    }
    // An open port keeps its settings and any partly received frame; opened() is not emitted
    // again.
    if (serial->isOpen())
        return true;
    if (d_func()->portName.isEmpty()) {
        setErrorString(tr("no serial port name given"));
        return false;
    }
    if (!serial->open(QIODevice::ReadWrite)) {
        setErrorString(tr("cannot open serial port %1: %2").arg(d_func()->portName, serial->errorString()));
        return false;
    }
    bool configured = serial->setBaudRate(BitRate) && serial->setDataBits(QSerialPort::Data8)
        && serial->setStopBits(QSerialPort::OneStop) && serial->setFlowControl(QSerialPort::NoFlowControl);
    // Parity is tried last and apart from the other settings, because it is the only one whose
    // failure can be tolerated.
    if (configured && !serial->setParity(QSerialPort::EvenParity)) {
        // A pseudo-terminal (a simulated line) has no parity bit to carry; the
        // frames' checksum still guards them. A real port must take the setting.
        if (isPseudoTerminal(serial->portName())) {
            serial->clearError();
            configured = serial->setParity(QSerialPort::NoParity);
            qCDebug(lcZvk).noquote() << "[ZVKBus]:" << d_func()->portName
                                     << "is a pseudo-terminal; running without parity bit";
        } else {
            configured = false;
        }
    }
    if (!configured) {
        // The text is built before close(), which clears the device's error string.
        setErrorString(tr("cannot configure serial port %1: %2").arg(d_func()->portName, serial->errorString()));
        serial->close();
        return false;
    }
    Q_D(ZVKBus);
    // Bytes left from an earlier session must not be joined to the first ones of this session.
    d->buffer.clear();
    d->garbageRun = 0;
    setErrorString(QString());
    emit opened();
    return true;
}

bool ZVKBus::isOpen() const
{
    return Bus::isOpen();
}

void ZVKBus::close()
{
    Q_D(ZVKBus);
    // Without this the timer could still fire after closing.
    d->gapTimer.stop();
    d->buffer.clear();
    Bus::close();
}

int ZVKBus::write(const QByteArray &frame)
{
    const ZVKMessage m(frame);
    // The receiver has only the length and checksum to go by, so a malformed frame would just be
    // skipped there as garbage.
    if (!m.isValid()) {
        qCWarning(lcZvk).noquote() << "[ZVKBus]: refused to send an invalid frame:" << m.errorString();
        return -1;
    }
    qCDebug(lcZvkLowLevel).noquote() << "[ZVKBus]: tx" << frame.toHex(' ');
    return Bus::write(frame);
}

BusPendingCall ZVKBus::call(const BusMessage &request)
{
    // Only a broadcast whose caller did not fix the window is adjusted; other requests pass
    // through unchanged.
    const auto *data = dynamic_cast<const ZVKCallData *>(request.callData());
    if (!data || data->addrType() != ZVKCall::AddrBroadcast || data->isCollectWindowFixed())
        return Bus::call(request);
    const int window = collectWindowFor(data->replySlots());
    if (window == data->collectWindow())
        return Bus::call(request);
    // The request is const, so the window is changed on a copy.
    BusMessage fitted(request);
    static_cast<ZVKCallData *>(fitted.callData())->fitCollectWindow(window);
    return Bus::call(fitted);
}

int ZVKBus::replySlotUs() const
{
    return ZVKCall::SlotMs * 1000;
}

int ZVKBus::windowMarginMs() const
{
    return ZVKCall::WindowMarginMs;
}

int ZVKBus::collectWindowFor(int replySlots) const
{
    const qint64 slotsUs = qint64(qBound(1, replySlots, 255)) * replySlotUs();
    // Slots are counted in microseconds and rounded up to whole milliseconds, so the window never
    // ends early: 3 slots of 250 us take 750 us and count as 1 ms. With 5 ms slots and a margin of
    // 150 ms, 10 slots give 200 ms.
    return int((slotsUs + 999) / 1000) + windowMarginMs();
}

quint64 ZVKBus::garbageBytes() const
{
    return d_func()->garbage;
}

int ZVKBus::interFrameGap() const
{
    return d_func()->gapTimer.interval();
}

void ZVKBus::setInterFrameGap(int ms)
{
    d_func()->gapTimer.setInterval(qMax(1, ms));
}

quint64 ZVKBus::framesReceived() const
{
    return d_func()->frames;
}

void ZVKBus::readDevice()
{
    QSerialPort *serial = serialPort();
    if (serial && serial->isOpen())
        readHeldBytes(serial->handle());
}

void ZVKBus::readSerial()
{
    if (QIODevice *dev = device())
        processData(dev->readAll());
}

void ZVKBus::flushPartial()
{
    // No new bytes, only the end mark: whatever is still buffered is searched for complete frames
    // and the rest dropped.
    processData(QByteArray(), true);
}

// Each pass of the loop removes at least one byte or leaves the loop, so it ends on any input.
// With endOfData the loop runs until the buffer is empty.
void ZVKBus::processData(const QByteArray &bytes, bool endOfData)
{
    Q_D(ZVKBus);
    d->buffer.append(bytes);
    auto skip = [d](int count) {
        d->buffer.remove(0, count);
        d->garbage += quint64(count);
        d->garbageRun += count;
    };
    while (!d->buffer.isEmpty()) {
        if (d->buffer.size() < 2) {
            if (endOfData)
                skip(d->buffer.size());
            break;
        }
        // The length sits in the low bits of the second byte, so two bytes are needed before a
        // frame can be judged.
        const int len = quint8(d->buffer.at(1)) & ZVKMessage::LengthMask;
        if (len < ZVKMessage::MinSize) {
            skip(1);
            continue;
        }
        if (d->buffer.size() < len) {
            // Possibly a frame still arriving; without more data it is garbage.
            if (endOfData) {
                // Only one byte goes, not the whole rest: the length may have been read from
                // garbage, and a shorter valid frame may begin further on.
                skip(1);
                continue;
            }
            break;
        }
        const QByteArray candidate = d->buffer.left(len);
        if (!ZVKMessage(candidate).isValid()) {
            skip(1);
            continue;
        }
        // Taken out before delivery, so that a handler that leads back into this method does not
        // find the same frame again.
        d->buffer.remove(0, len);
        if (d->garbageRun > 0) {
            qCWarning(lcZvk).noquote() << "[ZVKBus]:" << d->portName << "skipped" << d->garbageRun
                                       << "bytes that formed no valid frame";
            d->garbageRun = 0;
        }
        deliver(candidate);
    }
    if (endOfData && d->garbageRun > 0) {
        qCWarning(lcZvk).noquote() << "[ZVKBus]:" << d->portName << "dropped" << d->garbageRun
                                   << "bytes that formed no valid frame";
        d->garbageRun = 0;
    }
    // Starting a running timer restarts it, so the gap is measured from the latest bytes and not
    // from the start of the frame.
    if (d->buffer.isEmpty())
        d->gapTimer.stop();
    else if (!endOfData)
        d->gapTimer.start();
}

void ZVKBus::deliver(const QByteArray &frame)
{
    Q_D(ZVKBus);
    ++d->frames;
    qCDebug(lcZvkLowLevel).noquote() << "[ZVKBus]: rx" << frame.toHex(' ');
    dispatcher()->dispatch(frame);
}
