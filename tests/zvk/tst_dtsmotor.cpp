// A simulated motor driven through its proxy on a loopback bus: moves that
// travel over time and stop at their target, at the end limits or at an
// obstacle; the thermal protection and the local lock; winks; limits,
// intermediate positions and factory settings; supervision. Simulated time
// runs faster than the clock (timeScale) and every wait is generous: nothing
// here depends on how fast the machine is.

#include "simtest.h"

#include <dtsmotorproxy.h>
#include <stubs.h>
#include <zvkbus.h>

#include <QSignalSpy>
#include <QtTest>

namespace {
constexpr int kLong = 60000;

// A motor model of the test's own: a short thermal budget.
class HotMotor : public DTSMotorDevice
{
    Q_OBJECT
public:
    HotMotor(ZVK::Addr addr, ZVKBus *bus) : DTSMotorDevice(addr, bus)
    {
        Model m = Corvo40Stub::motorModel();
        m.thermalBudgetS = 20;
        setModel(m);
    }
};

struct Rig
{
    ZVKBus bus{QString()};
    Rig() { bus.setLoopback(true); }
};

quint16 reportedPulses(DTSMotorProxy &proxy, quint8 *percent = nullptr)
{
    quint16 pulses = 0xFFFF;
    DTSMotorProxy::getMotorPositionReply(await(proxy.getMotorPosition()).reply(), &pulses, percent, nullptr,
                                         nullptr);
    return pulses;
}
} // namespace

