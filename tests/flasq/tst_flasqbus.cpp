// FlasqBus on a real serial port: one end of a socat pseudo-terminal pair. The
// other end is a raw QSerialPort writing bytes exactly as the test wants them,
// or a second FlasqBus with a simulated bootloader.

#include "flasqtest.h"
#include "socatpair.h"

#include <busdispatcher.h>
#include <flasqbus.h>
#include <flasqproxy.h>
#include <flasqstubs.h>

#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

using namespace FlasqTest;

namespace {
// Runs FlasqBus over a pseudo-terminal pair and checks both directions: what it puts on the line,
// and which frames and warnings it makes of the bytes that arrive. The bus under test holds the
// first end of the pair. The second end is a raw port that feed() writes to, until the proxy test
// hands it to another FlasqBus with a simulated bootloader. Reception is asynchronous, so the
// tests wait on signal spies or on the bytes still unread in the device. The constant here is the
// shortest frame the receiver accepts, and the receiver tests send it after damaged input to show
// that reception recovers.
const QByteArray Nine = frameOfLength(9);
} // namespace

class TestFlasqBus : public QObject
{
    Q_OBJECT
private:
    QScopedPointer<SocatPair> m_pair;
    QScopedPointer<QSerialPort> m_peer;
    QScopedPointer<FlasqBus> m_bus;

    // Returns once the bytes have left the peer port, not once the bus has read them, so callers
    // still have to wait for the effect. A failed check in here leaves only this helper: the test
    // is marked as failed, but its next lines still run.
    void feed(const QByteArray &bytes)
    {
        QCOMPARE(m_peer->write(bytes), qint64(bytes.size()));
        QVERIFY(m_peer->waitForBytesWritten(2000));
    }

private Q_SLOTS:
    // The order matters: the pair must be running before first() and second() can be opened as
    // ports. The peer is opened ahead of the bus, so the other end is already attached when the
    // bus starts.
    void init()
    {
        m_pair.reset(new SocatPair);
        QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
        m_peer.reset(new QSerialPort(m_pair->second()));
        QVERIFY2(m_peer->open(QIODevice::ReadWrite), qPrintable(m_peer->errorString()));
        m_bus.reset(new FlasqBus(m_pair->first()));
        QVERIFY2(m_bus->open(), qPrintable(m_bus->errorString()));
    }

    // Closes both ports before the pair goes. Stopping the pair under an open bus would make the
    // bus see a lost line, the case that lineThatGoesAwayClosesTheBus() provokes on purpose.
    void cleanup()
    {
        m_bus.reset();
        m_peer.reset();
        m_pair.reset();
    }

    void lineSettings()
    {
        QSerialPort *port = m_bus->serialPort();
        QVERIFY(port);
        QCOMPARE(port->baudRate(), 38400);
        QCOMPARE(port->dataBits(), QSerialPort::Data8);
        QCOMPARE(port->stopBits(), QSerialPort::OneStop);
        QCOMPARE(port->flowControl(), QSerialPort::NoFlowControl);
        // Odd parity; only a pseudo-terminal that refuses it runs without.
        QVERIFY2(port->parity() == QSerialPort::OddParity
                     || (Bus::isPseudoTerminal(m_pair->first()) && port->parity() == QSerialPort::NoParity),
                 qPrintable(QString::number(port->parity())));
        auto *dispatcher = qobject_cast<SerialDispatcher *>(m_bus->dispatcher());
        QVERIFY(dispatcher);
        QCOMPARE(dispatcher->bitRate(), 38400);
        // One start bit, 8 data bits, the parity bit and one stop bit make 11. The value is
        // expected even where the pseudo-terminal runs without parity.
        QCOMPARE(dispatcher->bitsPerByte(), 11);
    }

    void openFailureIsExplained()
    {
        FlasqBus bus(QStringLiteral("/dev/calvio-no-such-port"));
        QVERIFY(!bus.open());
        QVERIFY2(bus.errorString().contains(QLatin1String("/dev/calvio-no-such-port")), qPrintable(bus.errorString()));
        FlasqProxy proxy(&bus);
        // The call has already failed when it is returned, so its error can be read without a
        // watcher or an event loop.
        QCOMPARE(proxy.getIdentity().error(), int(BusPendingCall::BusNotAvailableError));
    }

    void writeFramesTheBytes()
    {
        const QByteArray frame = reply('F', "\xff");
        QCOMPARE(m_bus->write(frame), 0);
        QByteArray got;
        // The condition collects as it polls, because one read may return only part of the frame.
        // The frame is 10 bytes, 7 of header, 1 of payload and 2 of checksum, so 12 are awaited
        // with the two marks.
        QTRY_VERIFY_WITH_TIMEOUT((got += m_peer->readAll()).size() >= frame.size() + 2, 5000);
        QCOMPARE(got.toHex(), wire(frame).toHex());
        m_bus->close();
        // A closed bus reports the failed write as -2, where a successful one returns 0.
        QCOMPARE(m_bus->write(frame), -2);
    }

