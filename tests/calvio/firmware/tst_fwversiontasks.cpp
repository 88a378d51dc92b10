// The version check: reading a device's application version, and comparing it
// with the catalogue's latest package, on simulated devices on a loopback bus.

#include "../tasks/tasktestsupport.h"

#include <firmwareinfo.h>
#include <fwversiontasks.h>
#include <zvkobjectworker.h>

#include <dtsdevice.h>
#include <qmljob.h>
#include <stubs.h>

using namespace TaskTest;
using AppVersion = DTSStdProxy::AppVersion;

namespace {
// A catalogue entry without a catalogue.
class Entry : public FirmwareInfo
{
public:
    // Adds no members, so nothing is lost when an entry is stored in the map as a plain
    // FirmwareInfo.
    explicit Entry(const AppVersion &version) : FirmwareInfo(QStringLiteral("/fw/p.fwz"), 8241735, version) {}
};

// Gives the tests three situations in one map: Corvo40 has a package, Merlin45 has an entry
// without one, and other types such as Wren28 are not in it at all.
FirmwareInfoMap latest(const AppVersion &corvo)
{
    FirmwareInfoMap map;
    map.insert(ZVKObject::Corvo40, Entry(corvo));
    map.insert(ZVKObject::Merlin45, FirmwareInfo()); // no package
    return map;
}

// Queues the job on the object's own worker and waits until it has finished, so a job on the
// caller's stack stays alive for the whole run. A check that fails here returns from this helper
// only; callers still compare the job's error themselves.
void runOn(ZVKObject::UUID uuid, Job &job)
{
    QSharedPointer<ZVKObjectWorker> worker = ObjectFactory::instance()->objectWorker(uuid);
    QVERIFY(worker);
    QVERIFY(worker->enqueue(job, 0));
    QTRY_COMPARE_WITH_TIMEOUT(job.state(), Job::Finished, kFinishMs);
}

// Reads what the object has stored, without asking the device, so it shows whether a job kept the
// version it read.
AppVersion storedVersion(ZVKStdObject *object)
{
    return object->proxyStdConfig().getConstData().appVersion;
}
} // namespace


