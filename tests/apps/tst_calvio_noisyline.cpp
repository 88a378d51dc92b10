// calvio discover over a serial line that loses and garbles bytes: calvio sim on
// one socat pair, discover on another, and a seeded relay between them that
// drops and flips bytes. Discovery keeps sending until every device is found
// and released; a device that really cannot be released is named.

#include "calviorun.h"
#include "linerelay.h"
#include "socatpair.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QSet>
#include <QtTest>

#include <algorithm>

namespace {
// Collects the node IDs as a set, so order is ignored and a repeated ID counts once. A set of 12
// therefore means 12 distinct devices, not merely 12 entries.
QSet<QString> nodeIds(const QJsonArray &devices)
{
    QSet<QString> nodes;
    for (const QJsonValue &device : devices)
        nodes.insert(device.toObject().value(QStringLiteral("nodeID")).toString());
    return nodes;
}

// Runs calvio while this process's event loop keeps the relay going.
CalvioRun::Result runWithEvents(const QStringList &arguments, int timeoutMs = 240000)
{
    ChildProcess process;
    process.setProgram(CalvioRun::program());
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(10000))
        return CalvioRun::Result();
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs)
        QTest::qWait(20);
    return CalvioRun::collect(process, process.state() == QProcess::NotRunning);
}

// Bytes written on one end of a relayed line, as they arrive on the other.
QByteArray through(QSerialPort &in, QSerialPort &out, const QByteArray &bytes, int expected)
{
    in.write(bytes);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < expected && clock.elapsed() < 5000) {
        QTest::qWait(10);
        got += out.readAll();
    }
    QTest::qWait(100);
    return got + out.readAll();
}
// calvio sim on one socat pair and calvio discover on another, joined by a
// relay that the test sets up before the programs start.
struct Line
{
    explicit Line(quint32 seed) : relay(seed) {}

    bool start(int devices)
    {
        if (!hostSide.start() || !simSide.start()) {
            qWarning().noquote() << hostSide.errorString() << simSide.errorString();
            return false;
        }
        if (!relay.start(hostSide.second(), simSide.first())) {
            qWarning().noquote() << relay.errorString();
            return false;
        }
        if (!sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), QStringLiteral("serial:") + simSide.second(),
                        QStringLiteral("--random"), QString::number(devices), QStringLiteral("--seed"),
                        QStringLiteral("11"), QStringLiteral("--json")}))
            return false;
        site = nodeIds(QJsonDocument::fromJson(sim.firstLine()).object().value(QStringLiteral("devices")).toArray());
        return site.size() == devices;
    }

    CalvioRun::Result discover()
    {
        return runWithEvents({QStringLiteral("discover"), QStringLiteral("--bus"),
                              QStringLiteral("serial:") + hostSide.first(), QStringLiteral("--json")});
    }

    SocatPair hostSide, simSide;
    LineRelay relay;
    CalvioRun::Background sim;
    QSet<QString> site;
};
} // namespace

class TestCalvioNoisyLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void relayFaults_data()
    {
        QTest::addColumn<double>("drop");
        QTest::addColumn<double>("flip");
        QTest::addColumn<double>("duplicate");
        QTest::addColumn<int>("delayMs");
        // What should arrive of the 64 bytes sent: dropping all leaves 0, sending each twice gives
        // 2 * 64 = 128, and flipping or delaying leaves the count at 64. Rates of exactly 0 or 1
        // keep these counts independent of the seed.
        QTest::addColumn<int>("expected");
        QTest::newRow("clean") << 0.0 << 0.0 << 0.0 << 0 << 64;
        QTest::newRow("every byte dropped") << 1.0 << 0.0 << 0.0 << 0 << 0;
        QTest::newRow("every byte flipped") << 0.0 << 1.0 << 0.0 << 0 << 64;
        QTest::newRow("every byte twice") << 0.0 << 0.0 << 1.0 << 0 << 128;
        QTest::newRow("held back") << 0.0 << 0.0 << 0.0 << 200 << 64;
    }

    // The fixture itself: each fault does what it says, in both directions.
    void relayFaults()
    {
        QFETCH(double, drop);
        QFETCH(double, flip);
        QFETCH(double, duplicate);
        QFETCH(int, delayMs);
        QFETCH(int, expected);
        SocatPair left, right;
        QVERIFY2(left.start(), qPrintable(left.errorString()));
        QVERIFY2(right.start(), qPrintable(right.errorString()));
        LineRelay relay(42);
        // The fourth value turns the delay on for every chance or for none: the row with 200 ms
        // passes 1.0 and 200, the others 0.0 and 0.
        relay.setFaults({drop, flip, duplicate, delayMs > 0 ? 1.0 : 0.0, delayMs});
        // The relay takes the inner end of each pair and the test opens the outer ones, so a byte
        // written to a passes the left pair, the relay and the right pair before b can read it.
        QVERIFY2(relay.start(left.second(), right.first()), qPrintable(relay.errorString()));
        QSerialPort a(left.first()), b(right.second());
        QVERIFY(a.open(QIODevice::ReadWrite));
        QVERIFY(b.open(QIODevice::ReadWrite));
        QByteArray bytes;
        // The values run from 0 to 63 * 3 = 189 without a repeat, so a lost or misplaced byte
        // cannot hide behind an equal neighbour.
        for (int i = 0; i < 64; ++i)
            bytes.append(char(i * 3));
        QElapsedTimer clock;
        clock.start();
        const QByteArray there = through(a, b, bytes, expected);
        QCOMPARE(there.size(), expected);
        if (flip > 0) {
            for (int i = 0; i < bytes.size(); ++i) {
                // The XOR leaves just the changed bits, and diff & (diff - 1) clears the lowest of
                // them. 0x10 & 0x0F is 0, so one bit changed; 0x11 & 0x10 is 0x10, so more than
                // one did.
                const int diff = quint8(there.at(i) ^ bytes.at(i));
                QVERIFY(diff != 0 && (diff & (diff - 1)) == 0); // one bit
            }
        } else if (duplicate > 0) {
            // Both copies must stand side by side: for i = 5 the value 15 is expected at positions
            // 10 and 11.
            for (int i = 0; i < bytes.size(); ++i)
                QCOMPARE(there.mid(2 * i, 2), QByteArray(2, bytes.at(i)));
        } else if (expected > 0) {
            QCOMPARE(there, bytes);
        }
        if (delayMs > 0) {
            QVERIFY(clock.elapsed() >= delayMs);
            QVERIFY(relay.counts(LineRelay::AToB).delayed >= 1);
        }
        const QByteArray back = through(b, a, bytes, expected);
        QCOMPARE(back.size(), expected);
        // The return trip counts as BToA, so AToB still holds the first trip alone. The sum counts
        // bytes taken in, not copies sent out: it is 64 even in the row where 128 arrive.
        QCOMPARE(relay.counts(LineRelay::AToB).passed + relay.counts(LineRelay::AToB).dropped, quint64(64));
    }

    // 2% of the bytes lost and 1% flipped, both ways: discovery keeps at it
    // until every device is found and released.
    void noisyDiscovery()
    {
        Line line(20261224);
        line.relay.setFaults({0.02, 0.01, 0.0, 0.0, 0});
        QVERIFY(line.start(12));
        const CalvioRun::Result result = line.discover();
        QVERIFY2(result.finished, qPrintable(result.describe()));
        const QJsonObject document = result.json();
        const QJsonArray devices = document.value(QStringLiteral("devices")).toArray();
        qInfo().noquote() << "relay: dropped" << line.relay.counts(LineRelay::AToB).dropped + line.relay.counts(LineRelay::BToA).dropped
                          << "flipped" << line.relay.counts(LineRelay::AToB).flipped + line.relay.counts(LineRelay::BToA).flipped
                          << "; cycles" << document.value(QStringLiteral("cycles")).toInt() << "; found"
                          << devices.size() << "of" << line.site.size() << "; exit" << result.exitCode;
        QVERIFY(line.relay.counts(LineRelay::AToB).dropped > 0 && line.relay.counts(LineRelay::BToA).dropped > 0);
        QVERIFY(line.relay.counts(LineRelay::AToB).flipped > 0 && line.relay.counts(LineRelay::BToA).flipped > 0);
        QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
        QCOMPARE(document.value(QStringLiteral("complete")).toBool(), true);
        QCOMPARE(nodeIds(devices), line.site);
        for (const QJsonValue &device : devices)
            QCOMPARE(device.toObject().value(QStringLiteral("released")).toBool(), true);
    }

    // A device that never gets its release (every release request to it
    // arrives short) is named, and the run fails; the others are released.
    void unreleasableNodeNamed()
    {
        Line line(7);
        QVERIFY(line.start(3));
        const QString stuck = *std::min_element(line.site.cbegin(), line.site.cend());
        const QByteArray node = QByteArray::fromHex(stuck.toLatin1());
        QCOMPARE(node.size(), 3);
        // The tool's own ID as source, the node as destination, mark 0.
        line.relay.spoil(QByteArray::fromHex("fffffe") + node + QByteArray(1, '\0'), LineRelay::AToB);
        const CalvioRun::Result result = line.discover();
        QVERIFY2(result.finished, qPrintable(result.describe()));
        QCOMPARE(result.exitCode, 1);
        const QJsonObject document = result.json();
        const QJsonArray devices = document.value(QStringLiteral("devices")).toArray();
        QCOMPARE(nodeIds(devices), line.site);
        QCOMPARE(document.value(QStringLiteral("complete")).toBool(), true);
        QCOMPARE(line.relay.counts(LineRelay::AToB).spoiled, quint64(5));
        for (const QJsonValue &value : devices) {
            const QJsonObject device = value.toObject();
            QCOMPARE(device.value(QStringLiteral("released")).toBool(),
                     device.value(QStringLiteral("nodeID")).toString() != stuck);
        }
        const QString errors = QString::fromUtf8(QJsonDocument(document.value(QStringLiteral("errors")).toArray()).toJson());
        QVERIFY2(errors.contains(stuck) && errors.contains(QStringLiteral("release")), qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(TestCalvioNoisyLine)
#include "tst_calvio_noisyline.moc"
