// The standard update procedure on a small simulated site: the network
// silenced around the device, the device updated through its bootloader, the
// network released, the new version checked.

#include <QtGlobal>

namespace UpdateFixtures {
const quint16 kPort = 47351;
}

#include "updatefixtures.h"

#include <deaflog.h>
#include <dtsstdproxy.h>
#include <stdupdatetask.h>

#include <QElapsedTimer>

namespace {
const DTSStdProxy::AppVersion kOld(5122040, 'D', 7);
const DTSStdProxy::AppVersion kNew(5122040, 'E', 1);
const QByteArray kSilence = QByteArray::fromHex("FF00FF000001FF");
const QByteArray kRelease = QByteArray::fromHex("FF00FF000000FF");
} // namespace

class tst_StdUpdateTask : public UpdateFixture
{
    Q_OBJECT

    // The devices' side of the multicast line, with the target motor and its
    // neighbours, and what the tool sent on it.
    struct Network
    {
        QScopedPointer<ZVKMCastBus> line;
        QScopedPointer<Corvo40Stub> target;
        QScopedPointer<SimFirmwareHost> host;
        QList<QSharedPointer<DTSDevice>> neighbours;
        QList<QSharedPointer<ZVKObject>> objects;
        QSharedPointer<ZVKStdObject> object;
        DeafLog log;
        QList<ZVKMessage> deafCommands;
    };

    bool openNetwork(Network &net, const DTSStdProxy::AppVersion &targetVersion)
    {
        BusFactory *buses = BusFactory::instance();
        buses->close();
        if (!buses->openMCast(kGroup, kPort, QString(), QHostAddress(QHostAddress::LocalHost)))
            return false;
        m_uuid = buses->busUUID();
        net.line.reset(new ZVKMCastBus(kGroup, kPort, QStringLiteral("site"), QHostAddress(QHostAddress::LocalHost)));
        if (!net.line->open())
            return false;
        connect(net.line.data(), &Bus::message, this, [&net](const BusMessage &message) {
            const ZVKMessage m(message);
            if (m.isValid() && m.cmd() == DTS::SET_NETWORK_CONFIG && m.srcAddr(false) == ZVK::nodeId(ZVK::hostAddr()))
                net.deafCommands.append(m);
        });
        net.target.reset(new Corvo40Stub(ZVK::makeAddr(ZVK::NODETYPE_CORVO40, kNodeId), net.line.data()));
        net.target->setAppVersion(targetVersion);
        net.host.reset(new SimFirmwareHost(net.target.data(), ZVKObject::Corvo40, [](QObject *parent) -> FlasqBus * {
            return new FlasqMCastBus(kGroup, kPort, QHostAddress(QHostAddress::LocalHost), parent);
        }));
        net.host->setBootTime(20);
        SimFirmwareHost *host = net.host.data();
        connect(host, &SimFirmwareHost::bootloaderEntered, this, [host] {
            Flasq::Identity id = host->bootloader()->identity();
            id.data()->writingTempo = 0;
            host->bootloader()->setIdentity(id);
        });
        net.log.watch(net.target.data());
        net.object = createStd(ZVKObject::Corvo40, kNodeId, buses->bus());
        if (!net.object)
            return false;
        addNeighbour(net, QSharedPointer<DTSDevice>(new Merlin45Stub(0x0B0001, net.line.data())), ZVKObject::Merlin45);
        addNeighbour(net, QSharedPointer<DTSDevice>(new Wren28Stub(0x0B0002, net.line.data())), ZVKObject::Wren28);
        addNeighbour(net, QSharedPointer<DTSDevice>(new AltairStub(0x0B0003, net.line.data())), ZVKObject::Altair);
        return true;
    }

    void addNeighbour(Network &net, const QSharedPointer<DTSDevice> &device, ZVKObject::Type type)
    {
        net.neighbours.append(device);
        net.log.watch(device.data());
        if (type != ZVKObject::ZVKObj)
            net.objects.append(createStd(type, device->nodeId(), BusFactory::instance()->bus()));
    }

    QString wholePackage()
    {
        QByteArray image = imageFor(P644);
        image.replace(0xDFD0, 16, QByteArray("5122040-E01").leftJustified(16, ' '));
        return package(QStringLiteral("whole.fwz"), ZVKObject::Corvo40, image);
    }

