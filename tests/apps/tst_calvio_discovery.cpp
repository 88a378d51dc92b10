// calvio discover and calvio release as whole processes against calvio sim on
// a multicast group of the loopback interface: the labels discovery reads,
// what an interrupted or killed discovery leaves behind, and what release
// restores. The test watches the group itself through a bus of its own.

#include "calviorun.h"

#include <buspendingcall.h>
#include <dts.h>
#include <dtsstdproxy.h>
#include <zvkmcastbus.h>
#include <zvkmessage.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

using CalvioRun::Result;

namespace {
// Each test adds a port of its own to this group: 45231, 45250, 45251, and 45232 plus the signal
// number for the interrupted rows. Keep new ports distinct, so that one test's simulated devices
// cannot answer another test's queries.
const QString kGroup = QStringLiteral("239.255.43.31");

// Turns an asynchronous bus call into a blocking one. A call that has already finished skips the
// wait, since its signal would not come again. The result of the 30 s wait is not checked: after a
// timeout the call is returned as it stands, and the caller sees whatever replies it holds.
BusPendingCall await(const BusPendingCall &call)
{
    BusPendingCallWatcher watcher(call);
    if (!watcher.isFinished()) {
        QSignalSpy done(&watcher, &BusPendingCallWatcher::finished);
        done.wait(30000);
    }
    return watcher;
}

// Node IDs (text) of the hosted devices, from what calvio sim --json printed.
QSet<QString> hosted(const QByteArray &line)
{
    QSet<QString> nodes;
    // Empty or malformed output falls through as an empty array, so the result is an empty set
    // rather than an error. Callers therefore check the set before they rely on the simulator.
    const QJsonArray devices = QJsonDocument::fromJson(line).object().value(QStringLiteral("devices")).toArray();
    for (const QJsonValue &device : devices)
        nodes.insert(device.toObject().value(QStringLiteral("nodeID")).toString());
    return nodes;
}
} // namespace

