// The Bus library on a real serial port: QSerialPort on one end of a socat
// pseudo-terminal pair, a device played by a second QSerialPort on the other.

#include "socatpair.h"

#include <bus.h>
#include <busdispatcher.h>
#include <busobject.h>

#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Wire form of this test: 0x7E, length byte, frame bytes (cmd, src, dst, payload).
QByteArray encode(const QByteArray &frame)
{
    // Takes a bare frame and returns it ready for the line: 10 01 05 becomes 7E 03 10 01 05. The
    // length counts the frame bytes alone and has one byte to fit in, so a frame can hold at most
    // 255.
    QByteArray wire;
    wire.append(char(0x7E)).append(char(frame.size())).append(frame);
    return wire;
}

class LineCallData : public BusMessageData
{
public:
    int timeoutMs = 300;
    // Matches on the third byte of the request, which the device sends back as its second: request
    // 10 01 05 is answered by 7F 05 01. The size test comes first so that at() stays in range for
    // the reply. The request is not tested, so it must hold at least three bytes.
    bool isReply(const BusMessage &request, const BusMessage &reply) const override
    {
        return reply.size() >= 3 && quint8(reply.data().at(0)) == 0x7F
            && reply.data().at(1) == request.data().at(2);
    }
    bool replyExpected() const override { return true; }
    int timeout() const override { return timeoutMs; }
    // The implicit copy constructor carries timeoutMs along, so a copy keeps a timeout that a test
    // has changed.
    BusMessageData *clone() const override { return new LineCallData(*this); }
};

class LineBus : public Bus
{
    Q_OBJECT
public:
    explicit LineBus(const QString &port, QObject *parent = nullptr)
        : Bus(*new SerialDispatcher(this, 115200, 10), parent)
    {
        auto *serial = new QSerialPort(port);
        setDevice(serial);
        connect(serial, &QIODevice::readyRead, this, &LineBus::processData);
    }

    bool open() override
    {
        // The cast holds because the constructor installs a QSerialPort as the device.
        auto *serial = static_cast<QSerialPort *>(device());
        if (!Bus::open())
            return false;
        serial->setBaudRate(115200);
        serial->setDataBits(QSerialPort::Data8);
        serial->setParity(QSerialPort::NoParity);
        serial->setStopBits(QSerialPort::OneStop);
        serial->setFlowControl(QSerialPort::NoFlowControl);
        return true;
    }

    // Messages in the tests stay free of framing: it is added here on the way out and taken off in
    // processData() on the way in.
    int write(const QByteArray &frame) override { return Bus::write(encode(frame)); }

    // Bytes thrown away because they lay outside a frame.
    int garbage = 0;

private Q_SLOTS:
    // readyRead may bring part of a frame or several at once, so bytes gather in m_buffer and the
    // loop takes out whole frames until the rest is too short.
    void processData()
    {
        m_buffer += device()->readAll();
        for (;;) {
            const int start = m_buffer.indexOf(char(0x7E));
            if (start < 0) {
                garbage += m_buffer.size();
                m_buffer.clear();
                return;
            }
            // With 00 11 7E 03 in the buffer, start is 2: garbage grows by 2 and 7E 03 stays until
            // the three frame bytes arrive.
            garbage += start;
            m_buffer.remove(0, start);
            if (m_buffer.size() < 2)
                return;
            // Without quint8 a length of 128 or more would turn negative where char is signed.
            const int len = quint8(m_buffer.at(1));
            if (m_buffer.size() < 2 + len)
                return;
            const QByteArray frame = m_buffer.mid(2, len);
            // The frame leaves the buffer before it is dispatched, so code run from dispatch()
            // finds a buffer that already starts behind it.
            m_buffer.remove(0, 2 + len);
            dispatcher()->dispatch(frame);
        }
    }

private:
    QByteArray m_buffer;
};
} // namespace

