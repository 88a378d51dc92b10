// The simulated devices answering the proxies on a loopback bus: every request
// parsed back by its reply parser, the refusals a real node gives, the
// statistics counted from the traffic, deaf mode, discovery and upload mode.

#include "simtest.h"

#include <busdata.h>
#include <deaflog.h>
#include <dtsdevice.h>
#include <dtsmotorproxy.h>
#include <dtsstdproxy.h>
#include <stubs.h>
#include <zvkbus.h>
#include <zvkcall.h>
#include <zvksimline.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {
using Prepare = std::function<void(Merlin45Stub &)>;
using Request = std::function<BusPendingCall(DTSMotorProxy &)>;
// True when the reply parses and says what the stub holds.
using Check = std::function<bool(const BusMessage &, Merlin45Stub &)>;

// Node type and id together. The stubs are given the bare id, and everyRequest() checks that they
// arrive at this full address by themselves.
const ZVK::Addr kStub = ZVK::makeAddr(ZVK::NODETYPE_MERLIN45, 0x1A2B3C);

// An acknowledge of `cmd`, after which the stub holds what `state` says.
Check acked(quint8 cmd, std::function<bool(Merlin45Stub &)> state)
{
    // The captures are copies because the returned check is kept in the test's data table and runs
    // long after acked() has returned. getRefusedCmd() reads the answered command from an
    // acknowledge as it does from a refusal, so the reply's own command has to be compared with
    // AckCmd as well.
    return [cmd, state](const BusMessage &reply, Merlin45Stub &stub) {
        const ZVKMessage m(reply);
        return m.isValid() && m.cmd() == DTS::AckCmd && DTS::getRefusedCmd(reply) == cmd && state(stub);
    };
}

// The prepare step of rows that need a fresh stub. An empty std::function in its place would throw
// when the test calls it.
void nothing(Merlin45Stub &) {}

// Sends a frame the proxies would never build (unknown command, wrong size).
BusPendingCall rawRequest(ZVKBus &bus, quint8 cmd, const QByteArray &payload, ZVK::Addr dest)
{
    // The command description is made on the spot instead of being taken from DTS::info(), so
    // neither the code nor the payload size is tied to a known command. prepare() comes last,
    // after the payload, as in the other calls built by hand below.
    ZVKCall call(ZVKCmdInfo(cmd, "RAW", DTS::ACK, 0, 52, 1, 1), dest);
    call.setPayload(payload);
    call.prepare();
    return bus.call(call);
}
} // namespace

// QTest columns and QFETCH need these function types to be known as metatypes, and the macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(Prepare)
Q_DECLARE_METATYPE(Request)
Q_DECLARE_METATYPE(Check)

class TestDTSDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A row is three functions: one puts the stub in its starting state, one sends the request
    // through the proxy, one judges the reply together with the stub. everyRequest() makes a new
    // bus and new stubs for each row, so rows do not depend on their order.
    void everyRequest_data()
    {
        QTest::addColumn<Prepare>("prepare");
        QTest::addColumn<Request>("request");
        QTest::addColumn<Check>("check");
        using P = DTSMotorProxy;
        using M = Merlin45Stub;
        using D = DTSMotor;
        // The typed parameters turn the lambdas of a row into the std::function types of the
        // columns; a bare lambda streamed into the row would not match the column's type.
        auto row = [](const char *name, Prepare prepare, Request request, Check check) {
            QTest::newRow(name) << prepare << request << check;
        };

        // ---- node requests ----
        row("getNodeAddr", nothing, [](P &p) { return p.getNodeAddr(); },
            [](const BusMessage &r, M &s) {
                ZVK::Addr a = 0;
                return P::getNodeAddrReply(r, a) && a == s.addr();
            });
        // Judged by the stub's state and not by the acknowledge alone, so a stub that acknowledges
        // without acting fails the row.
        row("setNodeDiscovery(false)", nothing, [](P &p) { return p.setNodeDiscovery(false); },
            acked(DTS::SET_NODE_DISCOVERY, [](M &s) { return !s.isDiscoveryEnabled(); }));
        // Discovery is switched off first; otherwise the check would also hold for a stub that
        // ignored the request.
        row("setNodeDiscovery(true)", [](M &s) { s.setDiscoveryEnabled(false); },
            [](P &p) { return p.setNodeDiscovery(true); },
            acked(DTS::SET_NODE_DISCOVERY, [](M &s) { return s.isDiscoveryEnabled(); }));
        row("getGroupAddr", [](M &s) { s.setGroupAddr(3, 0x00ABCD); }, [](P &p) { return p.getGroupAddr(3); },
            [](const BusMessage &r, M &) {
                quint8 i = 0;
                quint32 a = 0;
                return P::getGroupAddrReply(r, i, a) && i == 3 && a == 0x00ABCD;
            });
        // Slot 15 is the last of the 16. isMember() is asked too, since the node must also
        // recognise the new group address and not merely store it in the slot.
        row("setGroupAddr", nothing, [](P &p) { return p.setGroupAddr(15, 0x123456); },
            acked(DTS::SET_GROUP_ADDR, [](M &s) { return s.groupAddr(15) == 0x123456 && s.isMember(0x123456); }));
        row("getNodeLabel", nothing, [](P &p) { return p.getNodeLabel(); },
            [](const BusMessage &r, M &) {
                QByteArray label;
                return P::getNodeLabelReply(r, label) && label == "Merlin45";
            });
        row("setNodeLabel", nothing, [](P &p) { return p.setNodeLabel("Kitchen east"); },
            acked(DTS::SET_NODE_LABEL, [](M &s) { return s.label() == "Kitchen east"; }));
        // The expected serial number ends in the stub's id in hex, so it has to change together
        // with kStub.
        row("getNodeSerialNumber", nothing, [](P &p) { return p.getNodeSerialNumber(); },
            [](const BusMessage &r, M &) {
                QByteArray serial;
                return P::getNodeSerialNumberReply(r, serial) && serial == "M45-1A2B3C";
            });
        row("getNodeAppVersion", nothing, [](P &p) { return p.getNodeAppVersion(); },
            [](const BusMessage &r, M &s) {
                DTSStdProxy::AppVersion v;
                return P::getNodeAppVersionReply(r, v) && v.isValid() && v == s.appVersion();
            });
        // The version is set from a text with three parts, but toString() is expected to give only
        // the first two: 8816302-C07-04 reads back as 8816302-C07.
        row("getNodeStackVersion",
            [](M &s) { s.setStackVersion(DTSStdProxy::AppVersion::AppVersionFromString("8816302-C07-04")); },
            [](P &p) { return p.getNodeStackVersion(); },
            [](const BusMessage &r, M &) {
                DTSStdProxy::AppVersion v;
                return P::getNodeStackVersionReply(r, v) && v.toString() == "8816302-C07";
            });
        row("getNetworkConfig", nothing, [](P &p) { return p.getNetworkConfig(); },
            [](const BusMessage &r, M &s) {
                DTSStdProxy::NetworkConfig c;
                return P::getNetworkConfigReply(r, c) && c == s.networkConfig() && c.slotCount() == 255
                    && c.deafMode() == 0 && c.uploadMode() == 0;
            });
        // Only 12 slots and 3 retries are really set. Fields passed as all ones, 255 or 0xFFFF,
        // keep their value, which the check sees in a supervision still at 0 and a stub that has
        // not gone deaf.
        row("setNetworkConfig", nothing, [](P &p) { return p.setNetworkConfig(12, 255, 3, 0xFFFF, 255, 255); },
            acked(DTS::SET_NETWORK_CONFIG, [](M &s) {
                const DTSStdProxy::NetworkConfig c = s.networkConfig();
                return c.slotCount() == 12 && c.maxRetry() == 3 && c.supervision() == 0 && !s.isDeaf();
            }));
        row("getNetworkStat", nothing, [](P &p) { return p.getNetworkStat(); },
            [](const BusMessage &r, M &) {
                DTSStdProxy::NetworkStat st;
                // The request itself was seen and received; the answer not sent yet.
                return P::getNetworkStatReply(r, st) && st.frameSeen() == 1 && st.frameReceived() == 1
                    && st.frameSent() == 0;
            });
        row("getNetworkErrorStat", nothing, [](P &p) { return p.getNetworkErrorStat(); },
            [](const BusMessage &r, M &) {
                DTSStdProxy::NetworkErrorStat st;
                return P::getNetworkErrorStatReply(r, st) && st.isNull();
            });
        // The request is counted as received before it is carried out, so a count of 0 afterwards
        // shows that the clearing took in the request itself.
        row("setNetworkStat", nothing, [](P &p) { return p.setNetworkStat(0, 255); },
            acked(DTS::SET_NETWORK_STAT, [](M &s) { return s.networkStat().frameReceived() == 0; }));

        // ---- motor requests ----
        row("ctrlMoveTo", nothing, [](P &p) { return p.ctrlMoveTo(D::MVTO_PCT, 50); },
            acked(DTS::CTRL_MOVETO, [](M &s) { return s.isMoving() && s.status() == DTSMotor::RUNNING; }));
        // The checks of the move requests run as soon as the acknowledge is in, with the stub
        // still on its way. A move short enough to be over by then would fail isMoving().
        row("ctrlMoveOf", nothing, [](P &p) { return p.ctrlMoveOf(D::MVOF_JOG_DOWN_PULSE, 40); },
            acked(DTS::CTRL_MOVEOF, [](M &s) { return s.isMoving(); }));
        row("ctrlMove", nothing, [](P &p) { return p.ctrlMove(D::MV_DOWN, 5); },
            acked(DTS::CTRL_MOVE, [](M &s) { return s.isMoving(); }));
        // The stub is set moving first, since one at rest would pass the isMoving() half of the
        // check without having done anything.
        row("ctrlStop", [](M &s) { s.moveTo(1000); }, [](P &p) { return p.ctrlStop(); },
            acked(DTS::CTRL_STOP, [](M &s) { return !s.isMoving() && s.status() == DTSMotor::STOPPED; }));
        row("ctrlWink", nothing, [](P &p) { return p.ctrlWink(); },
            acked(DTS::CTRL_WINK, [](M &s) { return s.isMoving(); }));
        // Percentages are taken over the travel between the limits, which a fresh stub has at 0
        // and 1500 pulses: 750 of 1500 is 50 percent.
        row("getMotorPosition", [](M &s) { s.setPositionPulses(750); }, [](P &p) { return p.getMotorPosition(); },
            [](const BusMessage &r, M &) {
                quint16 pulses = 0;
                quint8 pct = 0, tilt = 0, ip = 0;
                return P::getMotorPositionReply(r, &pulses, &pct, &tilt, &ip) && pulses == 750 && pct == 50
                    && tilt == 0xFF && ip == 0xFF;
            });
        row("getMotorDirection", [](M &s) { s.setDirection(DTSMotor::REVERSED_DIRECTION); },
            [](P &p) { return p.getMotorDirection(); },
            [](const BusMessage &r, M &) {
                DTSMotor::TurnDirection d = DTSMotor::UNKNOWN_DIRECTION;
                return P::getMotorDirectionReply(r, d) && d == DTSMotor::REVERSED_DIRECTION;
            });
        row("setMotorDirection", nothing, [](P &p) { return p.setMotorDirection(D::REVERSED_DIRECTION); },
            acked(DTS::SET_MOTOR_DIRECTION, [](M &s) { return s.direction() == DTSMotor::REVERSED_DIRECTION; }));
        row("getMotorLimits", nothing, [](P &p) { return p.getMotorLimits(); },
            [](const BusMessage &r, M &) {
                // The variables start at values the check refuses, up at 1 because 0 is expected,
                // so a parser that returns true without filling them in is caught. The other reply
                // checks that expect a 0 do the same.
                quint16 down = 0, up = 1;
                return P::getMotorLimitsReply(r, down, &up) && down == 1500 && up == 0;
            });
        // The distance is signed but travels in an unsigned field: quint16(-100) is 65436, and the
        // stub must read it as -100, which takes the down limit from 1500 to 1400.
        row("setMotorLimits adjust down", nothing,
            [](P &p) { return p.setMotorLimits(D::LIMIT_ADJUST, D::DOWN_LIMIT, quint16(-100)); },
            acked(DTS::SET_MOTOR_LIMITS, [](M &s) { return s.downLimit() == 1400 && s.upLimit() == 0; }));
        // The up limit is the origin of the pulse count, so setting it at pulse 300 moves the
        // numbering instead of the limit: up stays 0, down becomes 1500 - 300 = 1200, and the
        // current position 300 - 300 = 0.
        row("setMotorLimits up at current", [](M &s) { s.setPositionPulses(300); },
            [](P &p) { return p.setMotorLimits(D::LIMIT_AT_CURRENT, D::UP_LIMIT, 0); },
            acked(DTS::SET_MOTOR_LIMITS,
                  [](M &s) { return s.upLimit() == 0 && s.downLimit() == 1200 && s.positionPulses() == 0; }));
        // 375 of the 1500 pulses of travel is 25 percent.
        row("getMotorIP", [](M &s) { s.setIp(2, 375); }, [](P &p) { return p.getMotorIP(2); },
            [](const BusMessage &r, M &) {
                quint8 n = 0, pct = 0;
                quint16 pulses = 0;
                return P::getMotorIPReply(r, &n, &pulses, &pct) && n == 2 && pulses == 375 && pct == 25;
            });
        // Reading a number that holds nothing is answered with all ones in both fields, not
        // refused; moving to such a number is refused, as refusals_data() has it. 16 is the
        // highest valid number.
        row("getMotorIP not set", nothing, [](P &p) { return p.getMotorIP(16); },
            [](const BusMessage &r, M &) {
                quint8 n = 0, pct = 0;
                quint16 pulses = 0;
                return P::getMotorIPReply(r, &n, &pulses, &pct) && n == 16 && pulses == 0xFFFF && pct == 0xFF;
            });
        // Given in percent, kept in pulses: 20 percent of 1500 is 300, and both readings must
        // agree.
        row("setMotorIP", nothing, [](P &p) { return p.setMotorIP(D::IP_AT_PCT, 4, 20); },
            acked(DTS::SET_MOTOR_IP, [](M &s) { return s.ipPulses(4) == 300 && s.ipPercent(4) == 20; }));
        // The group address is set only as a witness: this factory function must clear the IPs and
        // leave the slot at 0x55.
        row("setFactoryDefault", [](M &s) { s.setIp(1, 100); s.setGroupAddr(0, 0x55); },
            [](P &p) { return p.setFactoryDefault(D::FACTORY_IPS); },
            acked(DTS::SET_FACTORY_DEFAULT,
                  [](M &s) { return s.ipPulses(1) == DTSMotorDevice::NotSet && s.groupAddr(0) == 0x55; }));
        row("getMotorRollingSpeed", nothing, [](P &p) { return p.getMotorRollingSpeed(); },
            [](const BusMessage &r, M &) {
                quint8 up = 0, down = 0, slow = 0;
                return P::getMotorRollingSpeedReply(r, up, down, &slow) && up == 28 && down == 28 && slow == 10;
            });
        row("setMotorRollingSpeed", nothing, [](P &p) { return p.setMotorRollingSpeed(20, 22, 8); },
            acked(DTS::SET_MOTOR_ROLLING_SPEED,
                  [](M &s) { return s.upSpeed() == 20 && s.downSpeed() == 22 && s.slowSpeed() == 8; }));
        // The two ramps get opposite switches and different values, so a reply parser that mixes
        // up start and stop cannot pass.
        row("getMotorSoftStartStop", [](M &s) { s.setSoftStart(true, 30); s.setSoftStop(false, 9); },
            [](P &p) { return p.getMotorSoftStartStop(); },
            [](const BusMessage &r, M &) {
                bool startOn = false, stopOn = true;
                quint8 startValue = 0, stopValue = 0;
                return P::getMotorSoftStartStopReply(r, startOn, startValue, stopOn, stopValue) && startOn
                    && startValue == 30 && !stopOn && stopValue == 9;
            });
        // One request with a single value, and the check wants that value in both ramps.
        row("setMotorSoftStartStop", nothing, [](P &p) { return p.setMotorSoftStartStop(2, 0, 5); },
            acked(DTS::SET_MOTOR_SOFT_START_STOP,
                  [](M &s) { return s.softStartValue() == 5 && s.softStopValue() == 5; }));

        // ---- diagnostics ----
        row("diagGetTotalMoveCount", [](M &s) { s.moveTo(10); s.moveTo(20); },
            [](P &p) { return p.diagGetTotalMoveCount(); },
            [](const BusMessage &r, M &) {
                // The two moveTo() calls of the prepare step follow each other directly, and both
                // must be counted.
                quint32 c = 0;
                return P::diagGetTotalMoveCountReply(r, c) && c == 2;
            });
        row("diagGetTotalRevCount", nothing, [](P &p) { return p.diagGetTotalRevCount(); },
            [](const BusMessage &r, M &s) {
                quint32 c = 1;
                return P::diagGetTotalRevCountReply(r, c) && c == s.diagnostic().totalRevCount();
            });
        row("diagGetThermalCount", nothing, [](P &p) { return p.diagGetThermalCount(); },
            [](const BusMessage &r, M &) {
                quint16 c = 1, post = 1;
                return P::diagGetThermalCountReply(r, c, post) && c == 0 && post == 0;
            });
        row("diagGetObstacleCount", nothing, [](P &p) { return p.diagGetObstacleCount(); },
            [](const BusMessage &r, M &) {
                quint16 c = 1, post = 1;
                return P::diagGetObstacleCountReply(r, c, post) && c == 0 && post == 0;
            });
        // One powerCycle() is expected to read as 2, while one restart() in the next row reads as
        // a reset count of 1.
        row("diagGetPowerCount", [](M &s) { s.powerCycle(); }, [](P &p) { return p.diagGetPowerCount(); },
            [](const BusMessage &r, M &) {
                quint16 c = 0;
                return P::diagGetPowerCountReply(r, c) && c == 2;
            });
        row("diagGetResetCount", [](M &s) { s.restart(); }, [](P &p) { return p.diagGetResetCount(); },
            [](const BusMessage &r, M &) {
                quint16 c = 0;
                return P::diagGetResetCountReply(r, c) && c == 1;
            });
        row("diagGetEncoderErrors", nothing, [](P &p) { return p.diagGetEncoderErrors(); },
            [](const BusMessage &r, M &) {
                quint16 c = 1;
                return P::diagGetEncoderErrorsReply(r, c) && c == 0;
            });
    }
    // Sends the row's request to one of two nodes on a loopback bus. The second node differs only
    // in the last digit of its id, and its count of received frames must stay 0, which shows that
    // the addressing works and not just that somebody answered.
    void everyRequest()
    {
        QFETCH(Prepare, prepare);
        QFETCH(Request, request);
        QFETCH(Check, check);
        // Braces, because ZVKBus bus(QString()) would declare a function instead of an object.
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        // The nodes are declared after the bus they are given, so that they are destroyed before
        // it.
        Merlin45Stub stub(0x1A2B3C, &bus);
        Merlin45Stub neighbour(0x1A2B3D, &bus);
        QCOMPARE(stub.addr(), kStub);
        prepare(stub);
        DTSMotorProxy proxy(kStub, &bus);
        const BusPendingCall call = await(request(proxy));
        // await() hands the call back when its time is up as well, so whether it has ended is
        // asked before anything is read from it.
        QVERIFY(call.isFinished());
        // NoError only says that a reply came. A refusal ends the call the same way, as refusals()
        // shows, so the row's check has to look into the reply.
        QCOMPARE(call.error(), int(BusPendingCall::NoError));
        QCOMPARE(ZVKMessage(call.reply()).srcAddr(true), kStub);
        QVERIFY2(check(call.reply(), stub), qPrintable(call.reply().data().toHex(' ')));
        // Only the addressed node answered.
        QCOMPARE(neighbour.networkStat().frameReceived(), 0u);
    }

    // Mostly values just outside a range, sent to a fresh stub; the last rows bring the stub into
    // a state in which a valid request must be refused. The status column is an int, which needs
    // no metatype declaration.
    void refusals_data()
    {
        QTest::addColumn<Prepare>("prepare");
        QTest::addColumn<Request>("request");
        QTest::addColumn<int>("status");
        using P = DTSMotorProxy;
        using M = Merlin45Stub;
        using D = DTSMotor;
        auto row = [](const char *name, Prepare prepare, Request request, DTS::NackStatus status) {
            QTest::newRow(name) << prepare << request << int(status);
        };
        // Group slots run from 0 to 15, so 16 is the first one past the end.
        row("group slot 16", nothing, [](P &p) { return p.getGroupAddr(16); }, DTS::NACK_DATA_OUT_OF_RANGE);
        row("set group slot 20", nothing, [](P &p) { return p.setGroupAddr(20, 0x10); }, DTS::NACK_DATA_OUT_OF_RANGE);
        // In the network configuration rows one field is wrong and the others are all ones, which
        // leaves them alone, so the refusal can only come from the one field.
        row("slot count 0", nothing, [](P &p) { return p.setNetworkConfig(0, 255, 255, 0xFFFF, 255, 255); },
            DTS::NACK_DATA_OUT_OF_RANGE);
        row("deaf mode 2", nothing, [](P &p) { return p.setNetworkConfig(255, 255, 255, 0xFFFF, 2, 255); },
            DTS::NACK_DATA_OUT_OF_RANGE);
        row("statistics set 2", nothing, [](P &p) { return p.setNetworkStat(2, 255); }, DTS::NACK_DATA_OUT_OF_RANGE);
        row("statistics counter 7", nothing, [](P &p) { return p.setNetworkStat(0, 7); }, DTS::NACK_DATA_OUT_OF_RANGE);
        row("percent 101", nothing, [](P &p) { return p.ctrlMoveTo(D::MVTO_PCT, 101); }, DTS::NACK_DATA_OUT_OF_RANGE);
        // The cast gets a number the stub must refuse through the proxy's enum parameter. The
        // direction and factory rows below do the same.
        row("move function 9", nothing, [](P &p) { return p.ctrlMoveTo(D::MoveToFunction(9), 0); },
            DTS::NACK_DATA_OUT_OF_RANGE);
        row("tilt 150", nothing, [](P &p) { return p.ctrlMoveTo(D::MVTO_DOWN, 0, 150); }, DTS::NACK_DATA_OUT_OF_RANGE);
        // Number 3 is itself valid, but a fresh stub holds nothing there, so there is no target to
        // move to.
        row("IP not set", nothing, [](P &p) { return p.ctrlMoveTo(D::MVTO_IP, 3); }, DTS::NACK_DATA_OUT_OF_RANGE);
        // IP numbers run from 1 to 16, unlike the group slots, which start at 0: both 0 and 17 are
        // outside.
        row("IP number 0", nothing, [](P &p) { return p.getMotorIP(0); }, DTS::NACK_DATA_OUT_OF_RANGE);
        row("IP number 17", nothing, [](P &p) { return p.setMotorIP(D::IP_AT_PULSE, 17, 10); },
            DTS::NACK_DATA_OUT_OF_RANGE);
        row("IP beyond the down limit", nothing, [](P &p) { return p.setMotorIP(D::IP_AT_PULSE, 1, 1600); },
            DTS::NACK_DATA_OUT_OF_RANGE);
        // The down limit of 1500 is itself still a position; 1501 is the first pulse beyond it.
        row("pulse beyond the down limit", nothing, [](P &p) { return p.ctrlMoveTo(D::MVTO_PULSE, 1501); },
            DTS::NACK_DATA_OUT_OF_RANGE);
        row("direction 5", nothing, [](P &p) { return p.setMotorDirection(D::TurnDirection(5)); },
            DTS::NACK_DATA_OUT_OF_RANGE);
        row("factory function 0x30", nothing, [](P &p) { return p.setFactoryDefault(D::FactoryDefFunction(0x30)); },
            DTS::NACK_DATA_OUT_OF_RANGE);
        row("speed 0", nothing, [](P &p) { return p.setMotorRollingSpeed(0, 20, 10); }, DTS::NACK_DATA_OUT_OF_RANGE);
        row("speed above the range", nothing, [](P &p) { return p.setMotorRollingSpeed(40, 20, 10); },
            DTS::NACK_DATA_OUT_OF_RANGE);
        row("ramp selector 3", nothing, [](P &p) { return p.setMotorSoftStartStop(1, 3, 0); },
            DTS::NACK_DATA_OUT_OF_RANGE);
        // Without both limits there is no travel to take a percentage of, so 50, a valid number,
        // is refused with the status for missing limits and not as out of range. The next row
        // takes away the up limit instead.
        row("percent without limits", [](M &s) { s.setDownLimit(DTSMotorDevice::NotSet); },
            [](P &p) { return p.ctrlMoveTo(D::MVTO_PCT, 50); }, DTS::NACK_LIMITS_NOT_SET);
        row("IP in percent without limits", [](M &s) { s.setUpLimit(DTSMotorDevice::NotSet); },
            [](P &p) { return p.setMotorIP(D::IP_AT_PCT, 1, 50); }, DTS::NACK_LIMITS_NOT_SET);
        row("adjust a deleted limit", [](M &s) { s.setDownLimit(DTSMotorDevice::NotSet); },
            [](P &p) { return p.setMotorLimits(D::LIMIT_ADJUST, D::DOWN_LIMIT, 10); }, DTS::NACK_LIMITS_NOT_SET);
        // The move over the whole travel keeps the stub busy until the request arrives.
        row("limit while moving", [](M &s) { s.moveTo(1500); },
            [](P &p) { return p.setMotorLimits(D::LIMIT_AT_CURRENT, D::DOWN_LIMIT, 0); }, DTS::NACK_BUSY);
        row("wink while moving", [](M &s) { s.moveTo(1500); }, [](P &p) { return p.ctrlWink(); }, DTS::NACK_BUSY);
        row("locked", [](M &s) { s.setLocked(true); }, [](P &p) { return p.ctrlMoveTo(D::MVTO_DOWN, 0); },
            DTS::NACK_LOCKED);
    }
    // Every row must end in a refusal that carries the expected status and names the command that
    // was sent. The command is taken from the request itself, so the rows need not repeat it.
    void refusals()
    {
        QFETCH(Prepare, prepare);
        QFETCH(Request, request);
        QFETCH(int, status);
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Merlin45Stub stub(0x1A2B3C, &bus);
        prepare(stub);
        DTSMotorProxy proxy(kStub, &bus);
        const BusPendingCall call = await(request(proxy));
        // A refused request is a completed call: the refusal is found in the reply, not in
        // error().
        QCOMPARE(call.error(), int(BusPendingCall::NoError));
        QCOMPARE(replyCmd(call), DTS::NackCmd);
        QCOMPARE(int(DTS::getNackReply(call.reply())), status);
        QCOMPARE(DTS::getRefusedCmd(call.reply()), ZVKMessage(call.request()).cmd());
    }

    void refusalsOfTheNodeType()
    {
        // Rolling speeds and ramps belong to DC motors.
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Corvo40Stub corvo(0x000040, &bus);
        DTSDevice plain(ZVK::makeAddr(ZVK::NODETYPE_SENSOR, 0x000041), &bus);
        DTSMotorProxy toCorvo(corvo.addr(), &bus);
        DTSMotorProxy toPlain(plain.addr(), &bus);
        // All the requests are handed to the bus before the first one is awaited, so later ones
        // may have ended by the time their turn comes. The order of the list does not matter,
        // since each must be refused with the same status.
        const QList<BusPendingCall> calls = {
            toCorvo.getMotorRollingSpeed(), toCorvo.setMotorRollingSpeed(10, 10, 10),
            toCorvo.getMotorSoftStartStop(), toCorvo.setMotorSoftStartStop(1, 0, 0),
            toCorvo.ctrlMoveOf(DTSMotor::MVOF_TILT_DOWN, 10),
            // A node that is no motor knows the commands but offers none of them.
            toPlain.ctrlWink(), toPlain.getMotorPosition(), toPlain.diagGetTotalMoveCount()};
        for (const BusPendingCall &c : calls) {
            const BusPendingCall call = await(c);
            QCOMPARE(call.error(), int(BusPendingCall::NoError));
            QCOMPARE(int(DTS::getNackReply(call.reply())), int(DTS::NACK_NOT_SUPPORTED));
        }
        // The Altair has slats.
        AltairStub altair(0x000042, &bus);
        DTSMotorProxy toAltair(altair.addr(), &bus);
        QCOMPARE(replyCmd(await(toAltair.ctrlMoveOf(DTSMotor::MVOF_TILT_DOWN, 30))), DTS::AckCmd);
        // Read straight after the acknowledge, without waiting, so the tilt must have been taken
        // over by then. The same command was refused by the Corvo above.
        QCOMPARE(altair.tilt(), quint8(30));
    }

    // The steps share one stub and its error counters are never cleared, so the expected counts
    // build up: the short payload makes the first length error, the short frame at the end the
    // second. A step added in between changes the numbers after it.
    void malformedRequests()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Wren28Stub stub(0x000077, &bus);

        // An unknown command is still answered, with its code echoed in the refusal, and is
        // counted apart from the length errors.
        BusPendingCall call = await(rawRequest(bus, 0x3A, QByteArray(), stub.addr()));
        QCOMPARE(int(DTS::getNackReply(call.reply())), int(DTS::NACK_UNKNOWN_MESSAGE));
        QCOMPARE(DTS::getRefusedCmd(call.reply()), quint8(0x3A));
        QCOMPARE(stub.networkErrorStat().unknownMessage(), 1);

        // The slot number 3 and a single byte, where a whole address should follow. Slot 3 must
        // still read 0 afterwards: nothing of a short request may be stored.
        call = await(rawRequest(bus, DTS::SET_GROUP_ADDR, QByteArray::fromHex("0312"), stub.addr()));
        QCOMPARE(int(DTS::getNackReply(call.reply())), int(DTS::NACK_MSG_LENGTH_ERROR));
        QCOMPARE(stub.networkErrorStat().msgLengthError(), 1);
        QCOMPARE(stub.groupAddr(3), 0u);

        // The flag takes 0 or 1. A 2 must be refused and not be read as either, so discovery stays
        // on.
        call = await(rawRequest(bus, DTS::SET_NODE_DISCOVERY, QByteArray::fromHex("02"), stub.addr()));
        QCOMPARE(int(DTS::getNackReply(call.reply())), int(DTS::NACK_DATA_OUT_OF_RANGE));
        QVERIFY(stub.isDiscoveryEnabled());

        // A broken frame reaches the node: counted, never answered.
        ZVKMessage bad(DTS::GET_NODE_LABEL, ZVK::hostAddr(), stub.addr());
        // XOR with a value other than 0 is sure to change the last byte, whatever it was, while a
        // fixed new value might happen to equal the right one.
        bad.data()[bad.size() - 1] = char(bad.data().at(bad.size() - 1) ^ 0x5A);
        // Made only now, so that the three requests answered above are not in its count.
        QSignalSpy handled(&stub, &DTSDevice::requestHandled);
        bus.send(bad.data());
        QByteArray shortFrame = QByteArray::fromHex("4506E0FFFFFE");
        bus.send(shortFrame);
        // Frames sent with send() leave no call to wait for, so the counters are polled. The spy
        // is read after both have risen, since an empty spy would prove nothing before the frames
        // had reached the node.
        QTRY_COMPARE(stub.networkErrorStat().crcError(), 1);
        QTRY_COMPARE(stub.networkErrorStat().msgLengthError(), 2);
        QCOMPARE(handled.size(), 0);
    }

    void refusalsNotAloudToBroadcasts()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Corvo40Stub a(0x000001, &bus);
        Corvo40Stub b(0x000002, &bus);
        for (Corvo40Stub *s : {&a, &b})
            s->setNetworkConfig(DTSStdProxy::NetworkConfig(4, 0, 0, 0, 0, 0));
        DTSMotorProxy all(ZVK::makeAddr(ZVK::NODETYPE_ALL, ZVK::BroadcastId), &bus);
        // Both would refuse it: neither says so on a broadcast.
        const BusPendingCall speeds = await(all.getMotorRollingSpeed());
        // A broadcast that nobody answers ends without error, where a request to a single silent
        // node ends in a timeout. Only the number of replies tells what happened.
        QCOMPARE(speeds.error(), int(BusPendingCall::NoError));
        QCOMPARE(speeds.replies().size(), 0);
        // ...but both answer a read.
        const BusPendingCall labels = await(all.getNodeLabel());
        // The two answers also show that broadcasts reach both nodes, so the silence above was not
        // a lost frame.
        QCOMPARE(labels.replies().size(), 2);
    }

    void acknowledgeOnlyWhenAsked()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Merlin45Stub stub(0x000010, &bus);
        QSignalSpy handled(&stub, &DTSDevice::requestHandled);
        // Built by hand so that the acknowledge can be switched off for this one request.
        ZVKCall call(DTS::info(DTS::SET_NODE_LABEL), stub.addr());
        call.setPayload("quiet");
        call.setAck(false);
        call.prepare();
        const BusPendingCall done = await(bus.call(call));
        QCOMPARE(done.error(), int(BusPendingCall::NoError));
        QVERIFY(done.replies().isEmpty());
        // Without an acknowledge the end of the call does not tell that the node has acted, so its
        // own signal is polled before the label is read.
        QTRY_COMPARE(handled.size(), 1);
        // The signal's second argument is the status the request ended with, 0 here for one that
        // was carried out.
        QCOMPARE(handled.first().at(1).value<quint8>(), quint8(0));
        QCOMPARE(stub.label(), QByteArray("quiet"));
        // A refusal is said whatever the flag.
        ZVKCall wrong(DTS::info(DTS::GET_GROUP_ADDR), stub.addr());
        // Slot 40, well past the last one at 15.
        wrong.setPayload(QByteArray(1, char(40)));
        wrong.setAck(false);
        wrong.prepare();
        // Connected before the request goes out, because the bus reports the request as well: the
        // first message is the request, the second the refusal.
        QSignalSpy seen(&bus, &Bus::message);
        bus.call(wrong);
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(int(DTS::getNackReply(seen.last().at(0).value<BusMessage>())), int(DTS::NACK_DATA_OUT_OF_RANGE));
    }

    // Follows the counters of two nodes through known traffic. Every frame on the bus matters to
    // the numbers, so a request added anywhere shifts the expectations after it.
    void statisticsFromTraffic()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        DTSDevice node(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000100), &bus);
        DTSDevice other(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, 0x000101), &bus);
        DTSStdProxy proxy(node.addr(), &bus);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(replyCmd(await(proxy.getNodeLabel())), quint8(DTS::POST_NODE_LABEL));
        DTSStdProxy toOther(other.addr(), &bus);
        QCOMPARE(replyCmd(await(toOther.getNodeLabel())), quint8(DTS::POST_NODE_LABEL));

        // Read from the object and not over the bus, so that the reading adds no frames of its
        // own.
        const DTSStdProxy::NetworkStat s = node.networkStat();
        QCOMPARE(s.frameReceived(), 3u);
        QCOMPARE(s.frameSent(), 3u);
        // Its three requests, and the other node's request and answer.
        QCOMPARE(s.frameSeen(), 5u);
        // Three requests to the first node, its three answers, and the one request to this node
        // make 7. A node's own answers are not among the frames it has seen.
        QCOMPARE(other.networkStat().frameSeen(), 7u);

        DTSStdProxy::NetworkStat read;
        QVERIFY(DTSStdProxy::getNetworkStatReply(await(proxy.getNetworkStat()).reply(), read));
        // The three label requests and this statistics request, which is counted before its answer
        // is made.
        QCOMPARE(read.frameReceived(), 4u);
        // Clears the counter of received frames alone. The sent frames go on to 5: three labels,
        // the statistics answer and this acknowledge.
        QCOMPARE(replyCmd(await(proxy.setNetworkStat(0, 3))), DTS::AckCmd);
        QCOMPARE(node.networkStat().frameReceived(), 0u);
        QCOMPARE(node.networkStat().frameSent(), 5u);
    }

    void deafMode()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Corvo40Stub stub(0x000200, &bus);
        DTSMotorProxy proxy(stub.addr(), &bus);
        // The fifth argument turns deaf mode on. The acknowledge still has to come, although the
        // node is deaf from then on.
        QCOMPARE(replyCmd(await(proxy.setNetworkConfig(255, 0, 255, 0, 1, 255))), DTS::AckCmd);
        QVERIFY(stub.isDeaf());

        // Everything but the network configuration goes unheard.
        BusPendingCall label = await(proxy.getNodeLabel());
        // The call gives up by itself, within the 10 seconds that await() allows it.
        QCOMPARE(label.error(), int(BusPendingCall::TimeoutError));
        label = await(proxy.ctrlMoveTo(DTSMotor::MVTO_DOWN, 0));
        QCOMPARE(label.error(), int(BusPendingCall::TimeoutError));
        // Shows that the command was not carried out, and not merely left unanswered.
        QVERIFY(!stub.isMoving());
        DTSStdProxy::NetworkConfig config;
        // The network configuration stays readable and writable while deaf; without that a node
        // could not be brought back over the bus.
        QVERIFY(DTSStdProxy::getNetworkConfigReply(await(proxy.getNetworkConfig()).reply(), config));
        QCOMPARE(config.deafMode(), quint8(1));

        // The discovery's release: a broadcast without acknowledge.
        ZVKCall release(DTS::info(DTS::SET_NETWORK_CONFIG), ZVK::makeAddr(15, 1), ZVKCall::AddrBroadcast, 255);
        // Seven bytes behind the header, in the order of setNetworkConfig()'s arguments: three
        // single bytes, one 16-bit field, two single bytes. Only the sixth byte, the deaf mode, is
        // given a value, 0; the fields of all ones leave the rest as it is.
        BusDataWriter w(release, ZVKMessage::HeaderSize, 7);
        w.writeUint8(0xFF);
        w.writeUint8(0xFF);
        w.writeUint8(0xFF);
        w.writeUint16(0xFFFF);
        w.writeUint8(0x00);
        w.writeUint8(0xFF);
        release.setAck(false);
        release.prepare();
        const BusPendingCall released = await(bus.call(release));
        QCOMPARE(released.error(), int(BusPendingCall::NoError));
        // Polled, since the release asks for no acknowledge that could be awaited.
        QTRY_VERIFY(!stub.isDeaf());
        QCOMPARE(replyCmd(await(proxy.getNodeLabel())), quint8(DTS::POST_NODE_LABEL));
    }

    // A silencing acknowledged by every node, a release, a restart: the log
    // holds one closed period per deaf stretch; a node gone while deaf keeps
    // its period open, and the lines say so.
    void deafLog()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Corvo40Stub first(0x000201, &bus);
        // On the heap, so that this node can be destroyed in the middle of the test while the log
        // lives on.
        QScopedPointer<Corvo40Stub> second(new Corvo40Stub(0x000202, &bus));
        DeafLog log;
        log.watch(&first);
        log.watch(second.data());
        // The first node is watched twice on purpose: if that connected it twice, the silencing
        // below would open three periods and not two.
        log.watch(&first);
        QVERIFY(log.periods().isEmpty());

        DTSStdProxy everyone(0xFFFFFF, &bus);
        // Makes the nodes acknowledge a broadcast, so that the test knows from two replies that
        // both are deaf before it looks at the log.
        everyone.setBroadcastAck(true);
        const BusPendingCall silenced = await(everyone.setNetworkConfig(255, 0, 255, 0, 1, 255));
        QCOMPARE(silenced.replies().size(), 2);
        for (const BusMessage &reply : silenced.replies())
            QCOMPARE(ZVKMessage(reply).cmd(), DTS::AckCmd);
        QCOMPARE(log.openPeriods().size(), 2);

        DTSStdProxy one(first.addr(), &bus);
        // The fifth argument is 0 now: a release sent to one node ends that node's period only.
        QCOMPARE(replyCmd(await(one.setNetworkConfig(255, 0, 255, 0, 0, 255))), DTS::AckCmd);
        QCOMPARE(log.periodsOf(first.addr()).size(), 1);
        QVERIFY(!log.periodsOf(first.addr()).first().isOpen());
        // May be 0, as the release can come within the same millisecond.
        QVERIFY(log.periodsOf(first.addr()).first().durationMs() >= 0);
        // This time the node goes deaf by a direct call and a restart ends it. Both ways must
        // reach the log like a request from the bus, which gives the first node its second closed
        // period.
        first.setDeaf(true);
        first.restart();
        QCOMPARE(log.periodsOf(first.addr()).size(), 2);
        // The log holds the bare id, without the node type that addr() carries.
        QVERIFY(log.openPeriods().size() == 1 && log.openPeriods().first().node == 0x000202);

        // The period of the destroyed node must stay in the log, and nothing may close it any
        // more.
        second.reset();
        // One line per period, in the order they opened: the first node's from the broadcast, the
        // second node's, still open, and the first node's later one.
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), 3);
        // Node id, start and end in UTC, the start with milliseconds, then the duration. The
        // anchors make sure that nothing else is on the line.
        const QRegularExpression closed(QStringLiteral(
            "^000201 \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z \\S+Z \\d+$"));
        QVERIFY2(closed.match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith(QLatin1String("000202 ")) && lines.at(1).endsWith(QLatin1String(" open")),
                 qPrintable(lines.at(1)));

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("deaf.log"));
        QString error;
        QVERIFY(log.write(file, &error));
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Every line in the file ends with a newline, the last one included.
        QCOMPARE(QString::fromUtf8(written.readAll()), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        // The directory does not exist: write() must not create it, but return false and fill in
        // the error text.
        QVERIFY(!log.write(dir.filePath(QStringLiteral("missing/deaf.log")), &error));
        QVERIFY(!error.isEmpty());
    }

    void uploadMode()
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Merlin45Stub stub(0x000300, &bus);
        QSignalSpy requested(&stub, &DTSDevice::uploadModeRequested);
        DTSMotorProxy proxy(stub.addr(), &bus);
        // Acknowledged first, then the application leaves the network.
        QCOMPARE(replyCmd(await(proxy.setNetworkConfig(255, 255, 255, 0, 0, 1))), DTS::AckCmd);
        // The signal may come after the acknowledge has been delivered, so it is polled.
        QTRY_COMPARE(requested.size(), 1);
        QVERIFY(stub.isUploadMode());
        QCOMPARE(await(proxy.getNodeLabel()).error(), int(BusPendingCall::TimeoutError));
        // Read from the object, since the node no longer answers. Upload mode is a state the node
        // enters, not a setting it keeps, so the stored configuration still says 0.
        QCOMPARE(stub.networkConfig().uploadMode(), quint8(0));

        // A restart brings the application back on the network and counts as one reset, which is
        // then read over the bus to show that requests are answered again.
        stub.restart();
        QVERIFY(!stub.isUploadMode());
        QCOMPARE(replyCmd(await(proxy.getNodeLabel())), quint8(DTS::POST_NODE_LABEL));
        quint16 resets = 0;
        QVERIFY(DTSMotorProxy::diagGetResetCountReply(await(proxy.diagGetResetCount()).reply(), resets));
        QCOMPARE(resets, quint16(1));
        // Neither the restart nor the requests after it may raise the signal a second time.
        QCOMPARE(requested.size(), 1);
    }

    // The model number selects the class in the switch of modelTypes(), where 3 falls to the
    // default branch. The other columns are what that class must report of itself.
    void modelTypes_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("nodeType");
        QTest::addColumn<bool>("dc");
        QTest::newRow("Corvo40") << 0 << 7 << false;
        QTest::newRow("Merlin45") << 1 << 8 << true;
        QTest::newRow("Wren28") << 2 << 2 << true;
        QTest::newRow("Altair") << 3 << 6 << false;
    }
    void modelTypes()
    {
        QFETCH(int, model);
        QFETCH(int, nodeType);
        QFETCH(bool, dc);
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        // The address comes without type, or with a wrong one: the model's own wins.
        const ZVK::Addr given = ZVK::makeAddr(ZVK::NODETYPE_SENSOR, 0x00BEEF);
        // Holds whichever model the row asks for through the common base class, and is declared
        // after the bus so that the stub goes first.
        QScopedPointer<DTSMotorDevice> stub;
        switch (model) {
        case 0: stub.reset(new Corvo40Stub(given, &bus)); break;
        case 1: stub.reset(new Merlin45Stub(given, &bus)); break;
        case 2: stub.reset(new Wren28Stub(given, &bus)); break;
        default: stub.reset(new AltairStub(given, &bus)); break;
        }
        QCOMPARE(int(stub->nodeType()), nodeType);
        QCOMPARE(stub->nodeId(), 0x00BEEFu);
        QCOMPARE(stub->isDCMotor(), dc);
        QCOMPARE(stub->groupCount(), 16);
        // A new id without a type, given after construction, must not take the model's type away
        // either.
        stub->setAddr(0x00CAFE);
        QCOMPARE(int(stub->nodeType()), nodeType);
        // The request is sent with the type left open and only the id to go by; the address in the
        // answer must then carry the model's own type.
        DTSMotorProxy proxy(ZVK::makeAddr(ZVK::NODETYPE_ANY, 0x00CAFE), &bus);
        const BusPendingCall call = await(proxy.getNodeAddr());
        ZVK::Addr found = 0;
        QVERIFY(DTSStdProxy::getNodeAddrReply(call.reply(), found));
        QCOMPARE(found, ZVK::makeAddr(quint8(nodeType), 0x00CAFE));
        // Ties the refusal to the motor kind in both directions: models without a DC motor must
        // refuse the rolling speeds as not supported, the others must not.
        QCOMPARE(int(DTS::getNackReply(await(proxy.getMotorRollingSpeed()).reply()) == DTS::NACK_NOT_SUPPORTED),
                 int(!dc));
    }
};

// Gives the suite a QCoreApplication without a GUI, whose event loop the waiting in await() and
// the QTRY macros needs.
QTEST_GUILESS_MAIN(TestDTSDevice)
#include "tst_dtsdevice.moc"
