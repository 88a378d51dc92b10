// calvio fw update as a user runs it, against calvio sim in another process on
// a multicast group of the loopback interface: the simulated motors go to
// their bootloader, get the package's image, restart into it and report its
// version; a campaign interrupted with Ctrl+C is finished by running the same
// command again.

#include "fwupdatefixture.h"

#include <QDir>
#include <QJsonArray>


namespace {
const QString kBus = QStringLiteral("239.255.43.19:45319");
}

class TestCalvioFwUpdate : public QObject
{
    Q_OBJECT

private:
    FwUpdate::Fixture m_fx;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fx.init(error) && m_fx.packBoth(error), qPrintable(error));
    }

    // An outdated motor is updated, one that runs the package's version is
    // left alone, a model without package fails the command; the JSON on
    // stdout and the report file say the same.
    void updateOverMulticast()
    {
        CalvioRun::Background sim;
        QVERIFY(FwUpdate::startSim(sim, kBus, {QStringLiteral("Merlin45:00A451:5122040-D03"), QStringLiteral("Merlin45:00A452:5122040-E01"),
                               QStringLiteral("Altair:00A701")}));
        const QString db = m_fx.path(QStringLiteral("mcast.db"));
        QCOMPARE(m_fx.discover(kBus, db), QString());
        const QString reportFile = m_fx.path(QStringLiteral("campaign.json"));
        const CalvioRun::Result r =
            m_fx.run({QStringLiteral("fw"), QStringLiteral("update"), QStringLiteral("--direct"), QStringLiteral("--all"),
                      QStringLiteral("--db"), db, QStringLiteral("--dir"), m_fx.packages(), QStringLiteral("--json"),
                      QStringLiteral("--report"), reportFile});
        QVERIFY2(r.finished && r.exitCode == 1, qPrintable(r.describe()));
        const QJsonObject report = r.json();
        QCOMPARE(report.value(QStringLiteral("exitCode")).toInt(), 1);
        QCOMPARE(report.value(QStringLiteral("procedure")).toString(), QStringLiteral("DirectUpdateFwJob"));
        QCOMPARE(report.value(QStringLiteral("verify")).toBool(), true);

        const QJsonObject updated = FwUpdate::deviceEntry(report, QStringLiteral("00A451"));
        QCOMPARE(updated.value(QStringLiteral("state")).toString(), QStringLiteral("updated"));
        QCOMPARE(updated.value(QStringLiteral("oldVersion")).toString(), QStringLiteral("5122040-D03"));
        QCOMPARE(updated.value(QStringLiteral("newVersion")).toString(), QStringLiteral("5122040-E01"));
        QVERIFY(updated.value(QStringLiteral("timeMs")).toInt() > 0);
        const QJsonObject current = FwUpdate::deviceEntry(report, QStringLiteral("00A452"));
        QCOMPARE(current.value(QStringLiteral("state")).toString(), QStringLiteral("up to date"));
        const QJsonObject altair = FwUpdate::deviceEntry(report, QStringLiteral("00A701"));
        QCOMPARE(altair.value(QStringLiteral("state")).toString(), QStringLiteral("no package"));
        QCOMPARE(report.value(QStringLiteral("updated")).toInt(), 1);
        QCOMPARE(report.value(QStringLiteral("failed")).toInt(), 1);

        QFile file(reportFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).object(), report);

        // The simulator restarted it into the image it was given, and the
        // up-to-date one never left its application.
        QVERIFY(FwUpdate::waitForNote(sim, "00A451 Merlin45: started application 5122040-E01"));
        QVERIFY(!sim.standardError().contains("00A452 Merlin45: in its bootloader"));
        const CalvioRun::Result check =
            m_fx.run({QStringLiteral("fw"), QStringLiteral("check"), QStringLiteral("--node"), QStringLiteral("00A451"),
                      QStringLiteral("--db"), db, QStringLiteral("--dir"), m_fx.packages(), QStringLiteral("--exact")});
        QVERIFY2(check.exitCode == 0 && check.outText().contains(QStringLiteral("up to date")), qPrintable(check.describe()));

        // A second run has nothing to do for the Merlin45s.
        const CalvioRun::Result again =
            m_fx.run({QStringLiteral("fw"), QStringLiteral("update"), QStringLiteral("--direct"), QStringLiteral("--type"),
                      QStringLiteral("Merlin45"), QStringLiteral("--db"), db, QStringLiteral("--dir"), m_fx.packages()});
        QVERIFY2(again.exitCode == 0, qPrintable(again.describe()));
        QVERIFY2(again.outText().contains(QStringLiteral("0 updated, 2 up to date")), qPrintable(again.describe()));
        QVERIFY(sim.stop());
    }

    // With --abort-on-error the first device that fails ends the campaign:
    // here a package made with another AES key, refused before any frame.
    void abortOnError()
    {
        const QString folder = m_fx.path(QStringLiteral("otherkey"));
        const QString otherKey = m_fx.path(QStringLiteral("other.aes"));
        QVERIFY(QDir().mkpath(folder));
        const CalvioRun::Result keygen =
            m_fx.run({QStringLiteral("fw"), QStringLiteral("keygen"), QStringLiteral("--aes"), otherKey});
        QVERIFY2(keygen.exitCode == 0, qPrintable(keygen.describe()));
        QCOMPARE(m_fx.pack(QStringLiteral("Merlin45"), QStringLiteral("5122040-E01"), folder, otherKey), QString());

        CalvioRun::Background sim;
        QVERIFY(FwUpdate::startSim(sim, kBus, {QStringLiteral("Merlin45:00A455:5122040-D03"),
                                               QStringLiteral("Merlin45:00A456:5122040-D03")}));
        const QString db = m_fx.path(QStringLiteral("abort.db"));
        QCOMPARE(m_fx.discover(kBus, db), QString());
        const CalvioRun::Result r =
            m_fx.run({QStringLiteral("fw"), QStringLiteral("update"), QStringLiteral("--direct"), QStringLiteral("--all"),
                      QStringLiteral("--abort-on-error"), QStringLiteral("--db"), db, QStringLiteral("--dir"), folder,
                      QStringLiteral("--json")});
        QVERIFY2(r.exitCode == 1, qPrintable(r.describe()));
        const QJsonObject report = r.json();
        QCOMPARE(report.value(QStringLiteral("abortOnError")).toBool(), true);
        // The first in the registry's order failed, the other was not started.
        QStringList states;
        for (const QJsonValue &device : report.value(QStringLiteral("devices")).toArray())
            states.append(device.toObject().value(QStringLiteral("state")).toString());
        QCOMPARE(states, (QStringList{QStringLiteral("failed"), QStringLiteral("not started")}));
        QVERIFY(sim.stop());
        QVERIFY(!sim.standardError().contains("in its bootloader"));
    }

    // A device of the registry that is not on the line: it answers neither
    // its version request nor as a bootloader, and its failure says both.
    void deviceNotOnTheLine()
    {
        CalvioRun::Background sim;
        QVERIFY(FwUpdate::startSim(sim, kBus, {QStringLiteral("Merlin45:00A457:5122040-D03")}));
        const QString db = m_fx.path(QStringLiteral("gone.db"));
        QCOMPARE(m_fx.discover(kBus, db), QString());
        QVERIFY(sim.stop());
        const CalvioRun::Result r =
            m_fx.run({QStringLiteral("fw"), QStringLiteral("update"), QStringLiteral("--direct"), QStringLiteral("--all"),
                      QStringLiteral("--db"), db, QStringLiteral("--dir"), m_fx.packages(), QStringLiteral("--json")});
        QVERIFY2(r.exitCode == 1, qPrintable(r.describe()));
        const QJsonObject device = FwUpdate::deviceEntry(r.json(), QStringLiteral("00A457"));
        QCOMPARE(device.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
        QCOMPARE(device.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Failed to enter bootloader mode (nor did it answer the version request: Timeout error)"));
    }

    void usageAndFileErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("no registry") << QStringList{QStringLiteral("--all"), QStringLiteral("--bus"), kBus} << 2
                                     << "--db is required";
        QTest::newRow("no selection") << QStringList{QStringLiteral("--db"), QStringLiteral("x.db"),
                                                     QStringLiteral("--bus"), kBus}
                                      << 2 << "";
        QTest::newRow("report in a missing folder")
            << QStringList{QStringLiteral("--all"), QStringLiteral("--db"), QStringLiteral("x.db"), QStringLiteral("--bus"),
                           kBus, QStringLiteral("--report"), QStringLiteral("/nonexistent/folder/r.json")}
            << 2 << "--report";
        QTest::newRow("missing folder of packages")
            << QStringList{QStringLiteral("--all"), QStringLiteral("--db"), QStringLiteral("x.db"), QStringLiteral("--bus"),
                           kBus, QStringLiteral("--dir"), QStringLiteral("/nonexistent/packages")}
            << 1 << "does not exist";
    }

    // Refused before any bus is opened or file written.
    void usageAndFileErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const CalvioRun::Result r = m_fx.run(QStringList{QStringLiteral("fw"), QStringLiteral("update")} + arguments);
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.describe()));
        QVERIFY2(r.errText().contains(message), qPrintable(r.describe()));
        QVERIFY(!QFile::exists(QStringLiteral("x.db")));
    }

    // Ctrl+C while the image is being written: the command ends with 130 and
    // says the device was not updated and how to finish; a run killed outright
    // leaves it in its bootloader too; running the same command again finds the
    // device there and brings it up to date.
    void interruptedThenResumed()
    {
        CalvioRun::Background sim;
        QVERIFY(FwUpdate::startSim(sim, kBus, {QStringLiteral("Corvo40:00C401:5122040-D03")}));
        const QString db = m_fx.path(QStringLiteral("interrupt.db"));
        QCOMPARE(m_fx.discover(kBus, db), QString());
        const QStringList arguments{QStringLiteral("fw"), QStringLiteral("update"), QStringLiteral("--direct"),
                                    QStringLiteral("--node"), QStringLiteral("00C401"), QStringLiteral("--db"), db,
                                    QStringLiteral("--dir"), m_fx.packages(), QStringLiteral("--json")};
        // Blocks are being written (a Corvo40 paces its pages at 50 ms). The
        // table for people on stdout, the same campaign in the report file.
        const QString reportFile = m_fx.path(QStringLiteral("interrupt.json"));
        QStringList tableArguments = arguments;
        tableArguments.removeAll(QStringLiteral("--json"));
        tableArguments << QStringLiteral("--report") << reportFile;
        bool sent = false;
        const CalvioRun::Result r =
            m_fx.runInterrupted(sim, tableArguments, "00C401 Corvo40: in its bootloader", SIGINT, 2500, sent);
        QVERIFY2(sent && r.finished && r.exitStatus == QProcess::NormalExit && r.exitCode == 130, qPrintable(r.describe()));
        QFile reportRead(reportFile);
        QVERIFY2(reportRead.open(QIODevice::ReadOnly), qPrintable(r.describe()));
        const QByteArray out = reportRead.readAll();
        const QString err = r.errText();
        // The device's row says what state it was left in and why, once; the
        // command that finishes the campaign is named once, on stderr.
        const QString all = r.outText() + err;
        const QString row = r.outText().split(QLatin1Char('\n')).filter(QStringLiteral("00C401")).value(0);
        QVERIFY2(row.contains(QStringLiteral("half-written: Update interrupted after ")), qPrintable(r.describe()));
        QVERIFY2(row.count(QStringLiteral("bootloader")) == 1 && !row.contains(QStringLiteral("calvio fw update")),
                 qPrintable(r.describe()));
        QVERIFY2(all.count(QStringLiteral("calvio fw update --direct")) == 1 && err.contains(QStringLiteral("left half-written")),
                 qPrintable(r.describe()));
        const QJsonObject report = QJsonDocument::fromJson(out).object();
        QCOMPARE(report.value(QStringLiteral("interrupted")).toBool(), true);
        const QJsonObject device = FwUpdate::deviceEntry(report, QStringLiteral("00C401"));
        // The block in hand was finished and the mark is still erased: the
        // device waits in its bootloader, and the report says so.
        QVERIFY2(device.value(QStringLiteral("state")).toString() == QLatin1String("half-written"),
                 qPrintable(QString::fromUtf8(out)));
        QVERIFY2(device.value(QStringLiteral("error")).toString().contains(QStringLiteral("bootloader")),
                 qPrintable(QString::fromUtf8(out)));
        const qint64 written = device.value(QStringLiteral("bytesWritten")).toVariant().toLongLong();
        QVERIFY2(written > 0 && written % 256 == 0 && written < device.value(QStringLiteral("bytesTotal")).toVariant().toLongLong(),
                 qPrintable(QString::fromUtf8(out)));
        QVERIFY2(device.value(QStringLiteral("resume")).toString().startsWith(QStringLiteral("calvio fw update --direct")),
                 qPrintable(QString::fromUtf8(out)));
        QVERIFY(err.contains(QStringLiteral("again to finish")));
        QVERIFY(!sim.standardError().contains("started application"));

        // The next run killed outright while it writes (it finds the motor in
        // its bootloader and writes within a second; no block finished, no line
        // given back): the motor still waits in its bootloader.
        ChildProcess killed;
        killed.setProcessEnvironment(m_fx.environment());
        killed.start(CalvioRun::program(), arguments);
        QVERIFY(killed.waitForStarted(10000));
        QTest::qWait(2500);
        QCOMPARE(killed.state(), QProcess::Running);
        killed.kill();
        QVERIFY(killed.waitForFinished(10000));
        QTest::qWait(300);
        QVERIFY(!sim.standardError().contains("started application"));

        QCOMPARE(m_fx.reRunUpdated(sim, arguments, QStringLiteral("00C401"), QStringLiteral("5122040-E02"),
                                   "00C401 Corvo40: started application 5122040-E02"),
                 QString());
        QVERIFY(sim.stop());
    }
};

QTEST_MAIN(TestCalvioFwUpdate)
#include "tst_calvio_fwupdate.moc"
