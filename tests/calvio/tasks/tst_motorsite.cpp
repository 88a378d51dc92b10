// The motor tasks and the group and broadcast controls against simulated motors
// that act: moves take time and end at their target or limit, stop stops, a
// wink shows, settings are kept and read back, factory defaults reset them,
// statistics count the frames the motor really saw, diagnostics grow with moves
// and a motor that runs too long locks. The bus is opened the way the tool
// opens one (BusFactory, multicast on the loopback interface, switched to
// loopback), and every job runs on the device's own worker.

#include "loopbacksite.h"
#include "tasktestsupport.h"

#include <bcastcontrol.h>
#include <groupcontrol.h>
#include <zvkdcmotorobject.h>
#include <zvkobjectworker.h>

#include <qmljob.h>
#include <stubs.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>

using namespace TaskTest;

namespace {
constexpr quint16 kPort = 47314;
constexpr int kLongMs = 20000;

// A Corvo40 that may run for 10 s before its thermal protection cuts in.
class HotCorvo40 : public DTSMotorDevice
{
public:
    HotCorvo40(ZVK::Addr id, ZVKBus *bus) : DTSMotorDevice(ZVK::makeAddr(ZVK::NODETYPE_CORVO40, id), bus)
    {
        Model m = Corvo40Stub::motorModel();
        m.thermalBudgetS = 10;
        setModel(m);
    }
};
} // namespace

class TestMotorSite : public QObject
{
    Q_OBJECT

    ZVKBus *m_bus = nullptr;

    // Runs a job with `parameters` on the device's worker; its error text, empty
    // on success.
    QString run(const QSharedPointer<ZVKObject> &object, const char *jobName, const QVariantMap &parameters = {})
    {
        QmlJob job;
        job.setName(QString::fromLatin1(jobName));
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            job.setProperty(it.key().toLatin1().constData(), it.value());
        QSharedPointer<ZVKObjectWorker> worker = ObjectFactory::instance()->objectWorker(object->uuid());
        if (!worker || !worker->enqueue(job, 0))
            return QStringLiteral("not queued");
        if (!QTest::qWaitFor([&] { return job.state() == Job::Finished; }, kFinishMs))
            return QStringLiteral("not finished");
        if (job.error() == Job::NoError)
            return QString();
        return job.errorString().isEmpty() ? QStringLiteral("error %1").arg(int(job.error())) : job.errorString();
    }

    template<class T = ZVKMotorObject>
    QSharedPointer<T> device(ZVKObject::Type type, unsigned id)
    {
        QSharedPointer<T> object = ObjectFactory::instance()->createObject(type, id, false).template objectCast<T>();
        if (object && object->node())
            object->node()->attach(m_bus);
        return object;
    }

    static const RuntimeDataData &runtime(const QSharedPointer<ZVKMotorObject> &object)
    {
        return object->proxyRuntime().getConstData();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = LoopbackSite::open(kPort);
        QVERIFY(m_bus);
    }

    void cleanupTestCase() { BusFactory::destroy(); }

    void cleanup() { clearRegistry(); }

    void moveTakesTimeAndEndsAtItsTarget()
    {
        Corvo40Stub stub(0x000A01, m_bus);
        stub.setTimeScale(10);
        auto object = device(ZVKObject::Corvo40, 0x000A01);
        QVERIFY(object);
        QSignalSpy finished(&stub, &DTSMotorDevice::moveFinished);

        QCOMPARE(run(object, "MotorControlJob", {{"command", 4}, {"value", 50}}), QString());
        QVERIFY(stub.isMoving());
        // Still on its way when asked right after the start.
        QCOMPARE(run(object, "GetPositionJob"), QString());
        QVERIFY(runtime(object).posPulse < 600);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLongMs);
        QCOMPARE(run(object, "GetPositionJob"), QString());
        QCOMPARE(int(runtime(object).posPulse), 600);
        QCOMPARE(int(runtime(object).posPCent), 50);

