// The standard update procedure on a small simulated site: the network
// silenced around the device, the device updated through its bootloader, the
// network released, the new version checked.

#include <QtGlobal>

namespace UpdateFixtures {
const quint16 kPort = 47351;
}

#include "stdupdatefixture.h"

#include <QElapsedTimer>

class tst_StdUpdateTask : public StdUpdateFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initKeys(); }
    void cleanup() { cleanupSite(); }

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

    // The final check wants the catalogue's very version: a device that
    // reports another one after an update that went through (here a newer
    // one, which the first check was told not to accept) fails the task, and
    // the text says what it reports.
    void finalCheckIsExact()
    {
        Network net;
        QVERIFY(openNetwork(net, DTSStdProxy::AppVersion(5122040, 'E', 2)));
        // A bootloader that already waits with the device's address takes
        // the update; the application keeps reporting its own version.
        FlasqMCastBus flasq(kGroup, kPort, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(flasq.isOpen());
        Bootloader<ATMega644PBL512Stub> bootloader(&flasq);
        bootloader.startAlways = true;
        QVERIFY(bootloader.createDummyApp() && bootloader.setNodeID(kNodeId));
        const QByteArray image = shortImage(P644x512, 0);
        QmlJob job;
        job.setProperty("exactMatch", true);
        QVERIFY(startUpdate(net.object.data(), package(QStringLiteral("short.fwz"), ZVKObject::Wren28, image), job));
        QVERIFY(waitFinished(job));
        QCOMPARE(job.error(), Job::FailedError);
        QCOMPARE(job.errorString(),
                 QStringLiteral("Failed to check firmware update: the device reports 5122040-E02, not 5122040-E01"));
        QCOMPARE(memory(&bootloader, bootloader.identity().startAddr(), image.size()), image);
        QCOMPARE(net.object->isUpToDate(), ZVKObject::Outdated);
        QVERIFY(everyPeriodClosed(net));
    }

    // A line that takes no frame: the silencing broadcast fails, and the
    // release is still tried, by broadcast and then node by node, before the
    // task fails with the broadcast's text.
    void silencingBroadcastFails()
    {
        struct DeadLine : RefusingBus
        {
            QList<ZVKMessage> frames;
            int write(const QByteArray &frame) override
            {
                frames.append(ZVKMessage(frame));
                return -2;
            }
        } line;
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::Wren28, kNodeId, &line);
        QVERIFY(object);
        QmlJob job;
        QVERIFY(startUpdate(object.data(), wholePackage(), job));
        QVERIFY(waitFinished(job));
        QCOMPARE(job.error(), Job::FailedError);
        QCOMPARE(job.errorString(), QStringLiteral("Failed to send broadcast message (deafmode)"));
        int releaseBroadcasts = 0, releaseToNode = 0, silenceToNode = 0;
        for (const ZVKMessage &m : qAsConst(line.frames)) {
            if (m.cmd() != DTS::SET_NETWORK_CONFIG)
                continue;
            const bool toNode = m.destAddr(false) == kNodeId;
            releaseBroadcasts += !toNode && m.payload() == kRelease;
            releaseToNode += toNode && m.payload() == kRelease;
            silenceToNode += toNode && m.payload() == kSilence;
        }
        QCOMPARE(releaseBroadcasts, 1);
        QCOMPARE(releaseToNode, 4);
        QCOMPARE(silenceToNode, 0);
    }

    // A device class without a bootloader procedure: refused before any
    // traffic.
    void noUpdateProcedure()
    {
        Network net;
        QVERIFY(openNetwork(net, kOld));
        QSharedPointer<ZVKStdObject> plain = createStd(ZVKObject::DtsStd, 0x0F0001, BusFactory::instance()->bus());
        QVERIFY(plain);
        QmlJob job;
        QVERIFY(startUpdate(plain.data(), wholePackage(), job));
        QVERIFY(waitFinished(job));
        QCOMPARE(job.error(), Job::FailedError);
        QCOMPARE(job.errorString(), QStringLiteral("No update procedure for node"));
        QCOMPARE(net.deafCommands.size(), 0);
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
        // A registry row no node can have (the broadcast ID, a file edited by
        // hand) is never taken for a node to ask.
        QVERIFY(ObjectFactory::instance()->createObject(ZVKObject::DtsStd, 0xFFFFFF, false));
        QTest::ignoreMessage(QtWarningMsg, "[StdUpdateTask]: registry node ID out of range skipped: FFFFFF");
        QTest::ignoreMessage(QtWarningMsg, "[StdUpdateTask]: registry node ID out of range skipped: FFFFFF");

        const QString other = package(QStringLiteral("otherkey.fwz"), ZVKObject::Wren28, imageFor(P644x512),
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
        QCOMPARE(broadcasts(net, kSilence), 1);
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
