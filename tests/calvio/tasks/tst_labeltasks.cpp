// Reading and writing node labels through the registry's device workers, on
// simulated devices that answer on a loopback bus.

#include "tasktestsupport.h"

#include <labeltasks.h>
#include <zvkobjectworker.h>

#include <qmljob.h>
#include <dtsdevice.h>
#include <stubs.h>

#include <QJSEngine>
#include <QPoint>
#include <QQmlEngine>

#include <memory>

using namespace TaskTest;

namespace {
// Gives the simulated device whose class answers for the type. The stubs take the bare node
// number, while a plain DTSDevice wants a full address, so the default case builds one with the
// motor node type. The tests declare the bus before the device, so the device is destroyed first.
std::unique_ptr<DTSDevice> makeDevice(ZVKObject::Type type, unsigned node, ZVKBus *bus)
{
    switch (type) {
    case ZVKObject::Corvo40: return std::make_unique<Corvo40Stub>(node, bus);
    case ZVKObject::Merlin45: return std::make_unique<Merlin45Stub>(node, bus);
    case ZVKObject::Wren28: return std::make_unique<Wren28Stub>(node, bus);
    case ZVKObject::Altair: return std::make_unique<AltairStub>(node, bus);
    default: return std::make_unique<DTSDevice>(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, node), bus);
    }
}

// Queues the job on the device's worker (held until the job is over) and waits.
void runOn(ZVKObject::UUID uuid, Job &job)
{
    QSharedPointer<ZVKObjectWorker> worker = ObjectFactory::instance()->objectWorker(uuid);
    QVERIFY(worker);
    QVERIFY(worker->enqueue(job, 0));
    // Keeps processing events while it polls. It checks only that the job is over: a failed job
    // reaches Finished too, so each test compares error() itself.
    QTRY_COMPARE_WITH_TIMEOUT(job.state(), Job::Finished, kFinishMs);
}
} // namespace

