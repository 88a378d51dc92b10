#include "zvkmcastbus.h"

#include "zvkbus_p.h"
#include "zvklogging.h"
#include "zvkmessage.h"

#include <busdispatcher.h>
#include <busnetwork.h>

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

namespace {
// How many of its own datagrams a bus remembers to recognise their echo.
constexpr int SentMemory = 64;
} // namespace

ZVKMCastBus::ZVKMCastBus(const QHostAddress &group, quint16 port, const QString &name,
                         const QHostAddress &bindAddress, QObject *parent)
    : ZVKBus(*new SimpleBusDispatcher(this), name, parent)
{
    // The settings are only stored here; a group that is not multicast is reported by open(), not
    // by the constructor.
    Q_D(ZVKBus);
    d->group = group;
    d->port = port;
    d->bindAddress = bindAddress;
    auto *udp = new QUdpSocket;
    setDevice(udp);
    connect(udp, &QUdpSocket::readyRead, this, &ZVKMCastBus::readDatagrams);
}

ZVKMCastBus::~ZVKMCastBus() = default;

QHostAddress ZVKMCastBus::group() const
{
    return d_func()->group;
}

quint16 ZVKMCastBus::port() const
{
    return d_func()->port;
}

QString ZVKMCastBus::name() const
{
    return d_func()->portName;
}

QHostAddress ZVKMCastBus::bindAddress() const
{
    return d_func()->bindAddress;
}

QUdpSocket *ZVKMCastBus::socket() const
{
    // The cast holds because the constructor installs a QUdpSocket as the device; installing
    // another kind of device would break it.
    return static_cast<QUdpSocket *>(device());
}

