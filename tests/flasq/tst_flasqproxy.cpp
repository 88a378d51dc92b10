// FlasqProxy: the bytes of every request in both address families, what is
// refused before it is sent, and every reply parser with its warnings.
// Requests go to a loopback bus, whose bytesWritten() shows what left.

#include "flasqtest.h"

#include <busdispatcher.h>
#include <flasqbus.h>
#include <flasqproxy.h>

#include <QSignalSpy>
#include <QtTest>

#include <functional>

using namespace FlasqTest;

namespace {
// The text fields of the record have a fixed width of 16 bytes. These 13 characters get three NUL
// bytes, which the parser keeps in the result.
const QByteArray HwText = QByteArray("HW-8597264B05").leftJustified(16, '\0');
const QByteArray SwText = QByteArray("SW-8734150H03").leftJustified(16, '\0');

// The identity record of a 16-bit bootloader, 51 bytes.
QByteArray record16()
{
    // In order: acknowledge, version and number of areas in one byte each, then start, end,
    // interrupt vector and boot address, erase and write page size in two bytes each, the two
    // texts, and the parameter range. That is 3 + 12 + 32 + 4 = 51 bytes.
    return QByteArray::fromHex("ff8201" "3400" "ffff" "ffe0" "ffe0" "0200" "0200") + HwText + SwText
        + QByteArray::fromHex("1234" "5678");
}

// The 32-bit record, 63 bytes, and the 4 bytes after it that mean nothing.
QByteArray record32()
{
    // The addresses grow to four bytes while the page sizes stay at two: 3 + 16 + 4 + 32 + 8 = 63.
    return QByteArray::fromHex("ff8201" "0000b000" "00017ffb" "0000ffff" "0000ffff" "0100" "0100") + HwText
        + SwText + QByteArray::fromHex("00017ff0" "00017ff4") + QByteArray::fromHex("deadbeef");
}

using Request = std::function<BusPendingCall(FlasqProxy &)>;
} // namespace

// Lets QtTest keep a request as a table column. The macro has to stand outside any namespace and
// before the first addColumn<Request>().
Q_DECLARE_METATYPE(Request)

class TestFlasqProxy : public QObject
{
    Q_OBJECT
private:
    // The frame the request put on the line (empty when nothing left).
    QByteArray sent(FlasqProxy &proxy, const Request &request, int *error = nullptr)
    {
        // The spy must exist before the request is made, because the frame goes out during that
        // call.
        QSignalSpy spy(m_bus.data(), &Bus::bytesWritten);
        const BusPendingCall call = request(proxy);
        // -1 stands for a call still waiting for its reply. The state is read before the abort
        // below, so it shows what the request itself led to.
        if (error)
            *error = call.isFinished() ? call.error() : -1;
        // One request on the line at a time: free it for the next one.
        m_bus->dispatcher()->abort();
        // Copies the bytes out of the first signal, since the spy goes away with this function.
        return spy.isEmpty() ? QByteArray() : spy.first().first().toByteArray();
    }

    // Remade for every data row, so a request left open in one row cannot hold up the next.
    QScopedPointer<FlasqBus> m_bus;

private Q_SLOTS:
    void init()
    {
        // The cast selects the constructor that takes a device. There is none here: loopback alone
        // makes the bus usable.
        m_bus.reset(new FlasqBus(static_cast<QIODevice *>(nullptr)));
        m_bus->setLoopback(true);
    }
    void cleanup() { m_bus.reset(); }

    // The type column holds the numeric value of FlasqProxy::Type: 0 for 16-bit addresses, 1 for
    // 32-bit and 2 for unknown. The timeout is in milliseconds.
    void requests_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<Request>("request");
        QTest::addColumn<QByteArray>("frame"); // without the checksum
        QTest::addColumn<int>("timeout");

        const Request identity = [](FlasqProxy &p) { return p.getIdentity(); };
        const Request erase = [](FlasqProxy &p) { return p.erase(0x1234); };
        const Request read = [](FlasqProxy &p) { return p.readData(0xABCD, 5); };
        const Request write = [](FlasqProxy &p) { return p.writeData(0x0100, 3, "abc"); };
        const Request quit = [](FlasqProxy &p) { return p.quitRestart(); };
        const Request node = [](FlasqProxy &p) { return p.getZVKNodeId(); };