class TestLabelTasks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after each data row as well as each test function. The rows of getLabel() reuse node
    // 0x000201 with different types, so no object of an earlier row may stay registered.
    void cleanup() { clearRegistry(); }

    void getLabel_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("label");
        QTest::newRow("standard device") << int(ZVKObject::DtsStd) << QByteArrayLiteral("Hall");
        QTest::newRow("Corvo40") << int(ZVKObject::Corvo40) << QByteArrayLiteral("Bedroom east");
        // The longest label that fits; setLabelTooLong() shows 17 bytes being refused.
        QTest::newRow("Merlin45, 16 bytes") << int(ZVKObject::Merlin45) << QByteArrayLiteral("0123456789abcdef");
        // The first two bytes are valid UTF-8, the lone E9 is not, and a space ends the label. A
        // detour through text would change the E9, and trimming would lose the space.
        QTest::newRow("Wren28, bytes as stored") << int(ZVKObject::Wren28) << QByteArray("\xC3\xA9t\xE9 ", 5);
        // An empty answer must still replace the cached "old" and not count as no answer.
        QTest::newRow("Altair, empty") << int(ZVKObject::Altair) << QByteArray();
    }

    void getLabel()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, label);
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        std::unique_ptr<DTSDevice> device = makeDevice(ZVKObject::Type(type), 0x000201, &bus);
        device->setLabel(label);
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::Type(type), 0x000201, &bus);
        QVERIFY(object);
        // Differs from the label in every row, so the checks below can pass only if the job really
        // updated the cache.
        setCached(object.data(), QByteArrayLiteral("old"), {});

        QmlJob job;
        // The name alone selects the task; a name the device class has no task for ends in
        // NoTaskError, as pendantHasNoLabelTask() shows.
        job.setName(QStringLiteral("GetLabelJob"));
        runOn(object->uuid(), job);
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(object->proxyStdConfig().getConstData().label, label);
        QCOMPARE(object->label(), label);
    }

    void setLabel_data()
    {
        // A QVariant column, because the rows hand over text, raw bytes and a number, and the
        // conversion to bytes is what is tested.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("ASCII text") << QVariant(QStringLiteral("Hall")) << QByteArrayLiteral("Hall");
        // Seven characters become ten bytes: two for the u-umlaut, three for the sun. The expected
        // literal is split after \xBC because the following "c" is a hex digit and would be read
        // as part of the escape.
        QTest::newRow("non-ASCII text gives its UTF-8 bytes")
            << QVariant(QStringLiteral("K\u00fcche \u2600")) << QByteArray("K\xC3\xBC" "che \xE2\x98\x80");
        QTest::newRow("bytes as they are") << QVariant(QByteArray("\xFF\x01z", 3)) << QByteArray("\xFF\x01z", 3);
        QTest::newRow("a number") << QVariant(42) << QByteArrayLiteral("42");
        // A null string inside a variant is still a valid variant, unlike the invalid one in
        // setLabelNotConvertible_data().
        QTest::newRow("empty text") << QVariant(QString()) << QByteArray();
    }

    void setLabel()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, sent);
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Corvo40Stub device(0x000202, &bus);
        device.setLabel("before");
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::Corvo40, 0x000202, &bus);
        QVERIFY(object);
        setCached(object.data(), "before", {});
        // Created after setCached(), so that only the job's own update is counted; the job must
        // announce it exactly once.
        QSignalSpy changed(object.data(), &ZVKStdObject::proxyStdConfigChanged);

        QmlJob job;
        job.setName(QStringLiteral("SetLabelJob"));
        job.setProperty(QStringLiteral("label"), value);
        runOn(object->uuid(), job);
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(device.label(), sent);
        QCOMPARE(object->proxyStdConfig().getConstData().label, sent);
        QCOMPARE(changed.size(), 1);
    }

    // The device takes the label but the registry cannot keep it: the job
    // fails with the database's reason, and the object stays dirty so that a
    // later save tries again.
    void labelNotSaved_data()
    {
        // Both directions end in a registry write: set stores what it sent, get stores what it
        // read.
        QTest::addColumn<QString>("jobName");
        QTest::newRow("set") << QStringLiteral("SetLabelJob");
        QTest::newRow("get") << QStringLiteral("GetLabelJob");
    }

    void labelNotSaved()
    {
        QFETCH(QString, jobName);
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Corvo40Stub device(0x000204, &bus);
        device.setLabel("on device");
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::Corvo40, 0x000204, &bus);
        QVERIFY(object);
        QSqlQuery query(ObjectFactory::instance()->database());
        // query_only belongs to one connection, so it is set through the registry's own. It comes
        // after createStd() so that creating the object is not affected.
        QVERIFY(query.exec(QStringLiteral("PRAGMA query_only = 1")));

        QmlJob job;
        job.setName(jobName);
        job.setProperty("label", QByteArrayLiteral("new"));
        runOn(object->uuid(), job);
        // Lifted before the first check on the job: a failing check leaves the function at once,
        // and the connection would stay read-only for the tests that follow.
        QVERIFY(query.exec(QStringLiteral("PRAGMA query_only = 0")));
        QCOMPARE(job.error(), Job::FailedError);
        // Only the start is compared, since the driver's own wording follows it.
        QVERIFY2(job.errorString().startsWith(QLatin1String("Registry write failed(attempt to write a readonly database")),
                 qPrintable(job.errorString()));
        QVERIFY(object->isDirty());
        QVERIFY(object->save());
        QCOMPARE(ObjectFactory::instance()->object(object->uuid())->label(), object->label());
    }

    // The way QML hands a label over: a JavaScript string through the job's
    // setProperty().
    void setLabelFromScript()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        DTSDevice device(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000203), &bus);
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::DtsStd, 0x000203, &bus);
        QVERIFY(object);

        QObject holder;
        // The parent keeps ownership in C++: newQObject() would let the script engine collect an
        // object without one. The engine is declared after the holder and so goes away before the
        // job does.
        auto *job = new QmlJob(&holder);
        QQmlEngine engine;
        engine.globalObject().setProperty(QStringLiteral("job"), engine.newQObject(job));
        const QJSValue set = engine.evaluate(QStringLiteral(
            "job.name = 'SetLabelJob'; job.setProperty('label', 'K\u00fcche \u2600 2')"));
        // evaluate() does not throw; a script exception comes back as an error value and would
        // otherwise pass unnoticed.
        QVERIFY2(!set.isError(), qPrintable(set.toString()));
        runOn(object->uuid(), *job);
        QCOMPARE(job->error(), Job::NoError);
        const QByteArray utf8("K\xC3\xBC" "che \xE2\x98\x80 2");
        QCOMPARE(device.label(), utf8);
        QCOMPARE(object->proxyStdConfig().getConstData().label, utf8);
    }

    void setLabelNotConvertible_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("no label property") << QVariant();
        QTest::newRow("a point") << QVariant(QPoint(1, 2));
    }

    // Warned about, and written as an empty label.
    void setLabelNotConvertible()
    {
        QFETCH(QVariant, value);
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        DTSDevice device(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000204), &bus);
        device.setLabel("before");
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::DtsStd, 0x000204, &bus);
        QVERIFY(object);

        QmlJob job;
        job.setName(QStringLiteral("SetLabelJob"));
        // An invalid value stands for a job on which the property was never set.
        if (value.isValid())
            job.setProperty(QStringLiteral("label"), value);
        // Must precede the run. It also makes the warning compulsory: the test fails if the
        // message never appears.
        QTest::ignoreMessage(QtWarningMsg, "[SetLabelTask]: label cannot be converted");
        runOn(object->uuid(), job);
        QCOMPARE(job.error(), Job::NoError);
        // The old label "before" is gone, so an empty label really was written.
        QCOMPARE(device.label(), QByteArray());
    }

    // Refused before anything is sent: device and cache keep the old label.
    void setLabelTooLong()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        DTSDevice device(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000205), &bus);
        device.setLabel("before");
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::DtsStd, 0x000205, &bus);
        QVERIFY(object);
        setCached(object.data(), "before", {});

        QmlJob job;
        job.setName(QStringLiteral("SetLabelJob"));
        // 17 bytes, one more than fits.
        job.setProperty(QStringLiteral("label"), QStringLiteral("seventeen bytes!!"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("longer than")));
        runOn(object->uuid(), job);
        QCOMPARE(job.error(), Job::FailedError);
        QCOMPARE(job.errorString(), QStringLiteral("SetLabelTask failed"));
        QCOMPARE(device.label(), QByteArrayLiteral("before"));
        QCOMPARE(object->proxyStdConfig().getConstData().label, QByteArrayLiteral("before"));
    }

    // Registered under the standard device class: a pendant has no label task.
    void pendantHasNoLabelTask()
    {
        QSharedPointer<ZVKObject> pendant =
            ObjectFactory::instance()->createObject(ZVKObject::Pendant, 0x000206, false);
        QVERIFY(pendant);
        QmlJob job;
        job.setName(QStringLiteral("GetLabelJob"));
        // No simulated device is needed, as the job ends for want of a task.
        runOn(pendant->uuid(), job);
        QCOMPARE(job.error(), Job::NoTaskError);
    }

    // The direct constructors name their jobs themselves.
    void directJobNames()
    {
        // Neither task is queued here; only what the constructors set is looked at.
        GetLabelTask get(nullptr);
        SetLabelTask set(QByteArrayLiteral("x"), nullptr);
        QCOMPARE(get.jobName(), QStringLiteral("GetLabelJob"));
        QCOMPARE(set.jobName(), QStringLiteral("SetLabelJob"));
        QCOMPARE(set.label(), QByteArrayLiteral("x"));
    }
};

// Supplies the core application whose event loop the waits rely on, without needing a display.
QTEST_GUILESS_MAIN(TestLabelTasks)
#include "tst_labeltasks.moc"
