#pragma once

#include "zvk_export.h"
#include "zvkbus.h"

#include <QHostAddress>
#include <QString>

class QUdpSocket;

// The ZVK protocol on UDP multicast: one frame per datagram, sent to the group
// and port. Every member of the group receives every datagram, this bus's own
// included; its own are recognised (by content, among the last ones sent) and
// dropped once each. A datagram that is not exactly one valid frame is dropped
// with a warning.
//
// The bind address names the interface: the socket is bound to the group address
// and the port (shared, so several buses of one machine can join), the group is
// joined on the interface that holds the bind address, and datagrams are sent on
// that interface; on a loopback address the time-to-live is 0, so nothing leaves
// the machine. (A socket bound to 127.0.0.1 itself would receive no multicast.)
// Without bind address the loopback interface is used: going onto a network is
// something the caller asks for by naming that network's interface.
//
// Answers to a broadcast do not share a wire here, so they need no room to
// avoid each other: a reply slot is 1 ms and the window keeps 100 ms after the
// last one (255 slots: 355 ms, against 1425 ms on a serial line).
class ZVK_EXPORT ZVKMCastBus : public ZVKBus
{
    Q_OBJECT
public:
    ZVKMCastBus(const QHostAddress &group, quint16 port, const QString &name,
                const QHostAddress &bindAddress = QHostAddress(), QObject *parent = nullptr);
    ~ZVKMCastBus() override;

    QHostAddress group() const;
    quint16 port() const;
    QString name() const;
    QHostAddress bindAddress() const;
    QUdpSocket *socket() const;

    bool open() override;
    bool isOpen() const override;
    void close() override;
    int write(const QByteArray &frame) override;
    int replySlotUs() const override;
    int windowMarginMs() const override;

    quint64 droppedDatagrams() const;

    static constexpr int SlotUs = 1000;
    static constexpr int MarginMs = 100;

protected:
    // Datagrams already waiting on the socket are read.
    void readDevice() override;
    // One datagram as received: the echo of one of ours is dropped (once), a
    // datagram that is not exactly one valid frame is dropped with a warning,
    // anything else is dispatched. `sender` names it in the warning.
    void receiveDatagram(const QByteArray &data, const QString &sender);
    // Remembers a datagram this bus sent, to recognise its echo.
    void rememberSent(const QByteArray &frame);

private:
    void readDatagrams();
};
