/*
 * Ties an endpoint to at most one bus at a time and passes its requests and replies through that
 * bus. Attaching and detaching change the bus pointer and its connections under one recursive lock
 * and emit their signals after releasing it, so slots see the finished change. While receiving is
 * on, frames the dispatcher reports as unhandled are handed to receive().
 */
#include "busobject.h"
#include "bus.h"
#include "busdispatcher.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

class BusObjectPrivate
{
public:
    QRecursiveMutex lock;
    // QPointer turns null by itself when the bus is destroyed, so the null tests also cover a bus
    // that is gone.
    QPointer<Bus> bus;
    bool receiving = false;
    QMetaObject::Connection unhandledConnection;
    QMetaObject::Connection destroyedConnection;
};

BusObject::BusObject(Bus *bus, QObject *parent) : QObject(parent), d_ptr(new BusObjectPrivate)
{
    // Inside the constructor this runs BusObject::attach() even if a subclass overrides it, and
    // nobody can be connected to attached() yet.
    if (bus)
        attach(bus);
}

BusObject::~BusObject()
{
    Q_D(BusObject);
    // No signals from a dying object, only the connections go.
    if (d->bus)
        disconnectBus(d->bus);
}

Bus *BusObject::bus() const
{
    Q_D(const BusObject);
    QMutexLocker locker(&const_cast<BusObjectPrivate *>(d)->lock);
    return d->bus;
}

bool BusObject::attach(Bus *bus)
{
    Q_D(BusObject);
    if (!bus) {
        detach();
        return false;
    }
    Bus *previous = nullptr;
    {
        QMutexLocker locker(&d->lock);
        // Taking the bus already held succeeds without signals and leaves the connections as they
        // are.
        if (d->bus == bus)
            return true;
        previous = d->bus;
        if (previous)
            disconnectBus(previous);
        d->bus = bus;
        connectBus(bus);
    }
    if (previous)
        emit detached(previous);
    // bus() has returned the new bus since before detached() went out, so slots of either signal
    // find the same state.
    emit attached(bus);
    return true;
}

void BusObject::detach()
{
    Q_D(BusObject);
    Bus *previous = nullptr;
    {
        QMutexLocker locker(&d->lock);
        previous = d->bus;
        if (!previous)
            return;
        disconnectBus(previous);
        d->bus = nullptr;
    }
    emit detached(previous);
}

bool BusObject::join(const BusObject &other)
{
    Bus *target = other.bus();
    if (!target)
        return false;
    return attach(target);
}

BusPendingCall BusObject::call(const BusMessage &request) const
{
    Bus *current = bus();
    if (!current)
        return BusPendingCall::fromError(BusPendingCall::BusNotAvailableError, request);
    return current->call(request);
}

int BusObject::reply(const BusMessage &message) const
{
    Bus *current = bus();
    if (!current)
        return -2;
    return current->send(message.data());
}

bool BusObject::isReceiving() const
{
    return d_func()->receiving;
}

void BusObject::setReceiving(bool receiving)
{
    Q_D(BusObject);
    QMutexLocker locker(&d->lock);
    if (d->receiving == receiving)
        return;
    d->receiving = receiving;
    // Whether the dispatcher is connected depends on the flag, so the connections are rebuilt.
    // Without a bus the flag takes effect at the next attach().
    if (d->bus) {
        disconnectBus(d->bus);
        connectBus(d->bus);
    }
}

void BusObject::receive(const BusMessage &)
{
}

void BusObject::connectBus(Bus *bus)
{
    Q_D(BusObject);
    if (d->receiving && bus->dispatcher()) {
        d->unhandledConnection = connect(bus->dispatcher(), &BusDispatcher::unhandled, this,
                                         [this](const BusMessage &m) { receive(m); });
    }
    // A bus that goes away takes us off it.
    // The pointer is kept as it was handed in: by the time destroyed() comes the
    // object is a plain QObject, and receivers only compare the pointer.
    d->destroyedConnection = connect(bus, &QObject::destroyed, this, [this, bus](QObject *) {
        Q_D(BusObject);
        {
            QMutexLocker locker(&d->lock);
            // QPointer is already null when destroyed() is emitted, so a null pointer here is the
            // normal case. A different live bus means the object has moved on, and its new
            // connections must stay.
            if (d->bus && d->bus.data() != bus)
                return;
            d->bus = nullptr;
            d->unhandledConnection = {};
            d->destroyedConnection = {};
        }
        emit detached(bus);
    });
}

void BusObject::disconnectBus(Bus *)
{
    Q_D(BusObject);
    if (d->unhandledConnection)
        disconnect(d->unhandledConnection);
    if (d->destroyedConnection)
        disconnect(d->destroyedConnection);
    d->unhandledConnection = {};
    d->destroyedConnection = {};
}
