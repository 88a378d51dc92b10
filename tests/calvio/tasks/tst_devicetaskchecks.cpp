// The reply check of the motor, DC motor, intermediate position, statistics and
// diagnostics tasks: its order and every text it ends a task with, for every
// task, and the parameters that end a task before anything is sent. Most rows
// are answered by a scripted device on a loopback bus (the real proxy,
// dispatcher and watcher); a malformed frame or a reply of another kind never
// completes a call on a real bus, so those rows hand the frame to the task as
// the completed call instead.

#include "devicetasks.h"
#include "tasktestsupport.h"

#include <zvkobjectworker.h>

#include <qmljob.h>

#include <QPointer>

using namespace TaskTest;

namespace {
constexpr unsigned kNode = 0x00B001;

enum Route {
    Device,    // the scripted device answers `answer` to every request (silent when empty)
    Delivered, // `answer` is the reply of a call that completed without error
    NoBus,     // the object's node is on no bus
    Refusing,  // the bus is open and every write fails
    WrongClass // the task is given a device object it does not serve
};

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QByteArray corrupt(QByteArray frame)
{
    frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x5A);
    return frame;
}

// What every task of the table needs to send its first request, and what it
// says when the call fails or its object is missing when it starts.
struct TaskRow
{
    const char *job;
    QVariantMap parameters;
    quint8 firstRequest;
    const char *callFailed;
    const char *noObject;
    bool dcMotor;
};

const char kInternal[] = "Internal error(no ZVKObject)";
const char kMotorGone[] = "ZVKMotorObject has been destroyed";

QList<TaskRow> taskRows()
{
    return {
        {"VisualFeedbackJob", {}, DTS::CTRL_WINK, "MotorCtrlWinkTask failed", "ZVKObject has been destroyed", false},
        {"MotorControlJob", {{"command", 1}}, DTS::CTRL_MOVETO, "MotorControlTask failed", kMotorGone, false},
        {"MotorCtrlMoveJob", {{"command", 1}}, DTS::CTRL_MOVE, "MotorControlTask failed", kMotorGone, false},
        {"GetDirectionJob", {}, DTS::GET_MOTOR_DIRECTION, "GetDirectionTask failed", kInternal, false},
        {"SetDirectionJob", {{"direction", 1}}, DTS::SET_MOTOR_DIRECTION, "SetDirectionTask failed", kInternal, false},
        {"GetEndLimitsJob", {}, DTS::GET_MOTOR_LIMITS, "GetEndLimitsTask failed", kInternal, false},
        {"SetEndLimitsJob", {}, DTS::SET_MOTOR_LIMITS, "SetEndLimitsTask failed", kMotorGone, false},
        {"GetPositionJob", {}, DTS::GET_MOTOR_POSITION, "GetPositionTask failed", kInternal, false},
        {"SetFactoryDefaultJob", {{"command", 0x15}}, DTS::SET_FACTORY_DEFAULT, "SetFactoryDefaultTask failed",
         kMotorGone, false},
        {"GetSpeedJob", {}, DTS::GET_MOTOR_ROLLING_SPEED, "GetSpeedTask failed", kInternal, true},
        {"SetSpeedJob", {{"upSpeed", 20}, {"downSpeed", 20}, {"slowSpeed", 8}}, DTS::SET_MOTOR_ROLLING_SPEED,
         "SetSpeedTask failed", kInternal, true},
        {"GetRampJob", {}, DTS::GET_MOTOR_SOFT_START_STOP, "GetRampTask failed", kInternal, true},
        {"SetRampJob", {{"softStartStatus", true}, {"softStartValue", 5}, {"ramps", 0}},
         DTS::SET_MOTOR_SOFT_START_STOP, "SetRampTask failed", kInternal, true},
        {"GetMotorIpsJob", {}, DTS::GET_MOTOR_IP, "GetMotorIpsTask failed", kInternal, false},
        {"SetMotorIpJob", {{"ipIndex", 2}, {"function", 2}, {"value", 300}}, DTS::SET_MOTOR_IP,
         "SetMotorIpTask failed", kInternal, false},
        {"GetNetworkStatsJob", {}, DTS::GET_NETWORK_STAT, "GetNetworkStat failed", kInternal, false},
        {"SetNetworkStatsJob", {{"networkStats", true}}, DTS::SET_NETWORK_STAT, "setNetworkStat failed", kInternal,
         false},
        {"GetMotorDiagnosticJob", {}, DTS::DIAG_GET_TOTAL_MOVE_COUNT, "GetMotorDiagnosticTask failed", kInternal,
         false},
    };
}
} // namespace

