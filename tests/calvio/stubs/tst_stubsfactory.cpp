/*
 * Drives the stub registry and the bus singleton together and checks what can be seen from
 * outside: which models get a simulated motor, how stubs are keyed, sorted and replaced, and who
 * keeps a deleted one alive. Both factories outlive a single test, so init() closes the bus and
 * deletes the stubs before each one. The order of calls matters: a bus opened with no stubs
 * present is not in loopback, creating a stub switches it over, and a bus opened while stubs exist
 * starts in loopback.
 */
#include <busfactory.h>
#include <qmlsharedobject.h>
#include <qmlstub.h>
#include <stubsfactory.h>
#include <zvkobject.h>

#include <dtsmotordevice.h>
#include <dtsstdproxy.h>
#include <stubs.h>
#include <zvkbus.h>

#include <QLoggingCategory>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {
constexpr quint16 kPort = 47313;

// Gives null when the multicast group cannot be opened, so callers verify the result before using
// it. The bus stays with BusFactory: callers do not delete it, and the next init() closes it.
ZVKBus *openBus()
{
    BusFactory *buses = BusFactory::instance();
    if (!buses->openMCast(QStringLiteral("239.255.41.9:%1").arg(kPort), QString(), QStringLiteral("127.0.0.1")))
        return nullptr;
    return buses->bus();
}
} // namespace

// QtTest runs the private slots in the order of their declaration; a slot with a _data partner
// runs once per row, with init() before each row.
class TestStubsFactory : public QObject
{
    Q_OBJECT

