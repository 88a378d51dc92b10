// ZVKMCastBus on real UDP multicast, kept on this machine: bound with the
// loopback address as interface (TTL 0), in a private network namespace when
// the platform allows it.

#include <dts.h>
#include <dtsstdproxy.h>
#include <zvkcall.h>
#include <zvkdevice.h>
#include <zvkmcastbus.h>
#include <zvkmessage.h>

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

namespace {
const QHostAddress kGroup(QStringLiteral("239.255.78.1"));
const quint16 kPort = 47021;
const QHostAddress kLo(QHostAddress::LocalHost);

// Filled by collectWarnings() and emptied by init() before each test function, so a count covers
// one test only.
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The tag filter keeps warnings from Qt or other classes out of the number that
    // badDatagramsDropped() compares.
    if (type == QtWarningMsg && text.contains(QLatin1String("[ZVKMCastBus]")))
        g_warnings.append(text);
    // Everything is passed on, counted or not, so the test log stays complete. The pointer is null
    // until initTestCase() has stored the earlier handler.
    if (g_previous)
        g_previous(type, context, text);
}

// Answers a node label request itself and leaves other commands to the base class, so a reply with
// its text proves that the request crossed to the bus it is attached to.
class LabelDevice : public ZVKDevice
{
    Q_OBJECT
public:
    using ZVKDevice::ZVKDevice;

protected:
    void request(const ZVKMessage &m) override
    {
        if (m.cmd() == 0x45)
            sendReply(m, 0x65, "by datagram");
        else
            ZVKDevice::request(m);
    }
};

// Unpacks the recorded message signals into raw frame bytes in order of arrival, so a test can
// compare content, count and order at once.
QList<QByteArray> frames(const QSignalSpy &spy)
{
    QList<QByteArray> list;
    for (const QList<QVariant> &args : spy)
        list.append(args.at(0).value<BusMessage>().data());
    return list;
}
} // namespace

