// calvio fw update with the standard procedure (its default) against calvio
// sim over multicast on lo: the rest of the network silenced around the
// update and released after it, also when Ctrl+C stops the update halfway, as
// the simulator's deaf log shows; the same command run again finishes.

#include "fwupdatefixture.h"

#include <QRegularExpression>


namespace {
const QString kBus = QStringLiteral("239.255.43.21:45321");
}

class TestCalvioFwUpdateStd : public QObject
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

    // The standard procedure (the default): the other nodes are silenced
    // around the update and released after it, also when Ctrl+C stops it in
    // the middle of the image; the simulator's deaf log shows every period
    // closed. The same command run again finishes the device.
    void standardUpdateReleasesEveryNode()
    {
        const QString deafLog = m_fx.path(QStringLiteral("deaf.log"));
        CalvioRun::Background sim;
        QVERIFY(FwUpdate::startSim(sim, kBus,
                                   {QStringLiteral("Corvo40:00C411:5122040-D03"), QStringLiteral("Merlin45:00A461:5122040-E01"),
                                    QStringLiteral("Altair:00A711")},
                                   {QStringLiteral("--deaf-log"), deafLog}));
        const QString db = m_fx.path(QStringLiteral("standard.db"));
        QCOMPARE(m_fx.discover(kBus, db), QString());
        const QStringList arguments{QStringLiteral("fw"),   QStringLiteral("update"), QStringLiteral("--node"),
                                    QStringLiteral("00C411"), QStringLiteral("--db"), db,
                                    QStringLiteral("--dir"), m_fx.packages(),      QStringLiteral("--json")};
        bool sent = false;
        const CalvioRun::Result r =
            m_fx.runInterrupted(sim, arguments, "00C411 Corvo40: in its bootloader", SIGINT, 2500, sent);
        QVERIFY2(sent && r.finished && r.exitCode == 130, qPrintable(r.describe()));
        const QByteArray &out = r.out;
        const QJsonObject report = QJsonDocument::fromJson(out).object();
        QCOMPARE(report.value(QStringLiteral("procedure")).toString(), QStringLiteral("UpdateFwJob"));
        const QJsonObject device = FwUpdate::deviceEntry(report, QStringLiteral("00C411"));
        QVERIFY2(device.value(QStringLiteral("state")).toString() == QLatin1String("half-written"),
                 qPrintable(QString::fromUtf8(out)));

        QCOMPARE(m_fx.reRunUpdated(sim, arguments, QStringLiteral("00C411"), QStringLiteral("5122040-E02")), QString());
        QVERIFY(sim.stop());

        // Silenced twice (the interrupted run and the one that finished), and
        // released each time.
        QFile file(deafLog);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &node : {QStringLiteral("00A461"), QStringLiteral("00A711")}) {
            const QStringList periods = lines.filter(QRegularExpression(QStringLiteral("^%1 ").arg(node)));
            QVERIFY2(periods.size() == 2, qPrintable(lines.join(QLatin1Char('\n'))));
        }
        QVERIFY2(lines.filter(QStringLiteral(" open")).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // A log that cannot be written is refused before anything is hosted.
    void deafLogNotWritable()
    {
        const CalvioRun::Result r = m_fx.run({QStringLiteral("sim"), QStringLiteral("--bus"), kBus,
                                              QStringLiteral("--deaf-log"), QStringLiteral("/nonexistent/folder/deaf.log"),
                                              QStringLiteral("--stub"), QStringLiteral("Corvo40:00C412")},
                                             30000);
        QVERIFY2(r.finished && r.exitCode == 1, qPrintable(r.describe()));
        QVERIFY2(r.errText().contains(QStringLiteral("cannot write the deaf log")), qPrintable(r.describe()));
        QVERIFY(r.out.isEmpty());
    }
};

QTEST_MAIN(TestCalvioFwUpdateStd)
#include "tst_calvio_fwupdate_std.moc"
