#include "flasqmcastbus.h"

#include "flasqlogging.h"
#include "flasqmessage.h"

#include <busdispatcher.h>
#include <busnetwork.h>

#include <QNetworkInterface>
#include <QUdpSocket>
#include <QtEndian>

class FlasqMCastBusPrivate
{
public:
    QHostAddress group;
    quint16 port = 0;
    QHostAddress bindAddress;
    QUdpSocket *socket = nullptr;
    // Set when a join in setUp() succeeds and cleared by close(). It is kept apart from the socket
    // state because a socket can be bound while its join has failed; isOpen() needs both.
    bool joined = false;
    // Datagrams sent, newest first; each one's echo is dropped once.
    QList<QByteArray> sent;
};

FlasqMCastBus::FlasqMCastBus(const QHostAddress &group, quint16 port, const QHostAddress &bindAddress,
                             QObject *parent)
    : FlasqBus(*new SimpleBusDispatcher(this), parent), d_ptr(new FlasqMCastBusPrivate)
{
    Q_D(FlasqMCastBus);
    d->group = group;
    d->port = port;
    d->bindAddress = bindAddress;
    d->socket = new QUdpSocket(this);
    setDevice(d->socket);
    // Connected before setUp() binds the socket, so the first datagram already finds its receiver.
    // A failed setup is not reported from here beyond the log and errorString(); isOpen() tells
    // the outcome.
    connect(d->socket, &QUdpSocket::readyRead, this, &FlasqMCastBus::processData);
    setUp();
}

FlasqMCastBus::~FlasqMCastBus()
{
    Q_D(FlasqMCastBus);
    // The socket is a child of this object and is deleted later, by the QObject destructor, so it
    // can still be used here.
    if (d->joined)
        d->socket->leaveMulticastGroup(d->group);
}

QHostAddress FlasqMCastBus::group() const
{
    return d_func()->group;
}

quint16 FlasqMCastBus::port() const
{
    return d_func()->port;
}

QHostAddress FlasqMCastBus::bindAddress() const
{
    return d_func()->bindAddress;
}

QUdpSocket *FlasqMCastBus::socket() const
{
    return d_func()->socket;
}

QList<QByteArray> FlasqMCastBus::sentDatagrams() const
{
    return d_func()->sent;
}

