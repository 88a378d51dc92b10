/*
 * Keeps the simulated motors in a map from node ID to shared wrapper. createStub() switches the
 * current bus to loopback, builds the model on it and files the wrapper; when BusFactory reports
 * another bus, each stub is attached to that one. IDs pass through ZVK::nodeId() before they reach
 * the map, so making, finding and deleting agree on the key. Project files go through a
 * short-lived StubsLoader.
 */
#include "stubsfactory.h"

#include "busfactory.h"
#include "qmlsharedobject.h"
#include "qmlstub.h"
#include "singletons.h"
#include "stubsloader.h"

#include <dtsstdproxy.h>
#include <stubs.h>
#include <zvkbus.h>

#include <QLoggingCategory>
#include <QMap>

namespace {
Q_LOGGING_CATEGORY(lcStubs, "calvio.stubs")

// The stack version every stub reports, as the stack of the motors on site.
const QString kStackVersion = QStringLiteral("8816302-C07-04");

// The constructor of StubsFactory is protected; this subclass gives instance() a type with a
// public one.
class PubStubsFactory : public StubsFactory
{
public:
    PubStubsFactory() = default;
};

QAtomicPointer<StubsFactory> s_instance;

DTSMotorDevice *makeStub(ZVKObject::Type type, ZVK::Addr nodeID, ZVKBus *bus)
{
    switch (type) {
    case ZVKObject::Corvo40:
        return new Corvo40Stub(nodeID, bus);
    case ZVKObject::Merlin45:
        return new Merlin45Stub(nodeID, bus);
    case ZVKObject::Wren28:
        return new Wren28Stub(nodeID, bus);
    case ZVKObject::Altair:
        return new AltairStub(nodeID, bus);
    default:
        return nullptr;
    }
}
} // namespace

class StubsFactoryPrivate
{
public:
    // Keyed by the masked node ID. QMap sorts its keys, which gives stubs() its ascending order.
    QMap<uint, QSharedPointer<QmlStub>> stubs;
};

StubsFactory *StubsFactory::instance()
{
    return CalvioSingletons::instance<PubStubsFactory>(s_instance);
}

void StubsFactory::destroy()
{
    CalvioSingletons::destroy(s_instance);
}

StubsFactory::StubsFactory(QObject *parent) : QObject(parent), d_ptr(new StubsFactoryPrivate)
{
    connect(BusFactory::instance(), &BusFactory::busChanged, this, &StubsFactory::onBusChanged);
}

StubsFactory::~StubsFactory() = default;

QList<uint> StubsFactory::stubs() const
{
    return d_func()->stubs.keys();
}

QVariantList StubsFactory::stubsQml() const
{
    QVariantList list;
    const QList<uint> keys = stubs();
    list.reserve(keys.size());
    for (uint key : keys)
        list.append(key);
    return list;
}

QSharedPointer<QmlStub> StubsFactory::get(uint nodeID) const
{
    return d_func()->stubs.value(ZVK::nodeId(nodeID));
}

bool StubsFactory::createStub(ZVKObject::Type type, ZVK::Addr nodeID)
{
    Q_D(StubsFactory);
    ZVKBus *bus = BusFactory::instance()->bus();
    setLoopback(bus);
    // The model gives the address its node type; only the node ID is ours.
    const ZVK::Addr id = ZVK::nodeId(nodeID);
    DTSMotorDevice *device = makeStub(type, id, bus);
    // Tested before the map is touched, so a refused type leaves a stub already at the address in
    // place.
    if (!device) {
        qCWarning(lcStubs).noquote() << "[StubsFactory]: no stub for type" << ZVKObject::typeToString(type);
        return false;
    }
    // The wrapper becomes the QObject parent of the device, so from here on the shared pointer
    // decides how long the motor lives.
    QSharedPointer<QmlStub> stub(new QmlStub(device));
    // Under a known ID this drops the map's reference to the old stub, which lives on only while a
    // caller still holds a pointer from get().
    d->stubs.insert(id, stub);
    device->setStackVersion(DTSStdProxy::AppVersion::AppVersionFromString(kStackVersion));
    // Emitted last, so a slot that looks the stub up finds it with its stack version set.
    emit stubsChanged();
    return true;
}

bool StubsFactory::deleteStub(ZVK::Addr nodeID)
{
    Q_D(StubsFactory);
    // remove() returns how many entries went; 0 means an unknown ID, and no signal is sent.
    if (!d->stubs.remove(ZVK::nodeId(nodeID)))
        return false;
    emit stubsChanged();
    return true;
}

bool StubsFactory::exists(ZVK::Addr nodeID) const
{
    return d_func()->stubs.contains(ZVK::nodeId(nodeID));
}

QmlSharedObject *StubsFactory::get(QObject *parent, ZVK::Addr nodeID) const
{
    return new QmlSharedObject(get(uint(nodeID)), parent);
}

void StubsFactory::load(const QUrl &file)
{
    StubsLoader loader;
    // A URL that is not a local file gives an empty path, which cannot be opened, so it ends in
    // this log line.
    if (!loader.load(file.toLocalFile()))
        qCWarning(lcStubs).noquote() << "[StubsFactory]: cannot load" << file.toString() << ":"
                                     << loader.errorString();
}

void StubsFactory::save(const QUrl &file)
{
    StubsLoader loader;
    if (!loader.save(file.toLocalFile()))
        qCWarning(lcStubs).noquote() << "[StubsFactory]: cannot save" << file.toString() << ":"
                                     << loader.errorString();
}

void StubsFactory::onBusChanged(ZVKBus *bus)
{
    Q_D(StubsFactory);
    // Without stubs the new bus is not switched to loopback here.
    if (!d->stubs.isEmpty() && bus)
        setLoopback(bus);
    for (const QSharedPointer<QmlStub> &stub : qAsConst(d->stubs))
        stub->device()->attach(bus);
}

void StubsFactory::setLoopback(Bus *bus)
{
    if (bus)
        bus->setLoopback(true);
}
