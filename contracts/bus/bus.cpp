#include "bus.h"
#include "busdispatcher.h"
#include "buslogging.h"

#include <QFileInfo>
#include <QIODevice>
#include <QMetaObject>
#include <QPointer>

#include <poll.h>

Q_LOGGING_CATEGORY(lcBus, "bus")
Q_LOGGING_CATEGORY(lcBusLowLevel, "bus.lowlevel", QtWarningMsg)

namespace {
struct BusMetaTypes
{
    BusMetaTypes()
    {
        qRegisterMetaType<BusMessage>("BusMessage");
        qRegisterMetaType<QList<BusMessage>>("QList<BusMessage>");
        qRegisterMetaType<Bus *>("Bus*");
    }
};
} // namespace

class BusPrivate
{
public:
    BusDispatcher *dispatcher = nullptr;
    QPointer<QIODevice> device;
    QString errorString;
    bool loopback = false;
    // Sent in loopback, not yet handed to the dispatcher: oldest first.
    QList<QByteArray> looped;
};

Bus::Bus(BusDispatcher &dispatcher, QObject *parent)
    : QObject(parent), d_ptr(new BusPrivate)
{
    // A function-local static runs the registration once, when the first bus is built; queued
    // signals need these types registered.
    static const BusMetaTypes registerOnce;
    Q_D(Bus);
    d->dispatcher = &dispatcher;
    dispatcher.setParent(this);
    dispatcher.init();
}

Bus::~Bus()
{
    Q_D(Bus);
    // Nobody may keep waiting on a bus that no longer exists.
    d->dispatcher->abort(BusPendingCall::BusNotAvailableError);
    // The device and the dispatcher go before our private part does: a device
    // closing in its destructor must not reach back into a half-destroyed bus.
    if (d->device) {
        disconnect(d->device, nullptr, this, nullptr);
        delete d->device.data();
    }
    delete d->dispatcher;
    d->dispatcher = nullptr;
}

void Bus::readArrived()
{
    const QPointer<Bus> self(this);
    deliverLooped(d_func()->looped.size());
    if (self && !isLoopback())
        readDevice();
}

void Bus::readDevice()
{
}

void Bus::readHeldBytes(qintptr handle)
{
    QIODevice *dev = device();
    if (!dev || handle < 0)
        return;
    pollfd ready{int(handle), POLLIN, 0};
    if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN))
        dev->waitForReadyRead(0);
}

void Bus::deliverLooped(int count)
{
    // A frame handed on may lead to the bus's end (a call's receiver closes
    // it, or deletes it).
    const QPointer<Bus> self(this);
    while (count-- > 0 && self && !d_func()->looped.isEmpty()) {
        const QByteArray frame = d_func()->looped.takeFirst();
        d_func()->dispatcher->dispatch(frame);
    }
}

BusDispatcher *Bus::dispatcher() const
{
    return d_func()->dispatcher;
}

QIODevice *Bus::device() const
{
    return d_func()->device;
}

void Bus::setDevice(QIODevice *device)
{
    Q_D(Bus);
    if (d->device == device)
        return;
    if (d->device)
        disconnect(d->device, nullptr, this, nullptr);
    d->device = device;
    if (device) {
        device->setParent(this);
        // A device may close itself (an unplugged port): what was waiting on it is lost.
        connect(device, &QIODevice::aboutToClose, this, [this] {
            d_func()->dispatcher->abort(BusPendingCall::BusNotAvailableError);
        });
    }
}

bool Bus::open()
{
    Q_D(Bus);
    if (!d->device) {
        setErrorString(tr("no device to open"));
        return false;
    }
    // Already open counts as success, without a second opened() signal.
    if (d->device->isOpen())
        return true;
    if (!d->device->open(QIODevice::ReadWrite)) {
        setErrorString(d->device->errorString());
        return false;
    }
    d->errorString.clear();
    emit opened();
    return true;
}

void Bus::close()
{
    Q_D(Bus);
    // Waiting calls get their error while the device is still open. The aboutToClose from close()
    // then runs abort() again, normally on empty lists.
    d->dispatcher->abort(BusPendingCall::BusNotAvailableError);
    if (d->device && d->device->isOpen()) {
        d->device->close();
        emit closed();
    }
}

bool Bus::isOpen() const
{
    const QIODevice *device = d_func()->device;
    return device && device->isOpen();
}

bool Bus::isAvailable() const
{
    return isLoopback() || isOpen();
}

int Bus::write(const QByteArray &frame)
{
    Q_D(Bus);
    if (!d->device || !d->device->isOpen())
        return -2;
    const qint64 written = d->device->write(frame);
    // A partial write fails like an outright error: 5 of 11 bytes written also gives -2.
    if (written != frame.size()) {
        setErrorString(d->device->errorString());
        return -2;
    }
    return 0;
}

int Bus::send(const QByteArray &frame)
{
    Q_D(Bus);
    if (d->loopback) {
        qCDebug(lcBusLowLevel) << "[Bus]: loopback" << frame.toHex(' ');
        emit bytesWritten(frame);
        // Delivered from the event loop so that a sender never re-enters itself
        // (or earlier, by readArrived()); one delivery is posted per frame.
        d->looped.append(frame);
        QMetaObject::invokeMethod(this, [this] { deliverLooped(1); }, Qt::QueuedConnection);
        return 0;
    }
    const int result = write(frame);
    if (result == 0) {
        qCDebug(lcBusLowLevel) << "[Bus]: sent" << frame.toHex(' ');
        emit bytesWritten(frame);
    } else {
        qCWarning(lcBus) << "[Bus]: failed to send frame:" << result << errorString();
    }
    return result;
}

BusPendingCall Bus::call(const BusMessage &request)
{
    return d_func()->dispatcher->call(request);
}

QString Bus::errorString() const
{
    return d_func()->errorString;
}

bool Bus::isPseudoTerminal(const QString &portName)
{
    // Unix98 pseudo-terminals live in /dev/pts (socat links point there).
    QString name = portName;
    if (!name.startsWith(QLatin1Char('/')))
        name.prepend(QLatin1String("/dev/"));
    // canonicalFilePath() follows symbolic links and is empty for a path that does not exist, so a
    // missing port gives false. If /dev/ttyV0 links to /dev/pts/3, the name ttyV0 gives true.
    return QFileInfo(name).canonicalFilePath().startsWith(QLatin1String("/dev/pts/"));
}

void Bus::setErrorString(const QString &text)
{
    d_func()->errorString = text;
}

bool Bus::isLoopback() const
{
    return d_func()->loopback;
}

void Bus::setLoopback(bool loopback)
{
    Q_D(Bus);
    if (d->loopback == loopback)
        return;
    d->loopback = loopback;
    emit loopbackChanged(loopback);
}

void Bus::announceReceived(const BusMessage &message)
{
    // The parameter hides the signal of the same name, hence this->.
    emit this->message(message);
}
