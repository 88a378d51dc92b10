// The bootloader update over real serial lines (socat pseudo-terminal pairs),
// over lossy lines (a relay that drops, flips, duplicates and delays bytes, on
// a serial pair and on multicast), and interrupted: the line cut, the task
// destroyed, the simulated bootloader restarted.

#include <QtGlobal>

namespace UpdateFixtures {
const quint16 kPort = 47339;
}

#include "updatefixtures.h"

#include <QLoggingCategory>

#include <cstdio>

class tst_FlasqUpdateLine : public UpdateFixture
{
    Q_OBJECT

    // Frame-level faults of a few percent on the tool's 270-byte writes (per
    // byte: drop 0.02%, flip and duplicate 0.004%; 2% of the chunks delayed
    // beyond a request's time-out, so that late answers meet later requests),
    // or, "harsh", 5%, 1%, 1% of the bytes and 2% of the chunks: nearly every
    // frame is damaged and the update has to fail cleanly.
    static LineRelay::Faults lossy(bool harsh = false)
    {
        LineRelay::Faults f;
        f.drop = harsh ? 0.05 : 0.0002;
        f.flip = harsh ? 0.01 : 0.00004;
        f.duplicate = harsh ? 0.01 : 0.00004;
        f.delay = 0.02;
        f.delayMs = 1100;
        return f;
    }

    // The campaign's tally (bench_update_lossy prints it).
    struct Tally
    {
        int verified = 0;
        int failedThenRecovered = 0;
        QStringList failures;
    };
    QMap<QString, Tally> m_tally;

    // Whether the device holds `image` byte for byte and was restarted into
    // it, or why not. (The images are a few blocks long, without the validity
    // mark: the bootloaders here start whatever they were given; the mark's
    // part is tested on whole images elsewhere.)
    static bool upToDate(FlasqDevice *device, const QByteArray &image, QString &why)
    {
        bool started = false;
        eachKind(device, [&started](auto &b) { started = b.started; });
        if (memory(device, device->identity().startAddr(), image.size()) != image)
            why = QStringLiteral("memory differs from the image");
        else if (!started)
            why = QStringLiteral("not restarted");
        else
            return true;
        return false;
    }

    static void startAlways(FlasqDevice *device)
    {
        eachKind(device, [](auto &b) { b.startAlways = true; });
    }

private Q_SLOTS:
    void initTestCase()
    {
        initKeys();
#ifdef CALVIO_UPDATE_CAMPAIGN
        // The receivers' complaints about damaged frames would crowd out the tally.
        QLoggingCategory::setFilterRules(QStringLiteral("flasq.warning=false\nzvk.warning=false"));
#endif
    }
    void cleanupTestCase()
    {
        // On stdout, past the test log's message limit.
        for (auto it = m_tally.cbegin(); it != m_tally.cend(); ++it) {
            const Tally &t = it.value();
            QMap<QString, int> kinds;
            for (const QString &f : t.failures)
                ++kinds[f];
            QStringList listed;
            for (auto k = kinds.cbegin(); k != kinds.cend(); ++k)
                listed << QStringLiteral("%1x \"%2\"").arg(k.value()).arg(k.key());
            std::printf("%s: %d updates verified byte for byte; %d failed with a text, then up to date (restarted, or by "
                        "a re-run on a sound line)%s%s\n",
                        qPrintable(it.key()), t.verified, t.failedThenRecovered, listed.isEmpty() ? "" : ": ",
                        qPrintable(listed.join(QStringLiteral(", "))));
        }
        std::fflush(stdout);
    }
    void cleanup() { cleanupSite(); }

