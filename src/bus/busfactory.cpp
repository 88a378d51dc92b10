/*
 * Opens, swaps and closes the single current bus behind a process-wide factory. The open calls
 * turn their input into a new bus and try to open it; only one that opened reaches changeBus(),
 * which passes it to the worker and the listener, stores its identifier, emits the signals and
 * deletes the old bus. When a bus fails to open, the current one stays and reportError() records
 * and emits the reason. openUUID() turns a stored identifier back into a call of one of the other
 * open methods.
 */
#include "busfactory.h"

#include "settings.h"
#include "singletons.h"

#include "zvklistenermodel.h"
#include "zvklistenerviewmodel.h"

#include <qmlobjectworker.h>
#include <zvkbus.h>
#include <zvkmcastbus.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QUrl>

Q_LOGGING_CATEGORY(lcBusFactory, "calvio.bus")

namespace {
const QString kSerialPrefix = QStringLiteral("serial:");
const QString kMCastPrefix = QStringLiteral("mcast:");
const QString kLastBusKey = QStringLiteral("lastBusUUID");

// The constructor of BusFactory is protected, while the singleton template needs a class it can
// create with a plain new.
class PubBusFactory : public BusFactory
{
public:
    PubBusFactory() = default;
};

QAtomicPointer<BusFactory> s_instance;
} // namespace

class BusFactoryPrivate
{
public:
    BusFactory *owner = nullptr;
    ZVKBus *bus = nullptr;
    QString lastError;
    QmlObjectWorker *busWorker = nullptr;
    QString busUUID;
    ZVKListenerViewModel *listener = nullptr;
};

BusFactory *BusFactory::instance()
{
    return CalvioSingletons::instance<PubBusFactory>(s_instance);
}

void BusFactory::destroy()
{
    CalvioSingletons::destroy(s_instance);
}

BusFactory::BusFactory(QObject *parent) : QObject(parent), d_ptr(new BusFactoryPrivate)
{
    Q_D(BusFactory);
    d->owner = this;
    // Made here with no object, so that busWorker() can be a CONSTANT property; later only the
    // worker's object changes with the bus.
    d->busWorker = new QmlObjectWorker(nullptr, this);
}

BusFactory::~BusFactory()
{
    Q_D(BusFactory);
    // The worker goes first so that no bus-wide job outlives its bus.
    delete d->busWorker;
    d->busWorker = nullptr;
    // The listener is a child object, deleted only after this body has run, so it has to let go of
    // the bus before the bus is deleted. The settings are left alone, which keeps the last
    // identifier for the next start.
    if (d->listener)
        d->listener->setBus(nullptr);
    delete d->bus;
    d->bus = nullptr;
}

ZVKBus *BusFactory::bus() const
{
    Q_D(const BusFactory);
    qCDebug(lcBusFactory) << "[BusFactory " << this << " ]: bus() : " << d->bus;
    return d->bus;
}

QmlObjectWorker *BusFactory::busWorker() const
{
    return d_func()->busWorker;
}

QString BusFactory::lastError() const
{
    return d_func()->lastError;
}

QString BusFactory::busUUID() const
{
    return d_func()->busUUID;
}

ZVKListenerViewModel *BusFactory::busListener()
{
    Q_D(BusFactory);
    // Made with whatever bus is current, null included; from then on changeBus() keeps it in step.
    if (!d->listener) {
        auto *model = new ZVKListenerModel(d->bus, this);
        d->listener = new ZVKListenerViewModel(model, this);
    }
    return d->listener;
}

// Takes over an opened bus, or null to have none. The members and the settings are updated before
// the signals go out, so a slot that reads bus() or busUUID() sees the new values.
bool BusFactory::changeBus(ZVKBus *bus, const QString &uuid)
{
    Q_D(BusFactory);
    if (bus == d->bus)
        return true;
    ZVKBus *previous = d->bus;
    d->bus = bus;
    d->busWorker->setObject(bus);
    if (d->listener)
        d->listener->setBus(bus);
    d->busUUID = uuid;
    Settings::instance()->setValue(kLastBusKey, uuid);
    emit busChanged(bus);
    emit busUUIDChanged(uuid);
    // Deleted last, so that the worker, the listener and directly connected slots can move off the
    // old bus while it still exists.
    delete previous;
    return true;
}

void BusFactory::reportError(const QString &text)
{
    Q_D(BusFactory);
    d->lastError = text;
    qCDebug(lcBusFactory) << "[BusFactory]: error" << text;
    emit error(text);
}

bool BusFactory::openSerial(const QString &name)
{
    auto *bus = new ZVKBus(name, this);
    if (!bus->open()) {
        reportError(bus->errorString());
        delete bus;
        return false;
    }
    // A serial device is asked for its port name, which can differ from the name passed in; for
    // other devices the identifier uses the name as given.
    QString portName = name;
    if (auto *port = qobject_cast<QSerialPort *>(bus->device()))
        portName = port->portName();
    return changeBus(bus, generateSerialUUID(portName));
}

