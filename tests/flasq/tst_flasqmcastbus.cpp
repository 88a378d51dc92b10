// FlasqMCastBus on the loopback interface: datagrams from a raw socket exactly
// as the test wants them, a proxy and a simulated bootloader on two buses of
// one group, the echo of the bus's own datagrams, and the join fallback.

#include "flasqtest.h"

#include <flasqmcastbus.h>
#include <flasqproxy.h>
#include <flasqstubs.h>

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

using namespace FlasqTest;

namespace {
const QHostAddress Group(QStringLiteral("239.255.43.21"));
const quint16 Port = 47311;
const QHostAddress Local(QHostAddress::LocalHost);

// Takes the first interface flagged as loopback, whatever its name. Without one it returns an
// invalid QNetworkInterface.
QNetworkInterface loopbackInterface()
{
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all) {
        if (iface.flags() & QNetworkInterface::IsLoopBack)
            return iface;
    }
    return QNetworkInterface();
}

// Runs the event loop until the call finishes, for at most 5 seconds. The result of the wait is
// not looked at: the call's error decides. A failed call yields an empty message, which the
// proxy's parsers refuse, so callers can pass the result straight on and check only the parser.
BusMessage await(const BusPendingCall &call)
{
    BusPendingCallWatcher watcher(call);
    QSignalSpy done(&watcher, &BusPendingCallWatcher::finished);
    done.wait(5000);
    return watcher.error() == BusPendingCall::NoError ? watcher.reply() : BusMessage();
}
} // namespace

// Each test opens its own buses, so no list of sent datagrams carries over from one to the next.
// What the tests share is the group, the port and the raw sender, which stands for a foreign node
// able to send malformed datagrams that write() would not produce.
class TestFlasqMCastBus : public QObject
{
    Q_OBJECT
private:
    // Owned here. QtTest calls init() and cleanup() around every test function and every data row,
    // so each row gets a new socket.
    QScopedPointer<QUdpSocket> m_sender;

private Q_SLOTS:
    void init()
    {
        // A raw sender on lo that never leaves this machine.
        m_sender.reset(new QUdpSocket);
        // Port 0 lets the system choose a free port. The bind has to come first, because
        // QUdpSocket accepts a multicast interface only once it is bound.
        QVERIFY(m_sender->bind(Local, 0));
        m_sender->setMulticastInterface(loopbackInterface());
        // A TTL of 0 keeps multicast datagrams on the sending host.
        m_sender->setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
    }
    void cleanup() { m_sender.reset(); }

    // Each row gives the raw datagram, whether its frame must come out as Bus::message, and the
    // exact warning, where an empty string means none. On the wire a frame has one start byte
    // before it and one footer byte after it, so a 9-byte frame makes an 11-byte datagram.
    void receiver_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("dispatched");
        QTest::addColumn<QString>("warning");

        const QByteArray nine = frameOfLength(9);
        // The frame takes up bytes 1 to 9 of the datagram and its checksum is the last two, 8 and
        // 9. Flipping one bit of byte 9 leaves length, start and footer intact, so only the
        // checksum can be at fault.
        QByteArray badCrc = wire(nine);
        badCrc[9] = char(badCrc.at(9) ^ 0x80);
        // Byte 10 is the last of the 11, the footer.
        QByteArray badFooter = wire(nine);
        badFooter[10] = 0;
        QByteArray badStart = wire(nine);
        badStart[0] = 0;
        // Byte 2 is the low byte of the length. 7 plus the two framing bytes is 9, exactly the
        // size left after the cut, so the size comparison agrees and the lower limit on the length
        // must reject it.
        QByteArray seven = wire(frameOfLength(9));
        seven[2] = 7; // a 7-byte "frame" in a 9-byte datagram
        seven = seven.left(9);