    void receiver_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QString>("firstWarning");
        // Whether the row ends only once the line has been quiet for the gap.
        QTest::addColumn<bool>("quietEnd");
        auto row = [](const char *name, const QByteArray &bytes, const QList<QByteArray> &frames,
                      const QString &firstWarning, bool quietEnd = false) {
            QTest::newRow(name) << bytes << frames << firstWarning << quietEnd;
        };

        const QByteArray f141 = frameOfLength(141);
        const QByteArray f271 = frameOfLength(271);
        QByteArray badCrc = Nine;
        badCrc[8] = char(badCrc.at(8) ^ 0x01);
        // A frame mark inside the payload needs no escaping.
        const QByteArray marked = reply('S', QByteArray::fromHex("ffc0c0c0"));

        row("9 bytes", wire(Nine), QList<QByteArray>{Nine}, QString());
        row("141 bytes", wire(f141), QList<QByteArray>{f141}, QString());
        row("271 bytes", wire(f271), QList<QByteArray>{f271}, QString());
        row("frame marks inside", wire(marked), QList<QByteArray>{marked}, QString());
        row("two in one read", wire(Nine) + wire(f141), QList<QByteArray>{Nine, f141}, QString());
        row("length 8", wire(frameOfLength(8)) + wire(Nine), QList<QByteArray>{Nine},
            QStringLiteral("[FlasqBus]: wrong header: C00008"));
        row("length 272", wire(frameOfLength(272)) + wire(Nine), QList<QByteArray>{Nine},
            QStringLiteral("[FlasqBus]: wrong header: C00110"));
        row("oversized", wire(frameOfLength(300)) + wire(Nine), QList<QByteArray>{Nine},
            QStringLiteral("[FlasqBus]: wrong header: C0012C"));
        row("no start mark", Nine + wire(Nine), QList<QByteArray>{Nine},
            QStringLiteral("[FlasqBus]: wrong header: 000900"));
        row("wrong crc", wire(badCrc) + wire(Nine), QList<QByteArray>{Nine},
            QStringLiteral("[FlasqBus]: wrong crc: %1 != %2")
                .arg(FlasqBus::crc(Nine.left(7)), 4, 16, QLatin1Char('0'))
                .arg(quint8(badCrc.at(7)) * 256 + quint8(badCrc.at(8)), 4, 16, QLatin1Char('0')));
        row("wrong footer", QByteArray(1, char(0xC0)) + Nine + QByteArray(1, '\x00') + wire(Nine),
            QList<QByteArray>{Nine}, QStringLiteral("[FlasqBus]: wrong footer: 00"));
        row("garbage only", QByteArray("\x01\x02\x03\x04\x05\xc0", 6), QList<QByteArray>(),
            QStringLiteral("[FlasqBus]: wrong header: 010203"), true);
        // Cut off after 20 of its 64 bytes; the next frame is found once the
        // line has been quiet for the gap.
        row("truncated", wire(frameOfLength(64)).left(20) + wire(Nine), QList<QByteArray>{Nine},
            QStringLiteral("[FlasqBus]: incomplete frame dropped: C00040"), true);
    }
    void receiver()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QString, firstWarning);
        QFETCH(bool, quietEnd);
        // The relay may hand the bytes on in pieces, and a loaded machine may
        // stall it between them: only a row that needs the quiet line to end
        // gets a gap it can reach, and one a stall cannot pass for.
        m_bus->setInterFrameGap(quietEnd ? 1000 : 60000);
        QSignalSpy received(m_bus.data(), &Bus::message);
        Warnings warnings;
        feed(bytes);
        // Everything read: nothing more can come out of it. A row without
        // frames has arrived once its first complaint is made; before that,
        // an empty buffer only says that the relay has not delivered yet.
        QTRY_VERIFY_WITH_TIMEOUT(m_bus->device()->bytesAvailable() == 0 && received.size() == frames.size()
                                     && (frames.size() > 0 || !warnings.texts().isEmpty()),
                                 5000);
        QTest::qWait(FlasqBus::InterFrameGapMs * 2);
        QCOMPARE(received.size(), frames.size());
        for (int i = 0; i < frames.size(); ++i)
            QCOMPARE(received.at(i).first().value<BusMessage>().data().toHex(), frames.at(i).toHex());
        if (firstWarning.isEmpty())
            QCOMPARE(warnings.texts(), QStringList());
        else
            QCOMPARE(warnings.texts().value(0), firstWarning);
    }

    void garbageCostsOneWarningPerByte()
    {
        // No quiet line in this one: a stalled relay must not make one.
        m_bus->setInterFrameGap(60000);
        QSignalSpy received(m_bus.data(), &Bus::message);
        Warnings warnings;
        feed("abc" + wire(Nine));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        QCOMPARE(warnings.texts(), (QStringList{QStringLiteral("[FlasqBus]: wrong header: 616263"),
                                                 QStringLiteral("[FlasqBus]: wrong header: 6263C0"),
                                                 QStringLiteral("[FlasqBus]: wrong header: 63C000")}));
    }

    void splitFrameIsDispatchedOnce()
    {
        const QByteArray bytes = wire(frameOfLength(141));
        // However slow the machine, the pieces must not look like a line gone quiet.
        m_bus->setInterFrameGap(60000);
        QSignalSpy received(m_bus.data(), &Bus::message);
        Warnings warnings;
        qint64 fed = 0;
        // The cuts are end positions, not sizes. They fall after the mark, inside the length,
        // after the header check and twice in the body, and the last piece completes the 143
        // bytes.
        for (int cut : {1, 2, 3, 40, 100, int(bytes.size())}) {
            feed(bytes.mid(int(fed), cut - int(fed)));
            fed = cut;
            // Each piece has reached the bus before the next one is written.
            QTRY_VERIFY_WITH_TIMEOUT(m_bus->device()->bytesAvailable() == fed || !received.isEmpty(), 5000);
            // The bus leaves an incomplete frame unread in the device, which is why the bytes
            // available can be compared with the total fed so far.
            if (fed < bytes.size())
                QCOMPARE(received.size(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        QVERIFY(warnings.texts().isEmpty());
    }

    void proxyAndBootloaderOverTheLine()
    {
        FlasqBus site(m_pair->second());
        m_peer.reset();
        QVERIFY2(site.open(), qPrintable(site.errorString()));
        // Frames of 270 bytes may cross the relay in pieces; a stall between
        // them is no quiet line here.
        site.setInterFrameGap(60000);
        m_bus->setInterFrameGap(60000);
        ATMega644PBL512Stub device(&site);
        QVERIFY(device.setNodeID(0x0A0B0C));
        FlasqProxy proxy(m_bus.data());
        Warnings warnings;

        auto await = [](const BusPendingCall &call) {
            BusPendingCallWatcher watcher(call);
            QSignalSpy done(&watcher, &BusPendingCallWatcher::finished);
            done.wait(5000);
            return watcher.error() == BusPendingCall::NoError ? watcher.reply() : BusMessage();
        };
        QVERIFY(proxy.setIdentity(await(proxy.getIdentity())));
        QCOMPARE(proxy.type(), FlasqProxy::Addr16);
        QCOMPARE(proxy.identity().startAddr(), 0x3400u);
        uint node = 0;
        QVERIFY(proxy.getZVKNodeIdReply(await(proxy.getZVKNodeId()), node));
        QCOMPARE(node, 0x0A0B0Cu);
        QVERIFY(proxy.getEraseReply(await(proxy.erase(0x3400))));
        QByteArray data(256, 'x');
        data[0] = char(0xC0);
        ushort checksum = 0;
        QVERIFY(proxy.getWriteDataReply(await(proxy.writeData(0x3400, 256, data)), &checksum));
        QCOMPARE(checksum, FlasqBus::crc(data));
        QByteArray back;
        QVERIFY(proxy.getReadDataReply(await(proxy.readData(0x3400, 256)), back));
        QCOMPARE(back, data);
        QVERIFY(proxy.getQuitRestartReply(await(proxy.quitRestart())));
        QVERIFY2(warnings.texts().isEmpty(), qPrintable(warnings.texts().join('\n')));
    }

    void lineThatGoesAwayClosesTheBus()
    {
        FlasqProxy proxy(m_bus.data());
        // Leaves a call pending while the line goes. The raw peer never answers it, so only the
        // closing of the bus can finish it with this error.
        BusPendingCallWatcher watcher(proxy.getIdentity());
        QSignalSpy done(&watcher, &BusPendingCallWatcher::finished);
        QSignalSpy closed(m_bus.data(), &Bus::closed);
        Warnings warnings;
        m_peer.reset();
        m_pair->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!m_bus->isOpen(), 5000);
        // The loss of the line must be signalled once, however many errors the port reports on the
        // way.
        QCOMPARE(closed.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
        QCOMPARE(watcher.error(), int(BusPendingCall::BusNotAvailableError));
        QCOMPARE(warnings.count(QStringLiteral("[FlasqBus]: Bus ")), 1);
        // Nothing more is attempted on a closed line.
        QCOMPARE(proxy.getIdentity().error(), int(BusPendingCall::BusNotAvailableError));
    }
};

QTEST_GUILESS_MAIN(TestFlasqBus)
#include "tst_flasqbus.moc"