class TestDeviceTaskChecks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { clearRegistry(); }

    void failures_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<QVariantMap>("parameters");
        QTest::addColumn<int>("route");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("objectGone");
        QTest::addColumn<int>("sent"); // requests the device must have seen; -1 not checked
        QTest::addColumn<QString>("expected");

        const ScriptedDevice ref(ZVK::makeAddr(ZVK::NODETYPE_MERLIN45, kNode), nullptr);
        const QByteArray none;

        // Every task through the same checks, on its first request.
        for (const TaskRow &t : taskRows()) {
            const QString job = QString::fromLatin1(t.job);
            const auto row = [&](const char *what, Route route, const QByteArray &answer, int sent,
                                 const QString &expected) {
                QTest::newRow(qPrintable(job + QLatin1Char(' ') + QLatin1String(what)))
                    << job << t.parameters << int(route) << answer << false << sent << expected;
            };
            row("silent device", Device, none, 1, QStringLiteral("Timeout error"));
            row("no bus", NoBus, none, 0, QStringLiteral("Bus not available"));
            row("write refused", Refusing, none, 0, QString::fromLatin1(t.callFailed));
            row("nack", Device, ref.nack(t.firstRequest, DTS::NACK_BUSY), 1, QStringLiteral("Nack(BUSY)"));
            row("delivered nack without status", Delivered,
                ref.frame(DTS::NackCmd, QByteArray(1, char(t.firstRequest))).data(), -1,
                QStringLiteral("Nack(UNKNOWN)"));
            row("bad checksum", Delivered, corrupt(ref.ack(t.firstRequest)), -1,
                QStringLiteral("Invalid message(%1)").arg(hex(corrupt(ref.ack(t.firstRequest)))));
            row("on an object it does not serve", WrongClass, none, 0, QString::fromLatin1(t.noObject));
        }

        const auto row = [](const char *name, const char *job, const QVariantMap &parameters, Route route,
                            const QByteArray &answer, int sent, const QString &expected) {
            QTest::newRow(name) << QString::fromLatin1(job) << parameters << int(route) << answer << false << sent
                                << expected;
        };
        // Replies of another kind: a reading step names the command byte, a
        // writing step shows the whole frame.
        const QByteArray foreign = ref.frame(0x3A).data();
        row("GetPositionJob other command", "GetPositionJob", {}, Delivered, foreign, -1, "Unexpected reply(3a)");
        row("GetPositionJob acknowledge", "GetPositionJob", {}, Delivered, ref.ack(DTS::GET_MOTOR_POSITION), -1,
            "Unexpected reply(7f)");
        row("GetMotorDiagnosticJob other command", "GetMotorDiagnosticJob", {}, Delivered, foreign, -1,
            "Unexpected reply(3a)");
        row("SetSpeedJob other command", "SetSpeedJob", {{"upSpeed", 20}}, Delivered, foreign, -1,
            QStringLiteral("Unexpected reply(%1)").arg(hex(foreign)));
        row("MotorControlJob other command", "MotorControlJob", {{"command", 255}}, Delivered, foreign, -1,
            QStringLiteral("Unexpected reply(%1)").arg(hex(foreign)));
        // Replies of the expected kind the parser refuses: the whole frame.
        const QByteArray shortLimits = ref.frame(DTS::POST_MOTOR_LIMITS, QByteArray(2, 0)).data();
        row("GetEndLimitsJob limits reply too short", "GetEndLimitsJob", {}, Device, shortLimits, 1,
            QStringLiteral("Unexpected reply(%1)").arg(hex(shortLimits)));
        const QByteArray shortIp = ref.frame(DTS::POST_MOTOR_IP, QByteArray(3, 0)).data();
        row("GetMotorIpsJob position reply too short", "GetMotorIpsJob", {}, Device, shortIp, 1,
            QStringLiteral("Unexpected reply(%1)").arg(hex(shortIp)));
        const QByteArray shortMoves = ref.frame(DTS::DIAG_POST_TOTAL_MOVE_COUNT, QByteArray(2, 0)).data();
        row("GetMotorDiagnosticJob move count too short", "GetMotorDiagnosticJob", {}, Device, shortMoves, 1,
            QStringLiteral("Unexpected reply(%1)").arg(hex(shortMoves)));

        // Parameters the frame cannot carry as asked: nothing is sent.
        row("MotorControlJob without command", "MotorControlJob", {}, Device, none, 0, "no command given");
        row("MotorControlJob with a command that does not convert", "MotorControlJob", {{"command", "up"}}, Device,
            none, 0, "no command given");
        row("MotorControlJob unknown command", "MotorControlJob", {{"command", 7}}, Device, none, 0,
            "unknown command 7");
        row("MotorControlJob command 3 without value", "MotorControlJob", {{"command", 3}}, Device, none, 0,
            "command 3 needs a value");
        row("MotorControlJob value beyond 16 bits", "MotorControlJob", {{"command", 3}, {"value", 70000}}, Device,
            none, 0, "value 70000 is out of range (0 to 65535)");
        row("MotorCtrlMoveJob without command", "MotorCtrlMoveJob", {{"duration", 20}}, Device, none, 0,
            "no command given");
        row("MotorCtrlMoveJob duration 300", "MotorCtrlMoveJob", {{"command", 0}, {"duration", 300}}, Device, none,
            0, "duration 300 is out of range (0 to 255)");
        row("MotorCtrlMoveJob negative duration", "MotorCtrlMoveJob", {{"command", 0}, {"duration", -1}}, Device,
            none, 0, "duration -1 is out of range (0 to 255)");
        row("SetMotorIpJob without ipIndex", "SetMotorIpJob", {{"function", 2}, {"value", 10}}, Device, none, 0,
            "ipIndex 0 is out of range (1 to 16)");
        row("SetMotorIpJob ipIndex 17", "SetMotorIpJob", {{"ipIndex", 17}}, Device, none, 0,
            "ipIndex 17 is out of range (1 to 16)");
        row("SetEndLimitsJob delta beyond 16 bits", "SetEndLimitsJob", {{"command", 2}, {"delta", 70000}}, Device,
            none, 0, "delta 70000 is out of range (-32768 to 65535)");
        row("SetSpeedJob speed beyond a byte", "SetSpeedJob", {{"upSpeed", 256}}, Device, none, 0,
            "upSpeed 256 is out of range (0 to 255)");
        row("SetFactoryDefaultJob command beyond a byte", "SetFactoryDefaultJob", {{"command", 300}}, Device, none,
            0, "command 300 is out of range (0 to 255)");

        // The object comes first, except for the tasks that need none to take
        // their acknowledge; resetting a motor that has gone changes nothing.
        QTest::newRow("GetPositionJob object gone before the nack")
            << "GetPositionJob" << QVariantMap() << int(Delivered) << ref.nack(DTS::GET_MOTOR_POSITION, DTS::NACK_BUSY)
            << true << -1 << "Internal error(no ZVKObject)";
        QTest::newRow("GetMotorDiagnosticJob object gone before a malformed frame")
            << "GetMotorDiagnosticJob" << QVariantMap() << int(Delivered) << corrupt(foreign) << true << -1
            << "Internal error(no ZVKObject)";
        QTest::newRow("SetFactoryDefaultJob object gone before the acknowledge")
            << "SetFactoryDefaultJob" << QVariantMap() << int(Device) << ref.ack(DTS::SET_FACTORY_DEFAULT) << true
            << 1 << "ZVKMotorObject has been destroyed";
        QTest::newRow("VisualFeedbackJob object gone before a timeout")
            << "VisualFeedbackJob" << QVariantMap() << int(Device) << none << true << 1 << "Timeout error";
    }

    void failures()
    {
        QFETCH(QString, job);
        QFETCH(QVariantMap, parameters);
        QFETCH(int, route);
        QFETCH(QByteArray, answer);
        QFETCH(bool, objectGone);
        QFETCH(int, sent);
        QFETCH(QString, expected);

        const TaskRow *t = nullptr;
        const QList<TaskRow> rows = taskRows();
        for (const TaskRow &candidate : rows)
            if (job == QLatin1String(candidate.job))
                t = &candidate;
        QVERIFY(t);

        ZVKBus loopback{QString()};
        loopback.setLoopback(true);
        RefusingBus refusing;
        ZVKBus *bus = route == Refusing ? static_cast<ZVKBus *>(&refusing) : route == NoBus ? nullptr : &loopback;
        ScriptedDevice device(ZVK::makeAddr(ZVK::NODETYPE_MERLIN45, kNode), &loopback,
                              [answer](const ZVKMessage &) { return answer; });

        // A DC motor serves every task of the table; a plain motor is not served
        // by the DC motor tasks, a pendant by none.
        ZVKObject::Type type = ZVKObject::Merlin45;
        if (route == WrongClass)
            type = t->dcMotor ? ZVKObject::Corvo40 : ZVKObject::Pendant;
        QSharedPointer<ZVKObject> object = ObjectFactory::instance()->createObject(type, kNode, false);
        QVERIFY(object);
        if (object->node())
            object->node()->attach(bus);

        if (route == Refusing)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed to send frame")));

        QmlJob qmlJob;
        qmlJob.setName(job);
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            qmlJob.setProperty(it.key().toLatin1().constData(), it.value());
        // The tasks take the object they are given, not the worker's (which
        // would keep it alive): any worker will do.
        QSharedPointer<ZVKObject> other = ObjectFactory::instance()->createObject(ZVKObject::DtsStd, 1, false);
        QVERIFY(other);
        QSharedPointer<ZVKObjectWorker> worker = ObjectFactory::instance()->objectWorker(other->uuid());
        QVERIFY(worker);
        Task *made = DeviceTasks::makers().value(job)(route == Delivered, answer, *worker, object.data(), qmlJob);
        qmlJob.attach(made);
        made->run();

        QPointer<ZVKObject> watched(object.data());
        const ZVKObject::UUID uuid = object->uuid();
        if (objectGone) {
            object.reset();
            ObjectFactory::instance()->destroyObject(uuid);
            QTRY_VERIFY(watched.isNull());
        }

        QTRY_COMPARE_WITH_TIMEOUT(qmlJob.state(), Job::Finished, kFinishMs);
        QCOMPARE(qmlJob.error(), Job::FailedError);
        QCOMPARE(qmlJob.errorString(), expected);
        if (sent >= 0)
            QCOMPARE(device.requests().size(), sent);
        if (sent > 0)
            QCOMPARE(int(device.requests().first().cmd()), int(t->firstRequest));
    }
};

QTEST_GUILESS_MAIN(TestDeviceTaskChecks)
#include "tst_devicetaskchecks.moc"
