// calvio discover over a serial line that loses and garbles bytes: calvio sim on
// one socat pair, discover on another, and a seeded relay between them that
// drops and flips bytes. Discovery may succeed or say it could not be sure, but
// it never reports complete success with devices missing or left silenced.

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
    QProcess process;
    process.setProgram(CalvioRun::program());
    process.setArguments(arguments);
    process.start();
    CalvioRun::Result result;
    if (!process.waitForStarted(10000))
        return result;
    QElapsedTimer clock;
    clock.start();
    // The relay lives in this process, so the wait has to turn the event loop in 20 ms slices. A
    // blocking wait for the child would stop the relay, and calvio would then wait for bytes that
    // nobody forwards.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs)
        QTest::qWait(20);
    // Read before the process is stopped below, so a run that hit the timeout stays marked
    // unfinished even though it has ended by the time its output is collected.
    result.finished = process.state() == QProcess::NotRunning;
    if (!result.finished)
        CalvioRun::stopByPid(process);
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Bytes written on one end of a relayed line, as they arrive on the other.
QByteArray through(QSerialPort &in, QSerialPort &out, const QByteArray &bytes, int expected)
{
    // The write only queues the bytes; they leave when qWait below lets the event loop run, which
    // is also when the relay forwards them.
    in.write(bytes);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    // Ends as soon as the expected count is in, or after 5 s. With an expected count of 0 the loop
    // is skipped, and the wait after it is what gives stray bytes a chance to show up.
    while (got.size() < expected && clock.elapsed() < 5000) {
        QTest::qWait(10);
        got += out.readAll();
    }
    // Waits a little longer for surplus bytes. They make the result longer than expected and fail
    // the caller's size check instead of turning up in a later read.
    QTest::qWait(100);
    return got + out.readAll();
}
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

    // 2% of the bytes lost and 1% flipped, both ways.
    void noisyDiscovery()
    {
        SocatPair hostSide, simSide;
        QVERIFY2(hostSide.start(), qPrintable(hostSide.errorString()));
        QVERIFY2(simSide.start(), qPrintable(simSide.errorString()));
        LineRelay relay(20261224);
        relay.setFaults({0.02, 0.01, 0.0, 0.0, 0});
        // Side A is the host's and side B the simulation's, so AToB carries what discover sends
        // and BToA the devices' answers.
        QVERIFY2(relay.start(hostSide.second(), simSide.first()), qPrintable(relay.errorString()));

        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), QStringLiteral("serial:") + simSide.second(),
                           QStringLiteral("--random"), QStringLiteral("12"), QStringLiteral("--seed"),
                           QStringLiteral("11"), QStringLiteral("--json")}));
        // The first line lists the devices sim hosts; it is the reference that the discovered ones
        // are compared with.
        const QByteArray line = sim.firstLine();
        const QSet<QString> site =
            nodeIds(QJsonDocument::fromJson(line).object().value(QStringLiteral("devices")).toArray());
        QCOMPARE(site.size(), 12);

        // Has to go through runWithEvents, as the relay needs this process's event loop for as
        // long as discover runs.
        const CalvioRun::Result result = runWithEvents(
            {QStringLiteral("discover"), QStringLiteral("--bus"), QStringLiteral("serial:") + hostSide.first(),
             QStringLiteral("--json")});
        QVERIFY2(result.finished, qPrintable(result.describe()));
        const QJsonObject document = result.json();
        const QJsonArray devices = document.value(QStringLiteral("devices")).toArray();
        qInfo().noquote() << "relay: dropped" << relay.counts(LineRelay::AToB).dropped + relay.counts(LineRelay::BToA).dropped
                          << "flipped" << relay.counts(LineRelay::AToB).flipped + relay.counts(LineRelay::BToA).flipped
                          << "; cycles" << document.value(QStringLiteral("cycles")).toInt() << "; found"
                          << devices.size() << "of" << site.size() << "; exit" << result.exitCode
                          << QJsonDocument(document.value(QStringLiteral("errors")).toArray()).toJson(QJsonDocument::Compact);
        // Proves that answers really were damaged; without a loss in this direction the run would
        // say little about a noisy line.
        QVERIFY(relay.counts(LineRelay::BToA).dropped > 0);
        // subtract leaves the IDs that the site does not have, such as one garbled on the way.
        // Such an ID is tolerated only when the result does not call itself complete.
        QVERIFY(nodeIds(devices).subtract(site).isEmpty() || !document.value(QStringLiteral("complete")).toBool());
        if (result.exitCode == 0) {
            // Success means every device was found and released.
            QCOMPARE(document.value(QStringLiteral("complete")).toBool(), true);
            // Equal sets rule out both a missing device and an invented one.
            QCOMPARE(nodeIds(devices), site);
            for (const QJsonValue &device : devices)
                QCOMPARE(device.toObject().value(QStringLiteral("released")).toBool(), true);
        } else {
            // Otherwise it says why.
            QCOMPARE(result.exitCode, 1);
            QVERIFY2(document.contains(QStringLiteral("errors")), qPrintable(result.describe()));
        }
    }
};

QTEST_GUILESS_MAIN(TestCalvioNoisyLine)
#include "tst_calvio_noisyline.moc"