// Works in steps that can be repeated: a socket already bound is not bound again and a group
// already joined is not joined again. After a failed join the socket stays bound, and the next
// call tries only the join.
bool FlasqMCastBus::setUp()
{
    Q_D(FlasqMCastBus);
    QUdpSocket *udp = d->socket;
    if (!d->group.isMulticast()) {
        setErrorString(tr("%1 is not a multicast group address").arg(d->group.toString()));
        qCWarning(lcFlasq).noquote() << "[MCastBus]: failed to bind socket" << errorString();
        return false;
    }
    if (udp->state() != QAbstractSocket::BoundState
        && !udp->bind(d->group, d->port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        setErrorString(tr("cannot bind to %1:%2: %3").arg(d->group.toString()).arg(d->port).arg(udp->errorString()));
        qCWarning(lcFlasq).noquote() << "[MCastBus]: failed to bind socket" << udp->errorString();
        return false;
    }
    if (!d->joined) {
        QNetworkInterface iface;
        if (d->bindAddress.isNull()) {
            d->joined = udp->joinMulticastGroup(d->group);
        } else {
            iface = BusNetwork::interfaceHolding(d->bindAddress);
            // When no valid interface is found for the address, the join is not tried and the
            // loopback fallback below takes over.
            d->joined = iface.isValid() && udp->joinMulticastGroup(d->group, iface);
        }
        if (!d->joined) {
            qCWarning(lcFlasq) << "[FlasqMCastBus]: failed to join MCast group, joining on loopback device";
            const auto all = QNetworkInterface::allInterfaces();
            for (const QNetworkInterface &candidate : all) {
                // The flag is tested first, so a join is attempted on loopback interfaces only.
                // The first one that accepts is kept in iface, which makes the code below send
                // through it as well.
                if ((candidate.flags() & QNetworkInterface::IsLoopBack)
                    && udp->joinMulticastGroup(d->group, candidate)) {
                    iface = candidate;
                    d->joined = true;
                    break;
                }
            }
            if (!d->joined) {
                qCWarning(lcFlasq) << "[FlasqMCastBus]: failed to join MCast group on loopback device";
                setErrorString(tr("cannot join %1: %2").arg(d->group.toString(), udp->errorString()));
                return false;
            }
        }
        // Stays invalid when the system chose the interface (null bind address, join succeeded);
        // the outgoing interface and the time-to-live are then left at their defaults.
        if (iface.isValid()) {
            udp->setMulticastInterface(iface);
            // Datagrams on a loopback interface stay on this machine.
            if (iface.flags() & QNetworkInterface::IsLoopBack)
                udp->setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
        }
    }
    // The bus hears its own datagrams too; write() remembers them to drop their echo.
    udp->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    // Clears the text an earlier failed attempt may have left, so errorString() does not
    // contradict the success.
    setErrorString(QString());
    return true;
}

bool FlasqMCastBus::open()
{
    // A bus the constructor has set up is open already, so this returns without emitting opened();
    // the signal is emitted only when this call did the setup.
    if (isOpen())
        return true;
    if (!setUp())
        return false;
    emit opened();
    return true;
}

bool FlasqMCastBus::isOpen() const
{
    Q_D(const FlasqMCastBus);
    return d->joined && d->socket->state() == QAbstractSocket::BoundState;
}

void FlasqMCastBus::close()
{
    Q_D(FlasqMCastBus);
    // Pending calls are ended with an error first, while the socket is still bound and joined.
    dispatcher()->abort(BusPendingCall::BusNotAvailableError);
    // Has to be read before the lines below reset what isOpen() looks at; it keeps closed() from
    // being emitted for a bus that was not open.
    const bool wasOpen = isOpen();
    if (d->joined) {
        d->socket->leaveMulticastGroup(d->group);
        d->joined = false;
    }
    // A bound socket is not an open QIODevice: close it here, not in Bus::close().
    d->socket->close();
    // Echoes of these datagrams can no longer arrive through the closed socket. Entries left
    // behind would swallow equal datagrams after the next open().
    d->sent.clear();
    if (wasOpen)
        emit closed();
}

int FlasqMCastBus::write(const QByteArray &frame)
{
    Q_D(FlasqMCastBus);
    if (frame.size() < FlasqMessage::MinSize || frame.size() > FlasqMessage::MaxSize) {
        qCWarning(lcFlasq).noquote()
            << QStringLiteral("[FlasqMCastBus]: not sending corrupted message (len=%1)").arg(frame.size());
        return -1;
    }
    // An unbound socket would bind itself to any address on sending.
    if (d->socket->state() != QAbstractSocket::BoundState) {
        setErrorString(tr("the multicast socket is not bound"));
        qCWarning(lcFlasq).noquote() << "[FlasqMCastBus]: failed to send datagram:" << errorString();
        return -2;
    }
    QByteArray datagram;
    datagram.reserve(frame.size() + 2);
    // The frame moves one byte to the right: a 9-byte frame becomes an 11-byte datagram with the
    // marks at 0 and 10.
    datagram.append(char(FrameMark)).append(frame).append(char(FrameMark));
    if (d->socket->writeDatagram(datagram, d->group, d->port) != datagram.size()) {
        setErrorString(d->socket->errorString());
        qCWarning(lcFlasq).noquote() << "[FlasqMCastBus]: failed to send datagram:" << d->socket->errorString();
        return -2;
    }
    qCDebug(lcFlasq).noquote() << "[Flasq]: Sent: " + QString::fromLatin1(datagram.toHex().toUpper());
    // With 10 entries held the oldest, at the end of the list, makes room. If its echo still
    // arrives, it is handled like a datagram from another member.
    if (d->sent.size() > SentListSize - 1) {
        qCWarning(lcFlasq) << "[FlasqMCastBus]: sent messages list overflowing";
        d->sent.removeLast();
    }
    // Remembered only after the whole datagram was taken, so a failed send leaves no entry waiting
    // for an echo.
    d->sent.prepend(datagram);
    return 0;
}

void FlasqMCastBus::readDevice()
{
    QUdpSocket *udp = d_func()->socket;
    if (udp && isOpen() && udp->hasPendingDatagrams())
        processData();
}

bool FlasqMCastBus::processData()
{
    // Every pending datagram now: Qt announces the next one only once those
    // already pending have been read from within readyRead().
    QUdpSocket *udp = d_func()->socket;
    bool checked = false;
    while (udp->hasPendingDatagrams()) {
        // The size is negative when it cannot be determined; it is raised to 0 so that the buffer
        // size stays valid.
        const qint64 pending = qMax<qint64>(0, udp->pendingDatagramSize());
        QByteArray datagram(int(qMin<qint64>(pending, 65536)), Qt::Uninitialized);
        const qint64 got = udp->readDatagram(datagram.data(), datagram.size());
        // Covers the -1 of a failed read too, even for an empty buffer. The loop goes on with the
        // next datagram.
        if (got < datagram.size()) {
            qCWarning(lcFlasq) << "[FlasqMCastBus]: failed to read datagram";
            continue;
        }
        // The call stands left of the || so that it runs for every datagram read; the other way
        // round, one true result would stop the processing of those that follow.
        checked = processDatagram(datagram) || checked;
    }
    return checked;
}

bool FlasqMCastBus::processDatagram(const QByteArray &datagram)
{
    Q_D(FlasqMCastBus);
    qCDebug(lcFlasq).noquote() << "[FlasqMCastBus]: received" << datagram.toHex();
    // Compares whole datagrams and removes one entry per match, so the same frame sent twice takes
    // two echoes to clear.
    const int own = d->sent.indexOf(datagram);
    if (own >= 0) {
        // Our own transmission, back through the multicast loopback.
        d->sent.removeAt(own);
        return false;
    }
    // Guarantees that the two length bytes at offsets 1 and 2 can be read.
    if (datagram.size() <= 8) {
        qCDebug(lcFlasq).noquote() << datagram.toHex();
        qCWarning(lcFlasq).noquote() << QStringLiteral("[FlasqMCastBus]: datagram too small %1").arg(datagram.size());
        return false;
    }
    const int length = qFromBigEndian<quint16>(datagram.constData() + 1);
    // The length field counts the frame without its marks. A field of 9 needs a datagram of 11
    // bytes; this equality also keeps the offsets computed from length below inside the datagram.
    if (datagram.size() != length + 2) {
        qCDebug(lcFlasq).noquote() << datagram.toHex();
        qCWarning(lcFlasq).noquote()
            << QStringLiteral("[FlasqMCastBus]: wrong datagram size %1 != %2").arg(length + 2).arg(datagram.size());
        return false;
    }
    // The start byte and a length the protocol allows, as the serial receiver
    // asks for them: a 7-byte or a 300-byte "frame" must not get through either.
    if (quint8(datagram.at(0)) != FrameMark || length < FlasqMessage::MinSize || length > FlasqMessage::MaxSize) {
        qCWarning(lcFlasq).noquote() << "[FlasqMCastBus]: wrong header: "
                + QString::fromLatin1(datagram.left(3).toHex().toUpper());
        return true;
    }
    // Frame byte i lies at datagram offset i + 1. For length 9 the checksum covers offsets 1 to 7,
    // is stored at 8 and 9, and the end mark is at 10.
    const quint16 computed = crc(datagram.constData() + 1, length - 2);
    const quint16 received = qFromBigEndian<quint16>(datagram.constData() + length - 1);
    if (computed != received) {
        qCWarning(lcFlasq).noquote() << QStringLiteral("[FlasqMCastBus]: wrong crc: %1 != %2")
                                            .arg(computed, 4, 16, QLatin1Char('0'))
                                            .arg(received, 4, 16, QLatin1Char('0'));
    } else if (quint8(datagram.at(length + 1)) != FrameMark) {
        qCWarning(lcFlasq).noquote() << QStringLiteral("[FlasqMCastBus]: wrong footer: %1")
                                            .arg(quint8(datagram.at(length + 1)), 2, 16, QLatin1Char('0'));
    } else {
        dispatcher()->dispatch(datagram.mid(1, length));
    }
    // Also reached after a wrong checksum or end mark, so true does not mean that a frame was
    // dispatched.
    return true;
}