    // Runs "UpdateFwJob" on the device's worker with the package as the
    // catalogue's latest; the job stays for the caller to read.
    bool startUpdate(ZVKObject *object, const QString &file, QmlJob &job)
    {
        job.setName(QStringLiteral("UpdateFwJob"));
        FirmwareInfoMap map;
        map.insert(object->type(), Entry(file, FirmwareLoader::typeToHWID(object->type())));
        job.setProperty("latestFirmwares", QVariant::fromValue(map));
        job.setProperty("restartDelay", 100);
        job.setProperty("uploadDelay", 10);
        m_worker = ObjectFactory::instance()->objectWorker(object->uuid());
        return m_worker && m_worker->enqueue(job, 0);
    }

    static bool waitFinished(QmlJob &job)
    {
        return QTest::qWaitFor([&job] { return job.state() == Job::Finished; }, 90000);
    }

    // The point-to-point deaf commands to one node, by payload.
    static QList<QByteArray> pointToPoint(const Network &net, uint node)
    {
        QList<QByteArray> out;
        for (const ZVKMessage &m : net.deafCommands) {
            if (m.destAddr(false) == node)
                out.append(m.payload());
        }
        return out;
    }

    static int broadcasts(const Network &net, const QByteArray &payload)
    {
        int n = 0;
        for (const ZVKMessage &m : net.deafCommands)
            n += m.destAddr(false) == 0xFFFFFF && m.payload() == payload;
        return n;
    }

    static bool everyPeriodClosed(const Network &net)
    {
        return !net.log.periods().isEmpty() && net.log.openPeriods().isEmpty();
    }

    // A Pendant of the registry, in its bootloader on the line with the
    // given node address, and the package of a short image for it.
    struct Pendant
    {
        QScopedPointer<FlasqMCastBus> line;
        QScopedPointer<Bootloader<ATMega644PBLStub>> bootloader;
        QSharedPointer<ZVKObject> object;
        QByteArray image;
        QString package;
    };

    bool openPendant(Pendant &p, uint bootloaderId)
    {
        p.line.reset(new FlasqMCastBus(kGroup, kPort, QHostAddress(QHostAddress::LocalHost)));
        if (!p.line->isOpen())
            return false;
        if (bootloaderId != 0) {
            p.bootloader.reset(new Bootloader<ATMega644PBLStub>(p.line.data()));
            p.bootloader->startAlways = true;
            if (!p.bootloader->createDummyApp() || !p.bootloader->setNodeID(bootloaderId))
                return false;
            Flasq::Identity id = p.bootloader->identity();
            id.data()->writingTempo = 0;
            p.bootloader->setIdentity(id);
        }
        p.object = ObjectFactory::instance()->createObject(ZVKObject::Pendant, kPendantId, false);
        p.image = shortImage(P644, 100);
        p.package = package(QStringLiteral("pendant.fwz"), ZVKObject::Pendant, p.image);
        return p.object && !p.package.isEmpty();
    }

    static constexpr uint kPendantId = 0x0D0001;

    QSharedPointer<ZVKObjectWorker> m_worker;

private Q_SLOTS:
    void initTestCase() { initKeys(); }
    void cleanup()
    {
        m_worker.reset();
        clearRegistry();
        BusFactory::instance()->close();
    }

