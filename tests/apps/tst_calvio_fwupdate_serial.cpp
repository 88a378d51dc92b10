// calvio fw update over a serial line: calvio sim on one end of a socat
// pseudo-terminal pair, the update on the other. The motor's bus gives the
// line to its bootloader and takes it back after the restart, at both ends.

#include "fwupdatefixture.h"

#include "socatpair.h"

class TestCalvioFwUpdateSerial : public QObject
{
    Q_OBJECT

private:
    FwUpdate::Fixture m_fx;
    SocatPair m_pair;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fx.init(error), qPrintable(error));
        QCOMPARE(m_fx.pack(QStringLiteral("Merlin45"), QStringLiteral("5122040-E01")), QString());
        QVERIFY2(m_pair.start(), qPrintable(m_pair.errorString()));
    }

    void cleanupTestCase() { m_pair.stop(); }

    // The whole image goes over the paced line (write only: the read-back
    // would double the time of this test; the multicast suite verifies).
    void updateOverSerial()
    {
        const QString simBus = QStringLiteral("serial:") + m_pair.first();
        const QString toolBus = QStringLiteral("serial:") + m_pair.second();
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), simBus, QStringLiteral("--json"),
                           QStringLiteral("--stub"), QStringLiteral("Merlin45:00A451:5122040-D03"), QStringLiteral("--stub"),
                           QStringLiteral("Corvo40:00C401:5122040-D03")}));
        QVERIFY(!sim.firstLine().isEmpty());
        const QString db = m_fx.path(QStringLiteral("serial.db"));
        CalvioRun::Result r = m_fx.run({QStringLiteral("discover"), QStringLiteral("--bus"), toolBus, QStringLiteral("--db"), db});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));

        r = m_fx.run({QStringLiteral("fw"), QStringLiteral("update"), QStringLiteral("--direct"), QStringLiteral("--no-verify"),
                      QStringLiteral("--node"), QStringLiteral("00A451"), QStringLiteral("--db"), db, QStringLiteral("--dir"),
                      m_fx.packages()});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        QVERIFY2(r.outText().contains(QStringLiteral("5122040-D03  5122040-E01")), qPrintable(r.describe()));
        QVERIFY2(r.outText().contains(QStringLiteral("1 updated")), qPrintable(r.describe()));

        // The line is the devices' again: the other motor answers too.
        r = m_fx.run({QStringLiteral("fw"), QStringLiteral("check"), QStringLiteral("--all"), QStringLiteral("--db"), db,
                      QStringLiteral("--dir"), m_fx.packages()});
        QVERIFY2(r.outText().contains(QStringLiteral("5122040-E01  5122040-E01  up to date")), qPrintable(r.describe()));
        QVERIFY2(r.outText().contains(QStringLiteral("No firmware available")), qPrintable(r.describe()));
        QVERIFY(sim.stop());
        QVERIFY(sim.standardError().contains("00A451 Merlin45: started application 5122040-E01"));
    }
};

QTEST_MAIN(TestCalvioFwUpdateSerial)
#include "tst_calvio_fwupdate_serial.moc"