class TestBusSerial : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_pair.reset(new SocatPair);
        QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
        m_device.reset(new QSerialPort(m_pair->second()));
        QVERIFY2(m_device->open(QIODevice::ReadWrite), qPrintable(m_device->errorString()));
    }

    void cleanup()
    {
        // The device closes its end before the pair that provides it goes away.
        m_device.reset();
        m_pair.reset();
    }

    void openFailureIsExplained()
    {
        LineBus bus(QStringLiteral("/dev/calvio-no-such-port"));
        QVERIFY(!bus.open());
        QVERIFY(!bus.errorString().isEmpty());
        // No event loop runs here, so the error must already be set when call() returns.
        BusPendingCall call = bus.call(BusMessage(QByteArray::fromHex("100105"), new LineCallData));
        QCOMPARE(call.error(), int(BusPendingCall::BusNotAvailableError));
    }

    void requestAndReplyOverTheLine()
    {
        LineBus bus(m_pair->first());
        QVERIFY2(bus.open(), qPrintable(bus.errorString()));
        // The device answers every request with an acknowledge, sent in two
        // pieces with garbage before it, as a noisy line would deliver it.
        connect(m_device.data(), &QIODevice::readyRead, this, [this] {
            const QByteArray in = m_device->readAll();
            if (in.size() < 5)
                return;
            // In 7E 03 10 01 05, bytes 4 and 3 are 05 and 01, which makes the reply 7F 05 01.
            const QByteArray reply = encode(QByteArray::fromHex("7F") + in.mid(4, 1) + in.mid(3, 1));
            // The first piece is 00 11 7E 03, so the bus sees a frame cut right after its length
            // byte.
            m_device->write(QByteArray::fromHex("0011") + reply.left(2));
            m_device->flush();
            // With the device as context, the timer does nothing once cleanup() has deleted it.
            QTimer::singleShot(20, m_device.data(), [this, reply] {
                m_device->write(reply.mid(2));
                m_device->flush();
            });
        });

        BusPendingCallWatcher watcher(bus.call(BusMessage(QByteArray::fromHex("100105"), new LineCallData)));
        QSignalSpy finished(&watcher, &BusPendingCallWatcher::finished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(watcher.error(), int(BusPendingCall::NoError));
        QCOMPARE(watcher.reply().data(), QByteArray::fromHex("7F0501"));
        QCOMPARE(bus.garbage, 2);
    }

    void silentDeviceTimesOutThenLineIsFree()
    {
        LineBus bus(m_pair->first());
        QVERIFY(bus.open());
        auto *data = new LineCallData;
        data->timeoutMs = 100;
        BusPendingCallWatcher first(bus.call(BusMessage(QByteArray::fromHex("100105"), data)));
        BusPendingCallWatcher second(bus.call(BusMessage(QByteArray::fromHex("100106"), new LineCallData)));
        QSignalSpy firstDone(&first, &BusPendingCallWatcher::finished);
        QTRY_COMPARE_WITH_TIMEOUT(firstDone.size(), 1, 5000);
        QCOMPARE(first.error(), int(BusPendingCall::TimeoutError));

        // Only now has the second request gone out; the device answers it.
        QTRY_VERIFY_WITH_TIMEOUT(m_device->bytesAvailable() >= 10, 5000);
        // Each request takes five bytes on the wire, so ten mean both have come. The exact
        // comparison also rules out that the first was sent twice.
        const QByteArray both = m_device->readAll();
        QCOMPARE(both, encode(QByteArray::fromHex("100105")) + encode(QByteArray::fromHex("100106")));
        // The 06 fits the second request and not the first, which ended in 05.
        m_device->write(encode(QByteArray::fromHex("7F0601")));
        m_device->flush();
        QSignalSpy secondDone(&second, &BusPendingCallWatcher::finished);
        QTRY_COMPARE_WITH_TIMEOUT(secondDone.size(), 1, 5000);
        QCOMPARE(second.error(), int(BusPendingCall::NoError));
    }

    void closingAbortsTheCallOnTheLine()
    {
        LineBus bus(m_pair->first());
        QVERIFY(bus.open());
        BusPendingCallWatcher w(bus.call(BusMessage(QByteArray::fromHex("100105"), new LineCallData)));
        QSignalSpy done(&w, &BusPendingCallWatcher::finished);
        bus.close();
        QTRY_COMPARE(done.size(), 1);
        // Left on its own the call would end after 300 ms with TimeoutError; this error shows that
        // close() ended it.
        QCOMPARE(w.error(), int(BusPendingCall::BusNotAvailableError));
        QVERIFY(!bus.isOpen());
    }

private:
    QScopedPointer<SocatPair> m_pair;
    // Declared after m_pair, so it is also destroyed first when cleanup() has not run.
    QScopedPointer<QSerialPort> m_device;
};

QTEST_GUILESS_MAIN(TestBusSerial)
#include "tst_busserial.moc"
