// The simulated bootloaders: their presets, the memory image, every request of
// the proxy answered and parsed back, and requests no real tool would send.
// Proxy and bootloader share one loopback bus.

#include "flasqtest.h"

#include <busdispatcher.h>
#include <flasqbus.h>
#include <flasqproxy.h>
#include <flasqstubs.h>

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

using namespace FlasqTest;

namespace {
// Drives the simulated bootloaders over a loopback bus that has no device behind it. Proxy and
// bootloader sit on the same bus, so a request written by the proxy is handed to the bootloader,
// and the answer comes back to the proxy the same way. Tests of regular requests go through the
// proxy and await(), while malformed ones are passed straight to the device with answer(), and the
// memory image is checked through the device or its file. The enum values double as data column
// values and as indexes of the name list in everyRequestOfEveryPreset_data(), so their order
// matters.
enum Preset { ATMega644P, ATMega644P512, STM8S207S8 };

// The caller owns the device. The default branch serves STM8S207S8, so a value added to the enum
// without its own case would silently get that device.
FlasqDevice *makeDevice(int preset, FlasqBus *bus)
{
    switch (preset) {
    case ATMega644P:
        return new ATMega644PBLStub(bus);
    case ATMega644P512:
        return new ATMega644PBL512Stub(bus);
    default:
        return new STM8S207S8BLStub(bus);
    }
}

// Waits for the call and returns its reply (empty on an error).
BusMessage await(const BusPendingCall &call)
{
    BusPendingCallWatcher watcher(call);
    QSignalSpy done(&watcher, &BusPendingCallWatcher::finished);
    // A timeout is treated like an error: after 5 seconds without the finished signal the result
    // is an empty message.
    if (!done.wait(5000) || watcher.error() != BusPendingCall::NoError)
        return BusMessage();
    return watcher.reply();
}

// The factor 7 is odd, so 256 consecutive bytes are all different and a shifted or repeated block
// can't compare equal. The seed sets the first byte: with 3 the pattern runs 3, 10, 17 and so on,
// modulo 256.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

// Most significant byte first, as addresses and counts stand in a request. be(0xB000, 2) gives B0
// 00 and be(0xB000, 4) gives 00 00 B0 00. Bits that don't fit in the given number of bytes are
// dropped.
QByteArray be(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}
} // namespace

// Devices are created inside the tests on the shared bus and destroyed when the test function
// returns, before cleanup() deletes that bus.
class TestFlasqDevice : public QObject
{
    Q_OBJECT
private:
    QScopedPointer<FlasqBus> m_bus;

    // What the device sends back to a raw request (empty when it stays silent).
    QByteArray answer(FlasqDevice &device, const QByteArray &request)
    {
        // The spy must exist before the dispatch, because the device answers within that call.
        // Only the first write is returned.
        QSignalSpy spy(m_bus.data(), &Bus::bytesWritten);
        device.dispatch(BusMessage(request));
        return spy.isEmpty() ? QByteArray() : spy.first().first().toByteArray();
    }

private Q_SLOTS:
    void init()
    {
        // The cast selects the constructor that takes a device. With none given there is no line
        // to open, and loopback alone carries the frames.
        m_bus.reset(new FlasqBus(static_cast<QIODevice *>(nullptr)));
        m_bus->setLoopback(true);
    }
    void cleanup() { m_bus.reset(); }