// The comparison rule is tested first on its own, as a plain function, and then through whole jobs
// that run on an object's worker and talk to a simulated device. The job tests check the stored
// version, the verdict and, where it matters, the traffic.
class tst_FwVersionTasks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { clearRegistry(); }

    // Reference, letter and number are compared in that order, and the first difference decides.
    // With an exact match asked for, even a newer version is not accepted.
    void comparison_data()
    {
        QTest::addColumn<AppVersion>("device");
        QTest::addColumn<AppVersion>("latest");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<bool>("upToDate");

        const AppVersion l(5122040, 'D', 10);
        QTest::newRow("same") << l << l << false << true;
        QTest::newRow("same, exact") << l << l << true << true;
        QTest::newRow("newer number") << AppVersion(5122040, 'D', 11) << l << false << true;
        QTest::newRow("newer number, exact") << AppVersion(5122040, 'D', 11) << l << true << false;
        QTest::newRow("older number") << AppVersion(5122040, 'D', 9) << l << false << false;
        // E1 counts as newer than D10 because the letter is compared before the number.
        QTest::newRow("newer letter, lower number") << AppVersion(5122040, 'E', 1) << l << false << true;
        QTest::newRow("older letter, higher number") << AppVersion(5122040, 'C', 99) << l << false << false;
        QTest::newRow("higher reference decides alone") << AppVersion(5122041, 'A', 0) << l << false << true;
        // The largest letter and number cannot make up for a lower reference.
        QTest::newRow("lower reference decides alone") << AppVersion(5122039, 'Z', 255) << l << false << false;
        QTest::newRow("higher reference, exact") << AppVersion(5122041, 'D', 10) << l << true << false;
        // Read as a signed byte, 200 would be -56 and count as older than 10.
        QTest::newRow("unsigned number") << AppVersion(5122040, 'D', 200) << l << false << true;
    }

    void comparison()
    {
        QFETCH(AppVersion, device);
        QFETCH(AppVersion, latest);
        QFETCH(bool, exact);
        QFETCH(bool, upToDate);
        QCOMPARE(CheckFwTask::isUpToDate(device, latest, exact), upToDate);
    }

    void getFwVersionStoresTheVersion()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        // The stub and the object must share the same node address, or the object's request would
        // not reach the stub.
        Corvo40Stub device(0x000301, &bus);
        device.setAppVersion(AppVersion(5122040, 'D', 7));
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::Corvo40, 0x000301, &bus);
        QVERIFY(object);
        QmlJob job;
        job.setName(QStringLiteral("GetFwVersionJob"));
        runOn(object->uuid(), job);
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(storedVersion(object.data()), AppVersion(5122040, 'D', 7));
    }

    void checkAgainstTheCatalogue_data()
    {
        QTest::addColumn<AppVersion>("device");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<bool>("upToDate");
        QTest::newRow("same") << AppVersion(5122040, 'D', 10) << false << true;
        QTest::newRow("older") << AppVersion(5122040, 'D', 3) << false << false;
        QTest::newRow("newer") << AppVersion(5122040, 'E', 1) << false << true;
        QTest::newRow("newer, exact match asked") << AppVersion(5122040, 'E', 1) << true << false;
    }

    void checkAgainstTheCatalogue()
    {
        QFETCH(AppVersion, device);
        QFETCH(bool, exact);
        QFETCH(bool, upToDate);
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Corvo40Stub stub(0x000302, &bus);
        stub.setAppVersion(device);
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::Corvo40, 0x000302, &bus);
        QVERIFY(object);
        QmlJob job;
        job.setName(QStringLiteral("CheckFwJob"));
        job.setProperty(QStringLiteral("latestFirmwares"), QVariant::fromValue(latest(AppVersion(5122040, 'D', 10))));
        // Set only when wanted, so the other rows also show that a job without this property does
        // not ask for an exact match.
        if (exact)
            job.setProperty(QStringLiteral("exactMatch"), true);
        runOn(object->uuid(), job);
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(job.property("result").toBool(), upToDate);
        // The verdict appears twice, as the job's result and as the object's state, and the two
        // must agree.
        QCOMPARE(object->isUpToDate(), upToDate ? ZVKObject::UpToDate : ZVKObject::Outdated);
        QCOMPARE(storedVersion(object.data()), device); // stored whatever the verdict
    }

    void noFirmwareMeansNoTraffic_data()
    {
        QTest::addColumn<bool>("withMap");
        QTest::addColumn<int>("type");
        QTest::newRow("no latestFirmwares") << false << int(ZVKObject::Corvo40);
        QTest::newRow("null entry for the type") << true << int(ZVKObject::Merlin45);
        QTest::newRow("type not in the map") << true << int(ZVKObject::Wren28);
    }

    // Without a package to compare with, the job must fail before it asks the device. The verdict
    // stays unchecked instead of turning into outdated.
    void noFirmwareMeansNoTraffic()
    {
        QFETCH(bool, withMap);
        QFETCH(int, type);
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        ScriptedDevice device(ZVK::makeAddr(ZVK::NODETYPE_CORVO40, 0x000303), &bus);
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::Type(type), 0x000303, &bus);
        QVERIFY(object);
        QmlJob job;
        job.setName(QStringLiteral("CheckFwJob"));
        if (withMap)
            job.setProperty(QStringLiteral("latestFirmwares"),
                            QVariant::fromValue(latest(AppVersion(5122040, 'D', 10))));
        runOn(object->uuid(), job);
        QCOMPARE(job.error(), Job::FailedError);
        QCOMPARE(job.errorString(), QStringLiteral("No firmware available"));
        QCOMPARE(object->isUpToDate(), ZVKObject::Unchecked);
        QVERIFY(device.requests().isEmpty());
    }

    // A failed read fails both jobs with the read's own text; the check leaves
    // the verdict as it was.
    void failedRead_data()
    {
        QTest::addColumn<QByteArray>("reply"); // from the device; "" for silence
        QTest::addColumn<QString>("error");
        // Has no bus; it is only used to build the reply frames for the rows.
        const ScriptedDevice talker(ZVK::makeAddr(ZVK::NODETYPE_CORVO40, 0x000304), nullptr);
        // A reference of 0 makes the version invalid, although the reply itself arrives as a
        // proper answer to the request.
        QTest::newRow("invalid version") << talker.frame(DTS::POST_NODE_APP_VERSION, AppVersion(0, 'A', 1).toPayload()).data()
                                         << "Internal error(firwmare version is not valid)";
        // The empty text marks the case in which only the start of the message is compared, as the
        // rest depends on the refusal.
        QTest::newRow("refused") << talker.nack(DTS::GET_NODE_APP_VERSION, DTS::NackStatus(1))
                                 << QString();
        QTest::newRow("silent") << QByteArray() << "Timeout error";
    }

    void failedRead()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        for (const char *jobName : {"GetFwVersionJob", "CheckFwJob"}) {
            // cleanup() runs only after the whole row, but the second job needs a fresh object at
            // the same address.
            clearRegistry();
            ZVKBus bus{QString()};
            bus.setLoopback(true);
            ScriptedDevice device(ZVK::makeAddr(ZVK::NODETYPE_CORVO40, 0x000304), &bus, [reply](const ZVKMessage &) { return reply; });
            QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::Corvo40, 0x000304, &bus);
            QVERIFY(object);
            // Set to something other than the initial unchecked state, so that an untouched
            // verdict can be told from one that was reset.
            object->setIsUpToDate(ZVKObject::UpToDate);
            QmlJob job;
            job.setName(QLatin1String(jobName));
            // CheckFwJob needs the map, or it would fail for lack of firmware before reading;
            // GetFwVersionJob works without it.
            job.setProperty(QStringLiteral("latestFirmwares"),
                            QVariant::fromValue(latest(AppVersion(5122040, 'D', 10))));
            runOn(object->uuid(), job);
            QCOMPARE(job.error(), Job::FailedError);
            if (error.isEmpty())
                QVERIFY2(job.errorString().startsWith(QLatin1String("Nack(")), qPrintable(job.errorString()));
            else
                QCOMPARE(job.errorString(), error);
            QCOMPARE(object->isUpToDate(), ZVKObject::UpToDate);
            // One request for each job, even when the device stays silent: a failed read is not
            // repeated.
            QCOMPARE(device.requests().size(), 1);
            QCOMPARE(device.requests().at(0).cmd(), quint8(DTS::GET_NODE_APP_VERSION));
        }
    }
};

QTEST_GUILESS_MAIN(tst_FwVersionTasks)
#include "tst_fwversiontasks.moc"