class TestZVKMCastBus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        g_previous = qInstallMessageHandler(collectWarnings);
        bool lo = false;
        for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
            lo = lo || (i.flags() & QNetworkInterface::IsLoopBack);
        // A skip in initTestCase() skips every test function, since all of them need the loopback
        // interface.
        if (!lo)
            QSKIP("no loopback interface");
    }
    void cleanupTestCase() { qInstallMessageHandler(g_previous); }
    void init() { g_warnings.clear(); }

    void openSettings()
    {
        ZVKMCastBus bus(kGroup, kPort, QStringLiteral("site"), kLo);
        QVERIFY(!bus.isOpen());
        QVERIFY2(bus.open(), qPrintable(bus.errorString()));
        QVERIFY(bus.isOpen());
        QCOMPARE(bus.group(), kGroup);
        QCOMPARE(bus.port(), kPort);
        QCOMPARE(bus.name(), QStringLiteral("site"));
        QCOMPARE(bus.bindAddress(), kLo);
        QCOMPARE(bus.socket()->socketOption(QAbstractSocket::MulticastTtlOption).toInt(), 0);
        // Masked to one bit because the interface also reports flags such as IsUp and IsRunning,
        // which would make a plain comparison fail.
        QCOMPARE(bus.socket()->multicastInterface().flags() & QNetworkInterface::IsLoopBack,
                 QNetworkInterface::IsLoopBack);
        QVERIFY(!bus.serialPort());
        bus.close();
        QVERIFY(!bus.isOpen());
        // The same object must be able to open again after close().
        QVERIFY(bus.open());
    }

    // Without a bind address the bus stays on the loopback interface; the
    // network is only reached by naming its interface.
    void noBindAddressStaysOnLoopback()
    {
        ZVKMCastBus bus(kGroup, kPort, QStringLiteral("site"));
        QVERIFY2(bus.open(), qPrintable(bus.errorString()));
        // The address stays null even after open(), so the fallback to loopback can only be seen
        // on the socket itself.
        QVERIFY(bus.bindAddress().isNull());
        QCOMPARE(bus.socket()->multicastInterface().flags() & QNetworkInterface::IsLoopBack,
                 QNetworkInterface::IsLoopBack);
        QCOMPARE(bus.socket()->socketOption(QAbstractSocket::MulticastTtlOption).toInt(), 0);
    }

    void openFailures()
    {
        ZVKMCastBus notGroup(QHostAddress(QStringLiteral("10.1.2.3")), kPort, QString(), kLo);
        QVERIFY(!notGroup.open());
        QVERIFY(notGroup.errorString().contains(QLatin1String("10.1.2.3")));
        ZVKMCastBus foreign(kGroup, kPort, QString(), QHostAddress(QStringLiteral("192.0.2.77")));
        QVERIFY(!foreign.open());
        QVERIFY(foreign.errorString().contains(QLatin1String("192.0.2.77")));
        DTSStdProxy proxy(1, &foreign);
        // The error is read with no wait after the call: on a bus that failed to open, the call
        // must not sit until a time-out.
        QCOMPARE(proxy.getNodeLabel().error(), int(BusPendingCall::BusNotAvailableError));
    }

    void requestBetweenTwoBuses()
    {
        // Both buses bind the same port in one process, so opening the second also proves that the
        // port is shared. They are declared before the device and proxy so that they are destroyed
        // after them.
        ZVKMCastBus host(kGroup, kPort, QStringLiteral("host"), kLo);
        ZVKMCastBus site(kGroup, kPort, QStringLiteral("site"), kLo);
        QVERIFY2(host.open(), qPrintable(host.errorString()));
        QVERIFY2(site.open(), qPrintable(site.errorString()));
        LabelDevice device(ZVK::makeAddr(7, 0x000777), &site);
        QSignalSpy hostReceived(&host, &Bus::message);
        QSignalSpy siteReceived(&site, &Bus::message);

        DTSStdProxy proxy(0x000777, &host);
        BusPendingCallWatcher w(proxy.getNodeLabel());
        QSignalSpy done(&w, &BusPendingCallWatcher::finished);
        // Both buses live in this thread, so the event loop run by this wait carries the request,
        // the device's answer and the reply.
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
        QCOMPARE(w.error(), int(BusPendingCall::NoError));
        QByteArray label;
        QVERIFY(DTSStdProxy::getNodeLabelReply(w.reply(), label));
        QCOMPARE(label, QByteArray("by datagram"));
        // Each bus received only the other's frame, not its own echo.
        QCOMPARE(hostReceived.size(), 1);
        QCOMPARE(ZVKMessage(hostReceived.first().at(0).value<BusMessage>()).cmd(), quint8(0x65));
        QTRY_COMPARE(siteReceived.size(), 1);
        QCOMPARE(ZVKMessage(siteReceived.first().at(0).value<BusMessage>()).cmd(), quint8(0x45));
    }

    // The thread kept from running (a busy machine) past both the moment the
    // device answers and the end of the call's time-out: when it runs again,
    // both timers are due, the device's first. Its answer is then on the
    // socket before the call's timer runs, and it is the call's reply, not a
    // time-out because the socket had not been read yet.
    void replyWaitingWhenTheTimeOutRuns()
    {
        ZVKMCastBus host(kGroup, kPort, QStringLiteral("host"), kLo);
        ZVKMCastBus site(kGroup, kPort, QStringLiteral("site"), kLo);
        QVERIFY2(host.open(), qPrintable(host.errorString()));
        QVERIFY2(site.open(), qPrintable(site.errorString()));
        const ZVK::Addr node = ZVK::makeAddr(7, 0x000778);
        // Built by hand instead of through DTSStdProxy so that the time-out can be set to 50 ms.
        ZVKCall request(DTS::info(DTS::GET_NODE_LABEL), node);
        request.setSrcAddr(ZVK::hostAddr(), true);
        request.setTimeout(50);
        request.prepare();
        BusPendingCallWatcher w(host.call(request));
        QSignalSpy done(&w, &BusPendingCallWatcher::finished);
        // No device is attached to site; this timer plays its part, sending the 0x65 answer from
        // the address that was called.
        QTimer::singleShot(10, &site, [&site, node] {
            QCOMPARE(site.send(ZVKMessage(0x65, node, ZVK::hostAddr(), "late thread").data()), 0);
        });
        // Sleeping does not run the event loop, so the timers at 10 ms and 50 ms are both overdue
        // when the wait below starts it at about 300 ms.
        QThread::msleep(300);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
        QCOMPARE(w.error(), int(BusPendingCall::NoError));
        QByteArray label;
        QVERIFY(DTSStdProxy::getNodeLabelReply(w.reply(), label));
        QCOMPARE(label, QByteArray("late thread"));
    }

    // A bus drops the echo of each of its datagrams once: the same bytes sent
    // by another bus still arrive.
    void ownDatagramsIgnoredOnceEach()
    {
        ZVKMCastBus a(kGroup, kPort, QStringLiteral("a"), kLo);
        ZVKMCastBus b(kGroup, kPort, QStringLiteral("b"), kLo);
        QVERIFY(a.open());
        QVERIFY(b.open());
        QSignalSpy aReceived(&a, &Bus::message);
        QSignalSpy bReceived(&b, &Bus::message);
        const QByteArray frame = ZVKMessage(0x6E, ZVK::makeAddr(7, 5), ZVK::hostAddr(), QByteArray(20, '\x01')).data();

        QCOMPARE(a.send(frame), 0);
        // Two equal sends make two echoes to drop. If only one were dropped, aReceived would end
        // at 2; if a ignored these bytes for good, b's copy would be lost and it would stay at 0.
        QCOMPARE(a.send(frame), 0);
        QTRY_COMPARE_WITH_TIMEOUT(bReceived.size(), 2, 5000);
        QCOMPARE(b.send(frame), 0);
        QTRY_COMPARE_WITH_TIMEOUT(aReceived.size(), 1, 5000);
        // Let any stray echo arrive before counting.
        QTest::qWait(200);
        QCOMPARE(aReceived.size(), 1);
        // A third frame here would be b's own echo.
        QCOMPARE(bReceived.size(), 2);
        QCOMPARE(frames(aReceived), QList<QByteArray>{frame});
    }

    // Datagrams that are not one valid frame are dropped with a warning; the
    // next good one gets through.
    void badDatagramsDropped()
    {
        ZVKMCastBus bus(kGroup, kPort, QStringLiteral("site"), kLo);
        QVERIFY(bus.open());
        QSignalSpy received(&bus, &Bus::message);
        // A plain socket is used because the bus refuses to write bytes that are not a valid
        // frame.
        QUdpSocket raw;
        QVERIFY(raw.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
        for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
            // Sending must use the loopback interface, where the bus joined the group; the default
            // route could take the datagrams elsewhere.
            if (i.flags() & QNetworkInterface::IsLoopBack)
                raw.setMulticastInterface(i);
        }
        raw.setSocketOption(QAbstractSocket::MulticastTtlOption, 0);

        const QByteArray good = ZVKMessage(0x65, ZVK::makeAddr(7, 1), ZVK::hostAddr(), "ok").data();
        QByteArray oversized = ZVKMessage(0x65, ZVK::makeAddr(7, 1), ZVK::hostAddr(), QByteArray(52, 'x')).data();
        oversized += QByteArray(1000, 'y');
        QByteArray corrupt = good;
        corrupt[9] = 'K';
        // In order: a frame cut short by 3 bytes, one with 1000 bytes appended, one with a changed
        // byte but the right length, two whole frames in one datagram, and a single byte.
        const QList<QByteArray> bad = {good.left(good.size() - 3), oversized, corrupt, good + good,
                                       QByteArray(1, '\x45')};
        for (const QByteArray &d : bad)
            QCOMPARE(raw.writeDatagram(d, kGroup, kPort), qint64(d.size()));
        // Sent last, so by the time it is received the five bad ones have been read and the
        // counters below can be compared without a further wait.
        QCOMPARE(raw.writeDatagram(good, kGroup, kPort), qint64(good.size()));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        QCOMPARE(frames(received), QList<QByteArray>{good});
        QCOMPARE(bus.droppedDatagrams(), quint64(bad.size()));
        QCOMPARE(g_warnings.size(), bad.size());
    }

    void invalidFrameIsNotSent()
    {
        ZVKMCastBus bus(kGroup, kPort, QString(), kLo);
        QVERIFY(bus.open());
        // The bus is open here, so -1 can only come from the two bytes not being a frame.
        QCOMPARE(bus.write(QByteArray::fromHex("4501")), -1);
        bus.close();
        const QByteArray good = ZVKMessage(0x65, ZVK::makeAddr(7, 1), ZVK::hostAddr(), "ok").data();
        // The frame is valid this time, so -2 reports the closed bus and stays distinct from the
        // bad frame result.
        QCOMPARE(bus.write(good), -2);
    }
};

// Creates a QCoreApplication, whose event loop the sockets and timers need, without requiring a
// display. The moc output is included below because the Q_OBJECT classes are defined in this
// source file.
QTEST_GUILESS_MAIN(TestZVKMCastBus)
#include "tst_zvkmcastbus.moc"
