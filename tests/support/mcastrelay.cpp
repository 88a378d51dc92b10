/*
 * Each side listens on its own port of the group, and one separate sender socket carries the
 * damaged datagrams to the other side's port. A datagram goes out at once, or joins the held list
 * of its direction until the timer sends the list one by one, so datagram boundaries survive a
 * delay. start() begins with stop() and also ends with it on failure, so no half-open set of
 * sockets remains.
 */
#include "mcastrelay.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

namespace {
QNetworkInterface loopbackInterface()
{
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces())
        if (iface.flags() & QNetworkInterface::IsLoopBack)
            return iface;
    // An invalid interface when the host has no loopback.
    return QNetworkInterface();
}
} // namespace

McastRelay::McastRelay(quint32 seed, const QHostAddress &group, quint16 portA, quint16 portB, QObject *parent)
    : QObject(parent), m_random(seed), m_group(group)
{
    m_a.port = portA;
    m_b.port = portB;
}

McastRelay::~McastRelay()
{
    stop();
}

bool McastRelay::start()
{
    stop();
    const QNetworkInterface lo = loopbackInterface();
    m_sender = new QUdpSocket(this);
    if (!m_sender->bind(QHostAddress(QHostAddress::LocalHost), 0)) {
        m_error = QStringLiteral("cannot bind the sender: %1").arg(m_sender->errorString());
        stop();
        return false;
    }
    m_sender->setMulticastInterface(lo);
    // A TTL of 0 keeps the datagrams on this host, and the loopback option lets sockets on the
    // same host receive them.
    m_sender->setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
    m_sender->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    for (Side *side : {&m_a, &m_b}) {
        side->socket = new QUdpSocket(this);
        // Shared, so that the programs under test can bind the same group and port beside the
        // relay.
        if (!side->socket->bind(m_group, side->port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)
            || !side->socket->joinMulticastGroup(m_group, lo)) {
            m_error = QStringLiteral("cannot join %1:%2: %3")
                          .arg(m_group.toString())
                          .arg(side->port)
                          .arg(side->socket->errorString());
            stop();
            return false;
        }
        side->release = new QTimer(this);
        side->release->setSingleShot(true);
    }
    connect(m_a.socket, &QUdpSocket::readyRead, this, [this] { relay(m_a, m_b); });
    connect(m_b.socket, &QUdpSocket::readyRead, this, [this] { relay(m_b, m_a); });
    for (Side *side : {&m_a, &m_b}) {
        Side *to = side == &m_a ? &m_b : &m_a;
        connect(side->release, &QTimer::timeout, this, [this, side, to] {
            for (const QByteArray &datagram : qAsConst(side->held))
                m_sender->writeDatagram(datagram, m_group, to->port);
            side->held.clear();
        });
    }
    return true;
}

void McastRelay::stop()
{
    for (Side *side : {&m_a, &m_b}) {
        delete side->release;
        side->release = nullptr;
        delete side->socket;
        side->socket = nullptr;
        side->held.clear();
    }
    delete m_sender;
    m_sender = nullptr;
}

void McastRelay::relay(Side &from, Side &to)
{
    // Drains the socket, since readyRead is not emitted again while datagrams are left unread.
    while (from.socket && from.socket->hasPendingDatagrams()) {
        const QNetworkDatagram in = from.socket->receiveDatagram();
        // The relay sends to ports it listens on itself. Without this test a datagram from A to B
        // would be read on B's side, sent back to A, and go round without end.
        if (!m_sender || in.senderPort() == int(m_sender->localPort()))
            continue; // what this relay sent itself
        const QByteArray bytes = LineRelay::damage(m_random, m_faults, from.counts, in.data());
        // A datagram that lost all its bytes is not sent on as an empty one.
        if (bytes.isEmpty())
            continue;
        if (from.release->isActive()) {
            from.held.append(bytes);
            continue;
        }
        if (m_faults.delayMs > 0 && m_random.generateDouble() < m_faults.delay) {
            ++from.counts.delayed;
            from.held = {bytes};
            from.release->start(m_faults.delayMs);
            continue;
        }
        m_sender->writeDatagram(bytes, m_group, to.port);
    }
}
