#pragma once

#include "linerelay.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QRandomGenerator>

class QTimer;
class QUdpSocket;

// LineRelay's faulty cable for a multicast line on the loopback interface: the
// tool's side on one port of the group, the device's side on another, and the
// datagrams carried between the two with the same faults (per byte: drop,
// flip, duplicate; per datagram: delay, order kept), from a seeded generator.
class McastRelay : public QObject
{
    Q_OBJECT
public:
    McastRelay(quint32 seed, const QHostAddress &group, quint16 portA, quint16 portB, QObject *parent = nullptr);
    ~McastRelay() override;

    void setFaults(const LineRelay::Faults &faults) { m_faults = faults; }
    // False with errorString() when a socket does not bind or join.
    bool start();
    void stop();
    QString errorString() const { return m_error; }
    // A to B, or B to A.
    LineRelay::Counts counts(bool aToB) const { return aToB ? m_a.counts : m_b.counts; }

private:
    struct Side
    {
        QUdpSocket *socket = nullptr;
        quint16 port = 0;
        LineRelay::Counts counts;
        QList<QByteArray> held;
        QTimer *release = nullptr;
    };
    void relay(Side &from, Side &to);

    QRandomGenerator m_random;
    QHostAddress m_group;
    LineRelay::Faults m_faults;
    Side m_a;
    Side m_b;
    QUdpSocket *m_sender = nullptr; // its own port, so that its datagrams are known when they come back
    QString m_error;
};