        // Down to the end limit, and no further.
        QCOMPARE(run(object, "MotorCtrlMoveJob", {{"command", 0}, {"duration", 255}}), QString());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kLongMs);
        QCOMPARE(run(object, "GetPositionJob"), QString());
        QCOMPARE(int(runtime(object).posPulse), 1200);
        QCOMPARE(int(runtime(object).posPCent), 100);
    }

    void stopStopsAndWinkShows()
    {
        Corvo40Stub stub(0x000A02, m_bus);
        auto object = device(ZVKObject::Corvo40, 0x000A02);
        QVERIFY(object);
        QCOMPARE(run(object, "MotorControlJob", {{"command", 0}}), QString());
        QTRY_VERIFY_WITH_TIMEOUT(stub.positionPulses() > 0, kLongMs);
        QCOMPARE(run(object, "MotorControlJob", {{"command", 255}}), QString());
        QVERIFY(!stub.isMoving());
        const quint16 stoppedAt = stub.positionPulses();
        QVERIFY(stoppedAt < 1200);
        QCOMPARE(run(object, "GetPositionJob"), QString());
        QCOMPARE(runtime(object).posPulse, stoppedAt);

        QSignalSpy winked(&stub, &DTSMotorDevice::winked);
        stub.setTimeScale(10);
        QCOMPARE(run(object, "VisualFeedbackJob"), QString());
        QVERIFY(stub.isMoving());
        QTRY_COMPARE_WITH_TIMEOUT(winked.size(), 1, kLongMs);
        QCOMPARE(stub.positionPulses(), stoppedAt);
    }

    void settingsAreKeptAndReadBack()
    {
        Corvo40Stub stub(0x000A03, m_bus);
        auto object = device(ZVKObject::Corvo40, 0x000A03);
        QVERIFY(object);
        // Read anew after every job: an update replaces the record.
        const auto config = [&]() -> const MotorConfigDataData & { return object->proxyMotorConfig().getConstData(); };

        QCOMPARE(run(object, "SetDirectionJob", {{"direction", 1}}), QString());
        QCOMPARE(stub.direction(), DTSMotor::REVERSED_DIRECTION);
        QCOMPARE(run(object, "GetDirectionJob"), QString());
        QCOMPARE(config().rotDirection, DTSMotor::REVERSED_DIRECTION);

        // The down limit where the roller stands now.
        stub.setPositionPulses(800);
        QCOMPARE(run(object, "SetEndLimitsJob", {{"command", 1}, {"limit", 0}}), QString());
        QCOMPARE(stub.downLimit(), quint16(800));
        QCOMPARE(int(config().downEndLimit), 800);
        QCOMPARE(int(config().upEndLimit), 0);
        // A limit the motor refuses leaves the cache as it was.
        QCOMPARE(run(object, "SetEndLimitsJob", {{"command", 2}, {"limit", 0}, {"delta", -900}}),
                 QStringLiteral("Nack(DATA_OUT_OF_RANGE)"));
        QCOMPARE(int(config().downEndLimit), 800);

        QCOMPARE(run(object, "SetMotorIpJob", {{"ipIndex", 2}, {"function", DTSMotor::IP_AT_PCT}, {"value", 25}}),
                 QString());
        QCOMPARE(stub.ipPulses(2), quint16(200));
        QCOMPARE(run(object, "GetMotorIpsJob"), QString());
        QCOMPARE(config().ips.size(), 16);
        QCOMPARE(int(config().ips.at(1).pulse), 200);
        QCOMPARE(int(config().ips.at(1).pct), 25);
        QCOMPARE(int(config().ips.at(0).pulse), 0xFFFF);

        // Factory settings: the motor forgets, and so does the cache.
        stub.setLabel("kept?");
        QCOMPARE(run(object, "SetFactoryDefaultJob", {{"command", 0}}), QString());
        QCOMPARE(stub.direction(), DTSMotor::STANDARD_DIRECTION);
        QCOMPARE(stub.downLimit(), quint16(1200));
        QCOMPARE(stub.ipPulses(2), DTSMotorDevice::NotSet);
        QCOMPARE(stub.label(), QByteArray());
        QCOMPARE(object->proxyMotorConfig().getConstData().rotDirection, DTSMotor::UNKNOWN_DIRECTION);
        QCOMPARE(run(object, "GetEndLimitsJob"), QString());
        QCOMPARE(int(object->proxyMotorConfig().getConstData().downEndLimit), 1200);
    }

    void dcMotorSpeedsAndRamps()
    {
        Merlin45Stub stub(0x000A04, m_bus);
        auto object = device<ZVKDCMotorObject>(ZVKObject::Merlin45, 0x000A04);
        QVERIFY(object);
        const auto config = [&]() -> const DCMotorConfigDataData & {
            return object->proxyDCMotorConfig().getConstData();
        };

        QCOMPARE(run(object, "SetSpeedJob", {{"upSpeed", 20}, {"downSpeed", 22}, {"slowSpeed", 8}}), QString());
        QCOMPARE(stub.downSpeed(), quint8(22));
        QCOMPARE(run(object, "GetSpeedJob"), QString());
        QCOMPARE(int(config().upRollingSpeed), 20);
        QCOMPARE(int(config().slowRollingSpeed), 8);
        // Outside the model's range: refused, nothing cached.
        QCOMPARE(run(object, "SetSpeedJob", {{"upSpeed", 40}, {"downSpeed", 22}, {"slowSpeed", 8}}),
                 QStringLiteral("Nack(DATA_OUT_OF_RANGE)"));
        QCOMPARE(int(config().upRollingSpeed), 20);

        QCOMPARE(run(object, "SetRampJob",
                     {{"softStartStatus", true}, {"softStartValue", 30}, {"softStopStatus", false}, {"ramps", 1}}),
                 QString());
        QVERIFY(stub.softStart());
        QCOMPARE(stub.softStartValue(), quint8(30));
        QVERIFY(!stub.softStop());
        QCOMPARE(run(object, "GetRampJob"), QString());
        QVERIFY(config().softStartStatus);
        QCOMPARE(int(config().softStartValue), 30);
        QVERIFY(!config().softStopStatus);
    }

    // A motor without the DC drive refuses what it lacks; a task of the DC
    // family is not even offered for it.
    void acMotorRefusesWhatItLacks()
    {
        Corvo40Stub stub(0x000A05, m_bus);
        auto object = device(ZVKObject::Corvo40, 0x000A05);
        QVERIFY(object);
        QVERIFY(run(object, "GetSpeedJob").contains(QLatin1String("has no task")));
        DTSMotorProxy proxy(stub.addr(), m_bus);
        BusPendingCallWatcher watcher(proxy.getMotorRollingSpeed());
        QSignalSpy done(&watcher, &BusPendingCallWatcher::finished);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, kFinishMs);
        QCOMPARE(DTS::getNackReply(watcher.reply()), DTS::NACK_NOT_SUPPORTED);
    }

    void statisticsCountWhatTheMotorSaw()
    {
        Corvo40Stub stub(0x000A06, m_bus);
        auto object = device(ZVKObject::Corvo40, 0x000A06);
        QVERIFY(object);
        QCOMPARE(run(object, "SetNetworkStatsJob", {{"networkStats", true}, {"errorStats", true}}), QString());
        QVERIFY(runtime(object).networkStat.isNull());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(run(object, "GetPositionJob"), QString());
        // A frame broken on the line reaches the motor as a checksum error.
        ZVKMessage broken(DTS::GET_MOTOR_POSITION, ZVK::hostAddr(), stub.addr());
        QByteArray bytes = broken.data();
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x5A);
        m_bus->send(bytes);
        QCOMPARE(run(object, "GetNetworkStatsJob"), QString());
        // Received: the error reset that followed the network reset, three
        // position reads and the statistics read itself. Sent: the acknowledge
        // of the reset itself, of the error reset and the three positions.
        QCOMPARE(runtime(object).networkStat.frameReceived(), 5u);
        QCOMPARE(runtime(object).networkStat.frameSent(), 5u);
        QCOMPARE(runtime(object).networkErrorStat.crcError(), 1);
        QCOMPARE(run(object, "SetNetworkStatsJob", {{"errorStats", true}}), QString());
        QCOMPARE(stub.networkErrorStat().crcError(), 0);
        QVERIFY(stub.networkStat().frameReceived() > 0);
    }

    void diagnosticsGrowWithMovesAndALongRunLocks()
    {
        HotCorvo40 stub(0x000A07, m_bus);
        stub.setTimeScale(10);
        auto object = device(ZVKObject::Corvo40, 0x000A07);
        QVERIFY(object);
        QCOMPARE(run(object, "GetMotorDiagnosticJob"), QString());
        const quint32 movesBefore = runtime(object).motorDiagnostic.totalMoveCount();

        QSignalSpy finished(&stub, &DTSMotorDevice::moveFinished);
        QCOMPARE(run(object, "MotorControlJob", {{"command", 3}, {"value", 240}}), QString());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLongMs);
        QCOMPARE(run(object, "GetMotorDiagnosticJob"), QString());
        QCOMPARE(runtime(object).motorDiagnostic.totalMoveCount(), movesBefore + 1);
        QCOMPARE(runtime(object).motorDiagnostic.totalRevCount(), 2u);

        // The whole travel takes 35 s; this motor may run for 10.
        QCOMPARE(run(object, "MotorControlJob", {{"command", 0}}), QString());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kLongMs);
        QCOMPARE(stub.status(), DTSMotor::LOCKED);
        QCOMPARE(run(object, "MotorControlJob", {{"command", 1}}), QStringLiteral("Nack(THERMAL)"));
        QCOMPARE(run(object, "GetMotorDiagnosticJob"), QString());
        QCOMPARE(int(runtime(object).motorDiagnostic.thermalCount()), 1);
    }

    void groupAndBroadcastMovesReachOnlyTheirMembers()
    {
        Corvo40Stub inGroup(0x000B01, m_bus);
        Merlin45Stub alsoInGroup(0x000B02, m_bus);
        Corvo40Stub outside(0x000B03, m_bus);
        inGroup.setGroupAddr(4, 0x00C0DE);
        alsoInGroup.setGroupAddr(0, 0x00C0DE);
        outside.setGroupAddr(0, 0x00BEEF);
        for (DTSMotorDevice *stub : {static_cast<DTSMotorDevice *>(&inGroup), static_cast<DTSMotorDevice *>(&alsoInGroup),
                                     static_cast<DTSMotorDevice *>(&outside)})
            stub->setTimeScale(10);

        QCOMPARE(GroupControl::instance()->move(0x00C0DE, GroupControl::MV_DOWN, 0), 1);
        QTRY_VERIFY_WITH_TIMEOUT(inGroup.isMoving() && alsoInGroup.isMoving(), kFinishMs);
        QVERIFY(!outside.isMoving());
        QCOMPARE(GroupControl::instance()->stop(0x00C0DE), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!inGroup.isMoving() && !alsoInGroup.isMoving(), kFinishMs);
        QCOMPARE(outside.positionPulses(), quint16(0));

        // Every Corvo40, and nothing else.
        QCOMPARE(BCastControl::instance()->moveTo(ZVK::NODETYPE_CORVO40, BCastControl::MVTO_PCT, 50), 1);
        QTRY_VERIFY_WITH_TIMEOUT(inGroup.isMoving() && outside.isMoving(), kFinishMs);
        QVERIFY(!alsoInGroup.isMoving());
        QTRY_COMPARE_WITH_TIMEOUT(outside.positionPercent(), quint8(50), kLongMs);
        QCOMPARE(BCastControl::instance()->stop(ZVK::NODETYPE_ALL), 1);
    }

    // From a script, as a QML document calls them: the tilt left out is 0, a
    // timed move of 0 is sent as 10, and the enumerations are known by name.
    void controlsFromScript()
    {
        qmlRegisterSingletonType<GroupControl>("MotorSiteTest", 1, 0, "GroupControl", [](QQmlEngine *, QJSEngine *) {
            QQmlEngine::setObjectOwnership(GroupControl::instance(), QQmlEngine::CppOwnership);
            return static_cast<QObject *>(GroupControl::instance());
        });
        qmlRegisterSingletonType<BCastControl>("MotorSiteTest", 1, 0, "BCastControl", [](QQmlEngine *, QJSEngine *) {
            QQmlEngine::setObjectOwnership(BCastControl::instance(), QQmlEngine::CppOwnership);
            return static_cast<QObject *>(BCastControl::instance());
        });
        LoopbackSite::Trace trace(m_bus);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\nimport MotorSiteTest 1.0\nQtObject {\n"
                          "  property int a: GroupControl.moveTo(0xC0DE, GroupControl.MVTO_PCT, 50)\n"
                          "  property int b: GroupControl.move(0xC0DE, GroupControl.MV_UP, 0)\n"
                          "  property int c: BCastControl.moveOf(7, BCastControl.MVOF_IP_UP, 0)\n}",
                          QUrl());
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("a").toInt(), 1);
        QCOMPARE(object->property("b").toInt(), 1);
        QCOMPARE(object->property("c").toInt(), 1);
        // The movement frames the tool sent (an earlier test's last frame may
        // still be on its way).
        const auto moves = [&trace] {
            QByteArrayList payloads;
            for (const ZVKMessage &frame : trace.frames)
                if (frame.cmd() != DTS::CTRL_STOP)
                    payloads << QByteArray::number(frame.cmd(), 16) + ' ' + frame.payload().toHex();
            return payloads;
        };
        QTRY_COMPARE_WITH_TIMEOUT(moves(), (QByteArrayList{"4 04003200", "1 010a02", "5 01000000"}), kFinishMs);
    }

    // The controls send on the bus the factory holds when they are called.
    void controlsFollowTheBus()
    {
        ZVKBus *first = m_bus;
        Corvo40Stub onFirst(0x000C01, first);
        m_bus = LoopbackSite::open(kPort + 1);
        QVERIFY(m_bus);
        QVERIFY(m_bus != first || BusFactory::instance()->bus() == m_bus);
        Corvo40Stub onSecond(0x000C02, m_bus);
        QCOMPARE(BCastControl::instance()->move(ZVK::NODETYPE_CORVO40, BCastControl::MV_DOWN, 5), 1);
        QTRY_VERIFY_WITH_TIMEOUT(onSecond.isMoving(), kFinishMs);

        // With no bus, nothing is sent and the answer is still 1.
        BusFactory::instance()->close();
        QCOMPARE(GroupControl::instance()->moveTo(0x00C0DE, GroupControl::MVTO_UP, 0), 1);
        QCOMPARE(BCastControl::instance()->stop(ZVK::NODETYPE_ALL), 1);
        m_bus = LoopbackSite::open(kPort);
        QVERIFY(m_bus);
    }
};

QTEST_GUILESS_MAIN(TestMotorSite)
#include "tst_motorsite.moc"