bool ZVKMCastBus::open()
{
    Q_D(ZVKBus);
    QUdpSocket *udp = socket();
    // Opening an open bus succeeds without binding again or emitting opened() a second time.
    if (isOpen())
        return true;
    if (d->group.isNull() || !d->group.isMulticast()) {
        setErrorString(tr("%1 is not a multicast group address").arg(d->group.toString()));
        return false;
    }
    const bool v6 = d->group.protocol() == QAbstractSocket::IPv6Protocol;
    // No bind address: the loopback interface, never whatever the system's
    // default route happens to be.
    const QHostAddress bindTo = !d->bindAddress.isNull()
        ? d->bindAddress
        : QHostAddress(v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
    const QNetworkInterface iface = BusNetwork::interfaceHolding(bindTo);
    if (!iface.isValid()) {
        setErrorString(tr("no network interface holds the bind address %1").arg(bindTo.toString()));
        return false;
    }
    // Bound to the group and port: the socket receives the group's datagrams only.
    // (Bound to the interface address itself it would receive no multicast.)
    const QHostAddress local = v6 ? QHostAddress(QHostAddress::AnyIPv6) : d->group;
    if (!udp->bind(local, d->port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        setErrorString(tr("cannot bind to %1:%2: %3").arg(local.toString()).arg(d->port).arg(udp->errorString()));
        udp->close();
        return false;
    }
    // The socket is already bound here, and that is all isOpen() tests, so a failed join must
    // close it or the bus would pass for open.
    if (!udp->joinMulticastGroup(d->group, iface)) {
        setErrorString(tr("cannot join %1: %2").arg(d->group.toString(), udp->errorString()));
        udp->close();
        return false;
    }
    // Joining settles only where datagrams are received; the interface for sending has to be
    // chosen separately.
    udp->setMulticastInterface(iface);
    // A loopback bind address keeps every datagram on this machine.
    if (bindTo.isLoopback())
        udp->setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
    // Loopback lets other buses on this machine hear the frames. It also brings this bus's own
    // frames back, which is why write() remembers them.
    udp->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    // Entries left from an earlier session would swallow an identical frame that is not an echo.
    d->sent.clear();
    setErrorString(QString());
    emit opened();
    return true;
}

bool ZVKMCastBus::isOpen() const
{
    const QUdpSocket *udp = socket();
    return udp && udp->state() == QAbstractSocket::BoundState;
}

void ZVKMCastBus::close()
{
    Q_D(ZVKBus);
    QUdpSocket *udp = socket();
    // Pending calls are ended before the socket goes away, and also when it was not open; closed()
    // is emitted only if there was a socket to close.
    dispatcher()->abort(BusPendingCall::BusNotAvailableError);
    if (udp && udp->state() != QAbstractSocket::UnconnectedState) {
        udp->leaveMulticastGroup(d->group);
        udp->close();
        emit closed();
    }
    d->sent.clear();
}

int ZVKMCastBus::write(const QByteArray &frame)
{
    Q_D(ZVKBus);
    // The result is -1 for an invalid frame, -2 for a closed bus or a failed send, and 0 once the
    // datagram is handed over.
    const ZVKMessage m(frame);
    if (!m.isValid()) {
        qCWarning(lcZvk).noquote() << "[ZVKMCastBus]: refused to send an invalid frame:" << m.errorString();
        return -1;
    }
    if (!isOpen())
        return -2;
    if (socket()->writeDatagram(frame, d->group, d->port) != frame.size()) {
        setErrorString(socket()->errorString());
        return -2;
    }
    qCDebug(lcZvkLowLevel).noquote() << "[ZVKMCastBus]: tx" << frame.toHex(' ');
    // Recorded only after a successful send, since a frame that never left has no echo to match
    // its entry.
    rememberSent(frame);
    return 0;
}

void ZVKMCastBus::rememberSent(const QByteArray &frame)
{
    Q_D(ZVKBus);
    // Newest first, so trimming at the end forgets the oldest: the 65th unmatched frame pushes out
    // the first.
    d->sent.prepend(frame);
    while (d->sent.size() > SentMemory)
        d->sent.removeLast();
}

int ZVKMCastBus::replySlotUs() const
{
    return SlotUs;
}

int ZVKMCastBus::windowMarginMs() const
{
    return MarginMs;
}

quint64 ZVKMCastBus::droppedDatagrams() const
{
    return d_func()->droppedDatagrams;
}

void ZVKMCastBus::readDevice()
{
    QUdpSocket *udp = socket();
    if (udp && isOpen() && udp->hasPendingDatagrams())
        readDatagrams();
}

void ZVKMCastBus::readDatagrams()
{
    Q_D(ZVKBus);
    QUdpSocket *udp = socket();
    while (udp->hasPendingDatagrams()) {
        // Sized to what is pending, so an oversized datagram is seen whole.
        const qint64 pending = udp->pendingDatagramSize();
        // The buffer is at least 64 bytes, one more than the longest frame: 20 pending bytes give
        // 64, 200 give 200. An overlong datagram is thus rejected for its real size instead of
        // being cut to a plausible one.
        const QNetworkDatagram datagram = udp->receiveDatagram(qMax<qint64>(pending, ZVKMessage::MaxSize + 1));
        receiveDatagram(datagram.data(), datagram.senderAddress().toString());
    }
}

void ZVKMCastBus::receiveDatagram(const QByteArray &data, const QString &sender)
{
    Q_D(ZVKBus);
    // One echo uses up one entry. A frame sent twice has two entries and absorbs two echoes; a
    // third identical datagram is treated as received.
    const int own = d->sent.indexOf(data);
    if (own >= 0) {
        d->sent.removeAt(own);
        return;
    }
    const ZVKMessage m(data);
    if (!m.isValid()) {
        // The two counters differ in unit: an invalid datagram of 20 bytes adds 1 here and 20 to
        // the garbage count.
        ++d->droppedDatagrams;
        d->garbage += quint64(data.size());
        qCWarning(lcZvk).noquote() << QStringLiteral("[ZVKMCastBus]: %1 dropped a datagram of %2 bytes from %3: %4")
                                          .arg(d->portName)
                                          .arg(data.size())
                                          .arg(sender, m.errorString());
        return;
    }
    deliver(data);
}
