// A simulated motor's firmware life cycle: application, upload mode,
// bootloader on the same line, restart into the flashed application.

#include <QtGlobal>

namespace UpdateFixtures {
const quint16 kPort = 47329;
}

#include "updatefixtures.h"

class tst_SimFirmwareHost : public UpdateFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initKeys(); }
    void cleanup() { cleanupSite(); }

    // A simulated motor asked for upload mode restarts into its bootloader on
    // the same line; a half-written image keeps it there, where the next
    // update finds it; a whole image starts, reporting the image's version.
    void motorGoesThroughItsLifeCycle()
    {
        BusFactory *buses = BusFactory::instance();
        buses->close();
        QVERIFY(buses->openMCast(kGroup, kPort, QString(), QHostAddress(QHostAddress::LocalHost)));
        m_uuid = buses->busUUID();
        ZVKMCastBus simLine(kGroup, kPort, QStringLiteral("site"), QHostAddress(QHostAddress::LocalHost));
        QVERIFY(simLine.open());
        Corvo40Stub motor(ZVK::makeAddr(ZVK::NODETYPE_CORVO40, kNodeId), &simLine);
        motor.setAppVersion(DTSStdProxy::AppVersion(5122040, 'D', 7));
        SimFirmwareHost host(&motor, ZVKObject::Corvo40, [](QObject *parent) -> FlasqBus * {
            return new FlasqMCastBus(kGroup, kPort, QHostAddress(QHostAddress::LocalHost), parent);
        });
        host.setBootTime(20);
        connect(&host, &SimFirmwareHost::bootloaderEntered, this, [&host] {
            Flasq::Identity id = host.bootloader()->identity();
            id.data()->writingTempo = 0;
            host.bootloader()->setIdentity(id);
        });
        Site site;
        site.object = createStd(ZVKObject::Corvo40, kNodeId, buses->bus());
        QVERIFY(site.object);

        // Cut short: the old mark is gone, no new one was written.
        QString error;
        const QString half = package(QStringLiteral("half.fwz"), ZVKObject::Corvo40, shortImage(P644, 0));
        QCOMPARE(update(site, half, error, true, 300), Job::FailedError);
        QVERIFY(host.inBootloader());
        QVERIFY(!host.bootloader()->isAppValid());
        QCOMPARE(motor.appVersion(), DTSStdProxy::AppVersion(5122040, 'D', 7));
        QVERIFY(deviceBusRestored());

        QByteArray image = imageFor(P644);
        image.replace(0xDFD0, 16, QByteArray("5122040-E01").leftJustified(16, ' '));
        const QString whole = package(QStringLiteral("whole.fwz"), ZVKObject::Corvo40, image);
        QCOMPARE(update(site, whole, error, true, 300), Job::NoError);
        QCOMPARE(error, QString());
        QVERIFY(!host.inBootloader());
        QCOMPARE(motor.appVersion(), DTSStdProxy::AppVersion(5122040, 'E', 1));
        QVERIFY(deviceBusRestored());

        // And the tool reads it from the running application.
        QmlJob job;
        job.setName(QStringLiteral("GetFwVersionJob"));
        QSharedPointer<ZVKObjectWorker> worker = ObjectFactory::instance()->objectWorker(site.object->uuid());
        QVERIFY(worker && worker->enqueue(job, 0));
        QTRY_COMPARE_WITH_TIMEOUT(job.state(), Job::Finished, kFinishMs);
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(site.object->proxyStdConfig().getConstData().appVersion, DTSStdProxy::AppVersion(5122040, 'E', 1));
    }
};

QTEST_MAIN(tst_SimFirmwareHost)
#include "tst_simfirmwarehost.moc"