    // The procedure on a serial line: the device bus's port is reopened as the
    // bootloader's line, and given back.
    void overSerialLine_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("preset");
        QTest::newRow("Corvo40, 16-bit") << int(ZVKObject::Corvo40) << int(P644);
        QTest::newRow("Merlin45, 32-bit") << int(ZVKObject::Merlin45) << int(PSTM8);
    }

    void overSerialLine()
    {
        QFETCH(int, type);
        QFETCH(int, preset);
        Site site;
        QVERIFY(openSite(site, ZVKObject::Type(type), Preset(preset), 0, Serial));
        eachKind(site.device.data(), [](auto &b) { b.startAlways = true; });
        const QByteArray image = shortImage(Preset(preset), 100);
        const QString file = package(QStringLiteral("s%1.fwz").arg(preset), ZVKObject::Type(type), image);
        QString error;
        QCOMPARE(update(site, file, error), Job::NoError);
        QCOMPARE(error, QString());
        QCOMPARE(memory(site.device.data(), site.device->identity().startAddr(), image.size()), image);
        eachKind(site.device.data(), [](auto &b) { QVERIFY(b.started); });
        QVERIFY(deviceBusRestored());
        QVERIFY(BusFactory::instance()->isSerialUUID(m_uuid));
    }

    // Over a lossy line every update either ends with the image in the device
    // byte for byte and marked valid, or fails with a text, and then a run on
    // a sound line brings the device up to date. None ends as a success with
    // another image.
    void lossyLine_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("harsh");
#ifdef CALVIO_UPDATE_CAMPAIGN
        // bench_update_lossy: 20 updates a line and rate.
        const quint32 runs = 20;
        const QList<bool> rates{false, true};
#else
        const quint32 runs = 1;
        const QList<bool> rates{false};