        QTest::newRow("identity, unknown family") << 2 << identity << QByteArray::fromHex("0009000000e049") << 1000;
        QTest::newRow("identity, 16-bit") << 0 << identity << QByteArray::fromHex("0009000000e049") << 1000;
        // The family decides the width of the address: 9 + 2 = 11 (0x0b) bytes here and 9 + 4 = 13
        // (0x0d) in the next row.
        QTest::newRow("erase, 16-bit") << 0 << erase << QByteArray::fromHex("000b000000e0451234") << 1000;
        QTest::newRow("erase, 32-bit") << 1 << erase << QByteArray::fromHex("000d000000e04500001234") << 1000;
        QTest::newRow("read, 16-bit") << 0 << read << QByteArray::fromHex("000d000000e052abcd0005") << 1000;
        QTest::newRow("read, 32-bit") << 1 << read << QByteArray::fromHex("000f000000e0520000abcd0005") << 1000;
        // The count comes between address and data: 9 + 2 + 2 + 3 = 16, or 0x10.
        QTest::newRow("write, 16-bit") << 0 << write << QByteArray::fromHex("0010000000e05701000003616263")
                                       << 1000;
        // fromHex() skips the space inside the string. The two wider address bytes make the length
        // 18, or 0x12.
        QTest::newRow("write, 32-bit") << 1 << write
                                       << QByteArray::fromHex("0012000000e0570000010000036162 63") << 1000;
        // Quitting carries no address, so it works before the family is known. It gets 15 seconds
        // where the other requests get one.
        QTest::newRow("quit, unknown family") << 2 << quit << QByteArray::fromHex("0009000000e051") << 15000;
        QTest::newRow("quit, 32-bit") << 1 << quit << QByteArray::fromHex("0009000000e051") << 15000;
        // The node address is fetched with an ordinary read of 3 bytes, from 0xFFFA in the 16-bit
        // family and from 0xAFFA in the 32-bit one.
        QTest::newRow("node address, 16-bit") << 0 << node << QByteArray::fromHex("000d000000e052fffa0003") << 1000;
        QTest::newRow("node address, 32-bit") << 1 << node << QByteArray::fromHex("000f000000e0520000affa0003")
                                              << 1000;
    }
    void requests()
    {
        QFETCH(int, type);
        QFETCH(Request, request);
        QFETCH(QByteArray, frame);
        QFETCH(int, timeout);
        FlasqProxy proxy(m_bus.data());
        // An empty identity is enough here: the request layout depends on the family alone. A new
        // proxy starts as unknown, so that case needs no call.
        if (type != FlasqProxy::Unknown)
            proxy.setIdentity(FlasqProxy::Type(type), Flasq::Identity());
        QSignalSpy spy(m_bus.data(), &Bus::bytesWritten);
        const BusPendingCall call = request(proxy);
        // Exactly one frame has gone out by the time the request returns, without any event loop.
        QCOMPARE(spy.size(), 1);
        const QByteArray bytes = spy.first().first().toByteArray();
        // The table leaves out the checksum, so it is cut off here and checked separately against
        // the bytes before it.
        QCOMPARE(bytes.left(bytes.size() - 2).toHex(), frame.toHex());
        QCOMPARE(int(FlasqBus::crc(bytes.left(bytes.size() - 2))),
                 quint8(bytes.at(bytes.size() - 2)) * 256 + quint8(bytes.at(bytes.size() - 1)));
        // Nobody answers on this bus, so the call has to be left waiting, with its timeout still
        // to come.
        QVERIFY(!call.isFinished());
        QCOMPARE(call.request().callData()->timeout(), timeout);
    }

    // Rows come in pairs around each limit: the largest count that is still sent and the first
    // that is refused. The limits follow from the 271-byte maximum of a frame.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<Request>("request");
        QTest::addColumn<bool>("refused");

        QTest::newRow("erase, family unknown") << 2 << Request([](FlasqProxy &p) { return p.erase(0); }) << true;
        QTest::newRow("read, family unknown") << 2 << Request([](FlasqProxy &p) { return p.readData(0, 1); })
                                              << true;
        QTest::newRow("write, family unknown")
            << 2 << Request([](FlasqProxy &p) { return p.writeData(0, 1, "x"); }) << true;
        QTest::newRow("node address, family unknown")
            << 2 << Request([](FlasqProxy &p) { return p.getZVKNodeId(); }) << true;
        // For a read it is the reply that has to fit: 9 bytes of header and checksum, 1 of
        // acknowledge and 261 of data make 271.
        QTest::newRow("read of 261 bytes") << 0 << Request([](FlasqProxy &p) { return p.readData(0, 261); })
                                           << false;
        QTest::newRow("read of 262 bytes") << 0 << Request([](FlasqProxy &p) { return p.readData(0, 262); })
                                           << true;
        // This guards the size sum against wrapping: 65535 + 10 is 65545, which in 16 bits would
        // be 9 and would pass as a small frame.
        QTest::newRow("read of 65535 bytes, 32-bit")
            << 1 << Request([](FlasqProxy &p) { return p.readData(0, 65535); }) << true;
        // 271 - 9 - 2 of address - 2 of count leaves 258 bytes of data.
        QTest::newRow("write of 258 bytes, 16-bit")
            << 0 << Request([](FlasqProxy &p) { return p.writeData(0, 258, QByteArray(258, 'a')); }) << false;
        QTest::newRow("write of 259 bytes, 16-bit")
            << 0 << Request([](FlasqProxy &p) { return p.writeData(0, 259, QByteArray(259, 'a')); }) << true;
        // The 32-bit address costs two bytes more, which leaves 256.
        QTest::newRow("write of 256 bytes, 32-bit")
            << 1 << Request([](FlasqProxy &p) { return p.writeData(0, 256, QByteArray(256, 'a')); }) << false;
        QTest::newRow("write of 257 bytes, 32-bit")
            << 1 << Request([](FlasqProxy &p) { return p.writeData(0, 257, QByteArray(257, 'a')); }) << true;
        // The count is the size of the data field, so five bytes cannot go into four. Fewer bytes
        // than the count are allowed.
        QTest::newRow("write, more data than count")
            << 0 << Request([](FlasqProxy &p) { return p.writeData(0, 4, "abcde"); }) << true;
    }
    void refusedBeforeSending()
    {
        QFETCH(int, type);
        QFETCH(Request, request);
        QFETCH(bool, refused);
        FlasqProxy proxy(m_bus.data());
        if (type != FlasqProxy::Unknown)
            proxy.setIdentity(FlasqProxy::Type(type), Flasq::Identity());
        Warnings warnings;
        int error = 0;
        const QByteArray frame = sent(proxy, request, &error);
        // A refused request comes back as an already finished call with an error, puts nothing on
        // the line and logs exactly one warning.
        if (refused) {
            QVERIFY(frame.isEmpty());
            QCOMPARE(error, int(BusPendingCall::InvalidCallError));
            QCOMPARE(warnings.count(QStringLiteral("[Flasq]: ")), 1);
        } else {
            // An accepted request is on the line and still open, which sent() reports as -1.
            QVERIFY(!frame.isEmpty());
            QVERIFY(frame.size() <= FlasqMessage::MaxSize);
            QCOMPARE(error, -1);
        }
    }

    void shortDataLeavesZeros()
    {
        FlasqProxy proxy(m_bus.data());
        proxy.setIdentity(FlasqProxy::Addr16, Flasq::Identity());
        const QByteArray frame = sent(proxy, [](FlasqProxy &p) { return p.writeData(0x10, 4, "ab"); });
        // Eight bytes from the start of the payload: address 0010, count 0004, the two bytes "ab"
        // and two zeros up to the count.
        QCOMPARE(frame.mid(7, 8).toHex(), QByteArray("0010000461620000"));
    }

    // Parsing an identity reply also changes the proxy: it stores the record and sets the family,
    // and the next request is laid out accordingly.
    void familyFollowsTheIdentityReply()
    {
        FlasqProxy proxy(m_bus.data());
        QCOMPARE(proxy.type(), FlasqProxy::Unknown);
        QVERIFY(!proxy.identity().isValid());
        Flasq::Identity id;

        QVERIFY(proxy.getIdentityReply(BusMessage(reply('J', record16())), id));
        QCOMPARE(proxy.type(), FlasqProxy::Addr16);
        QByteArray frame = sent(proxy, [](FlasqProxy &p) { return p.erase(0x1234); });
        // 9 + 2 bytes of address, against 9 + 4 once the 32-bit record has been taken over below.
        QCOMPARE(frame.size(), 11);
        QCOMPARE(frame.mid(7, 2).toHex(), QByteArray("1234"));

        // A later identity replaces the earlier one, so one proxy can move from one family to the
        // other.
        QVERIFY(proxy.getIdentityReply(BusMessage(reply('J', record32())), id));
        QCOMPARE(proxy.type(), FlasqProxy::Addr32);
        frame = sent(proxy, [](FlasqProxy &p) { return p.erase(0x1234); });
        QCOMPARE(frame.size(), 13);
        QCOMPARE(frame.mid(7, 4).toHex(), QByteArray("00001234"));
    }

    // Every field gets a value that can be told from its neighbours where possible, which shows up
    // a wrong offset. The proxy has no bus, as parsing does not need one.
    void identityRecords()
    {
        FlasqProxy proxy;
        Flasq::Identity id;
        QVERIFY(proxy.getIdentityReply(BusMessage(reply('J', record16())), id));
        QCOMPARE(id.ack(), quint8(0xFF));
        QCOMPARE(id.version(), quint8(0x82));
        QCOMPARE(id.nbArea(), quint8(1));
        QCOMPARE(id.startAddr(), 0x3400u);
        QCOMPARE(id.endAddr(), 0xFFFFu);
        QCOMPARE(id.ITVectAddr(), 0xFFE0u);
        QCOMPARE(id.bootAddr(), 0xFFE0u);
        QCOMPARE(id.erasePageSize(), 512u);
        QCOMPARE(id.writePageSize(), 512u);
        QCOMPARE(id.hwVersion(), HwText);
        QCOMPARE(id.swVersion(), SwText);
        QCOMPARE(id.paramStartAddr(), 0x1234u);
        QCOMPARE(id.paramEndAddr(), 0x5678u);
        // This value is not in the record: the parser sets 50 for the 16-bit family and 0 for the
        // 32-bit one.
        QCOMPARE(id.writingTempo(), quint8(50));
        // The proxy keeps the same record that it hands out. Equality of identities leaves out
        // writingTempo, which is why that is checked on its own.
        QCOMPARE(proxy.identity(), id);

        // Takes the reply without an output argument, so the record is read back from the proxy.
        QVERIFY(proxy.setIdentity(BusMessage(reply('J', record32()))));
        id = proxy.identity();
        QCOMPARE(proxy.type(), FlasqProxy::Addr32);
        QCOMPARE(id.startAddr(), 0xB000u);
        // Beyond 0xFFFF, so the value survives only if all four address bytes are read.
        QCOMPARE(id.endAddr(), 0x17FFBu);
        QCOMPARE(id.erasePageSize(), 256u);
        QCOMPARE(id.paramStartAddr(), 0x17FF0u);
        QCOMPARE(id.paramEndAddr(), 0x17FF4u);
        QCOMPARE(id.writingTempo(), quint8(0));
    }

    void refusedIdentityResetsTheProxy_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("warning");
        // 50 bytes of record and 9 of header and checksum give 59, one less than a whole 16-bit
        // reply.
        QTest::newRow("record cut short") << reply('J', record16().left(50))
                                          << QStringLiteral("[Flasq]: invalid identityReply length 59");
        // 60 + 9 = 69 lies between the 60 bytes of a whole 16-bit reply and the 72 that a 63-byte
        // record needs, and must not be taken for either.
        QTest::newRow("32-bit record cut short")
            << reply('J', record32().left(60)) << QStringLiteral("[Flasq]: invalid identityReply length 69");
        QTest::newRow("wrong cmd") << reply('S', record16()) << QStringLiteral("[Flasq]: invalid identityReply cmd 53");
        // A bare record without a header: its first two bytes, ff82, read as a length of 65410 and
        // do not match the 51 bytes present.
        QTest::newRow("not a frame") << record16() << QStringLiteral("[Flasq]: invalid identityReply message");
    }
    void refusedIdentityResetsTheProxy()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, warning);
        FlasqProxy proxy;
        Flasq::Identity id;
        // A good identity first, so that there is something for the refused reply to reset.
        QVERIFY(proxy.getIdentityReply(BusMessage(reply('J', record16())), id));
        Warnings warnings;
        // A refusal does not leave the old state in place: family and record are both cleared, so
        // later requests that need an address are refused instead of being sent in a layout that
        // may no longer fit.
        QVERIFY(!proxy.getIdentityReply(BusMessage(frame), id));
        QCOMPARE(warnings.texts(), QStringList{warning});
        QCOMPARE(proxy.type(), FlasqProxy::Unknown);
        QVERIFY(!proxy.identity().isValid());
        QVERIFY(!proxy.setIdentity(BusMessage(frame)));
        QCOMPARE(proxy.type(), FlasqProxy::Unknown);
    }

    // The first column names the parser to call. The checks differ in their warnings: an invalid
    // frame, an unexpected command, a wrong length or an acknowledge byte other than 0xFF.
    void statusReplies_data()
    {
        QTest::addColumn<QString>("parser");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("warning");

        QTest::newRow("erase ok") << "erase" << reply('F', "\xff") << true << QString();
        // The refused acknowledge byte goes into the warning as a raw character, not as a number,
        // so the expected text ends with the character 1.
        QTest::newRow("erase nack") << "erase" << reply('F', "\x01") << false
                                    << QStringLiteral("[Flasq]: eraseReply nack \x01");
        // An erase reply is exactly 10 bytes long, with the acknowledge as its whole payload. Even
        // with a good acknowledge, one byte more is refused.
        QTest::newRow("erase length") << "erase" << reply('F', QByteArray::fromHex("ff00")) << false
                                      << QStringLiteral("[Flasq]: invalid eraseReply length 11");
        // Commands are printed in hex: 'X' is 58.
        QTest::newRow("erase cmd") << "erase" << reply('X', "\xff") << false
                                   << QStringLiteral("[Flasq]: invalid eraseReply cmd 58");
        QTest::newRow("erase invalid") << "erase" << QByteArray::fromHex("000b000000e146ff0000") << false
                                       << QStringLiteral("[Flasq]: invalid eraseReply message");
        // After the acknowledge come the two bytes of the checksum, which makes 12 bytes the only
        // accepted length.
        QTest::newRow("write ok") << "write" << reply('X', QByteArray::fromHex("ffbeef")) << true << QString();
        QTest::newRow("write nack") << "write" << reply('X', QByteArray::fromHex("020000")) << false
                                    << QStringLiteral("[Flasq]: writeDataReply nack \x02");
        QTest::newRow("write length") << "write" << reply('X', QByteArray::fromHex("ffbe")) << false
                                      << QStringLiteral("[Flasq]: invalid writeDataReply length 11");
        QTest::newRow("write cmd") << "write" << reply('F', QByteArray::fromHex("ffbeef")) << false
                                   << QStringLiteral("[Flasq]: invalid writeDataReply cmd 46");
        QTest::newRow("write invalid") << "write" << QByteArray("garbage") << false
                                       << QStringLiteral("[Flasq]: invalid writeDataReply message");
        QTest::newRow("read ok") << "read" << reply('S', QByteArray::fromHex("ff010203")) << true << QString();
        // An acknowledge with nothing after it is a valid read reply with empty data. Only a reply
        // without the acknowledge, 9 bytes long, is too short.
        QTest::newRow("read ok, no data") << "read" << reply('S', "\xff") << true << QString();
        // The refused acknowledge is 0, so the warning ends in a NUL character, which is appended
        // as a QChar.
        QTest::newRow("read nack") << "read" << reply('S', QByteArray::fromHex("00010203")) << false
                                   << QStringLiteral("[Flasq]: readDataReply nack ") + QChar(0);
        QTest::newRow("read length") << "read" << reply('S') << false
                                     << QStringLiteral("[Flasq]: invalid readDataReply length 9");
        QTest::newRow("read cmd") << "read" << reply('J', "\xff") << false
                                  << QStringLiteral("[Flasq]: invalid readDataReply cmd 4a");
        QTest::newRow("quit ok") << "quit" << reply('T', "\xff") << true << QString();
        // A bare 0xFF frame of 9 bytes counts as a good answer to quit/restart although it has no
        // acknowledge byte. The next row shows that it must have exactly that length.
        QTest::newRow("quit as 0xFF") << "quit" << reply(0xFF) << true << QString();
        QTest::newRow("quit 0xFF of length 10") << "quit" << reply(0xFF, "\xff") << false
                                                << QStringLiteral("[Flasq]: invalid quitRestartReply length 10");
        QTest::newRow("quit length") << "quit" << reply('T') << false
                                     << QStringLiteral("[Flasq]: invalid quitRestartReply length 9");
        QTest::newRow("quit nack") << "quit" << reply('T', "\x01") << false
                                   << QStringLiteral("[Flasq]: quitRestartReply nack \x01");
        // Unlike the other parsers, this one refuses a foreign command without logging anything.
        QTest::newRow("quit other cmd") << "quit" << reply('F', "\xff") << false << QString();
        QTest::newRow("quit invalid") << "quit" << QByteArray() << false
                                      << QStringLiteral("[Flasq]: invalid quitRestartReply message");
    }
    void statusReplies()
    {
        QFETCH(QString, parser);
        QFETCH(QByteArray, frame);
        QFETCH(bool, accepted);
        QFETCH(QString, warning);
        // The proxy is const and has no bus: these parsers work on the message alone and leave the
        // proxy's state as it is.
        const FlasqProxy proxy;
        const BusMessage m(frame);
        Warnings warnings;
        bool result = false;
        if (parser == QLatin1String("erase")) {
            result = proxy.getEraseReply(m);
        } else if (parser == QLatin1String("write")) {
            ushort checksum = 0;
            result = proxy.getWriteDataReply(m, &checksum);
            if (result) {
                QCOMPARE(checksum, ushort(0xBEEF));
                QVERIFY(proxy.getWriteDataReply(m)); // without a place for the checksum
            }
        } else if (parser == QLatin1String("read")) {
            QByteArray data;
            result = proxy.getReadDataReply(m, data);
            // The data starts at byte 8, after 7 of header and 1 of acknowledge. Those and the two
            // checksum bytes make the 10 that are taken off: a 13-byte frame gives 3 bytes.
            if (result)
                QCOMPARE(data, frame.mid(8, frame.size() - 10));
        } else {
            result = proxy.getQuitRestartReply(m);
        }
        QCOMPARE(result, accepted);
        // The whole list is compared, so an extra warning fails the row just as a missing one
        // does.
        QCOMPARE(warnings.texts(), warning.isEmpty() ? QStringList() : QStringList{warning});
    }

    void nodeAddress()
    {
        const FlasqProxy proxy;
        uint node = 0;
        QVERIFY(proxy.getZVKNodeIdReply(BusMessage(reply('S', QByteArray::fromHex("ff010203"))), node));
        // The node address is stored low byte first, unlike the numbers in the frames: 01 02 03
        // gives 0x030201.
        QCOMPARE(node, 0x030201u);
        Warnings warnings;
        // As a read reply this is in order, so nothing is logged. It is refused because a node
        // address needs three bytes and only two came.
        QVERIFY(!proxy.getZVKNodeIdReply(BusMessage(reply('S', QByteArray::fromHex("ff0102"))), node));
        QVERIFY(warnings.texts().isEmpty());
        QVERIFY(!proxy.getZVKNodeIdReply(BusMessage(reply('S', QByteArray::fromHex("01010203"))), node));
        // The text names readDataReply: the node address goes through the ordinary read parser,
        // which checks the acknowledge and logs the refusal.
        QCOMPARE(warnings.texts(), QStringList{QStringLiteral("[Flasq]: readDataReply nack \x01")});
    }
};

QTEST_GUILESS_MAIN(TestFlasqProxy)
#include "tst_flasqproxy.moc"