// Every test starts its own simulator and runs calvio as separate processes. What the tests share
// is the temporary directory, where each registry has its own file name.
class TestCalvioDiscovery : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Who answers a discovery query now, asked without clearing any mark.
    static QSet<QString> answering(ZVKBus *watch)
    {
        // One broadcast request collects many replies, so the nodes are told apart by the source
        // address of each reply. The set drops duplicates, and a node that keeps silent is simply
        // absent from it.
        DTSStdProxy everyone(ZVK::makeAddr(ZVK::NODETYPE_ALL, ZVK::BroadcastId), watch);
        const BusPendingCall query = await(everyone.getNodeAddr());
        QSet<QString> nodes;
        for (const BusMessage &reply : query.replies())
            nodes.insert(ZVK::toString(ZVKMessage(reply).srcAddr()));
        return nodes;
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip the remaining tests, so they can use paths in the
    // directory without checking it again.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The labels the devices hold are read after discovery and shown.
    void labelsShown()
    {
        const QString uri = kGroup + QStringLiteral(":45231");
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), uri, QStringLiteral("--stub"),
                           QStringLiteral("Corvo40:00A001"), QStringLiteral("--stub"),
                           QStringLiteral("Merlin45:00A002"), QStringLiteral("--json")}));
        QVERIFY2(!hosted(sim.firstLine()).isEmpty(), sim.standardError().constData());
        const Result json = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), uri,
                                            QStringLiteral("--json")});
        QVERIFY2(json.finished && json.exitCode == 0, qPrintable(json.describe()));
        const QJsonObject document = json.json();
        QCOMPARE(document.value(QStringLiteral("complete")).toBool(), true);
        QMap<QString, QString> labels;
        for (const QJsonValue &device : document.value(QStringLiteral("devices")).toArray()) {
            const QJsonObject entry = device.toObject();
            labels.insert(entry.value(QStringLiteral("nodeID")).toString(), entry.value(QStringLiteral("label")).toString());
            QCOMPARE(entry.value(QStringLiteral("released")).toBool(), true);
        }
        // Comparing whole maps catches a missing or an extra node as well as a wrong label. The
        // extra parentheses keep the preprocessor from splitting the macro argument at the commas.
        QCOMPARE(labels, (QMap<QString, QString>{{QStringLiteral("00A001"), QStringLiteral("Corvo40")},
                                                {QStringLiteral("00A002"), QStringLiteral("Merlin45")}}));
        const Result table = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), uri});
        QVERIFY2(table.finished && table.exitCode == 0, qPrintable(table.describe()));
        // The name has to appear twice in neighbouring columns. A single Merlin45 after the node
        // ID would not prove that the label is shown.
        QVERIFY2(table.outText().contains(QRegularExpression(QStringLiteral("00A002 +Merlin45 +Merlin45"))),
                 qPrintable(table.describe()));
    }

    void interrupted_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("kill -9") << int(SIGKILL);
    }

    // Stopped once it has marked a node, discovery releases what it marked; a
    // killed one cannot, and calvio release brings the nodes back.
    void interrupted()
    {
        QFETCH(int, signalNumber);
        // SIGINT (2) gives port 45234, SIGKILL (9) 45241 and SIGTERM (15) 45247, so the rows never
        // share a bus address.
        const quint16 port = quint16(45232 + signalNumber);
        const QString uri = kGroup + QLatin1Char(':') + QString::number(port);
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), uri, QStringLiteral("--random"),
                           QStringLiteral("8"), QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--json")}));
        const QSet<QString> site = hosted(sim.firstLine());
        // The IDs come from a set, so a size of 8 also proves that they are all different. The
        // later comparisons by size and by content depend on that.
        QCOMPARE(site.size(), 8);

        // Joins the same group and port as the simulator, and does so before discover starts, so
        // that the first acknowledgement cannot be missed.
        ZVKMCastBus watch(QHostAddress(kGroup), port, QStringLiteral("watch"), QHostAddress::LocalHost);
        QVERIFY2(watch.open(), qPrintable(watch.errorString()));
        ChildProcess discover;
        discover.setProgram(CalvioRun::program());
        discover.setArguments({QStringLiteral("discover"), QStringLiteral("--bus"), uri, QStringLiteral("--json")});
        // The signal goes once the first node has acknowledged its mark.
        bool sent = false;
        connect(&watch, &Bus::message, this, [&](const BusMessage &message) {
            const ZVKMessage frame(message);
            // An acknowledgement carries the command it answers at the start of its payload, which
            // separates discovery marks from other acknowledgements. Testing the flag first means
            // that later marks do not send a second signal.
            if (!sent && frame.isValid() && frame.cmd() == DTS::AckCmd && frame.payload().startsWith(char(DTS::SET_NODE_DISCOVERY))) {
                sent = true;
                ::kill(pid_t(discover.processId()), signalNumber);
            }
        });
        discover.start();
        QVERIFY(discover.waitForStarted(10000));
        // The macro keeps the event loop running while it polls, and the handler above needs that
        // to receive frames. A blocking waitForFinished() here would leave the signal unsent.
        QTRY_VERIFY_WITH_TIMEOUT(discover.state() == QProcess::NotRunning, 60000);
        // Without this check, a discovery that ended before any signal was sent could be mistaken
        // for an interrupted one.
        QVERIFY(sent);
        if (signalNumber == SIGKILL) {
            // SIGKILL cannot be caught, so the process has no chance to clean up and Qt reports a
            // crash.
            QCOMPARE(discover.exitStatus(), QProcess::CrashExit);
            // Marked and never released: at least the first node keeps silent.
            QVERIFY(answering(&watch).size() < site.size());
            const Result release = CalvioRun::run({QStringLiteral("release"), QStringLiteral("--bus"), uri,
                                                   QStringLiteral("--json")});
            QVERIFY2(release.finished && release.exitCode == 0, qPrintable(release.describe()));
            QCOMPARE(release.json().value(QStringLiteral("answering")).toArray().size(), site.size());
        } else {
            const QByteArray err = discover.readAllStandardError();
            QCOMPARE(discover.exitStatus(), QProcess::NormalExit);
            // The process handles the signal and exits by itself with the shell's convention: 130
            // for SIGINT, 143 for SIGTERM.
            QVERIFY2(discover.exitCode() == 128 + signalNumber, err.constData());
            const QJsonObject document = QJsonDocument::fromJson(discover.readAllStandardOutput()).object();
            QCOMPARE(document.value(QStringLiteral("interrupted")).toBool(), true);
            QVERIFY(!document.value(QStringLiteral("devices")).toArray().isEmpty());
        }
        // Both branches must end here with the full set of 8 nodes answering, whether discovery or
        // calvio release cleared the marks.
        QCOMPARE(answering(&watch), site);
    }

    // With a registry, a device it holds that does not answer even after the
    // release broadcasts is released on its own; one that never acknowledges
    // (a replaced motor) is named.
    void releaseWithRegistry()
    {
        const QString uri = kGroup + QStringLiteral(":45251");
        const QString db = m_dir.filePath(QStringLiteral("release.db"));
        {
            // The enclosing block ends this simulator's lifetime before the next one takes the
            // same group and port. Otherwise 00C002 would still be there to answer.
            CalvioRun::Background before;
            QVERIFY(before.start({QStringLiteral("sim"), QStringLiteral("--bus"), uri, QStringLiteral("--stub"),
                                  QStringLiteral("Corvo40:00C001"), QStringLiteral("--stub"),
                                  QStringLiteral("Altair:00C002"), QStringLiteral("--json")}));
            QVERIFY(!hosted(before.firstLine()).isEmpty());
            const Result found = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), uri,
                                                 QStringLiteral("--db"), db});
            QVERIFY2(found.finished && found.exitCode == 0, qPrintable(found.describe()));
        }
        // 00C002 has been taken away since.
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), uri, QStringLiteral("--stub"),
                           QStringLiteral("Corvo40:00C001"), QStringLiteral("--json")}));
        QVERIFY(!hosted(sim.firstLine()).isEmpty());
        // No --bus is passed, unlike in the interrupted test: the registry is the only source
        // named on the command line.
        const Result release = CalvioRun::run({QStringLiteral("release"), QStringLiteral("--db"), db,
                                               QStringLiteral("--json")});
        // One unacknowledged device is enough for exit code 1, even though 00C001 answers.
        QVERIFY2(release.finished && release.exitCode == 1, qPrintable(release.describe()));
        const QJsonObject document = release.json();
        QCOMPARE(document.value(QStringLiteral("answering")).toArray(), QJsonArray{QStringLiteral("00C001")});
        QCOMPARE(document.value(QStringLiteral("notAcknowledged")).toArray(), QJsonArray{QStringLiteral("00C002")});
        QVERIFY2(release.errText().contains(QLatin1String("00C002")), qPrintable(release.describe()));
    }

    // With the registry's write lock held by another process, no device can be
    // entered: discovery fails and names the nodes.
    void nothingEntered()
    {
        const QString uri = kGroup + QStringLiteral(":45250");
        const QString db = m_dir.filePath(QStringLiteral("locked.db"));
        // An empty registry: a discovery where nobody answers makes the file.
        const Result empty = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), uri,
                                             QStringLiteral("--db"), db});
        QVERIFY2(empty.finished && empty.exitCode == 0, qPrintable(empty.describe()));
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), uri, QStringLiteral("--stub"),
                           QStringLiteral("Corvo40:00B001"), QStringLiteral("--json")}));
        QVERIFY(!hosted(sim.firstLine()).isEmpty());
        {
            QSqlDatabase lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
            lock.setDatabaseName(db);
            QVERIFY(lock.open());
            QSqlQuery hold(lock);
            // BEGIN IMMEDIATE takes SQLite's write lock at once, while a plain BEGIN would take
            // none until the first write.
            QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
            const Result locked = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), uri,
                                                  QStringLiteral("--db"), db});
            // The lock is given up before the result is checked, because a failing QVERIFY2
            // returns from the function immediately.
            QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
            lock.close();
            QVERIFY2(locked.finished && locked.exitCode == 1, qPrintable(locked.describe()));
            QVERIFY2(locked.errText().contains(QLatin1String("00B001")), qPrintable(locked.describe()));
        }
        // Qt wants a connection removed only after the QSqlDatabase and QSqlQuery objects using it
        // are gone, hence the block above.
        QSqlDatabase::removeDatabase(QStringLiteral("lock"));
        QCOMPARE(CalvioRun::deviceRows(db), 0);
    }
};

QTEST_GUILESS_MAIN(TestCalvioDiscovery)
#include "tst_calvio_discovery.moc"