#endif
        for (bool harsh : rates) {
            for (quint32 seed = 1; seed <= runs; ++seed) {
                QTest::addRow("serial, %s, seed %u", harsh ? "harsh" : "lossy", seed) << int(LossySerial) << seed << harsh;
                QTest::addRow("multicast, %s, seed %u", harsh ? "harsh" : "lossy", seed)
                    << int(LossyMulticast) << seed << harsh;
            }
        }
    }

    void lossyLine()
    {
        QFETCH(int, kind);
        QFETCH(quint32, seed);
        QFETCH(bool, harsh);
        Tally &tally = m_tally[QStringLiteral("%1, %2").arg(kind == LossySerial ? "serial" : "multicast",
                                                              harsh ? "5%/1%/1% of the bytes" : "a few % of the frames")];
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0, LineKind(kind), lossy(harsh), seed));
        startAlways(site.device.data());
        const QByteArray image = shortImage(P644, 100);
        const QString file = package(QStringLiteral("l.fwz"), ZVKObject::Corvo40, image);
        QString error, why;
        const Job::Error result = update(site, file, error);
        if (result == Job::NoError) {
            QVERIFY2(upToDate(site.device.data(), image, why), qPrintable(why));
            ++tally.verified;
            return;
        }
        QCOMPARE(result, Job::FailedError);
        QVERIFY(!error.isEmpty());
        qInfo("failed, as it may: %s", qPrintable(error));
        bool started = false;
        eachKind(site.device.data(), [&started](auto &b) { started = b.started; });
        tally.failures.append(error);
        if (started) { // its restart went through, the answer did not
            QVERIFY2(upToDate(site.device.data(), image, why), qPrintable(why));
            ++tally.failedThenRecovered;
            return;
        }
        if (site.relay)
            site.relay->setFaults(LineRelay::Faults());
        if (site.mcastRelay)
            site.mcastRelay->setFaults(LineRelay::Faults());
        QCOMPARE(update(site, file, error), Job::NoError);
        QVERIFY2(upToDate(site.device.data(), image, why), qPrintable(why));
        ++tally.failedThenRecovered;
    }

    // The serial line goes away in the middle of the image: the update fails
    // at once (no waiting out every retry), the device keeps its bootloader;
    // on the line back a re-run brings it up to date.
    void lineCutThenReRun()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0, Serial));
        startAlways(site.device.data());
        const QByteArray image = shortImage(P644, 100);
        const QString file = package(QStringLiteral("cut.fwz"), ZVKObject::Corvo40, image);
        SocatPair *pair = site.toolPair.data();
        eachKind(site.device.data(), [pair](auto &b) {
            b.onWrite = [pair](int index) {
                if (index == 3)
                    pair->stop();
            };
        });
        QString error;
        QCOMPARE(update(site, file, error), Job::FailedError);
        QVERIFY2(error == QLatin1String("Failed to erase block") || error == QLatin1String("Failed to write page"),
                 qPrintable(error));
        QString why;
        QVERIFY(!upToDate(site.device.data(), image, why));

        // The cable back (a new pair of terminals): the same device, its memory kept.
        eachKind(site.device.data(), [](auto &b) { b.onWrite = nullptr; });
        site.device->detach();
        clearRegistry();
        site.toolPair.reset(new SocatPair);
        QVERIFY(site.toolPair->start());
        QVERIFY(BusFactory::instance()->openSerial(site.toolPair->first()));
        m_uuid = BusFactory::instance()->busUUID();
        site.line.reset(new FlasqBus(site.toolPair->second()));
        QVERIFY(site.line->open());
        QVERIFY(site.device->attach(site.line.data()));
        site.object = createStd(ZVKObject::Corvo40, kNodeId, BusFactory::instance()->bus());
        QVERIFY(site.object);
        QCOMPARE(update(site, file, error), Job::NoError);
        QVERIFY2(upToDate(site.device.data(), image, why), qPrintable(why));
        QVERIFY(deviceBusRestored());
    }

    // The task destroyed in the middle of the image (the tool going away): the
    // device bus is given back, the device waits in its bootloader, a re-run
    // brings it up to date.
    void taskDestroyedThenReRun()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0));
        startAlways(site.device.data());
        const QByteArray image = shortImage(P644, 100);
        const QString file = package(QStringLiteral("kill.fwz"), ZVKObject::Corvo40, image);
        QPointer<FlasqUpdateTask> task;
        onTask = [&task](FlasqUpdateTask *t) { task = t; };
        eachKind(site.device.data(), [&task](auto &b) {
            b.onWrite = [&task](int index) {
                if (index == 3 && task)
                    task->deleteLater();
            };
        });
        QString error;
        QCOMPARE(update(site, file, error), Job::AbortedError);
        QVERIFY(deviceBusRestored());
        QString why;
        QVERIFY(!upToDate(site.device.data(), image, why));
        eachKind(site.device.data(), [](auto &b) { b.onWrite = nullptr; });
        onTask = nullptr;
        QCOMPARE(update(site, file, error), Job::NoError);
        QVERIFY2(upToDate(site.device.data(), image, why), qPrintable(why));
    }

    // The simulated bootloader restarted in the middle of the image (a power
    // cycle: its flash kept, the request in flight lost). The bootloader comes
    // back, the block's retry finds it, the update ends whole.
    void bootloaderRestartedMidImage()
    {
        Site site;
        QVERIFY(openSite(site, ZVKObject::Corvo40, P644, 0));
        const QByteArray image = shortImage(P644, 100);
        const QString file = package(QStringLiteral("pc.fwz"), ZVKObject::Corvo40, image);
        QScopedPointer<FlasqDevice> old;
        bool restarted = false;
        eachKind(site.device.data(), [&](auto &b) {
            b.onWrite = [&](int index) {
                if (index != 3 || restarted)
                    return;
                restarted = true;
                // Its flash as it was, in a new bootloader that comes up later.
                const QByteArray flash = memory(site.device.data(), 0, int(site.device->imageSize()));
                site.device->detach();
                old.reset(site.device.take());
                QTimer::singleShot(300, this, [&site, flash] {
                    site.device.reset(makeBootloader(P644, site.line.data()));
                    startAlways(site.device.data());
                    ushort checksum = 0;
                    QCOMPARE(site.device->writeNVMem(0, flash, checksum), FlasqDevice::Done);
                });
            };
        });
        QString error;
        QCOMPARE(update(site, file, error), Job::NoError);
        QVERIFY(restarted);
        QString why;
        QVERIFY2(upToDate(site.device.data(), image, why), qPrintable(why));
    }
};

#ifdef CALVIO_UPDATE_CAMPAIGN
namespace {
// The campaign's 80 updates are rows of one test function, which QtTest gives
// five minutes in all unless told otherwise; it takes about a quarter of an hour.
const bool kCampaignTimeout = [] {
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "7200000");
    return true;
}();
} // namespace
#endif

QTEST_MAIN(tst_FlasqUpdateLine)
#include "tst_flasqupdateline.moc"
