// Reading and writing group slots: the 16-slot read, a device that answers from
// another slot, single slots, lists with a refused slot, and the conversions of
// the "groups" parameter.

#include "tasktestsupport.h"

#include <grouptasks.h>
#include <zvkobjectworker.h>

#include <qmljob.h>
#include <dtsdevice.h>
#include <stubs.h>

#include <QQmlEngine>

using namespace TaskTest;

namespace {
// 0xFF stands for a request without payload. It lies outside the slots 0 to 15, so it cannot pass
// for a real slot in a comparison.
quint8 firstByte(const ZVKMessage &request)
{
    const QByteArray payload = request.payload();
    return payload.isEmpty() ? 0xFF : quint8(payload.at(0));
}

// Takes the way through the object's worker, which picks the task by the job's name. The checking
// macros return from this helper only, so callers go on and have to compare the job's error
// themselves.
void runOn(ZVKObject::UUID uuid, Job &job)
{
    QSharedPointer<ZVKObjectWorker> worker = ObjectFactory::instance()->objectWorker(uuid);
    QVERIFY(worker);
    QVERIFY(worker->enqueue(job, 0));
    QTRY_COMPARE_WITH_TIMEOUT(job.state(), Job::Finished, kFinishMs);
}

// Skips the worker for tests that need a task with constructor arguments or want to query it
// afterwards. Attaching comes before run(), since the result is read from the job.
void runDirect(Task *task, Job &job)
{
    job.attach(task);
    task->run();
    QTRY_COMPARE_WITH_TIMEOUT(job.state(), Job::Finished, kFinishMs);
}

// Reads the slots from the device itself, so a test can compare what was really written with what
// the object has cached.
QList<quint32> deviceGroups(const DTSDevice &device)
{
    QList<quint32> groups;
    for (int i = 0; i < DTSDevice::GroupCount; ++i)
        groups << device.groupAddr(quint8(i));
    return groups;
}

// The slots in the order they were asked for; a repeated or skipped request shows up in the list.
QList<quint8> requestedSlots(const ScriptedDevice &device)
{
    QList<quint8> slotList;
    for (const ZVKMessage &request : device.requests())
        slotList << firstByte(request);
    return slotList;
}

// One slot byte, then the address as three bytes, high byte first: slot 5 with 0x020005 gives 05
// 02 00 05. The casts keep the low byte of each shift, so bits above the 24th are dropped.
QByteArray groupReply(const ScriptedDevice &device, quint8 slot, quint32 address)
{
    QByteArray payload(1, char(slot));
    payload += char(address >> 16);
    payload += char(address >> 8);
    payload += char(address);
    return device.frame(DTS::POST_GROUP_ADDR, payload).data();
}

QList<quint32> cached(const QSharedPointer<ZVKStdObject> &object)
{
    return object->proxyStdConfig().getConstData().groups;
}
} // namespace