class TestDTSMotor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void travelsAndStopsAtTheLimit()
    {
        Rig rig;
        Corvo40Stub motor(0x000500, &rig.bus);
        motor.setTimeScale(20);
        DTSMotorProxy proxy(motor.addr(), &rig.bus);
        QSignalSpy status(&motor, &DTSMotorDevice::statusChanged);
        QSignalSpy finished(&motor, &DTSMotorDevice::moveFinished);
        QCOMPARE(motor.position(), 0);

        QCOMPARE(replyCmd(await(proxy.ctrlMoveTo(DTSMotor::MVTO_DOWN, 0))), DTS::AckCmd);
        QCOMPARE(motor.status(), DTSMotor::RUNNING);
        // On the way: somewhere between the limits, and the device says so.
        QTRY_VERIFY_WITH_TIMEOUT(motor.positionPulses() > 0, kLong);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLong);
        QCOMPARE(motor.status(), DTSMotor::STOPPED);
        QCOMPARE(motor.positionPulses(), motor.downLimit());
        QCOMPARE(motor.position(), 255);
        quint8 percent = 0;
        QCOMPARE(reportedPulses(proxy, &percent), quint16(1200));
        QCOMPARE(percent, quint8(100));
        // A view following statusChanged saw it start, move and stop.
        QVERIFY(status.size() >= 3);
        QCOMPARE(status.first().at(0).value<DTSMotor::Status>(), DTSMotor::RUNNING);
        QCOMPARE(status.last().at(0).value<DTSMotor::Status>(), DTSMotor::STOPPED);

        // Ten turns of 120 pulses, one move.
        QCOMPARE(motor.diagnostic().totalMoveCount(), 1u);
        QCOMPARE(motor.diagnostic().totalRevCount(), 10u);

        // Further down there is nothing: the limit holds.
        QCOMPARE(replyCmd(await(proxy.ctrlMove(DTSMotor::MV_DOWN, 0))), DTS::AckCmd);
        QCOMPARE(motor.status(), DTSMotor::STOPPED);
        QCOMPARE(motor.positionPulses(), quint16(1200));
        QCOMPARE(motor.diagnostic().totalMoveCount(), 1u);

        // Half way back up.
        QCOMPARE(replyCmd(await(proxy.ctrlMoveTo(DTSMotor::MVTO_PCT, 50))), DTS::AckCmd);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kLong);
        QCOMPARE(reportedPulses(proxy, &percent), quint16(600));
        QCOMPARE(percent, quint8(50));
        QCOMPARE(motor.diagnostic().totalRevCount(), 15u);
    }

    void dcMotorWithRamps()
    {
        Rig rig;
        Merlin45Stub motor(0x000501, &rig.bus);
        motor.setTimeScale(20);
        DTSMotorProxy proxy(motor.addr(), &rig.bus);
        QCOMPARE(replyCmd(await(proxy.setMotorSoftStartStop(DTSMotor::SOFT_ENABLE, DTSMotor::RAMPS_BOTH, 0))),
                 DTS::AckCmd);
        QCOMPARE(replyCmd(await(proxy.setMotorSoftStartStop(DTSMotor::SOFT_SET_VALUE, DTSMotor::RAMPS_BOTH, 150))),
                 DTS::AckCmd);
        QCOMPARE(replyCmd(await(proxy.setMotorRollingSpeed(32, 32, 6))), DTS::AckCmd);
        QSignalSpy finished(&motor, &DTSMotorDevice::moveFinished);
        QCOMPARE(replyCmd(await(proxy.ctrlMoveTo(DTSMotor::MVTO_PULSE, 900))), DTS::AckCmd);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLong);
        // Ramps change how it gets there, not where it stops.
        QCOMPARE(reportedPulses(proxy), quint16(900));

        // A timed move at slow speed ends on its own, before the limit.
        QCOMPARE(replyCmd(await(proxy.ctrlMove(DTSMotor::MV_UP, 10, DTSMotor::SPEED_SLOW))), DTS::AckCmd);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kLong);
        const quint16 after = reportedPulses(proxy);
        QVERIFY2(after < 900 && after > 0, qPrintable(QString::number(after)));
    }

    void obstacleBlocks()
    {
        Rig rig;
        Wren28Stub motor(0x000502, &rig.bus);
        motor.setTimeScale(20);
        motor.setObstacle(300);
        DTSMotorProxy proxy(motor.addr(), &rig.bus);
        QSignalSpy finished(&motor, &DTSMotorDevice::moveFinished);
        QCOMPARE(replyCmd(await(proxy.ctrlMoveTo(DTSMotor::MVTO_DOWN, 0))), DTS::AckCmd);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLong);
        QCOMPARE(finished.first().at(0).value<DTSMotor::Status>(), DTSMotor::BLOCKED);
        QCOMPARE(motor.status(), DTSMotor::BLOCKED);
        QCOMPARE(motor.positionPulses(), quint16(300));

        // Into the obstacle again: refused; away from it: fine.
        QCOMPARE(int(DTS::getNackReply(await(proxy.ctrlMoveTo(DTSMotor::MVTO_DOWN, 0)).reply())),
                 int(DTS::NACK_BLOCKED));
        QCOMPARE(replyCmd(await(proxy.ctrlMoveTo(DTSMotor::MVTO_UP, 0))), DTS::AckCmd);
        QCOMPARE(motor.status(), DTSMotor::RUNNING);
        QTRY_COMPARE_WITH_TIMEOUT(motor.status(), DTSMotor::STOPPED, kLong);
        QCOMPARE(motor.positionPulses(), quint16(0));

        quint16 count = 0, post = 0;
        QVERIFY(DTSMotorProxy::diagGetObstacleCountReply(await(proxy.diagGetObstacleCount()).reply(), count, post));
        QCOMPARE(count, quint16(1));
        QCOMPARE(post, quint16(1));
    }

    void thermalProtection()
    {
        Rig rig;
        HotMotor motor(ZVK::makeAddr(ZVK::NODETYPE_CORVO40, 0x000503), &rig.bus);
        motor.setTimeScale(20);
        DTSMotorProxy proxy(motor.addr(), &rig.bus);
        QSignalSpy finished(&motor, &DTSMotorDevice::moveFinished);
        // The full travel takes 35 s; the motor may run for 20.
        QCOMPARE(replyCmd(await(proxy.ctrlMoveTo(DTSMotor::MVTO_DOWN, 0))), DTS::AckCmd);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLong);
        QCOMPARE(finished.first().at(0).value<DTSMotor::Status>(), DTSMotor::LOCKED);
        QCOMPARE(motor.status(), DTSMotor::LOCKED);
        QVERIFY(motor.positionPulses() < 1200);
        QCOMPARE(int(DTS::getNackReply(await(proxy.ctrlMoveTo(DTSMotor::MVTO_UP, 0)).reply())),
                 int(DTS::NACK_THERMAL));
        quint16 count = 0, post = 0;
        QVERIFY(DTSMotorProxy::diagGetThermalCountReply(await(proxy.diagGetThermalCount()).reply(), count, post));
        QCOMPARE(count, quint16(1));
        QCOMPARE(post, quint16(0));

        // Cooled down, it moves again, and the move counts as one after the event.
        QTRY_COMPARE_WITH_TIMEOUT(motor.status(), DTSMotor::STOPPED, kLong);
        QCOMPARE(replyCmd(await(proxy.ctrlMoveOf(DTSMotor::MVOF_JOG_UP_PULSE, 20))), DTS::AckCmd);
        QVERIFY(DTSMotorProxy::diagGetThermalCountReply(await(proxy.diagGetThermalCount()).reply(), count, post));
        QCOMPARE(post, quint16(1));
    }

    void localLock()
    {
        Rig rig;
        AltairStub motor(0x000504, &rig.bus);
        motor.setTimeScale(20);
        DTSMotorProxy proxy(motor.addr(), &rig.bus);
        QCOMPARE(replyCmd(await(proxy.ctrlMoveTo(DTSMotor::MVTO_DOWN, 0))), DTS::AckCmd);
        motor.setLocked(true);
        QCOMPARE(motor.status(), DTSMotor::LOCKED);
        QVERIFY(!motor.isMoving());
        QCOMPARE(int(DTS::getNackReply(await(proxy.ctrlWink()).reply())), int(DTS::NACK_LOCKED));
        motor.setLocked(false);
        QCOMPARE(motor.status(), DTSMotor::STOPPED);
        QCOMPARE(replyCmd(await(proxy.ctrlWink())), DTS::AckCmd);
    }

    void winkComesBack()
    {
        Rig rig;
        Corvo40Stub motor(0x000505, &rig.bus);
        motor.setTimeScale(5);
        motor.setPositionPulses(400);
        DTSMotorProxy proxy(motor.addr(), &rig.bus);
        QSignalSpy winked(&motor, &DTSMotorDevice::winked);
        QCOMPARE(replyCmd(await(proxy.ctrlWink())), DTS::AckCmd);
        QCOMPARE(motor.status(), DTSMotor::RUNNING);
        QTRY_COMPARE_WITH_TIMEOUT(winked.size(), 1, kLong);
        QCOMPARE(motor.status(), DTSMotor::STOPPED);
        QCOMPARE(motor.positionPulses(), quint16(400));
        // A wink is feedback, not a move.
        QCOMPARE(motor.diagnostic().totalMoveCount(), 0u);
    }

    void intermediatePositions()
    {
        Rig rig;
        Merlin45Stub motor(0x000506, &rig.bus);
        motor.setTimeScale(20);
        DTSMotorProxy proxy(motor.addr(), &rig.bus);
        QSignalSpy finished(&motor, &DTSMotorDevice::moveFinished);
        QCOMPARE(replyCmd(await(proxy.setMotorIP(DTSMotor::IP_AT_PULSE, 3, 500))), DTS::AckCmd);
        QCOMPARE(replyCmd(await(proxy.setMotorIP(DTSMotor::IP_AT_PCT, 1, 60))), DTS::AckCmd);
        // The next position downwards is IP 3 (500), then IP 1 (900).
        QCOMPARE(replyCmd(await(proxy.ctrlMoveOf(DTSMotor::MVOF_IP_DOWN, 0))), DTS::AckCmd);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLong);
        QCOMPARE(motor.positionPulses(), quint16(500));
        quint8 ip = 0;
        DTSMotorProxy::getMotorPositionReply(await(proxy.getMotorPosition()).reply(), nullptr, nullptr, nullptr, &ip);
        QCOMPARE(ip, quint8(3));
        QCOMPARE(replyCmd(await(proxy.ctrlMoveTo(DTSMotor::MVTO_IP, 1))), DTS::AckCmd);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kLong);
        QCOMPARE(motor.positionPulses(), quint16(900));

        // Set where it stands, then forget it.
        QCOMPARE(replyCmd(await(proxy.setMotorIP(DTSMotor::IP_AT_CURRENT, 16, 0))), DTS::AckCmd);
        QCOMPARE(motor.ipPulses(16), quint16(900));
        QCOMPARE(replyCmd(await(proxy.setMotorIP(DTSMotor::IP_DELETE, 16, 0))), DTS::AckCmd);
        QCOMPARE(motor.ipPulses(16), DTSMotorDevice::NotSet);
    }

    void limitsAndMechanicalEnd()
    {
        Rig rig;
        Wren28Stub motor(0x000507, &rig.bus);
        motor.setTimeScale(40);
        DTSMotorProxy proxy(motor.addr(), &rig.bus);
        QSignalSpy finished(&motor, &DTSMotorDevice::moveFinished);
        // Without a down limit the roller runs to its mechanical end and stops there.
        QCOMPARE(replyCmd(await(proxy.setMotorLimits(DTSMotor::LIMIT_DELETE, DTSMotor::DOWN_LIMIT, 0))),
                 DTS::AckCmd);
        quint16 down = 0, up = 0;
        QVERIFY(DTSMotorProxy::getMotorLimitsReply(await(proxy.getMotorLimits()).reply(), down, &up));
        QCOMPARE(down, quint16(0xFFFF));
        QCOMPARE(up, quint16(0));
        quint8 percent = 0;
        reportedPulses(proxy, &percent);
        QCOMPARE(percent, quint8(0xFF));
        QCOMPARE(replyCmd(await(proxy.ctrlMoveTo(DTSMotor::MVTO_DOWN, 0))), DTS::AckCmd);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kLong);
        QCOMPARE(motor.positionPulses(), quint16(1250));
        QCOMPARE(motor.position(), 255);

        // The new down limit is set a bit higher up than the end.
        QCOMPARE(replyCmd(await(proxy.ctrlMoveOf(DTSMotor::MVOF_JOG_UP_PULSE, 250))), DTS::AckCmd);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kLong);
        QCOMPARE(replyCmd(await(proxy.setMotorLimits(DTSMotor::LIMIT_AT_CURRENT, DTSMotor::DOWN_LIMIT, 0))),
                 DTS::AckCmd);
        QCOMPARE(motor.downLimit(), quint16(1000));
        QCOMPARE(motor.positionPercent(), quint8(100));
        // Moving the up limit down by 100 moves the origin of every position.
        QCOMPARE(replyCmd(await(proxy.setMotorLimits(DTSMotor::LIMIT_ADJUST, DTSMotor::UP_LIMIT, 100))),
                 DTS::AckCmd);
        QCOMPARE(motor.downLimit(), quint16(900));
        QCOMPARE(reportedPulses(proxy), quint16(900));
        QCOMPARE(motor.upLimit(), quint16(0));
    }

    void factoryDefaults()
    {
        Rig rig;
        Merlin45Stub motor(0x000508, &rig.bus);
        DTSMotorProxy proxy(motor.addr(), &rig.bus);
        motor.setLabel("Office");
        motor.setGroupAddr(2, 0x000042);
        motor.setIp(5, 700);
        motor.setDownLimit(1000);
        motor.setDirection(DTSMotor::REVERSED_DIRECTION);
        motor.setRollingSpeed(10, 12, 7);
        motor.setSoftStart(true, 20);
        motor.setDiscoveryEnabled(false);
        QCOMPARE(replyCmd(await(proxy.setFactoryDefault(DTSMotor::FACTORY_SPEEDS))), DTS::AckCmd);
        QCOMPARE(motor.upSpeed(), quint8(28));
        QCOMPARE(motor.label(), QByteArray("Office"));
        QCOMPARE(replyCmd(await(proxy.setFactoryDefault(DTSMotor::FACTORY_ALL))), DTS::AckCmd);
        QVERIFY(motor.label().isEmpty());
        QCOMPARE(motor.groupAddr(2), 0u);
        QCOMPARE(motor.ipPulses(5), DTSMotorDevice::NotSet);
        QCOMPARE(motor.downLimit(), quint16(1500));
        QCOMPARE(motor.direction(), DTSMotor::STANDARD_DIRECTION);
        QVERIFY(!motor.softStart());
        QVERIFY(motor.isDiscoveryEnabled());
        // The counters of a motor's life are no setting.
        QCOMPARE(motor.diagnostic().powerCount(), quint16(1));
    }

    void supervision()
    {
        Rig rig;
        Corvo40Stub motor(0x000509, &rig.bus);
        DTSMotorProxy proxy(motor.addr(), &rig.bus);
        QCOMPARE(replyCmd(await(proxy.ctrlMoveTo(DTSMotor::MVTO_DOWN, 0))), DTS::AckCmd);
        // Supervised, one second: the host then falls silent.
        QCOMPARE(replyCmd(await(proxy.setNetworkConfig(255, 1, 255, 1, 255, 255))), DTS::AckCmd);
        QTRY_COMPARE_WITH_TIMEOUT(motor.networkStat().supervisionFailure(), 1, kLong);
        QVERIFY(!motor.isMoving());
        QCOMPARE(motor.status(), DTSMotor::STOPPED);
    }
};

QTEST_GUILESS_MAIN(TestDTSMotor)
#include "tst_dtsmotor.moc"