    void presets_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<uint>("startAddr");
        QTest::addColumn<uint>("endAddr");
        QTest::addColumn<uint>("vectors");
        QTest::addColumn<uint>("pageSize");
        QTest::addColumn<uint>("memorySize");
        QTest::addColumn<QByteArray>("sw");
        QTest::addColumn<QByteArray>("hw");
        // Address of the two bytes that mark a valid application. It isn't always the end of the
        // area in the identity: ATMega644PBL512Stub has its area end at 0xFFFF but the mark at
        // 0xDFFE, and STM8S207S8BLStub has the mark in the last two bytes of its image, past its
        // endAddr.
        QTest::addColumn<uint>("markAt");
        QTest::newRow("ATMega644PBLStub") << int(ATMega644P) << 0x0u << 0xDFFFu << 0xFFFFu << 256u << 0x10000u
                                          << QByteArray("8420913K07     ") << QByteArray("8420913K07     ")
                                          << 0xDFFEu;
        QTest::newRow("ATMega644PBL512Stub") << int(ATMega644P512) << 0x3400u << 0xFFFFu << 0xFFE0u << 512u
                                             << 0x10000u << QByteArray("8734150H03     ")
                                             << QByteArray("8597264B05     ") << 0xDFFEu;
        QTest::newRow("STM8S207S8BLStub") << int(STM8S207S8) << 0xB000u << 0x17FFBu << 0xFFFFu << 256u << 0x18000u
                                          << QByteArray("8962048D11     ") << QByteArray("8962048D11     ")
                                          << 0x17FFEu;
    }
    void presets()
    {
        QFETCH(int, preset);
        QFETCH(uint, startAddr);
        QFETCH(uint, endAddr);
        QFETCH(uint, vectors);
        QFETCH(uint, pageSize);
        QFETCH(uint, memorySize);
        QFETCH(QByteArray, sw);
        QFETCH(QByteArray, hw);
        QFETCH(uint, markAt);
        QScopedPointer<FlasqDevice> device(makeDevice(preset, m_bus.data()));
        const Flasq::Identity id = device->identity();
        QCOMPARE(id.ack(), quint8(0xFF));
        QCOMPARE(id.version(), quint8(0x82));
        QCOMPARE(id.nbArea(), quint8(1));
        QCOMPARE(id.startAddr(), startAddr);
        QCOMPARE(id.endAddr(), endAddr);
        QCOMPARE(id.ITVectAddr(), vectors);
        QCOMPARE(id.bootAddr(), vectors);
        QCOMPARE(id.erasePageSize(), pageSize);
        QCOMPARE(id.writePageSize(), pageSize);
        // The texts, a zero byte: 16 bytes.
        QCOMPARE(id.swVersion(), sw + QByteArray(1, '\0'));
        QCOMPARE(id.hwVersion(), hw + QByteArray(1, '\0'));
        QCOMPARE(device->imageSize(), memorySize);
        // The image is a file of the full memory size from the start, so an address in it is also
        // a file offset.
        QCOMPARE(QFile(device->imagePath()).size(), qint64(memorySize));
        QVERIFY(device->isAppValid());

        // Overwriting the mark invalidates the application.
        ushort checksum = 0;
        QCOMPARE(device->writeNVMem(markAt, QByteArray("\x12\x34", 2), checksum), quint8(0xFF));
        QVERIFY(!device->isAppValid());
        // Writes the mark again, which makes the application valid without building a new device.
        QVERIFY(device->createDummyApp());
        QVERIFY(device->isAppValid());
    }

    void writeThenReadBack()
    {
        ATMega644PBLStub device(m_bus.data());
        FlasqProxy proxy(m_bus.data());
        // The identity comes first because it tells the proxy whether this bootloader takes 16-bit
        // or 32-bit addresses.
        QVERIFY(proxy.setIdentity(await(proxy.getIdentity())));
        const QByteArray data = pattern(256, 3);
        ushort checksum = 0;
        QVERIFY(proxy.getWriteDataReply(await(proxy.writeData(0, 256, data)), &checksum));
        QCOMPARE(checksum, FlasqBus::crc(data));
        QByteArray back;
        QVERIFY(proxy.getReadDataReply(await(proxy.readData(0, 256)), back));
        QCOMPARE(back, data);
    }

    void eraseClearsItsPage()
    {
        ATMega644PBLStub device(m_bus.data());
        ushort checksum = 0;
        QCOMPARE(device.writeNVMem(0x1100, QByteArray(0x300, 'a'), checksum), quint8(0xFF));
        // The address lies in the middle of a page on purpose. With 256-byte pages 0x1234 belongs
        // to 0x1200-0x12FF, the second of the three pages filled above. Clearing 256 bytes from
        // the address itself would leave the start of that page and damage the next one.
        QCOMPARE(device.eraseNVMem(0x1234), quint8(0xFF));
        QByteArray bytes;
        QCOMPARE(device.readNVMem(0x1100, 0x300, bytes), quint8(0xFF));
        QCOMPARE(bytes.mid(0, 0x100), QByteArray(0x100, 'a'));
        QCOMPARE(bytes.mid(0x100, 0x100), QByteArray(0x100, char(0xFF)));
        QCOMPARE(bytes.mid(0x200, 0x100), QByteArray(0x100, 'a'));
    }

    void imageAccessors()
    {
        STM8S207S8BLStub device(m_bus.data());
        bool ok = false;
        // A new image reads as node 0 with ok set, so zero alone doesn't mean a failed read.
        QCOMPARE(device.nodeID(&ok), 0u);
        QVERIFY(ok);
        QVERIFY(device.setNodeID(0x123456));
        QCOMPARE(device.nodeID(&ok), 0x123456u);
        QByteArray raw;
        QCOMPARE(device.readNVMem(0xAFFA, 3, raw), quint8(0xFF));
        // The node ID is stored low byte first, unlike the addresses and counts in the requests:
        // 0x123456 is kept as 56 34 12. It sits at 0xAFFA, just below the start address 0xB000.
        QCOMPARE(raw.toHex(), QByteArray("563412"));

        Flasq::Identity id = device.identity();
        // Padded with zero bytes to 16, the size of the version texts in an identity.
        id.data()->swVersion = QByteArray("9999999Z99").leftJustified(16, '\0');
        id.data()->paramStartAddr = 0x4321;
        id.data()->paramEndAddr = 0x8765;
        QVERIFY(device.setIdentity(id));
        QCOMPARE(device.softwareVersion(), id.swVersion());
        QCOMPARE(device.paramStartAddr(), 0x4321u);
        QCOMPARE(device.identity().paramEndAddr(), 0x8765u);
        // Fields left alone in the edited copy must survive setIdentity().
        QCOMPARE(device.identity().startAddr(), 0xB000u);
    }

    void everyRequestOfEveryPreset_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<QString>("request");
        // The names must follow the order of the enum, since the index p is passed on as the
        // preset. Three presets with six requests each make 18 rows.
        const char *presets[] = {"ATMega644PBLStub", "ATMega644PBL512Stub", "STM8S207S8BLStub"};
        for (int p = 0; p < 3; ++p) {
            for (const char *r : {"identity", "erase", "read", "write", "quitRestart", "nodeId"})
                QTest::addRow("%s %s", presets[p], r) << p << QString::fromLatin1(r);
        }
    }
    void everyRequestOfEveryPreset()
    {
        QFETCH(int, preset);
        QFETCH(QString, request);
        QScopedPointer<FlasqDevice> device(makeDevice(preset, m_bus.data()));
        QVERIFY(device->setNodeID(0xA1B2C3));
        FlasqProxy proxy(m_bus.data());
        Flasq::Identity id;
        // Done for each request, as the later ones need the address width learnt here. The type is
        // checked right after the reply has been parsed.
        QVERIFY(proxy.getIdentityReply(await(proxy.getIdentity()), id));
        QCOMPARE(proxy.type(), preset == STM8S207S8 ? FlasqProxy::Addr32 : FlasqProxy::Addr16);
        QCOMPARE(id, device->identity());
        QCOMPARE(id.writingTempo(), quint8(preset == STM8S207S8 ? 0 : 50));

        const quint32 start = id.startAddr();
        // The preset is the seed, so each device gets different data.
        const QByteArray data = pattern(256, preset);
        // Starts after the identity exchange, so the check at the end covers the chosen request
        // only.
        Warnings warnings;
        if (request == QLatin1String("identity")) {
            QVERIFY(proxy.setIdentity(await(proxy.getIdentity())));
            QCOMPARE(proxy.identity(), id);
        } else if (request == QLatin1String("erase")) {
            ushort checksum = 0;
            // Fills the page first, because an image already at 0xFF would pass the erase check
            // without any erase. The request then names start + 5, and the bytes before that
            // address must be cleared too.
            QCOMPARE(device->writeNVMem(start, data, checksum), quint8(0xFF));
            QVERIFY(proxy.getEraseReply(await(proxy.erase(start + 5))));
            QByteArray bytes;
            QCOMPARE(device->readNVMem(start, 256, bytes), quint8(0xFF));
            QCOMPARE(bytes, QByteArray(256, char(0xFF)));
        } else if (request == QLatin1String("read")) {
            ushort checksum = 0;
            QCOMPARE(device->writeNVMem(start, data, checksum), quint8(0xFF));
            QByteArray bytes;
            // Asks for 200 of the 256 bytes written, to show that a count smaller than a page is
            // respected.
            QVERIFY(proxy.getReadDataReply(await(proxy.readData(start, 200)), bytes));
            QCOMPARE(bytes, data.left(200));
        } else if (request == QLatin1String("write")) {
            ushort checksum = 0;
            // With 32-bit addresses this is the largest frame the bus accepts: 7 bytes of header,
            // 4 of address, 2 of count, 256 of data and 2 of checksum make 271.
            QVERIFY(proxy.getWriteDataReply(await(proxy.writeData(start, 256, data)), &checksum));
            QCOMPARE(checksum, FlasqBus::crc(data));
            QByteArray bytes;
            QCOMPARE(device->readNVMem(start, 256, bytes), quint8(0xFF));
            QCOMPARE(bytes, data);
        } else if (request == QLatin1String("quitRestart")) {
            QVERIFY(proxy.getQuitRestartReply(await(proxy.quitRestart())));
        } else {
            uint node = 0;
            QVERIFY(proxy.getZVKNodeIdReply(await(proxy.getZVKNodeId()), node));
            QCOMPARE(node, 0xA1B2C3u);
        }
        QVERIFY2(warnings.texts().isEmpty(), qPrintable(warnings.texts().join('\n')));
    }

    // The first byte of an expected answer tells the cases apart: 0 for a request that is
    // malformed or asks too much, 1 for an address outside the image, 2 for a range that starts
    // inside and runs past the end. Answers holding zero bytes are built with an explicit size,
    // since a plain C string would end at the first zero.
    void hostileRequests_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply"); // payload of the answer; empty: no answer

        const auto req = [](quint8 cmd, const QByteArray &payload) { return frame(0xE0, cmd, payload); };
        QTest::newRow("erase without address") << int(ATMega644P) << req('E', "\x12") << QByteArray(1, '\0');
        QTest::newRow("erase, 16-bit address to the 32-bit family")
            << int(STM8S207S8) << req('E', be(0xB000, 2)) << QByteArray(1, '\0');
        QTest::newRow("erase outside the image") << int(STM8S207S8) << req('E', be(0xFFFFFF00, 4)) << QByteArray("\x01");
        QTest::newRow("read without count") << int(ATMega644P) << req('R', be(0, 2)) << QByteArray(1, '\0');
        // A frame of 271 bytes has room for 262 of payload. The status byte of the reply takes one
        // of them, so 262 bytes of data can't fit.
        QTest::newRow("read beyond the frame")
            << int(ATMega644P) << req('R', be(0, 2) + be(262, 2)) << QByteArray(1, '\0');
        QTest::newRow("read outside the image")
            << int(STM8S207S8) << req('R', be(0x18000, 4) + be(2, 2)) << QByteArray("\x01\x00\x00", 3);
        // 0x17FFF is the last byte of the image, so the first of the two bytes exists and the
        // second doesn't.
        QTest::newRow("read across the image end")
            << int(STM8S207S8) << req('R', be(0x17FFF, 4) + be(2, 2)) << QByteArray("\x02\x00\x00", 3);
        // In 32 bits 0xFFFFFFFF + 2 wraps to 1, so a check of the end address alone would take the
        // range for one inside the image.
        QTest::newRow("read at an address that wraps")
            << int(STM8S207S8) << req('R', be(0xFFFFFFFF, 4) + be(2, 2)) << QByteArray("\x01\x00\x00", 3);
        QTest::newRow("write shorter than its count")
            << int(ATMega644P) << req('W', be(0, 2) + be(10, 2) + "abcd") << QByteArray(3, '\0');
        QTest::newRow("write outside the image")
            << int(STM8S207S8) << req('W', be(0x20000, 4) + be(4, 2) + "abcd") << QByteArray("\x01\x00\x00", 3);
        // The range ends at 0x18002, two bytes too far. The two bytes that would fit must not be
        // written either, as the image is compared afterwards.
        QTest::newRow("write across the image end")
            << int(STM8S207S8) << req('W', be(0x17FFE, 4) + be(4, 2) + "abcd") << QByteArray("\x02\x00\x00", 3);
        QTest::newRow("write at an address that wraps")
            << int(STM8S207S8) << req('W', be(0xFFFFFFFE, 4) + be(4, 2) + "abcd") << QByteArray("\x01\x00\x00", 3);
        QTest::newRow("unknown command") << int(ATMega644P) << req('Z', QByteArray()) << QByteArray();
        QTest::newRow("unknown command, 32-bit") << int(STM8S207S8) << req('Z', "abc") << QByteArray();
        // The length field says 16 but only 7 bytes are there.
        QTest::newRow("not a frame") << int(ATMega644P) << QByteArray::fromHex("0010000000e045") << QByteArray();
    }
    void hostileRequests()
    {
        QFETCH(int, preset);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QScopedPointer<FlasqDevice> device(makeDevice(preset, m_bus.data()));
        // Taken before the request, once the device has set up its image, to be compared byte for
        // byte at the end.
        const QByteArray before = [&] {
            QFile f(device->imagePath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        Warnings warnings;
        const QByteArray answered = answer(*device, request);
        if (reply.isEmpty()) {
            QVERIFY(answered.isEmpty());
            // A request that gets no answer must leave exactly one warning.
            QCOMPARE(warnings.texts().size(), 1);
            QVERIFY(warnings.texts().first().startsWith(QLatin1String("[FlasqDevice]: ")));
        } else {
            const FlasqMessage m{BusMessage(answered)};
            QVERIFY(m.isValid());
            QCOMPARE(m.type(), Flasq::Reply);
            // A reply carries the command of its request plus one: 'E' is answered with 'F', 'R'
            // with 'S'.
            QCOMPARE(m.cmd(), quint8(request.at(6) + 1));
            // Cuts off 7 bytes of header and 2 of checksum, then compares only as many bytes as
            // the row gives. A row may therefore list just the status byte of a longer answer.
            QCOMPARE(answered.mid(7, answered.size() - 9).left(reply.size()).toHex(), reply.toHex());
            QVERIFY(warnings.texts().isEmpty());
        }
        // The image is untouched: nothing written, nothing grown.
        QFile f(device->imagePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.size(), qint64(device->layout().memorySize));
        QVERIFY(f.readAll() == before);
    }

    void identityReplyLengths()
    {
        STM8S207S8BLStub wide(m_bus.data());
        const QByteArray reply32 = answer(wide, frame(0xE0, 'I'));
        // 9 bytes of header and checksum leave 67 of payload, and the last 4 of them, from offset
        // 63, are zero here. The 16-bit family answers with 51, which makes 60 in all.
        QCOMPARE(reply32.size(), 76);
        QCOMPARE(reply32.mid(7 + 63, 4), QByteArray(4, '\0'));
        wide.detach();
        ATMega644PBLStub narrow(m_bus.data());
        QCOMPARE(answer(narrow, frame(0xE0, 'I')).size(), 60);
    }

    void attachAndDetach()
    {
        FlasqBus other(static_cast<QIODevice *>(nullptr));
        other.setLoopback(true);
        ATMega644PBLStub device(m_bus.data());
        // Frames the dispatcher passes on reach the device at once, and its
        // loopback answer shows on bytesWritten().
        const QByteArray request = frame(0xE0, 'Q');
        // Goes through the dispatcher of the bus, unlike answer(), so it counts a reply only if a
        // device is attached to that bus.
        auto answers = [&request](FlasqBus &bus) {
            QSignalSpy spy(&bus, &Bus::bytesWritten);
            bus.dispatcher()->dispatch(request);
            return spy.size();
        };
        QCOMPARE(answers(*m_bus), 1);
        QCOMPARE(answers(other), 0);

        QVERIFY(device.attach(&other));
        QCOMPARE(device.bus(), static_cast<Bus *>(&other));
        // Attaching to the second bus must also release the first, or the device would answer on
        // both.
        QCOMPARE(answers(other), 1);
        QCOMPARE(answers(*m_bus), 0);

        // A bus of another protocol is refused; no bus means detached.
        Bus plain(*new SimpleBusDispatcher(nullptr));
        QVERIFY(!device.attach(&plain));
        // A refused attach leaves the device on the bus it had.
        QCOMPARE(device.bus(), static_cast<Bus *>(&other));
        // Attaching to no bus counts as success, while the refused bus above returns false.
        QVERIFY(device.attach(static_cast<FlasqBus *>(nullptr)));
        QVERIFY(!device.bus());
        QCOMPARE(answers(other), 0);
    }
};

QTEST_GUILESS_MAIN(TestFlasqDevice)
#include "tst_flasqdevice.moc"