    StubsFactory *stubs() const { return StubsFactory::instance(); }

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("calvio.bus.debug=false"));
    }

    // Without this a stub left by one test would make the next openBus() return a looped bus, and
    // the checks for a bus that is not in loopback would fail.
    void init()
    {
        BusFactory::instance()->close();
        for (uint node : stubs()->stubs())
            QVERIFY(stubs()->deleteStub(node));
    }

    void cleanupTestCase()
    {
        // The motors hold a pointer to the bus, so the stubs go before the factory that owns the
        // bus.
        StubsFactory::destroy();
        BusFactory::destroy();
    }

    // A null class name marks a type for which no stub can be made; createStub() derives the
    // expected outcome from it.
    void createStub_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("nodeType");
        QTest::newRow("Corvo40") << int(ZVKObject::Corvo40) << "Corvo40Stub" << "CORVO40";
        QTest::newRow("Merlin45") << int(ZVKObject::Merlin45) << "Merlin45Stub" << "MERLIN45";
        QTest::newRow("Wren28") << int(ZVKObject::Wren28) << "Wren28Stub" << "WREN28";
        QTest::newRow("Altair") << int(ZVKObject::Altair) << "AltairStub" << "ALTAIR";
        // Types without a motor model of their own.
        QTest::newRow("Pendant") << int(ZVKObject::Pendant) << QString() << QString();
        QTest::newRow("DtsMotor") << int(ZVKObject::DtsMotor) << QString() << QString();
        QTest::newRow("DtsStd") << int(ZVKObject::DtsStd) << QString() << QString();
        QTest::newRow("ZVKObj") << int(ZVKObject::ZVKObj) << QString() << QString();
    }

    void createStub()
    {
        QFETCH(int, type);
        QFETCH(QString, className);
        QFETCH(QString, nodeType);
        ZVKBus *bus = openBus();
        QVERIFY(bus);
        QVERIFY(!bus->isLoopback());
        QSignalSpy changed(stubs(), &StubsFactory::stubsChanged);
        const bool supported = !className.isEmpty();
        // ignoreMessage() also fails the test when the message does not arrive, so this checks
        // that the refusal is logged. It has to be set up before the call that logs.
        if (!supported)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[StubsFactory\\]: no stub for type")));

        QCOMPARE(stubs()->createStub(ZVKObject::Type(type), 0x12AB34), supported);
        // The bus goes to loopback in either case.
        QVERIFY(bus->isLoopback());
        QCOMPARE(stubs()->exists(0x12AB34), supported);
        // A refused type must not announce a change, since the list of stubs stays as it was.
        QCOMPARE(changed.count(), supported ? 1 : 0);
        if (!supported) {
            QVERIFY(stubs()->stubs().isEmpty());
            QVERIFY(!stubs()->get(0x12AB34));
            return;
        }
        const QSharedPointer<QmlStub> stub = stubs()->get(0x12AB34);
        QVERIFY(stub);
        QCOMPARE(stub->device()->metaObject()->className(), qPrintable(className));
        QCOMPARE(stub->device()->bus(), bus);
        // The stub is the QObject parent of its motor, so deleting the stub deletes the motor too.
        QCOMPARE(stub->device()->parent(), stub.data());
        // The node ID is shown as six upper-case hexadecimal digits without a prefix.
        QCOMPARE(stub->nodeID(), QStringLiteral("12AB34"));
        QCOMPARE(stub->nodeType(), nodeType);
        QCOMPARE(stub->state(), QStringLiteral("STOPPED"));
        QCOMPARE(stub->device()->stackVersion().toString(), QStringLiteral("8816302-C07"));
        QCOMPARE(stubs()->stubs(), QList<uint>{0x12AB34});
    }

    void stubAnswersOnTheBus()
    {
        // What the tool sends on the loopback bus reaches the stub.
        ZVKBus *bus = openBus();
        QVERIFY(bus);
        QVERIFY(stubs()->createStub(ZVKObject::Corvo40, 0x000777));
        DTSStdProxy proxy(ZVK::makeAddr(ZVK::NODETYPE_CORVO40, 0x000777), bus);
        BusPendingCallWatcher watcher(proxy.getNodeStackVersion());
        // The spy has to be connected before the event loop runs, because wait() looks for a
        // signal emitted while it is waiting.
        QSignalSpy finished(&watcher, &BusPendingCallWatcher::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(watcher.error(), int(BusPendingCall::NoError));
        DTSStdProxy::AppVersion version;
        QVERIFY(DTSStdProxy::getNodeStackVersionReply(watcher.reply(), version));
        QCOMPARE(version, DTSStdProxy::AppVersion::AppVersionFromString(QStringLiteral("8816302-C07-04")));
    }

    void sameAddressKeepsTheNewer()
    {
        QVERIFY(openBus());
        QVERIFY(stubs()->createStub(ZVKObject::Corvo40, 0x000010));
        // QPointer watches without owning. A QSharedPointer kept here would hold the first stub
        // alive, and the isNull() checks below would fail.
        QPointer<QmlStub> first = stubs()->get(0x000010).data();
        QPointer<DTSMotorDevice> firstDevice = first->device();
        QSignalSpy changed(stubs(), &StubsFactory::stubsChanged);
        QVERIFY(stubs()->createStub(ZVKObject::Merlin45, 0x000010));
        // Replacing a stub counts as one change, not as a removal followed by an addition.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(stubs()->stubs(), QList<uint>{0x000010});
        QCOMPARE(stubs()->get(0x000010)->device()->metaObject()->className(), "Merlin45Stub");
        // The replaced stub and its motor are gone.
        QVERIFY(first.isNull());
        QVERIFY(firstDevice.isNull());
    }

    void noBusThenBus()
    {
        // Depends on init() having closed the bus left by the test before.
        QVERIFY(!BusFactory::instance()->bus());
        QVERIFY(stubs()->createStub(ZVKObject::Altair, 0x000020));
        QVERIFY(stubs()->createStub(ZVKObject::Wren28, 0x000021));
        QCOMPARE(stubs()->get(0x000020)->device()->bus(), nullptr);
        ZVKBus *bus = openBus();
        QVERIFY(bus);
        // Stubs made without a bus still count: opening one later puts it in loopback and hands it
        // to the motors already there.
        QVERIFY(bus->isLoopback());
        QCOMPARE(stubs()->get(0x000020)->device()->bus(), bus);
        QCOMPARE(stubs()->get(0x000021)->device()->bus(), bus);
        // Closing hands them no bus; nothing dangles.
        BusFactory::instance()->close();
        QCOMPARE(stubs()->get(0x000020)->device()->bus(), nullptr);
    }

    void busOpenedWithoutStubsIsNotLooped()
    {
        ZVKBus *bus = openBus();
        QVERIFY(bus);
        QVERIFY(!bus->isLoopback());
    }

    void ascending()
    {
        // Created out of order on purpose. The list must come back in numeric order, both from C++
        // and through the property that QML reads.
        const QList<uint> created = {0x300000, 0x000005, 0x000200, 0x000020, 0xFFFFFD};
        for (uint node : created)
            QVERIFY(stubs()->createStub(ZVKObject::Corvo40, node));
        const QList<uint> sorted = {0x000005, 0x000020, 0x000200, 0x300000, 0xFFFFFD};
        QCOMPARE(stubs()->stubs(), sorted);
        QVariantList qml;
        for (uint node : sorted)
            qml.append(node);
        QCOMPARE(stubs()->property("stubs").toList(), qml);
    }

    void nodeTypeBitsAreNotPartOfTheKey()
    {
        // The address carries the node type of one model while another is asked for. The registry
        // keeps just the node ID 000031, and the motor's address is rebuilt with the type of the
        // model created.
        QVERIFY(stubs()->createStub(ZVKObject::Corvo40, ZVK::makeAddr(ZVK::NODETYPE_MERLIN45, 0x000031)));
        QCOMPARE(stubs()->stubs(), QList<uint>{0x000031});
        QVERIFY(stubs()->exists(0x000031));
        QCOMPARE(stubs()->get(0x000031)->device()->addr(), ZVK::makeAddr(ZVK::NODETYPE_CORVO40, 0x000031));
    }

    void deleteAndShare()
    {
        QVERIFY(stubs()->createStub(ZVKObject::Corvo40, 0x000040));
        QObject owner;
        QmlSharedObject *shared = stubs()->get(&owner, 0x000040);
        QVERIFY(shared);
        QCOMPARE(shared->parent(), &owner);
        // Observes the stub without adding an owner, so that it shows exactly when the wrapper
        // lets go.
        QPointer<QObject> held = shared->data();
        QVERIFY(qobject_cast<QmlStub *>(held));

        QSignalSpy changed(stubs(), &StubsFactory::stubsChanged);
        QVERIFY(stubs()->deleteStub(0x000040));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!stubs()->exists(0x000040));
        // QML still holds it through the wrapper, until the wrapper goes.
        QVERIFY(!held.isNull());
        delete shared;
        QVERIFY(held.isNull());

        // A second delete finds nothing: it returns false and emits no further change.
        QVERIFY(!stubs()->deleteStub(0x000040));
        QCOMPARE(changed.count(), 1);
        // For an unknown node the caller gets a wrapper with null data rather than a null pointer,
        // so the wrapper must be checked through data().
        QmlSharedObject *none = stubs()->get(&owner, 0x000040);
        QVERIFY(none);
        QCOMPARE(none->data(), nullptr);
    }

    void stubFollowsItsMotor()
    {
        QVERIFY(openBus());
        QVERIFY(stubs()->createStub(ZVKObject::Corvo40, 0x000050));
        const QSharedPointer<QmlStub> stub = stubs()->get(0x000050);
        DTSMotorDevice *motor = stub->device();
        QSignalSpy state(stub.data(), &QmlStub::stateChanged);
        QSignalSpy position(stub.data(), &QmlStub::positionChanged);

        motor->setLocked(true);
        // The stub's state is polled with the event loop running, so the test does not require it
        // to change inside setLocked().
        QTRY_COMPARE(stub->state(), QStringLiteral("LOCKED"));
        QCOMPARE(state.count(), 1);
        motor->setLocked(false);
        QTRY_COMPARE(stub->state(), QStringLiteral("STOPPED"));

        motor->setTimeScale(50);
        // Taken before the move starts. Positions grow towards the down limit, so a larger value
        // proves that the motor has moved.
        const int before = stub->position();
        QVERIFY(motor->moveTo(motor->downLimit()));
        QTRY_VERIFY_WITH_TIMEOUT(stub->position() > before, 10000);
        QVERIFY(position.count() >= 1);
        QCOMPARE(stub->position(), motor->position());
    }

    void nodeTypeTexts_data()
    {
        QTest::addColumn<int>("nodeType");
        QTest::addColumn<QString>("text");
        QTest::newRow("motor") << int(ZVK::NODETYPE_MOTOR) << "MOTOR";
        QTest::newRow("unassigned") << 9 << "UNKNOWN(09)";
        QTest::newRow("unassigned, two digits") << 13 << "UNKNOWN(0d)";
    }

    void nodeTypeTexts()
    {
        QFETCH(int, nodeType);
        QFETCH(QString, text);
        // This stub is built directly and not registered. Its motor becomes its child and is freed
        // with it.
        QmlStub stub(new DTSMotorDevice(ZVK::makeAddr(quint8(nodeType), 0x000ABC)));
        QCOMPARE(stub.nodeType(), text);
        QCOMPARE(stub.nodeID(), QStringLiteral("000ABC"));
    }
};

QTEST_GUILESS_MAIN(TestStubsFactory)
#include "tst_stubsfactory.moc"
