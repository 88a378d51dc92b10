// The Bus library on real UDP multicast, kept on this machine: the group is
// joined on the loopback interface, sent with TTL 0, and the test runs in its
// own network namespace when the platform allows it.

#include <bus.h>
#include <busdispatcher.h>
#include <busobject.h>

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

namespace {
// Both buses bind to the same group and port; with different ones they would not hear each other.
const QHostAddress kGroup(QStringLiteral("239.255.77.1"));
const quint16 kPort = 47011;

// Fits a request to its answers: command 0x7F, sent by the node that was asked.
class AckCallData : public BusMessageData
{
public:
    // With 0 the first fitting reply finishes the call; a positive value keeps collecting replies
    // for that many milliseconds.
    int window = 0;
    bool isReply(const BusMessage &request, const BusMessage &reply) const override
    {
        // The length is tested before any byte is read, since at() must not be called beyond the
        // end.
        if (reply.size() < 3 || quint8(reply.data().at(0)) != 0x7F)
            return false;
        // Request 10 01 05 accepts 7F 05 01 but not 7F 06 01. Destination 0xFF accepts any sender.
        return quint8(request.data().at(2)) == 0xFF || reply.data().at(1) == request.data().at(2);
    }
    bool replyExpected() const override { return true; }
    int collectWindow() const override { return window; }
    int timeout() const override { return 1000; }
    // The copy takes the window along, so a cloned request collects as long as its source.
    BusMessageData *clone() const override { return new AckCallData(*this); }
};

// Returns an invalid interface when there is none, which the test turns into a skip.
QNetworkInterface loopbackInterface()
{
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : all) {
        if (i.flags() & QNetworkInterface::IsLoopBack)
            return i;
    }
    return QNetworkInterface();
}

// One frame per datagram; its own datagrams, looped back by the kernel, are
// recognised and dropped once each.
class DatagramBus : public Bus
{
    Q_OBJECT
public:
    explicit DatagramBus(QObject *parent = nullptr) : Bus(*new SimpleBusDispatcher(this), parent)
    {
        auto *socket = new QUdpSocket;
        setDevice(socket);
        connect(socket, &QUdpSocket::readyRead, this, &DatagramBus::processData);
    }

    bool open() override
    {
        auto *socket = static_cast<QUdpSocket *>(device());
        // Bound to the group, so only its datagrams arrive; joined and sent on lo.
        if (!socket->bind(kGroup, kPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            setErrorString(socket->errorString());
            return false;
        }
        const QNetworkInterface lo = loopbackInterface();
        if (!socket->joinMulticastGroup(kGroup, lo)) {
            setErrorString(socket->errorString());
            return false;
        }
        socket->setMulticastInterface(lo);
        socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
        // Both sockets live on this host, so without loopback the other bus would not get the
        // datagrams either.
        socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
        return true;
    }

    bool isOpen() const override
    {
        // The socket is bound but not connected to a peer, so BoundState is the state that open()
        // leaves behind.
        return static_cast<QUdpSocket *>(device())->state() == QAbstractSocket::BoundState;
    }

    int write(const QByteArray &frame) override
    {
        auto *socket = static_cast<QUdpSocket *>(device());
        if (socket->writeDatagram(frame, kGroup, kPort) != frame.size())
            return -2;
        // Remembering the frame after sending it is early enough, because its echo is read later
        // from the event loop. The newest frame stands first.
        m_sent.prepend(frame);
        // An echo that does not come back would leave its entry behind, so the oldest beyond ten
        // are dropped.
        while (m_sent.size() > 10)
            m_sent.removeLast();
        return 0;
    }

private Q_SLOTS:
    void processData()
    {
        auto *socket = static_cast<QUdpSocket *>(device());
        // All waiting datagrams are read in one go, as readyRead is not emitted again while one is
        // left unread.
        while (socket->hasPendingDatagrams()) {
            const QByteArray data = socket->receiveDatagram().data();
            // Both buses send to the same group and port, so an echo is recognised by its content.
            // One echo uses up one entry, so a frame sent twice is dropped twice.
            const int own = m_sent.indexOf(data);
            if (own >= 0) {
                m_sent.removeAt(own);
                continue;
            }
            dispatcher()->dispatch(data);
        }
    }

private:
    QList<QByteArray> m_sent;
};

class Device : public BusObject
{
    Q_OBJECT
public:
    Device(quint8 node, Bus *bus) : BusObject(nullptr, nullptr), m_node(node)
    {
        setReceiving(true);
        attach(bus);
    }

protected:
    void receive(const BusMessage &m) override
    {
        // Answers of other devices arrive here too and must not be answered in turn.
        if (m.size() < 3 || quint8(m.data().at(0)) == 0x7F)
            return;
        const quint8 dst = quint8(m.data().at(2));
        // Source and destination change places: 10 01 05 is answered by node 5 with 7F 05 01.
        if (dst == m_node || dst == 0xFF)
            reply(BusMessage(QByteArray(1, char(0x7F)) + char(m_node) + m.data().at(1)));
    }

private:
    quint8 m_node;
};
} // namespace

class TestBusMulticast : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestsBetweenTwoBuses()
    {
        if (!loopbackInterface().isValid())
            QSKIP("no loopback interface");
        DatagramBus host;
        DatagramBus site;
        QVERIFY2(host.open(), qPrintable(host.errorString()));
        QVERIFY2(site.open(), qPrintable(site.errorString()));
        // Both devices sit on the second bus, so requests and answers have to pass through the
        // sockets.
        Device five(0x05, &site);
        Device six(0x06, &site);
        QSignalSpy hostReceived(&host, &Bus::message);

        BusPendingCallWatcher one(host.call(BusMessage(QByteArray::fromHex("100105"), new AckCallData)));
        QSignalSpy oneDone(&one, &BusPendingCallWatcher::finished);
        // The wait is longer than the 1000 ms reply timeout, so a lost answer shows up as an error
        // code in the next check.
        QTRY_COMPARE_WITH_TIMEOUT(oneDone.size(), 1, 5000);
        QCOMPARE(one.error(), int(BusPendingCall::NoError));
        QCOMPARE(one.reply().data(), QByteArray::fromHex("7F0501"));

        auto *all = new AckCallData;
        all->window = 300;
        BusPendingCallWatcher bcast(host.call(BusMessage(QByteArray::fromHex("4001FF"), all)));
        QSignalSpy bcastDone(&bcast, &BusPendingCallWatcher::finished);
        QTRY_COMPARE_WITH_TIMEOUT(bcastDone.size(), 1, 5000);
        QCOMPARE(bcast.error(), int(BusPendingCall::NoError));
        // Both devices answered, and the window kept the call open after the first reply.
        QCOMPARE(bcast.replies().size(), 2);

        // The host's own requests were not taken for received frames.
        for (const QList<QVariant> &args : qAsConst(hostReceived))
            QCOMPARE(quint8(args.at(0).value<BusMessage>().data().at(0)), quint8(0x7F));
    }
};

QTEST_GUILESS_MAIN(TestBusMulticast)
#include "tst_busmulticast.moc"
