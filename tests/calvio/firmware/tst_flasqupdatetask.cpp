// The bootloader update procedure against simulated bootloaders of every
// family, on a multicast line on the loopback interface.

#include <QtGlobal>

namespace UpdateFixtures {
// Defined before updatefixtures.h is included so that the fixture code can use it; the tests below
// never name the port themselves.
const quint16 kPort = 47319;
}

#include "updatefixtures.h"

class tst_FlasqUpdateTask : public UpdateFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initKeys(); }
    void cleanup() { cleanupSite(); }

    void flashesEveryFamily_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("extra");
        QTest::addColumn<int>("tempo");
        QTest::addColumn<bool>("full"); // up to and with the validity mark
        QTest::newRow("ATMega644P, 256-byte pages, tempo") << int(ZVKObject::Corvo40) << int(P644) << 0 << 1 << false;
        QTest::newRow("ATMega644P 512-byte pages, short last block")
            << int(ZVKObject::Wren28) << int(P644x512) << 300 << 1 << false;
        QTest::newRow("STM8S207, 32-bit, no tempo, whole image of a small area")
            << int(ZVKObject::Merlin45) << int(PSTM8) << 0 << 0 << true;
    }

    void flashesEveryFamily()
    {
        QFETCH(int, type);
        QFETCH(int, preset);
        QFETCH(int, extra);
        QFETCH(int, tempo);
        QFETCH(bool, full);
        Site site;
        QVERIFY(openSite(site, ZVKObject::Type(type), Preset(preset), tempo));
        eachKind(site.device.data(), [full](auto &b) { b.startAlways = !full; });
        // The whole-image row is the Merlin45's: its mark at endAddr + 3.
        const QByteArray image = full ? smallArea(site, 0xB000, 0xB5FB, 0xB5FE) : shortImage(Preset(preset), extra);
        QVERIFY(!image.isEmpty());
        const QString file = package(QStringLiteral("p%1.fwz").arg(preset), ZVKObject::Type(type), image);
        QVERIFY(!file.isEmpty());
        QString error;
        QCOMPARE(update(site, file, error), Job::NoError);
        QCOMPARE(error, QString());
        QCOMPARE(memory(site.device.data(), site.device->identity().startAddr(), image.size()), image);
        QCOMPARE(site.device->isAppValid(), full);
        eachKind(site.device.data(), [](auto &b) {
            QVERIFY(b.started);
            QCOMPARE(b.requests.first(), quint8(Flasq::GetIdentityCmd)); // already in its bootloader
            QVERIFY(b.requests.contains(Flasq::ReadDataCmd));             // read back before the restart
        });
        QVERIFY(deviceBusRestored());
    }

    // A write answered with another checksum than the bytes sent has failed:
    // the block is written again, and the image ends right.
    void wrongWriteChecksumRewritesTheBlock()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0));
        eachKind(site.device.data(), [](auto &b) {
            b.badChecksum = 3;
            b.startAlways = true;
        });
        const QByteArray image = shortImage(P644, 0);
        const QString file = package(QStringLiteral("c.fwz"), ZVKObject::Corvo40, image);
        int retries = -1;
        onTask = [this, &retries](FlasqUpdateTask *task) {
            connect(task, &FirmwareUpdateTask::progressChanged, this, [&retries, task] { retries = task->retries(); });
        };
        QString error;
        QCOMPARE(update(site, file, error), Job::NoError);
        QCOMPARE(memory(site.device.data(), 0, image.size()), image);
        eachKind(site.device.data(), [](auto &b) { QCOMPARE(b.requests.count(Flasq::EraseCmd), 6 + 1); });
        QCOMPARE(retries, 1);
    }

    // What a progress display sees: the steps in order, bytes acknowledged
    // within a block (512-byte pages go in two writes), every figure at its
    // total at the end.
    void reportsProgress()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Wren28, P644x512, 0));
        eachKind(site.device.data(), [](auto &b) { b.startAlways = true; });
        const QByteArray image = shortImage(P644x512, 100);
        const QString file = package(QStringLiteral("pr.fwz"), ZVKObject::Wren28, image);
        QList<FirmwareUpdateTask::Progress> seen;
        onTask = [this, &seen](FlasqUpdateTask *task) {
            connect(task, &FirmwareUpdateTask::progressChanged, this, [&seen, task] { seen.append(task->progress()); });
        };
        QString error;
        QCOMPARE(update(site, file, error), Job::NoError);
        QVERIFY(!seen.isEmpty());

        QList<FirmwareUpdateTask::Step> steps;
        qint64 written = 0;
        bool halfBlock = false;
        for (const FirmwareUpdateTask::Progress &p : seen) {
            if (steps.isEmpty() || steps.last() != p.step)
                steps.append(p.step);
            QVERIFY(p.bytesWritten >= written);
            written = p.bytesWritten;
            halfBlock = halfBlock || p.bytesWritten % 512 == 256;
        }
        using U = FirmwareUpdateTask;
        QCOMPARE(steps, (QList<U::Step>{U::CheckingPackage, U::EnteringBootloader, U::Erasing, U::Writing,
                                         U::Verifying, U::MarkingValid, U::Restarting, U::Done}));
        QVERIFY(halfBlock);
        const FirmwareUpdateTask::Progress end = seen.last();
        QCOMPARE(end.bytesTotal, qint64(image.size()));
        QCOMPARE(end.bytesWritten, end.bytesTotal);
        QCOMPARE(end.bytesVerified, end.bytesTotal);
        QCOMPARE(end.blocksTotal, 7);
        QCOMPARE(end.blocksWritten, 7);
        QCOMPARE(end.retries, 0);
        QCOMPARE(FirmwareUpdateTask::stepText(U::EnteringBootloader), QStringLiteral("entering bootloader"));
    }

    // A read left without answer (a frame lost on the line) is asked again:
    // the node address check and the read-back go on.
    void unansweredReadIsAskedAgain_data()
    {
        QTest::addColumn<int>("read");
        QTest::newRow("the node address") << 0;
        QTest::newRow("a read-back") << 3;
    }

    void unansweredReadIsAskedAgain()
    {
        QFETCH(int, read);
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0));
        eachKind(site.device.data(), [read](auto &b) {
            b.startAlways = true;
            b.unansweredRead = read;
        });
        const QByteArray image = shortImage(P644, 0);
        const QString file = package(QStringLiteral("r.fwz"), ZVKObject::Corvo40, image);
        QString error;
        QCOMPARE(update(site, file, error), Job::NoError);
        QCOMPARE(memory(site.device.data(), 0, image.size()), image);
        eachKind(site.device.data(), [](auto &b) { QCOMPARE(b.reads, 1 + 6 + 1); }); // node address, 6 blocks, the retry
    }

    // Every write of a block answered with a wrong checksum: the block is
    // tried 21 times, then the update fails with the device in its bootloader.
    void retriesExhaustedFailsWithTheDeviceInItsBootloader()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0));
        // The mark erase and blocks 1 and 2 pass.
        eachKind(site.device.data(), [](auto &b) { b.badChecksumFrom = 3; });
        const QString file = package(QStringLiteral("x.fwz"), ZVKObject::Corvo40, imageFor(P644));
        FirmwareUpdateTask::Progress end;
        onTask = [this, &end](FlasqUpdateTask *task) {
            connect(task, &FirmwareUpdateTask::progressChanged, this, [&end, task] { end = task->progress(); });
        };
        QString error;
        QCOMPARE(update(site, file, error), Job::FailedError);
        QCOMPARE(error, QStringLiteral("Failed to write page"));
        QCOMPARE(end.step, FirmwareUpdateTask::Failed);
        QCOMPARE(end.retries, 20);
        QCOMPARE(end.blocksWritten, 2);
        QCOMPARE(end.bytesWritten, qint64(2 * 256));
        eachKind(site.device.data(), [](auto &b) {
            QCOMPARE(b.requests.count(Flasq::EraseCmd), 2 + 21);
            QVERIFY(!b.requests.contains(Flasq::QuitRestartCmd));
        });
        QVERIFY(!site.device->isAppValid());
        QVERIFY(deviceBusRestored());
    }

    // Aborted while a block is in hand: the block ends (both its writes), no
    // further one starts, and the text says where the device was left.
    void abortFinishesTheBlockInHand()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Wren28, P644x512, 0));
        const QByteArray image = shortImage(P644x512, 0);
        const QString file = package(QStringLiteral("ab.fwz"), ZVKObject::Wren28, image);
        QPointer<FlasqUpdateTask> task;
        onTask = [&task](FlasqUpdateTask *t) { task = t; };
        eachKind(site.device.data(), [&task](auto &b) {
            b.onWrite = [&task](int index) {
                if (index == 5 && task) // the first half of the third block (the mark erase is write 0)
                    task->abort();
            };
        });
        QString error;
        QCOMPARE(update(site, file, error), Job::AbortedError);
        QCOMPARE(error, QStringLiteral("Update interrupted after 3 of 6 blocks: the device stays in its bootloader; "
                                       "run the update again to finish it"));
        QCOMPARE(memory(site.device.data(), 0x3400, 3 * 512), image.left(3 * 512));
        eachKind(site.device.data(), [](auto &b) {
            QCOMPARE(b.requests.count(Flasq::EraseCmd), 3);
            QCOMPARE(b.writes, 1 + 3 * 2);
            QVERIFY(!b.requests.contains(Flasq::QuitRestartCmd));
        });
        QVERIFY(!site.device->isAppValid());
        QVERIFY(deviceBusRestored());
    }

    // Aborted before anything was written: at once, the bus restored.
    void abortBeforeFlashingStopsAtOnce()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0));
        site.device->detach(); // no bootloader yet: the task waits for its identity
        const QString file = package(QStringLiteral("ab0.fwz"), ZVKObject::Corvo40, shortImage(P644, 0));
        onTask = [](FlasqUpdateTask *t) { QTimer::singleShot(100, t, [t] { t->abort(); }); };
        QString error;
        QCOMPARE(update(site, file, error), Job::AbortedError);
        QCOMPARE(error, QStringLiteral("Update interrupted before flashing: nothing was written"));
        QCOMPARE(site.frames, 1); // the first identity request, not its retry after the time-out
        QVERIFY(deviceBusRestored());
    }

    // A byte that changes after its write was acknowledged is caught by the
    // read-back: the device is not restarted, and the spoilt mark keeps it in
    // its bootloader.
    void readBackCatchesASpoiltImage()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0));
        eachKind(site.device.data(), [](auto &b) { b.spoilWrite = 4; });
        const QString file = package(QStringLiteral("v.fwz"), ZVKObject::Corvo40, shortImage(P644, 0));
        QString error;
        QCOMPARE(update(site, file, error), Job::FailedError);
        QVERIFY2(error.startsWith(QLatin1String("Verification failed")), qPrintable(error));
        eachKind(site.device.data(), [](auto &b) {
            // The first check looks at what the device did, the second at what it was asked to do.
            // Both are needed, as a restart that was requested but not carried out would pass the
            // first.
            QVERIFY(!b.started);
            QVERIFY(!b.requests.contains(Flasq::QuitRestartCmd));
        });
        QVERIFY(deviceBusRestored());
    }

    // A package that may not be flashed is refused before any frame.
    void refusedBeforeAnyFrame_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("encrypted with another key") << 0;
        QTest::newRow("a byte flipped") << 1;
        QTest::newRow("file missing") << 2;
        QTest::newRow("for another model") << 3;
        QTest::newRow("unsigned, not allowed") << 4;
    }

    // Each fault is found while the package is being checked, so the device receives no frame and
    // its memory stays as it was. All five give the same error text.
    void refusedBeforeAnyFrame()
    {
        QFETCH(int, fault);
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644));
        const QByteArray before = memory(site.device.data(), 0, 0xE000);
        QString file;
        switch (fault) {
        case 0: file = package(QStringLiteral("k.fwz"), ZVKObject::Corvo40, imageFor(P644), AesCrypto::generateKey()); break;
        case 1: {
            file = package(QStringLiteral("f.fwz"), ZVKObject::Corvo40, imageFor(P644));
            QByteArray bytes = PackageFixtures::bytesOf(file);
            // One bit in the middle of the file changes and the stored checksums are left alone,
            // so they no longer match the data.
            bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x10);
            QVERIFY(PackageFixtures::overwrite(file, bytes));
            break;
        }
        case 2: file = m_dir.filePath(QStringLiteral("none.fwz")); break;
        // The image would suit the device; only the model the package is made for differs.
        case 3: file = package(QStringLiteral("m.fwz"), ZVKObject::Merlin45, imageFor(P644)); break;
        case 4:
            file = package(QStringLiteral("u.fwz"), ZVKObject::Corvo40, imageFor(P644));
            qputenv(FirmwareKeys::AllowUnsignedEnv, "0");
            break;
        }
        QString error;
        const Job::Error result = update(site, file, error);
        // Put back before the comparisons, because a failing QCOMPARE returns at once and would
        // leave unsigned packages refused for the tests that follow.
        qputenv(FirmwareKeys::AllowUnsignedEnv, "1");
        QCOMPARE(result, Job::FailedError);
        QCOMPARE(error, QStringLiteral("Failed to find firmware file"));
        QCOMPARE(site.frames, 0);
        QCOMPARE(memory(site.device.data(), 0, 0xE000), before);
        QVERIFY(deviceBusRestored());
    }

    // The package is in order, but the bootloader answers with another node ID than the one being
    // updated. Frames do pass here, so the unchanged memory is what shows that nothing was erased
    // or written.
    void wrongNodeIdIsNotFlashed()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644));
        QVERIFY(site.device->setNodeID(0x000B22));
        const QByteArray before = memory(site.device.data(), 0, 0xE000);
        const QString file = package(QStringLiteral("n.fwz"), ZVKObject::Corvo40, imageFor(P644));
        QString error;
        QCOMPARE(update(site, file, error), Job::FailedError);
        QCOMPARE(error, QStringLiteral("Wrong NodeID in bootloader mode (%1)").arg(ZVK::toString(ZVK::Addr(0x000B22))));
        QCOMPARE(memory(site.device.data(), 0, 0xE000), before);
        QVERIFY(deviceBusRestored());
    }

    // No bootloader answers, before nor after the upload-mode request.
    void noBootloaderFailsAndRestoresTheBus()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644));
        // Takes the device off the line. The package is valid, so silence is the only possible
        // cause of the failure.
        site.device->detach();
        const QString file = package(QStringLiteral("s.fwz"), ZVKObject::Corvo40, imageFor(P644));
        QString error;
        QCOMPARE(update(site, file, error), Job::FailedError);
        QCOMPARE(error, QStringLiteral("Failed to enter bootloader mode"));
        QVERIFY(deviceBusRestored());
    }

    // The bootloader answers again after the restart: the image did not start.
    void bootloaderStillThereAfterRestartFailsWithAText()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0));
        const QByteArray image = shortImage(P644, 10); // the old mark is erased, no new one
        const QString file = package(QStringLiteral("i.fwz"), ZVKObject::Corvo40, image);
        QString error;
        QCOMPARE(update(site, file, error), Job::FailedError);
        QVERIFY2(error.contains(QLatin1String("bootloader still answers")), qPrintable(error));
        QVERIFY(!site.device->isAppValid());
        QVERIFY(deviceBusRestored());
    }
    // The restart request or its answer lost on the line: whether the
    // bootloader still answers after the wait decides, and a lost request is
    // sent again, three times in all.
    void lostRestartRequestOrAnswer_data()
    {
        QTest::addColumn<int>("lostQuits");
        QTest::addColumn<bool>("answerLost");
        QTest::addColumn<int>("quits");
        QTest::addColumn<QString>("error");
        QTest::newRow("answer lost, device started") << 0 << true << 1 << QString();
        QTest::newRow("first request lost") << 1 << false << 2 << QString();
        QTest::newRow("two requests lost") << 2 << false << 3 << QString();
        QTest::newRow("every request lost") << 3 << false << 3 << QStringLiteral("Failed to leave bootloader mode");
    }

    void lostRestartRequestOrAnswer()
    {
        QFETCH(int, lostQuits);
        QFETCH(bool, answerLost);
        QFETCH(int, quits);
        QFETCH(QString, error);
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0));
        eachKind(site.device.data(), [&](auto &b) {
            b.startAlways = true;
            b.lostQuits = lostQuits;
            b.quitAnswerLost = answerLost;
        });
        const QByteArray image = shortImage(P644, 0);
        const QString file = package(QStringLiteral("q.fwz"), ZVKObject::Corvo40, image);
        QString errorString;
        QCOMPARE(update(site, file, errorString), error.isEmpty() ? Job::NoError : Job::FailedError);
        QCOMPARE(errorString, error);
        eachKind(site.device.data(), [&](auto &b) {
            QCOMPARE(int(b.requests.count(Flasq::QuitRestartCmd)), quits);
            QCOMPARE(b.started, error.isEmpty());
        });
        QVERIFY(deviceBusRestored());
    }

    // The package file cut short while it is being flashed: the image is not
    // whole, the device is not restarted into it.
    void packageCutShortWhileFlashing()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0));
        const QString file = package(QStringLiteral("cut.fwz"), ZVKObject::Corvo40, imageFor(P644));
        eachKind(site.device.data(), [&file](auto &b) {
            b.onWrite = [file](int index) {
                if (index == 1)
                    QFile(file).resize(QFileInfo(file).size() / 8);
            };
        });
        QString error;
        QCOMPARE(update(site, file, error), Job::FailedError);
        QCOMPARE(error, QStringLiteral("The package could not be read whole"));
        eachKind(site.device.data(), [](auto &b) { QVERIFY(!b.requests.contains(Flasq::QuitRestartCmd)); });
        QVERIFY(!site.device->isAppValid());
        QVERIFY(deviceBusRestored());
    }
};

QTEST_MAIN(tst_FlasqUpdateTask)
#include "tst_flasqupdatetask.moc"