// The tests use two kinds of device: the DTSDevice types, whose slots can be inspected afterwards,
// and the scripted one, where the requests count. Most compare both sides, the device and the
// object's cached list, because the two may differ on purpose.
class TestGroupTasks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { clearRegistry(); }

    // 16 requests, 16 addresses, the record handed back after every slot.
    void getGroupsReadsAllSlots()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Corvo40Stub device(0x000301, &bus);
        QList<quint32> expected;
        for (int i = 0; i < 16; ++i) {
            // Slots 0, 3, 6, 9, 12 and 15 are empty, the others hold 0x010000 plus their number.
            // An empty slot must be cached as 0 in its place and not skipped, or the later
            // addresses would move up.
            const quint32 address = i % 3 == 0 ? 0 : quint32(0x010000 + i);
            device.setGroupAddr(quint8(i), address);
            expected << address;
        }
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::Corvo40, 0x000301, &bus);
        QVERIFY(object);
        // Two stale addresses that must be gone after the read; appending to them would give 18
        // entries.
        setCached(object.data(), "x", {0xAAAAAA, 0xBBBBBB});
        // Created after setCached(), so it counts the changes made by the job alone.
        QSignalSpy handedBack(object.data(), &ZVKStdObject::proxyStdConfigChanged);

        QmlJob job;
        job.setName(QStringLiteral("GetGroupsJob"));
        runOn(object->uuid(), job);
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(cached(object), expected);
        QCOMPARE(handedBack.size(), 16);
    }

    // A device that answers the first request with slot 5: the task goes on
    // from slot 6, keeps what it had cached and appends 11 addresses.
    void getGroupsFollowsTheAnsweredSlot()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        ScriptedDevice device(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000302), &bus);
        device.setScript([&device](const ZVKMessage &request) {
            const quint8 asked = firstByte(request);
            // Slot 0 is answered as slot 5, later slots as themselves.
            const quint8 slot = asked == 0 ? 5 : asked;
            return groupReply(device, slot, 0x020000u + slot);
        });
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::DtsStd, 0x000302, &bus);
        QVERIFY(object);
        const QList<quint32> before = {0x000111, 0x000222, 0x000333};
        setCached(object.data(), "x", before);
        QSignalSpy handedBack(object.data(), &ZVKStdObject::proxyStdConfigChanged);

        // Made by hand because index() is read after the run.
        GetGroupsTask *task = new GetGroupsTask(object.data());
        QCOMPARE(task->jobName(), QStringLiteral("GetGroupsJob"));
        Job job;
        runDirect(task, job);
        QCOMPARE(job.error(), Job::NoError);

        // Slot 5 came unasked, so the requests are 0 and then 6 to 15, 11 in all. The cached list
        // grows from 3 to 14 entries, as slots 5 to 15 are appended in order.
        QList<quint8> asked = {0};
        QList<quint32> expected = before;
        for (quint8 slot = 5; slot < 16; ++slot) {
            if (slot > 5)
                asked << slot;
            // The addition binds more tightly than the stream operator, so the sum is appended as
            // one address.
            expected << 0x020000u + slot;
        }
        QCOMPARE(requestedSlots(device), asked);
        QCOMPARE(cached(object), expected);
        QCOMPARE(handedBack.size(), 11);
        // The task has gone back to slot 0 after the last one.
        QCOMPARE(task->index(), quint8(0));
    }

    // A failing slot ends the read; the slots read before it stay cached.
    void getGroupsFailingMidway()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        ScriptedDevice device(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000303), &bus);
        device.setScript([&device](const ZVKMessage &request) {
            const quint8 slot = firstByte(request);
            // Slots 0 and 1 are answered before the refusal, enough to see that the read had begun
            // to replace the list.
            if (slot == 2)
                return device.nack(DTS::GET_GROUP_ADDR, DTS::NACK_BUSY);
            return groupReply(device, slot, 0x030000u + slot);
        });
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::DtsStd, 0x000303, &bus);
        QVERIFY(object);
        setCached(object.data(), "x", {1, 2, 3, 4});

        Job job;
        runDirect(new GetGroupsTask(object.data()), job);
        QCOMPARE(job.errorString(), QStringLiteral("Nack(BUSY)"));
        // Of the four cached addresses none is left, not even those of slots 2 and 3 that were not
        // read: the old list goes when slot 0 arrives.
        QCOMPARE(cached(object), (QList<quint32>{0x030000, 0x030001}));
    }

    void setGroup_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<quint32>>("before");
        QTest::addColumn<QList<quint32>>("after");
        const QList<quint32> three = {0x11, 0x22, 0x33};
        // A cached list shorter than the slot number is not padded: the address goes to index 3
        // although the device holds it in slot 7. In such a list the index does not tell the slot.
        QTest::newRow("slot 7 on a list of 3 is appended as the fourth")
            << 7 << three << QList<quint32>{0x11, 0x22, 0x33, 0xABCDEF};
        QTest::newRow("slot 1 is replaced") << 1 << three << QList<quint32>{0x11, 0xABCDEF, 0x33};
        QTest::newRow("slot 0 on an empty list") << 0 << QList<quint32>() << QList<quint32>{0xABCDEF};
    }

    void setGroup()
    {
        QFETCH(int, index);
        QFETCH(QList<quint32>, before);
        QFETCH(QList<quint32>, after);
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        DTSDevice device(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000304), &bus);
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::DtsStd, 0x000304, &bus);
        QVERIFY(object);
        setCached(object.data(), "x", before);

        Job job;
        runDirect(new SetGroupTask(index, 0xABCDEF, object.data()), job);
        QCOMPARE(job.error(), Job::NoError);
        // The device is checked at the slot itself, the cached list against its own column,
        // because the two positions differ in the row for slot 7.
        QCOMPARE(device.groupAddr(quint8(index)), quint32(0xABCDEF));
        QCOMPARE(cached(object), after);
    }

    // Written slot by slot on a real device, the cached list following.
    void setGroupsWritesInOrder()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Merlin45Stub device(0x000305, &bus);
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::Merlin45, 0x000305, &bus);
        QVERIFY(object);
        // Five entries against three addresses to write, so the test sees what becomes of the
        // rest.
        setCached(object.data(), "x", {9, 9, 9, 9, 9});

        QmlJob job;
        job.setName(QStringLiteral("SetGroupsJob"));
        job.setProperty(QStringLiteral("groups"), QVariant::fromValue(QList<quint32>{0x000A01, 0x000A02, 0x000A03}));
        runOn(object->uuid(), job);
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(deviceGroups(device).mid(0, 4), (QList<quint32>{0x000A01, 0x000A02, 0x000A03, 0}));
        // The first three entries are replaced and the two others stay: writing a shorter list
        // neither shortens the cached one nor clears further slots.
        QCOMPARE(cached(object), (QList<quint32>{0x000A01, 0x000A02, 0x000A03, 9, 9}));
    }

    // The second slot is refused: the others are still written and cached,
    // nothing is cached for it, and the job ends without error.
    void setGroupsWithARefusedSlot()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        ScriptedDevice device(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000306), &bus);
        device.setScript([&device](const ZVKMessage &request) {
            // Slot 1 is refused on every request, so the order of requests below also shows that
            // it is not tried again.
            if (firstByte(request) == 1)
                return device.nack(DTS::SET_GROUP_ADDR, DTS::NACK_DATA_OUT_OF_RANGE);
            return device.ack(DTS::SET_GROUP_ADDR);
        });
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::DtsStd, 0x000306, &bus);
        QVERIFY(object);
        // Each slot has its own old address, which makes it visible that index 1 keeps 0x000F01
        // while its neighbours change.
        setCached(object.data(), "x", {0x000F00, 0x000F01, 0x000F02, 0x000F03});

        QmlJob job;
        job.setName(QStringLiteral("SetGroupsJob"));
        // A list of variants, whose items are converted one by one, unlike the typed list of the
        // test above, which is taken whole.
        job.setProperty(QStringLiteral("groups"), QVariantList{0x000B00, 0x000B01, 0x000B02, 0x000B03});
        runOn(object->uuid(), job);
        // Every slot is tried; the refused one makes the job fail, naming it.
        QCOMPARE(job.error(), Job::FailedError);
        QCOMPARE(job.errorString(), QStringLiteral("SetGroupsTask failed for slot 1: Nack(DATA_OUT_OF_RANGE)"));
        QCOMPARE(requestedSlots(device), (QList<quint8>{0, 1, 2, 3}));
        QCOMPARE(cached(object), (QList<quint32>{0x000B00, 0x000F01, 0x000B02, 0x000B03}));
    }

    // More addresses than slots: the device refuses slot 16, the 16 slots hold
    // the first 16 addresses and the job says the 17th was not taken.
    void setGroupsLongerThanTheSlots()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        DTSDevice device(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000307), &bus);
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::DtsStd, 0x000307, &bus);
        QVERIFY(object);
        QList<quint32> groups;
        // Runs from 0 to 16, one address more than there are slots.
        for (quint32 i = 0; i < 17; ++i)
            groups << 0x000C00 + i;

        SetGroupsTask *task = new SetGroupsTask(object.data());
        QCOMPARE(task->jobName(), QStringLiteral("SetGroupsJob"));
        task->setGroups(groups);
        Job job;
        runDirect(task, job);
        QCOMPARE(job.error(), Job::FailedError);
        // Compared up to the bracket, so the test depends on the slot named and not on the reason
        // the device gives.
        QVERIFY2(job.errorString().startsWith(QStringLiteral("SetGroupsTask failed for slot 16: Nack(")),
                 qPrintable(job.errorString()));
        QCOMPARE(deviceGroups(device), groups.mid(0, 16));
        // Nothing was cached before, so the list grew by one with each accepted slot, and the
        // refused 17th address was not added.
        QCOMPARE(cached(object), groups.mid(0, 16));
    }

    // Nothing to write: no request, success at once.
    void setGroupsEmpty()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        // No script is set, as no request is expected; the device serves to show that its list of
        // requests stays empty.
        ScriptedDevice device(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000308), &bus);
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::DtsStd, 0x000308, &bus);
        QVERIFY(object);
        setCached(object.data(), "x", {1, 2});

        QmlJob job;
        job.setName(QStringLiteral("SetGroupsJob"));
        job.setProperty(QStringLiteral("groups"), QVariantList());
        runOn(object->uuid(), job);
        QCOMPARE(job.error(), Job::NoError);
        QVERIFY(device.requests().isEmpty());
        // An empty list means nothing to write, not a wish to clear: the cached addresses stay.
        QCOMPARE(cached(object), (QList<quint32>{1, 2}));
    }

    void setGroupsWithoutObject()
    {
        // A pendant is a valid object but not one this task can work on. The task is built all the
        // same, and the problem comes out as the job's error when it runs.
        QSharedPointer<ZVKObject> pendant =
            ObjectFactory::instance()->createObject(ZVKObject::Pendant, 0x000309, false);
        QVERIFY(pendant);
        SetGroupsTask *task = new SetGroupsTask(pendant.data());
        task->setGroups({1});
        Job job;
        runDirect(task, job);
        QCOMPARE(job.errorString(), QStringLiteral("Internal error(no ZVKObject)"));
    }

    void groupsConversion_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QList<quint32>>("groups");
        // How many items are refused with a warning each. A value that is no list at all gives a
        // different warning, flagged by the next column.
        QTest::addColumn<int>("itemWarnings");
        QTest::addColumn<bool>("refused"); // the value is no list
        QTest::addColumn<bool>("ok");
        // A typed list is not checked item by item, so 0xFFFFFFFF gets through although it is
        // wider than an address.
        QTest::newRow("unsigned list taken whole")
            << QVariant::fromValue(QList<quint32>{0xFFFFFFFF, 5}) << QList<quint32>{0xFFFFFFFF, 5} << 0 << false << true;
        // int, unsigned and double items are accepted, and 0xFFFFFF is the largest address that
        // passes.
        QTest::newRow("variant list of numbers") << QVariant(QVariantList{7, 8u, 9.0, 0xFFFFFF})
                                                 << QList<quint32>{7, 8, 9, 0xFFFFFF} << 0 << false << true;
        // The good items are still returned, but ok is false, so a caller has to look at the flag
        // and not at the length of the list.
        QTest::newRow("non-numeric item refused")
            << QVariant(QVariantList{1, QStringLiteral("x"), 3}) << QList<quint32>{1, 3} << 1 << false << false;
        QTest::newRow("numeric texts") << QVariant(QStringList{QStringLiteral("12"), QStringLiteral("y")})
                                       << QList<quint32>{12} << 1 << false << false;
        QTest::newRow("negative item refused") << QVariant(QVariantList{-1}) << QList<quint32>() << 1 << false << false;
        // One above the limit: 0xFFFFFF + 1.
        QTest::newRow("wider than an address refused")
            << QVariant(QVariantList{0x1000000}) << QList<quint32>() << 1 << false << false;
        // A missing value and a lone number give an empty list with a warning, yet ok stays true;
        // false is kept for lists with a bad item.
        QTest::newRow("missing") << QVariant() << QList<quint32>() << 0 << true << true;
        QTest::newRow("a number alone") << QVariant(5) << QList<quint32>() << 0 << true << true;
    }

    void groupsConversion()
    {
        QFETCH(QVariant, value);
        QFETCH(QList<quint32>, groups);
        QFETCH(int, itemWarnings);
        QFETCH(bool, refused);
        QFETCH(bool, ok);
        // An announced message that does not arrive fails the test, so the loop checks the exact
        // number of warnings, not just their text.
        for (int i = 0; i < itemWarnings; ++i)
            QTest::ignoreMessage(QtWarningMsg, "[SetGroupsTask]: this item cannot be converted from qml");
        if (refused)
            QTest::ignoreMessage(QtWarningMsg, "[SetGroupsTask]: groups cannot be converted from qml");
        // Starts as the opposite of the expected result, so a conversion that leaves the flag
        // untouched is noticed.
        bool converted = !ok;
        QCOMPARE(SetGroupsTask::groupsFromVariant(value, &converted), groups);
        QCOMPARE(converted, ok);
    }

    // A QML array with a non-numeric item, handed over through the job's
    // setProperty(): the job fails, saying why, and no slot is
    // written (the item used to become 0 and empty its slot).
    void groupsFromScript()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        DTSDevice device(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x00030A), &bus);
        // Slot 1 belongs to the bad item 'hall'. With an address in it, a write of 0 would show.
        device.setGroupAddr(1, 0x777777);
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::DtsStd, 0x00030A, &bus);
        QVERIFY(object);
        const QList<quint32> before = deviceGroups(device);

        // The parent keeps the job out of the script engine's ownership, which would otherwise
        // take an object without a parent. Declared before the engine, it also outlives it, so the
        // engine does not hold a deleted job.
        QObject holder;
        auto *job = new QmlJob(&holder);
        QQmlEngine engine;
        engine.globalObject().setProperty(QStringLiteral("job"), engine.newQObject(job));
        // The script supplies two good addresses around one text, so the array reaches
        // setProperty() as it would from QML.
        const QJSValue set = engine.evaluate(
            QStringLiteral("job.name = 'SetGroupsJob'; job.setProperty('groups', [0x0D01, 'hall', 0x0D03])"));
        QVERIFY2(!set.isError(), qPrintable(set.toString()));
        QTest::ignoreMessage(QtWarningMsg, "[SetGroupsTask]: this item cannot be converted from qml");
        runOn(object->uuid(), *job);
        QCOMPARE(job->error(), Job::FailedError);
        QVERIFY2(job->errorString().contains(QLatin1String("no group address")), qPrintable(job->errorString()));
        // None of the slots changed, so the good items 0x0D01 and 0x0D03 were not written either:
        // one bad item stops the job before its first write.
        QCOMPARE(deviceGroups(device), before);
        QCOMPARE(deviceGroups(device).at(1), 0x777777u);
    }
};

QTEST_GUILESS_MAIN(TestGroupTasks)
#include "tst_grouptasks.moc"