        QTest::newRow("9 bytes") << wire(nine) << true << QString();
        QTest::newRow("141 bytes") << wire(frameOfLength(141)) << true << QString();
        QTest::newRow("271 bytes") << wire(frameOfLength(271)) << true << QString();
        QTest::newRow("too small") << wire(nine).left(8) << false
                                   << QStringLiteral("[FlasqMCastBus]: datagram too small 8");
        // The length field still says 141, so 141 + 2 = 143 bytes are expected and 100 arrive.
        QTest::newRow("truncated") << wire(frameOfLength(141)).left(100) << false
                                   << QStringLiteral("[FlasqMCastBus]: wrong datagram size 143 != 100");
        QTest::newRow("trailing bytes") << wire(nine) + "xx" << false
                                        << QStringLiteral("[FlasqMCastBus]: wrong datagram size 11 != 13");
        // The first number is the checksum worked out over the 7 bytes before the checksum field,
        // the second the one received, high byte first. Both print as four hex digits with leading
        // zeros.
        QTest::newRow("wrong crc") << badCrc << false
                                   << QStringLiteral("[FlasqMCastBus]: wrong crc: %1 != %2")
                                          .arg(FlasqBus::crc(nine.left(7)), 4, 16, QLatin1Char('0'))
                                          .arg(quint8(badCrc.at(8)) * 256 + quint8(badCrc.at(9)), 4, 16,
                                               QLatin1Char('0'));
        QTest::newRow("wrong footer") << badFooter << false << QStringLiteral("[FlasqMCastBus]: wrong footer: 00");
        QTest::newRow("no start mark") << badStart << false
                                       << QStringLiteral("[FlasqMCastBus]: wrong header: 000009");
        QTest::newRow("length 7") << seven << false << QStringLiteral("[FlasqMCastBus]: wrong header: C00007");
        // 300 is 0x012C, hence the header C0 01 2C. The datagram has the matching 302 bytes, so it
        // is the upper limit of 271 that rejects it.
        QTest::newRow("oversized") << wire(frameOfLength(300)) << false
                                   << QStringLiteral("[FlasqMCastBus]: wrong header: C0012C");
    }
    void receiver()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, dispatched);
        QFETCH(QString, warning);
        FlasqMCastBus bus(Group, Port, Local);
        QVERIFY2(bus.open(), qPrintable(bus.errorString()));
        QSignalSpy received(&bus, &Bus::message);
        Warnings warnings;
        // The bad datagram, then a good one: once that has come, the first was seen too.
        const QByteArray marker = wire(frameOfLength(12));
        QCOMPARE(m_sender->writeDatagram(datagram, Group, Port), qint64(datagram.size()));
        QCOMPARE(m_sender->writeDatagram(marker, Group, Port), qint64(marker.size()));
        // The marker is recognised by its size: 12 is a length none of the rows uses. The
        // isEmpty() test comes first because last() must not be called on an empty spy.
        QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty() && received.last().first().value<BusMessage>().size() == 12,
                                 5000);
        QCOMPARE(received.size(), dispatched ? 2 : 1);
        // The dispatched message is the datagram without its first and last byte, with the
        // checksum still in it.
        if (dispatched)
            QCOMPARE(received.first().first().value<BusMessage>().data().toHex(), datagram.mid(1, datagram.size() - 2).toHex());
        QCOMPARE(warnings.texts(), warning.isEmpty() ? QStringList() : QStringList{warning});
    }

    // Multicast loopback hands a bus its own datagrams back. The bus remembers what it sent, and
    // each echo removes one matching entry. Two identical frames show that an echo takes away one
    // entry and not both: otherwise the second echo would be reported as a foreign frame.
    void ownDatagramsAreDroppedOnceEach()
    {
        FlasqMCastBus bus(Group, Port, Local);
        QVERIFY2(bus.open(), qPrintable(bus.errorString()));
        QSignalSpy received(&bus, &Bus::message);
        const QByteArray frame = frameOfLength(20);
        QCOMPARE(bus.write(frame), 0);
        QCOMPARE(bus.write(frame), 0);
        // No event loop has run since the writes, so neither echo has been read yet.
        QCOMPARE(bus.sentDatagrams(), (QList<QByteArray>{wire(frame), wire(frame)}));
        QTRY_VERIFY_WITH_TIMEOUT(bus.sentDatagrams().isEmpty(), 5000);
        // The same bytes from someone else are a frame like any other.
        QCOMPARE(m_sender->writeDatagram(wire(frame), Group, Port), qint64(frame.size() + 2));
        // A count of 1 covers both halves: the foreign frame arrived and neither echo was
        // reported.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    }

    void eleventhDatagramOverflowsTheSentList()
    {
        FlasqMCastBus bus(Group, Port, Local);
        QVERIFY2(bus.open(), qPrintable(bus.errorString()));
        // No echo comes back: every datagram stays remembered.
        bus.socket()->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
        Warnings warnings;
        // Lengths 10 to 19 make every entry different, so the checks below can tell which one was
        // dropped.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(bus.write(frameOfLength(10 + i)), 0);
        QCOMPARE(bus.sentDatagrams().size(), 10);
        QVERIFY(warnings.texts().isEmpty());
        // An overflow is only a warning: the datagram is still sent and write() still returns 0.
        QCOMPARE(bus.write(frameOfLength(30)), 0);
        QCOMPARE(warnings.texts(), QStringList{QStringLiteral("[FlasqMCastBus]: sent messages list overflowing")});
        const QList<QByteArray> sent = bus.sentDatagrams();
        QCOMPARE(sent.size(), 10);
        // New entries go in at the front. The 30-byte frame is first and the 11-byte one last, so
        // the oldest, of 10 bytes, was dropped.
        QCOMPARE(sent.first(), wire(frameOfLength(30)));
        QCOMPARE(sent.last(), wire(frameOfLength(11)));
    }

    void writeRefusesWhatIsNoFrame_data()
    {
        QTest::addColumn<int>("len");
        QTest::addColumn<int>("result");
        QTest::newRow("8") << 8 << -1;
        QTest::newRow("9") << 9 << 0;
        QTest::newRow("271") << 271 << 0;
        QTest::newRow("272") << 272 << -1;
    }
    void writeRefusesWhatIsNoFrame()
    {
        QFETCH(int, len);
        QFETCH(int, result);
        FlasqMCastBus bus(Group, Port, Local);
        QVERIFY(bus.open());
        Warnings warnings;
        // Only the size counts here: a run of 'x' has no valid length field or checksum, yet 9 and
        // 271 bytes are accepted.
        QCOMPARE(bus.write(QByteArray(len, 'x')), result);
        if (result < 0)
            QCOMPARE(warnings.texts(),
                     QStringList{QStringLiteral("[FlasqMCastBus]: not sending corrupted message (len=%1)").arg(len)});
    }

    void closedBusSendsNothing()
    {
        FlasqMCastBus bus(Group, Port, Local);
        QVERIFY(bus.open());
        bus.close();
        QVERIFY(!bus.isOpen());
        // -2 means the bus is closed, as distinct from -1 for a frame of impossible length.
        QCOMPARE(bus.write(frameOfLength(9)), -2);
        FlasqProxy proxy(&bus);
        // The error is there as soon as the call returns, with no event loop run in between.
        QCOMPARE(proxy.getIdentity().error(), int(BusPendingCall::BusNotAvailableError));
        QVERIFY2(bus.open(), qPrintable(bus.errorString()));
        QCOMPARE(bus.write(frameOfLength(9)), 0);
    }

    void proxyAndBootloader_data()
    {
        QTest::addColumn<QString>("hostBind");
        QTest::newRow("bound to 127.0.0.1") << QStringLiteral("127.0.0.1");
        // No interface holds this address: the join fails and falls back to lo.
        QTest::newRow("join falls back to loopback") << QStringLiteral("192.0.2.1");
    }
    void proxyAndBootloader()
    {
        QFETCH(QString, hostBind);
        const bool fallback = hostBind != QLatin1String("127.0.0.1");
        if (fallback) {
            // This has to be set before open(), which logs the warning. QtTest also fails the row
            // if the message never comes, so it proves that the fallback was taken.
            QTest::ignoreMessage(QtWarningMsg,
                                 "[FlasqMCastBus]: failed to join MCast group, joining on loopback device");
        }
        FlasqMCastBus host(Group, Port, QHostAddress(hostBind));
        QVERIFY2(host.open(), qPrintable(host.errorString()));
        FlasqMCastBus site(Group, Port, Local);
        QVERIFY2(site.open(), qPrintable(site.errorString()));
        STM8S207S8BLStub device(&site);
        QVERIFY(device.setNodeID(0x00C0FE));
        FlasqProxy proxy(&host);
        // Collecting starts after both open() calls, so the expected join warning is not counted
        // below.
        Warnings warnings;

        // The identity must come first: until the proxy knows the address family it refuses to
        // read, write or ask for the node address.
        QVERIFY(proxy.setIdentity(await(proxy.getIdentity())));
        QCOMPARE(proxy.type(), FlasqProxy::Addr32);
        uint node = 0;
        QVERIFY(proxy.getZVKNodeIdReply(await(proxy.getZVKNodeId()), node));
        QCOMPARE(node, 0x00C0FEu);
        // A full write: a 271-byte frame.
        QByteArray data(256, char(0xC0));
        ushort checksum = 0;
        QVERIFY(proxy.getWriteDataReply(await(proxy.writeData(0xB000, 256, data)), &checksum));
        // The bootloader answers with the checksum of the data it received, which the host can
        // compare with its own.
        QCOMPARE(checksum, FlasqBus::crc(data));
        QByteArray back;
        QVERIFY(proxy.getReadDataReply(await(proxy.readData(0xB000, 256)), back));
        QCOMPARE(back, data);
        QVERIFY(proxy.getQuitRestartReply(await(proxy.quitRestart())));
        QVERIFY2(warnings.texts().isEmpty(), qPrintable(warnings.texts().join('\n')));
        // Every echo of the host's own requests was recognised.
        QTRY_VERIFY_WITH_TIMEOUT(host.sentDatagrams().isEmpty(), 5000);
    }

    void systemChosenInterfaceInsideTheNamespace()
    {
        // Without bind address the system picks the interface: only where lo is
        // the only one (our private network namespace) may a test do that.
        if (qgetenv("CALVIO_NETNS") != "1")
            QSKIP("not in a private network namespace");
        // With no third argument the bus has no bind address.
        FlasqMCastBus host(Group, Port);
        QVERIFY2(host.open(), qPrintable(host.errorString()));
        FlasqMCastBus site(Group, Port, Local);
        QVERIFY(site.open());
        ATMega644PBLStub device(&site);
        FlasqProxy proxy(&host);
        QVERIFY(proxy.setIdentity(await(proxy.getIdentity())));
        QCOMPARE(proxy.type(), FlasqProxy::Addr16);
    }
};

QTEST_GUILESS_MAIN(TestFlasqMCastBus)
#include "tst_flasqmcastbus.moc"
