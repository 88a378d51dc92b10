// The reply check shared by the single-request tasks: its order and every text it
// ends a task with. Most rows are answered by a scripted device on a loopback
// bus, so they go through the real proxy, dispatcher and watcher. A malformed
// frame or a reply of another kind never completes a call on a real bus (the
// dispatcher only takes the expected reply or a negative acknowledge), so the
// rows for them hand the frame to the task as the completed call instead.

#include "tasktestsupport.h"

#include <grouptasks.h>
#include <labeltasks.h>

#include <buspendingcall.h>
#include <dtsstdproxy.h>

#include <QPointer>

using namespace TaskTest;

namespace {
constexpr unsigned kNode = 0x00A001;
const ZVK::Addr kDeviceAddr = ZVK::makeAddr(ZVK::NODETYPE_MOTOR, kNode);

enum Route {
    Device,    // the scripted device answers `answer` (silent when empty)
    Delivered, // `answer` is the reply of a call that completed without error
    NoBus,     // the object's node is on no bus
    Refusing,  // the bus is open and every write fails
    WrongClass // the task is given a device object of another class
};

// Hands its frame to the task as the reply of a completed call.
template<class Base>
class Delivering : public Base
{
public:
    template<class... Args>
    explicit Delivering(const QByteArray &frame, Args &&...args)
        : Base(std::forward<Args>(args)...), m_frame(frame)
    {
    }

protected:
    BusPendingCall sendRequest(ZVKNode &) override
    {
        return BusPendingCall::fromReply(BusMessage(), BusMessage(m_frame));
    }

private:
    QByteArray m_frame;
};

template<class T, class... Args>
Task *make(bool delivered, const QByteArray &frame, Args &&...args)
{
    if (delivered)
        return new Delivering<T>(frame, std::forward<Args>(args)...);
    return new T(std::forward<Args>(args)...);
}

Task *makeTask(const QString &name, bool delivered, const QByteArray &frame, QObject *object,
               const QByteArray &label, int index)
{
    if (name == QLatin1String("GetLabelTask"))
        return make<GetLabelTask>(delivered, frame, object, nullptr);
    if (name == QLatin1String("SetLabelTask"))
        return make<SetLabelTask>(delivered, frame, label, object, nullptr);
    if (name == QLatin1String("GetGroupsTask"))
        return make<GetGroupsTask>(delivered, frame, object, nullptr);
    return make<SetGroupTask>(delivered, frame, index, 0x123456u, object, nullptr);
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QByteArray corrupt(QByteArray frame)
{
    frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x5A);
    return frame;
}

const QByteArray kLabel = QByteArrayLiteral("kept");
const QList<quint32> kGroups = {0x000701, 0x000702, 0x000703};
} // namespace

class TestReplyCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { clearRegistry(); }

    void failures_data()
    {
        QTest::addColumn<QString>("task");
        QTest::addColumn<int>("route");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("objectGone");
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");

        // Frames as the device at kDeviceAddr would send them to the tool.
        const ScriptedDevice ref(kDeviceAddr, nullptr);
        const QByteArray labelReply = ref.frame(DTS::POST_NODE_LABEL, "abc").data();
        const QByteArray longLabelReply = ref.frame(DTS::POST_NODE_LABEL, QByteArray(17, 'a')).data();
        const QByteArray shortGroupReply = ref.frame(DTS::POST_GROUP_ADDR, QByteArray(3, 0)).data();
        const QByteArray foreign = ref.frame(0x3A).data();
        const QByteArray nackNoStatus = ref.frame(DTS::NackCmd, QByteArray(1, char(DTS::GET_NODE_LABEL))).data();
        const QByteArray ok = QByteArrayLiteral("ok");
        const QByteArray none;

        auto row = [](const char *name, const char *task, Route route, const QByteArray &answer,
                      const QString &expected) {
            QTest::newRow(name) << QString::fromLatin1(task) << int(route) << answer << false
                                << QByteArrayLiteral("ok") << 3 << expected;
        };

        // Call errors, from a real bus.
        row("GetLabelTask silent device", "GetLabelTask", Device, none, "Timeout error");
        row("SetLabelTask silent device", "SetLabelTask", Device, none, "Timeout error");
        row("GetLabelTask no bus", "GetLabelTask", NoBus, none, "Bus not available");
        row("GetGroupsTask no bus", "GetGroupsTask", NoBus, none, "Bus not available");
        row("GetLabelTask write refused", "GetLabelTask", Refusing, none, "GetLabelTask failed");
        row("SetLabelTask write refused", "SetLabelTask", Refusing, none, "SetLabelTask failed");
        row("GetGroupsTask write refused", "GetGroupsTask", Refusing, none, "GetGroupsTask failed");
        row("SetGroupTask write refused", "SetGroupTask", Refusing, none, "SetGroupTask failed");
        QTest::newRow("SetLabelTask label too long for the frame")
            << "SetLabelTask" << int(Device) << none << false << QByteArray(17, 'x') << 0
            << "SetLabelTask failed";
        QTest::newRow("SetGroupTask slot beyond a byte")
            << "SetGroupTask" << int(Device) << ref.ack(DTS::SET_GROUP_ADDR) << false << ok << 256
            << "SetGroupTask failed";
        // A malformed answer is dropped by the bus: the call runs out of time.
        row("GetLabelTask malformed answer never arrives", "GetLabelTask", Device, corrupt(labelReply),
            "Timeout error");

        // Negative acknowledges, with the reason named.
        row("GetLabelTask nack", "GetLabelTask", Device,
            ref.nack(DTS::GET_NODE_LABEL, DTS::NACK_DATA_OUT_OF_RANGE), "Nack(DATA_OUT_OF_RANGE)");
        row("SetLabelTask nack", "SetLabelTask", Device, ref.nack(DTS::SET_NODE_LABEL, DTS::NACK_BUSY),
            "Nack(BUSY)");
        row("GetGroupsTask nack", "GetGroupsTask", Device,
            ref.nack(DTS::GET_GROUP_ADDR, DTS::NACK_NOT_SUPPORTED), "Nack(NOT_SUPPORTED)");
        row("SetGroupTask nack", "SetGroupTask", Device,
            ref.nack(DTS::SET_GROUP_ADDR, DTS::NACK_DATA_OUT_OF_RANGE), "Nack(DATA_OUT_OF_RANGE)");
        row("GetLabelTask nack without status", "GetLabelTask", Delivered, nackNoStatus, "Nack(UNKNOWN)");

        // Replies of the expected kind that the parser refuses: the whole frame.
        row("GetLabelTask label of 17 bytes", "GetLabelTask", Device, longLabelReply,
            QStringLiteral("Unexpected reply(%1)").arg(hex(longLabelReply)));
        row("GetGroupsTask slot reply too short", "GetGroupsTask", Device, shortGroupReply,
            QStringLiteral("Unexpected reply(%1)").arg(hex(shortGroupReply)));

        // Malformed frames: the whole bytes, before anything else is looked at.
        row("GetLabelTask bad checksum", "GetLabelTask", Delivered, corrupt(labelReply),
            QStringLiteral("Invalid message(%1)").arg(hex(corrupt(labelReply))));
        row("GetLabelTask nack with bad checksum", "GetLabelTask", Delivered,
            corrupt(ref.nack(DTS::GET_NODE_LABEL, DTS::NACK_BUSY)),
            QStringLiteral("Invalid message(%1)").arg(hex(corrupt(ref.nack(DTS::GET_NODE_LABEL, DTS::NACK_BUSY)))));
        row("GetLabelTask truncated frame", "GetLabelTask", Delivered, labelReply.left(6),
            QStringLiteral("Invalid message(%1)").arg(hex(labelReply.left(6))));
        row("GetLabelTask empty reply", "GetLabelTask", Delivered, none, "Invalid message()");
        row("SetGroupTask bad checksum", "SetGroupTask", Delivered, corrupt(ref.ack(DTS::SET_GROUP_ADDR)),
            QStringLiteral("Invalid message(%1)").arg(hex(corrupt(ref.ack(DTS::SET_GROUP_ADDR)))));

        // Replies of another kind: a reading task names the command byte, a
        // writing task shows the whole frame.
        row("GetLabelTask other command", "GetLabelTask", Delivered, foreign, "Unexpected reply(3a)");
        row("GetLabelTask acknowledge", "GetLabelTask", Delivered, ref.ack(DTS::GET_NODE_LABEL),
            "Unexpected reply(7f)");
        row("GetGroupsTask label reply", "GetGroupsTask", Delivered, labelReply, "Unexpected reply(65)");
        row("SetLabelTask label reply", "SetLabelTask", Delivered, labelReply,
            QStringLiteral("Unexpected reply(%1)").arg(hex(labelReply)));
        row("SetGroupTask other command", "SetGroupTask", Delivered, foreign,
            QStringLiteral("Unexpected reply(%1)").arg(hex(foreign)));
        // A negative acknowledge is named as such before its kind is looked at.
        row("SetLabelTask delivered nack", "SetLabelTask", Delivered,
            ref.nack(DTS::SET_NODE_LABEL, DTS::NACK_LOCKED), "Nack(LOCKED)");

        // The object comes first: gone, or never of the task's class.
        QTest::newRow("GetLabelTask object gone before the nack")
            << "GetLabelTask" << int(Delivered) << ref.nack(DTS::GET_NODE_LABEL, DTS::NACK_BUSY) << true
            << ok << 0 << "Internal error(no ZVKObject)";
        QTest::newRow("SetLabelTask object gone before the acknowledge")
            << "SetLabelTask" << int(Device) << ref.ack(DTS::SET_NODE_LABEL) << true << ok << 0
            << "Internal error(no ZVKObject)";
        QTest::newRow("GetGroupsTask object gone before a malformed frame")
            << "GetGroupsTask" << int(Delivered) << corrupt(labelReply) << true << ok << 0
            << "Internal error(no ZVKObject)";
        row("GetLabelTask on a pendant", "GetLabelTask", WrongClass, none, "Internal error(no ZVKObject)");
        row("SetGroupTask on a pendant", "SetGroupTask", WrongClass, none, "Internal error(no ZVKObject)");
    }

    void failures()
    {
        QFETCH(QString, task);
        QFETCH(int, route);
        QFETCH(QByteArray, answer);
        QFETCH(bool, objectGone);
        QFETCH(QByteArray, label);
        QFETCH(int, index);
        QFETCH(QString, expected);

        ZVKBus loopback{QString()};
        loopback.setLoopback(true);
        RefusingBus refusing;
        ZVKBus *bus = route == Refusing ? static_cast<ZVKBus *>(&refusing)
                                        : route == NoBus ? nullptr : &loopback;
        ScriptedDevice device(kDeviceAddr, &loopback, [answer](const ZVKMessage &) { return answer; });

        QSharedPointer<ZVKObject> object;
        if (route == WrongClass) {
            object = ObjectFactory::instance()->createObject(ZVKObject::Pendant, kNode, false);
        } else {
            QSharedPointer<ZVKStdObject> std = createStd(ZVKObject::DtsStd, kNode, bus);
            QVERIFY(std);
            setCached(std.data(), kLabel, kGroups);
            object = std;
        }
        QVERIFY(object);

        if (route == Refusing)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed to send frame")));
        if (label.size() > DTSStdProxy::MaxLabelSize)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("longer than")));

        Job job;
        Task *made = makeTask(task, route == Delivered, answer, object.data(), label, index);
        job.attach(made);
        made->run();

        QPointer<ZVKObject> watched(object.data());
        const ZVKObject::UUID uuid = object->uuid();
        if (objectGone) {
            object.reset();
            ObjectFactory::instance()->destroyObject(uuid);
            QTRY_VERIFY(watched.isNull());
        }

        QTRY_COMPARE_WITH_TIMEOUT(job.state(), Job::Finished, kFinishMs);
        QCOMPARE(job.error(), Job::FailedError);
        QCOMPARE(job.errorString(), expected);

        if (auto *std = qobject_cast<ZVKStdObject *>(watched.data())) {
            // A failing reply leaves the cached record as it was.
            QCOMPARE(std->proxyStdConfig().getConstData().label, kLabel);
            QCOMPARE(std->proxyStdConfig().getConstData().groups, kGroups);
        }
    }

    // A reply that passes every check is applied and finishes the job; the
    // cached record then holds what the device said (or what was written).
    void successes_data()
    {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<QList<quint32>>("groups");

        QTest::newRow("GetLabelTask") << "GetLabelTask" << QByteArrayLiteral("abc") << kGroups;
        QTest::newRow("SetLabelTask") << "SetLabelTask" << QByteArrayLiteral("ok") << kGroups;
        QTest::newRow("SetGroupTask appends slot 3 to a list of three")
            << "SetGroupTask" << kLabel << (QList<quint32>(kGroups) << 0x123456u);
    }

    void successes()
    {
        QFETCH(QString, task);
        QFETCH(QByteArray, label);
        QFETCH(QList<quint32>, groups);

        ZVKBus bus{QString()};
        bus.setLoopback(true);
        ScriptedDevice device(kDeviceAddr, &bus);
        device.setScript([&device](const ZVKMessage &request) {
            if (request.cmd() == DTS::GET_NODE_LABEL)
                return device.frame(DTS::POST_NODE_LABEL, "abc").data();
            return device.ack(request.cmd());
        });
        QSharedPointer<ZVKStdObject> object = createStd(ZVKObject::DtsStd, kNode, &bus);
        QVERIFY(object);
        setCached(object.data(), kLabel, kGroups);

        Job job;
        Task *made = makeTask(task, false, QByteArray(), object.data(), QByteArrayLiteral("ok"), 3);
        job.attach(made);
        made->run();
        QTRY_COMPARE_WITH_TIMEOUT(job.state(), Job::Finished, kFinishMs);
        QCOMPARE(job.error(), Job::NoError);
        QCOMPARE(object->proxyStdConfig().getConstData().label, label);
        QCOMPARE(object->proxyStdConfig().getConstData().groups, groups);
        QCOMPARE(device.requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestReplyCheck)
#include "tst_replycheck.moc"
