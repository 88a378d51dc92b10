// ZVKBus on a real serial port: one end of a socat pseudo-terminal pair; the
// other end is played by a raw QSerialPort (bytes exactly as the test wants them)
// or by a second ZVKBus with a device of the test's own.

#include "socatpair.h"

#include <busdispatcher.h>
#include <dts.h>
#include <dtsstdproxy.h>
#include <zvkbus.h>
#include <zvkcall.h>
#include <zvkdevice.h>
#include <zvkmessage.h>

#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

namespace {
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.contains(QLatin1String("[ZVKBus]")))
        g_warnings.append(text);
    if (g_previous)
        g_previous(type, context, text);
}

ZVKMessage labelReply(ZVK::Addr from, const QByteArray &label)
{
    return ZVKMessage(0x65, from, ZVK::hostAddr(), label);
}

class LabelDevice : public ZVKDevice
{
    Q_OBJECT
public:
    using ZVKDevice::ZVKDevice;

protected:
    void request(const ZVKMessage &m) override
    {
        if (m.cmd() == 0x45)
            sendReply(m, 0x65, "over the line");
        else
            ZVKDevice::request(m);
    }
};
} // namespace

class TestZVKBus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { g_previous = qInstallMessageHandler(collectWarnings); }
    void cleanupTestCase() { qInstallMessageHandler(g_previous); }

    void init()
    {
        g_warnings.clear();
        m_pair.reset(new SocatPair);
        QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
        m_device.reset(new QSerialPort(m_pair->second()));
        QVERIFY2(m_device->open(QIODevice::ReadWrite), qPrintable(m_device->errorString()));
    }

    void cleanup()
    {
        m_device.reset();
        m_pair.reset();
    }

    void openFailureIsExplained()
    {
        ZVKBus bus(QStringLiteral("/dev/calvio-no-such-port"));
        QVERIFY(!bus.open());
        QVERIFY2(bus.errorString().contains(QLatin1String("/dev/calvio-no-such-port")),
                 qPrintable(bus.errorString()));
        DTSStdProxy proxy(1, &bus);
        QCOMPARE(proxy.getNodeLabel().error(), int(BusPendingCall::BusNotAvailableError));

        ZVKBus unnamed{QString()};
        QVERIFY(!unnamed.open());
        QVERIFY(!unnamed.errorString().isEmpty());
    }

    void lineSettings()
    {
        ZVKBus bus(m_pair->first());
        QVERIFY2(bus.open(), qPrintable(bus.errorString()));
        QVERIFY(bus.isOpen());
        QCOMPARE(bus.serialPort()->baudRate(), 19200);
        QCOMPARE(bus.serialPort()->dataBits(), QSerialPort::Data8);
        // A pseudo-terminal carries no parity bit; a real port runs with even parity.
        QCOMPARE(bus.serialPort()->parity(), QSerialPort::NoParity);
        QCOMPARE(bus.serialPort()->stopBits(), QSerialPort::OneStop);
        auto *serial = qobject_cast<SerialDispatcher *>(bus.dispatcher());
        QVERIFY(serial);
        QCOMPARE(serial->bitRate(), 19200);
        QCOMPARE(serial->bitsPerByte(), 11);
        QCOMPARE(bus.portName(), m_pair->first());
    }

    void requestAndReply()
    {
        ZVKBus bus(m_pair->first());
        QVERIFY(bus.open());
        // The request a proxy makes, with a time-out a loaded machine cannot
        // miss while this test plays the device.
        ZVKCall request(DTS::info(DTS::GET_NODE_LABEL), ZVK::makeAddr(7, 0x000042));
        request.setSrcAddr(ZVK::hostAddr(), true);
        request.setTimeout(10000);
        request.prepare();
        BusPendingCallWatcher watcher(bus.call(request));
        QSignalSpy done(&watcher, &BusPendingCallWatcher::finished);

        // The request arrives whole and valid on the other end.
        QTRY_VERIFY_WITH_TIMEOUT(m_device->bytesAvailable() >= 11, 5000);
        const ZVKMessage sent(m_device->readAll());
        QVERIFY2(sent.isValid(), qPrintable(sent.errorString()));
        QCOMPARE(sent.cmd(), quint8(0x45));
        QCOMPARE(sent.destAddr(true), ZVK::makeAddr(7, 0x000042));

        // A pseudo-terminal delivers at once, but on a real line the request
        // occupies it for its transmission time, and a frame arriving before
        // that is never its reply: answer as a device on the line would.
        QTest::qWait(20);
        m_device->write(labelReply(ZVK::makeAddr(7, 0x000042), "hall").data());
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 15000);
        QCOMPARE(watcher.error(), int(BusPendingCall::NoError));
        QByteArray label;
        QVERIFY(DTSStdProxy::getNodeLabelReply(watcher.reply(), label));
        QCOMPARE(label, QByteArray("hall"));
    }

    // Garbage between frames, frames cut into pieces, a frame cut short and a
    // fake length byte: the receiver finds every intact frame and nothing else.
    void garbageAndSplitFrames()
    {
        ZVKBus bus(m_pair->first());
        // Pieces of one frame written 10 ms apart must not be taken for a quiet
        // line on a loaded machine; the gap's own effect is checked below.
        bus.setInterFrameGap(1000);
        QVERIFY(bus.open());
        QSignalSpy received(&bus, &Bus::message);
        const QByteArray one = labelReply(ZVK::makeAddr(7, 1), "first").data();
        const QByteArray two = labelReply(ZVK::makeAddr(7, 2), "second").data();
        const QByteArray three = labelReply(ZVK::makeAddr(7, 3), "").data();
        const QByteArray four = labelReply(ZVK::makeAddr(7, 4), "fourth").data();

        auto send = [this](const QByteArray &bytes) {
            m_device->write(bytes);
            QVERIFY(m_device->waitForBytesWritten(1000));
        };
        send(QByteArray::fromHex("00FF13")); // noise; 0x13 looks like a length
        send(one.left(4));
        QTest::qWait(10);
        send(one.mid(4, 5));
        QTest::qWait(10);
        send(one.mid(9) + QByteArray::fromHex("3F3F3F"));
        // A frame cut short, directly followed by a whole one.
        send(two.left(7) + three);
        send(two);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 3, 5000);
        // A fake start claiming a long frame holds the next frame back until
        // the line has been quiet for the inter-frame gap.
        send(QByteArray::fromHex("653F") + four);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 4, 5000);

        QList<QByteArray> frames;
        for (const QList<QVariant> &args : qAsConst(received))
            frames.append(args.at(0).value<BusMessage>().data());
        QCOMPARE(frames, (QList<QByteArray>{one, three, two, four}));
        QCOMPARE(bus.framesReceived(), quint64(4));
        QCOMPARE(bus.garbageBytes(), quint64(3 + 3 + 7 + 2));
        QVERIFY(!g_warnings.isEmpty());
    }

    // Bytes of a frame that never completes are dropped after the gap, and the
    // next frame is read normally.
    void unfinishedFrameIsDropped()
    {
        ZVKBus bus(m_pair->first());
        QVERIFY(bus.open());
        QSignalSpy received(&bus, &Bus::message);
        const QByteArray frame = labelReply(ZVK::makeAddr(7, 9), "ok").data();
        m_device->write(frame.left(8));
        QVERIFY(m_device->waitForBytesWritten(1000));
        QTRY_COMPARE_WITH_TIMEOUT(bus.garbageBytes(), quint64(8), 5000);
        QTRY_VERIFY(!g_warnings.isEmpty());
        m_device->write(frame);
        QVERIFY(m_device->waitForBytesWritten(1000));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        QCOMPARE(received.first().at(0).value<BusMessage>().data(), frame);
    }

    void invalidFrameIsNotSent()
    {
        ZVKBus bus(m_pair->first());
        QVERIFY(bus.open());
        QByteArray broken = labelReply(ZVK::makeAddr(7, 1), "x").data();
        broken[3] = 0x55;
        QCOMPARE(bus.write(broken), -1);
        QCOMPARE(bus.write(QByteArray::fromHex("45")), -1);
        QTest::qWait(50);
        QCOMPARE(m_device->bytesAvailable(), qint64(0));
    }

    void closingAbortsWaitingCalls()
    {
        ZVKBus bus(m_pair->first());
        QVERIFY(bus.open());
        DTSStdProxy proxy(1, &bus);
        BusPendingCallWatcher w(proxy.getNodeLabel());
        QSignalSpy done(&w, &BusPendingCallWatcher::finished);
        bus.close();
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(w.error(), int(BusPendingCall::BusNotAvailableError));
        QVERIFY(!bus.isOpen());
        QVERIFY(bus.open());
    }

    // Both ends are ZVK buses; a device on the far one answers through its bus.
    void deviceOnTheOtherEnd()
    {
        m_device.reset();
        ZVKBus host(m_pair->first());
        ZVKBus site(m_pair->second());
        QVERIFY(host.open());
        QVERIFY2(site.open(), qPrintable(site.errorString()));
        LabelDevice device(ZVK::makeAddr(8, 0x00BEEF), &site);
        DTSStdProxy proxy(ZVK::makeAddr(0, 0x00BEEF), &host);
        BusPendingCallWatcher w(proxy.getNodeLabel());
        QSignalSpy done(&w, &BusPendingCallWatcher::finished);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
        QCOMPARE(w.error(), int(BusPendingCall::NoError));
        QByteArray label;
        QVERIFY(DTSStdProxy::getNodeLabelReply(w.reply(), label));
        QCOMPARE(label, QByteArray("over the line"));

        // No answer from a node that is not there: a time-out.
        DTSStdProxy nobody(ZVK::makeAddr(0, 0x00DEAD), &host);
        BusPendingCallWatcher t(nobody.getNodeLabel());
        QSignalSpy tDone(&t, &BusPendingCallWatcher::finished);
        QTRY_COMPARE_WITH_TIMEOUT(tDone.size(), 1, 5000);
        QCOMPARE(t.error(), int(BusPendingCall::TimeoutError));
    }

private:
    QScopedPointer<SocatPair> m_pair;
    QScopedPointer<QSerialPort> m_device;
};

QTEST_GUILESS_MAIN(TestZVKBus)
#include "tst_zvkbus.moc"