bool BusFactory::openMCast(const QString &mcastUri, const QString &alias, const QString &bindAddress)
{
    // The scheme is added only so that QUrl splits the text: "group:5000" gives host "group" and
    // port 5000. Without a port, port() is -1 and the input is refused.
    const QUrl url(QStringLiteral("zvk://") + mcastUri, QUrl::TolerantMode);
    if (!url.isValid() || url.host(QUrl::FullyDecoded).isEmpty() || url.port() < 0) {
        reportError(QCoreApplication::translate("BusFactory", "Failed to parse MultiCast URI: %1")
                        .arg(mcastUri));
        return false;
    }
    const QHostAddress group(url.host(QUrl::FullyDecoded));
    QHostAddress bind;
    // An empty text leaves bind null, which stands for no bind address; only a non-empty one has
    // to parse.
    if (!bindAddress.isEmpty() && !bind.setAddress(bindAddress)) {
        reportError(QCoreApplication::translate("BusFactory", "Failed to parse MultiCast bind address: %1")
                        .arg(bindAddress));
        return false;
    }
    return openMCast(group, ushort(url.port()), alias, bind);
}

bool BusFactory::openMCast(const QHostAddress &group, ushort port, const QString &alias,
                           const QHostAddress &bindAddress)
{
    auto *bus = new ZVKMCastBus(group, port, alias, bindAddress, this);
    if (!bus->open()) {
        reportError(bus->errorString());
        delete bus;
        return false;
    }
    return changeBus(bus, generateMCastUUID(group, port, bindAddress));
}

// The two prefixes differ, so at most one parser accepts the identifier. One that neither accepts
// returns false without an error() signal. For multicast the identifier itself is passed as the
// alias.
bool BusFactory::openUUID(const QString &uuid)
{
    QString name;
    if (parseSerialUUID(uuid, name))
        return openSerial(name);
    QHostAddress group;
    QHostAddress bind;
    ushort port = 0;
    if (parseMCastUUID(uuid, group, port, bind))
        return openMCast(group, port, uuid, bind);
    return false;
}

void BusFactory::close()
{
    if (!d_func()->bus)
        return;
    // The empty identifier is stored in the settings too, so lastBusUUID() is empty after a close.
    changeBus(nullptr, QString());
}

QString BusFactory::generateSerialUUID(const QString &name) const
{
#ifdef Q_OS_WIN
    // Port names are case-insensitive there ("com3" and "COM3" are one port).
    return kSerialPrefix + name.toUpper();
#else
    // Device names are case-sensitive: "ttyusb0" is not "ttyUSB0", so an
    // upper-cased identifier could never open its port again.
    return kSerialPrefix + name;
#endif
}

QString BusFactory::generateMCastUUID(const QHostAddress &group, ushort port,
                                      const QHostAddress &bindAddress) const
{
    return QStringLiteral("mcast:%1:%2:%3")
        .arg(group.toString())
        .arg(port)
        .arg(bindAddress.isNull() ? QString() : bindAddress.toString());
}

QString BusFactory::lastBusUUID() const
{
    return Settings::instance()->value(kLastBusKey, QString()).toString();
}

bool BusFactory::isSerialUUID(const QString &uuid) const
{
    return uuid.startsWith(kSerialPrefix);
}

bool BusFactory::isMCastUUID(const QString &uuid) const
{
    // The three colons are the one in the prefix, the one before the port and the one before the
    // bind address, which is written even when that address is empty.
    return uuid.startsWith(kMCastPrefix) && uuid.count(QLatin1Char(':')) == 3;
}

bool BusFactory::parseSerialUUID(const QString &uuid, QString &name) const
{
    if (!isSerialUUID(uuid))
        return false;
    name = uuid.mid(kSerialPrefix.size());
    return true;
}

// Undoes generateMCastUUID(): past the prefix, "group:5000:" splits into "group", "5000" and an
// empty text, which gives a null bind address. The output arguments are untouched when the form
// does not match.
bool BusFactory::parseMCastUUID(const QString &uuid, QHostAddress &group, ushort &port,
                                QHostAddress &bindAddress) const
{
    if (!isMCastUUID(uuid))
        return false;
    const QStringList parts = uuid.mid(kMCastPrefix.size()).split(QLatin1Char(':'));
    group = QHostAddress(parts.value(0));
    bool ok = false;
    const uint value = parts.value(1).toUInt(&ok);
    port = ok ? ushort(value) : ushort(0);
    bindAddress = QHostAddress(parts.value(2));
    return true;
}