    // Silenced by one broadcast that every node acknowledges, kept silent for
    // the whole update, released by one broadcast; the final check reads the
    // new version from the restarted application.
    void fullRun()
    {
        Network net;
        QVERIFY(openNetwork(net, kOld));
        // A node the registry does not know answers too: ignored, never asked.
        auto *stranger = new Corvo40Stub(0x0E0001, net.line.data());
        addNeighbour(net, QSharedPointer<DTSDevice>(stranger), ZVKObject::ZVKObj);
        QTest::ignoreMessage(QtWarningMsg, "[StdUpdateTask]: answer from a node outside the registry ignored: 0E0001");
        QTest::ignoreMessage(QtWarningMsg, "[StdUpdateTask]: answer from a node outside the registry ignored: 0E0001");
        QElapsedTimer clock;
        clock.start();
        qint64 inBootloader = -1, started = -1;
        connect(net.host.data(), &SimFirmwareHost::bootloaderEntered, this, [&] { inBootloader = clock.elapsed(); });
        connect(net.host.data(), &SimFirmwareHost::applicationStarted, this, [&] { started = clock.elapsed(); });
        bool othersDeafAtFlashing = false;
        connect(net.host.data(), &SimFirmwareHost::bootloaderEntered, this, [&] {
            othersDeafAtFlashing = true;
            for (const auto &n : qAsConst(net.neighbours))
                othersDeafAtFlashing = othersDeafAtFlashing && n->isDeaf();
        });

        FlasqMCastBus flasq(kGroup, kPort, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(flasq.isOpen());
        int writes = 0, reads = 0;
        connect(&flasq, &Bus::message, this, [&](const BusMessage &message) {
            const quint8 cmd = FlasqMessage(message).cmd();
            writes += cmd == Flasq::WriteDataCmd;
            reads += cmd == Flasq::ReadDataCmd;
        });
        QmlJob job;
        // The update job's own options reach it (the read-back is the
        // bootloader suite's matter; here it would only take time).
        job.setProperty("verify", false);
        QList<FirmwareUpdateTask::Step> steps;
        connect(&job, &Job::started, this, [&] {
            auto *task = qobject_cast<FirmwareUpdateTask *>(job.task());
            QVERIFY(task);
            connect(task, &FirmwareUpdateTask::progressChanged, this, [&steps, task] {
                if (steps.isEmpty() || steps.last() != task->step())
                    steps.append(task->step());
            });
        });
        QVERIFY(startUpdate(net.object.data(), wholePackage(), job));
        QVERIFY(waitFinished(job));
        QCOMPARE(job.errorString(), QString());
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(job.result(), QVariant(true));
        using S = FirmwareUpdateTask;
        const QList<S::Step> order{S::CheckingVersion, S::SilencingNetwork, S::EnteringBootloader, S::Writing,
                                   S::Restarting, S::ReleasingNetwork, S::CheckingVersion, S::Done};
        int at = 0;
        for (S::Step step : qAsConst(steps))
            at += at < order.size() && step == order.at(at);
        QVERIFY2(at == order.size(), qPrintable(QStringLiteral("steps seen: %1").arg(steps.size())));
        auto *task = qobject_cast<FirmwareUpdateTask *>(job.task());
        QVERIFY(task && task->bytesTotal() > 0 && task->bytesWritten() == task->bytesTotal());

        QVERIFY(inBootloader >= 0 && started > inBootloader);
        // No read-back of the image (a read or two of the validity mark at most).
        QVERIFY(writes > 100 && reads < 3);
        QVERIFY(othersDeafAtFlashing);
        QCOMPARE(net.target->appVersion(), kNew);
        QCOMPARE(net.object->proxyStdConfig().getConstData().appVersion, kNew);
        QCOMPARE(net.object->isUpToDate(), ZVKObject::UpToDate);

        // Every node answered the broadcasts: no point-to-point deaf command.
        QCOMPARE(broadcasts(net, kSilence), 1);
        QCOMPARE(broadcasts(net, kRelease), 1);
        for (const auto &n : qAsConst(net.neighbours))
            QCOMPARE(pointToPoint(net, n->nodeId()), QList<QByteArray>());
        QVERIFY(everyPeriodClosed(net));
        for (const auto &n : qAsConst(net.neighbours))
            QCOMPARE(net.log.periodsOf(n->nodeId()).size(), 1);
        QVERIFY(deviceBusRestored());
    }

    // Already up to date: one version read, no silencing traffic at all.
    void alreadyUpToDate()
    {
        Network net;
        QVERIFY(openNetwork(net, kNew));
        QmlJob job;
        QVERIFY(startUpdate(net.object.data(), wholePackage(), job));
        QVERIFY(waitFinished(job));
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(job.result(), QVariant(false));
        QCOMPARE(net.deafCommands.size(), 0);
        QVERIFY(net.log.periods().isEmpty());
        QVERIFY(!net.host->inBootloader());
    }

    // The update fails (its package is refused): the network is still
    // released, node by node where the broadcast was not acknowledged, and the
    // task fails with the update's own text. A node that never answers gets
    // four requests per pass and a warning; one that refuses gets four and
    // none.
    void updateFailsNetworkStillReleased()
    {
        Network net;
        QVERIFY(openNetwork(net, kOld));
        const uint mute = 0x0C0001, refusing = 0x0C0002;
        QList<ZVKMessage> refused;
        auto *muteNode = new ScriptedDevice(mute, net.line.data());
        auto *refusingNode = new ScriptedDevice(refusing, net.line.data());
        refusingNode->setScript([refusingNode](const ZVKMessage &request) {
            if (request.destAddr(false) == 0xFFFFFF)
                return QByteArray();
            return refusingNode->nack(request.cmd(), DTS::NACK_BUSY);
        });
        QScopedPointer<ScriptedDevice> keepMute(muteNode), keepRefusing(refusingNode);
        createStd(ZVKObject::DtsStd, mute, BusFactory::instance()->bus());
        createStd(ZVKObject::DtsStd, refusing, BusFactory::instance()->bus());
        QTest::ignoreMessage(QtWarningMsg, "[StdUpdateTask]: failed to silence 0C0001");
        QTest::ignoreMessage(QtWarningMsg, "[StdUpdateTask]: failed to release 0C0001");

        const QString other = package(QStringLiteral("otherkey.fwz"), ZVKObject::Corvo40, imageFor(P644),
                                      AesCrypto::generateKey());
        QmlJob job;
        QVERIFY(startUpdate(net.object.data(), other, job));
        QVERIFY(waitFinished(job));
        QCOMPARE(job.error(), Job::FailedError);
        QCOMPARE(job.errorString(), QStringLiteral("Failed to find firmware file"));

        const QList<QByteArray> fourSilence{kSilence, kSilence, kSilence, kSilence};
        const QList<QByteArray> fourRelease{kRelease, kRelease, kRelease, kRelease};
        QCOMPARE(pointToPoint(net, mute), fourSilence + fourRelease);
        QCOMPARE(pointToPoint(net, refusing), fourSilence + fourRelease);
        QCOMPARE(broadcasts(net, kRelease), 1);
        QVERIFY(everyPeriodClosed(net));
        QVERIFY(!net.host->inBootloader());
        QCOMPARE(net.target->appVersion(), kOld);
        QVERIFY(deviceBusRestored());
    }

    // Aborted while the image is being written: the update ends, every node
    // is released, the task ends aborted; the device waits in its bootloader.
    void abortMidUpdate()
    {
        Network net;
        QVERIFY(openNetwork(net, kOld));
        // The bootloader's side of the line, to see the writes go by.
        FlasqMCastBus flasq(kGroup, kPort, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(flasq.isOpen());
        QmlJob job;
        int writes = 0;
        connect(&flasq, &Bus::message, &job, [&job, &writes](const BusMessage &message) {
            if (FlasqMessage(message).cmd() == Flasq::WriteDataCmd && ++writes == 3)
                job.abort();
        });
        QVERIFY(startUpdate(net.object.data(), wholePackage(), job));
        QVERIFY(waitFinished(job));
        QCOMPARE(job.error(), Job::AbortedError);
        QVERIFY2(job.errorString().startsWith(QLatin1String("Update interrupted after"))
                     && job.errorString().endsWith(QLatin1String("; the network was released")),
                 qPrintable(job.errorString()));
        QCOMPARE(broadcasts(net, kRelease), 1);
        QVERIFY(everyPeriodClosed(net));
        for (const auto &n : qAsConst(net.neighbours))
            QVERIFY(!n->isDeaf());
        QVERIFY(net.host->inBootloader());
        QVERIFY(deviceBusRestored());
    }

    // Aborted while the silencing broadcast is on its way: no update starts,
    // and what the broadcast silenced is released.
    void abortWhileSilencing()
    {
        Network net;
        QVERIFY(openNetwork(net, kOld));
        QmlJob job;
        connect(net.line.data(), &Bus::message, &job, [&job](const BusMessage &message) {
            const ZVKMessage m(message);
            if (m.cmd() == DTS::SET_NETWORK_CONFIG && m.payload() == kSilence)
                job.abort();
        });
        QVERIFY(startUpdate(net.object.data(), wholePackage(), job));
        QVERIFY(waitFinished(job));
        QCOMPARE(job.error(), Job::AbortedError);
        QCOMPARE(job.errorString(),
                 QStringLiteral("Update interrupted before flashing: nothing was written; the network was released"));
        QCOMPARE(broadcasts(net, kSilence), 1);
        QCOMPARE(broadcasts(net, kRelease), 1);
        QVERIFY(everyPeriodClosed(net));
        QVERIFY(!net.host->inBootloader());
        QCOMPARE(net.target->appVersion(), kOld);
    }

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

    // The task destroyed before its release still sends a release broadcast.
    void destroyedWhileSilenced()
    {
        Network net;
        QVERIFY(openNetwork(net, kOld));
        QmlJob job;
        QVERIFY(startUpdate(net.object.data(), wholePackage(), job));
        QVERIFY(QTest::qWaitFor([&net] { return net.host->inBootloader(); }, 30000));
        QCOMPARE(net.log.openPeriods().size(), net.neighbours.size());
        QTest::ignoreMessage(QtWarningMsg,
                             "[StdUpdateTask]: ended before its release: sending a last release broadcast");
        delete job.task();
        QVERIFY(QTest::qWaitFor([&net] { return net.log.openPeriods().isEmpty(); }, 10000));
        QCOMPARE(broadcasts(net, kRelease), 1);
    }
};

QTEST_MAIN(tst_StdUpdateTask)
#include "tst_stdupdatetask.moc"
