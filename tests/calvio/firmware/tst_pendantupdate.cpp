// A Pendant's firmware update: its bootloader procedure (no upload-mode
// request, the factory node address accepted) and the standard procedure
// around it (no version checks).

#include <QtGlobal>

namespace UpdateFixtures {
const quint16 kPort = 47353;
}

#include "stdupdatefixture.h"

class tst_PendantUpdate : public StdUpdateFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initKeys(); }
    void cleanup() { cleanupSite(); }

    // The bootloader procedure of a Pendant: no upload-mode request (it waits
    // in its bootloader), its own node address or the factory one accepted.
    void pendantBootloader_data()
    {
        QTest::addColumn<uint>("bootloaderId");
        QTest::addColumn<QString>("error");
        QTest::newRow("factory address") << 0x112233u << QString();
        QTest::newRow("own address") << kPendantId << QString();
        QTest::newRow("another device") << 0x445566u << QStringLiteral("Wrong NodeID in bootloader mode (445566)");
        QTest::newRow("no bootloader") << 0u << QStringLiteral("Failed to enter bootloader mode");
    }

    void pendantBootloader()
    {
        QFETCH(uint, bootloaderId);
        QFETCH(QString, error);
        BusFactory *buses = BusFactory::instance();
        buses->close();
        QVERIFY(buses->openMCast(kGroup, kPort, QString(), QHostAddress(QHostAddress::LocalHost)));
        m_uuid = buses->busUUID();
        QList<quint8> zvkCommands;
        ZVKMCastBus zvk(kGroup, kPort, QStringLiteral("site"), QHostAddress(QHostAddress::LocalHost));
        QVERIFY(zvk.open());
        connect(&zvk, &Bus::message, this, [&zvkCommands](const BusMessage &m) {
            if (ZVKMessage(m).isValid())
                zvkCommands.append(ZVKMessage(m).cmd());
        });
        Pendant p;
        QVERIFY(openPendant(p, bootloaderId));
        const QByteArray before = bootloaderId ? memory(p.bootloader.data(), 0, p.image.size()) : QByteArray();

        QmlJob job;
        job.setName(QStringLiteral("DirectUpdateFwJob"));
        FirmwareInfoMap map;
        map.insert(ZVKObject::Pendant, Entry(p.package, FirmwareLoader::typeToHWID(ZVKObject::Pendant)));
        job.setProperty("latestFirmwares", QVariant::fromValue(map));
        job.setProperty("restartDelay", 50);
        m_worker = ObjectFactory::instance()->objectWorker(p.object->uuid());
        QVERIFY(m_worker && m_worker->enqueue(job, 0));
        QVERIFY(waitFinished(job));
        QCOMPARE(job.errorString(), error);
        QCOMPARE(job.error(), error.isEmpty() ? Job::NoError : Job::FailedError);
        if (bootloaderId) {
            QCOMPARE(memory(p.bootloader.data(), 0, p.image.size()) == p.image, error.isEmpty());
            if (!error.isEmpty())
                QCOMPARE(memory(p.bootloader.data(), 0, p.image.size()), before);
        }
        QVERIFY(zvkCommands.isEmpty()); // not a word of the device protocol
        QVERIFY(deviceBusRestored());
    }

    // The standard procedure around a Pendant: no version checks, the network
    // silenced and released, the Pendant itself (in its bootloader, silent on
    // the device protocol) not asked point to point.
    void pendantStandardUpdate()
    {
        Network net;
        QVERIFY(openNetwork(net, kNew));
        Pendant p;
        QVERIFY(openPendant(p, 0x112233));
        QTest::ignoreMessage(QtWarningMsg, "[StdUpdateTask]: Pendant detected 0D0001");
        QTest::ignoreMessage(QtWarningMsg, "[StdUpdateTask]: Pendant detected 0D0001");
        QmlJob job;
        QVERIFY(startUpdate(p.object.data(), p.package, job));
        QVERIFY(waitFinished(job));
        QCOMPARE(job.errorString(), QString());
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(memory(p.bootloader.data(), 0, p.image.size()), p.image);
        QCOMPARE(broadcasts(net, kSilence), 1);
        QCOMPARE(broadcasts(net, kRelease), 1);
        QCOMPARE(pointToPoint(net, kPendantId), QList<QByteArray>());
        // No version read before or after: the neighbours heard only the deaf commands.
        QCOMPARE(net.target->networkStat().frameReceived(), 2u);
        QVERIFY(everyPeriodClosed(net));
    }
};

QTEST_MAIN(tst_PendantUpdate)
#include "tst_pendantupdate.moc"
