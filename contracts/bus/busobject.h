#pragma once

#include "bus_export.h"
#include "busmessage.h"
#include "buspendingcall.h"

#include <QObject>
#include <QScopedPointer>

class Bus;
class BusObjectPrivate;

// An endpoint on a bus: a protocol proxy that sends requests, or a simulated
// device that answers them. It may change buses at any time; attach and detach
// are guarded by the object's own lock, and the signals go out after the change.
class BUS_EXPORT BusObject : public QObject
{
    Q_OBJECT
public:
    explicit BusObject(Bus *bus = nullptr, QObject *parent = nullptr);
    ~BusObject() override;

    Bus *bus() const;

    // Leaves the current bus (if any) and takes `bus`; null only detaches.
    // Returns whether the object is now on a bus.
    virtual bool attach(Bus *bus);
    virtual void detach();
    // Takes the bus of another endpoint; false when that one has none.
    bool join(const BusObject &other);

    // A request through the current bus; a finished call with
    // BusNotAvailableError when there is none.
    BusPendingCall call(const BusMessage &request) const;
    // Sends a frame that answers nobody's call (a reply of a device).
    // 0 on success, -2 when there is no bus or the frame did not go out.
    int reply(const BusMessage &message) const;

    // When receiving, every frame that no call of the bus took is handed to
    // receive(). Simulated devices turn it on; proxies do not need it.
    bool isReceiving() const;
    void setReceiving(bool receiving);

Q_SIGNALS:
    void attached(Bus *bus);
    void detached(Bus *bus);

protected:
    virtual void receive(const BusMessage &message);

private:
    void connectBus(Bus *bus);
    void disconnectBus(Bus *bus);

    QScopedPointer<BusObjectPrivate> d_ptr;
    Q_DECLARE_PRIVATE(BusObject)
    Q_DISABLE_COPY(BusObject)
};
