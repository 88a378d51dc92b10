#pragma once

#include "flasq_export.h"
#include "flasqbus.h"

#include <QHostAddress>
#include <QScopedPointer>

class FlasqMCastBusPrivate;
class QUdpSocket;

// The bootloader protocol on UDP multicast: one frame per datagram, wrapped in
// 0xC0 bytes as on the serial line, sent to the group and port.
//
// The socket is bound to the group address and the port (shared, so several
// buses of one machine can join; a socket bound to a unicast address such as
// 127.0.0.1 would receive no multicast at all). The bind address names the
// interface: the group is joined, and datagrams are sent, on the interface that
// holds it (the system's choice when it is null). When that join fails the bus
// joins on the first loopback interface that takes it instead. On a loopback
// interface the time-to-live is 0, so nothing leaves the machine.
//
// Every member of the group receives every datagram, this bus's own included:
// the last 10 sent are remembered and each one's echo is dropped once.
class FLASQ_EXPORT FlasqMCastBus : public FlasqBus
{
    Q_OBJECT
public:
    static constexpr int SentListSize = 10;

    // Binds and joins at once (the outcome is logged); open() retries a bus
    // that could not.
    FlasqMCastBus(const QHostAddress &group, quint16 port, const QHostAddress &bindAddress = QHostAddress(),
                  QObject *parent = nullptr);
    // Leaves the group.
    ~FlasqMCastBus() override;

    QHostAddress group() const;
    quint16 port() const;
    QHostAddress bindAddress() const;
    QUdpSocket *socket() const;
    // Datagrams sent whose echo has not come back yet, newest first.
    QList<QByteArray> sentDatagrams() const;

    // True when the socket is bound and the group joined; errorString() says why not.
    bool open() override;
    bool isOpen() const override;
    void close() override;
    // 0 sent; -1 a frame shorter than 9 or longer than 271 bytes (not sent);
    // -2 the socket did not take the whole datagram.
    int write(const QByteArray &frame) override;

protected:
    // Datagrams already waiting on the socket are read.
    void readDevice() override;
    // One datagram as received: dropped when it is an echo of our own or not
    // exactly one frame, else dispatched. True when its checksum and end byte
    // were checked.
    bool processDatagram(const QByteArray &datagram);

protected Q_SLOTS:
    // Reads every pending datagram.
    bool processData() override;

private:
    bool setUp();

    QScopedPointer<FlasqMCastBusPrivate> d_ptr;
    Q_DECLARE_PRIVATE(FlasqMCastBus)
    Q_DISABLE_COPY(FlasqMCastBus)
};
