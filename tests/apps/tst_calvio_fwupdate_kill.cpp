// calvio fw update killed outright (SIGKILL) while calvio sim's motor takes
// its image over multicast on lo: no chance to finish the block or give the
// line back; the motor waits in its bootloader and a re-run finishes it.

#include "fwupdatefixture.h"

namespace {
const QString kBus = QStringLiteral("239.255.43.23:45323");
}

class TestCalvioFwUpdateKill : public QObject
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

    // The tool killed outright while the image is being written (no chance to
    // finish the block or give the line back): the motor waits in its
    // bootloader with its mark erased, and the same command run again brings it
    // up to date.
    void killedThenReRun()
    {
        CalvioRun::Background sim;
        QVERIFY(FwUpdate::startSim(sim, kBus, {QStringLiteral("Corvo40:00C402:5122040-D03")}));
        const QString db = m_fx.path(QStringLiteral("killed.db"));
        QCOMPARE(m_fx.discover(kBus, db), QString());
        const QStringList arguments{QStringLiteral("fw"), QStringLiteral("update"), QStringLiteral("--direct"),
                                    QStringLiteral("--node"), QStringLiteral("00C402"), QStringLiteral("--db"), db,
                                    QStringLiteral("--dir"), m_fx.packages(), QStringLiteral("--json")};
        bool sent = false;
        const CalvioRun::Result r =
            m_fx.runInterrupted(sim, arguments, "00C402 Corvo40: in its bootloader", SIGKILL, 1500, sent);
        QVERIFY2(sent && r.finished && r.exitStatus == QProcess::CrashExit, qPrintable(r.describe()));
        QTest::qWait(500);
        QVERIFY(!sim.standardError().contains("started application"));

        QCOMPARE(m_fx.reRunUpdated(sim, arguments, QStringLiteral("00C402"), QStringLiteral("5122040-E02"),
                                   "00C402 Corvo40: started application 5122040-E02"),
                 QString());
        QVERIFY(sim.stop());
    }
};

QTEST_MAIN(TestCalvioFwUpdateKill)
#include "tst_calvio_fwupdate_kill.moc"
