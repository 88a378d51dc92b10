#pragma once

// Shared fixtures of the device-operation suites: a device that answers as the
// test says, a bus whose writes fail, and device objects on a test bus.

#include <objectfactory.h>
#include <zvkstdobject.h>

#include <dts.h>
#include <job.h>
#include <zvkbus.h>
#include <zvkdevice.h>
#include <zvkmessage.h>

#include <QList>
#include <QSharedPointer>
#include <QSqlQuery>
#include <QtTest>

#include <functional>

namespace TaskTest {

// Answers every request addressed to it with the bytes its script returns, sent
// as they are (no checksum written), or stays silent for an empty answer.
class ScriptedDevice : public ZVKDevice
{
public:
    using Script = std::function<QByteArray(const ZVKMessage &request)>;

    ScriptedDevice(ZVK::Addr addr, ZVKBus *bus, Script script = Script())
        : ZVKDevice(addr, bus), m_script(std::move(script))
    {
    }

    void setScript(Script script) { m_script = std::move(script); }
    QList<ZVKMessage> requests() const { return m_requests; }

    // A well-formed frame from this device to the tool.
    ZVKMessage frame(quint8 cmd, const QByteArray &payload = QByteArray()) const
    {
        return ZVKMessage(cmd, addr(), ZVK::hostAddr(), payload);
    }
    QByteArray nack(quint8 refused, DTS::NackStatus status) const
    {
        return frame(DTS::NackCmd, QByteArray(1, char(refused)) + char(status)).data();
    }
    QByteArray ack(quint8 acknowledged) const
    {
        return frame(DTS::AckCmd, QByteArray(1, char(acknowledged))).data();
    }

protected:
    void request(const ZVKMessage &message) override
    {
        m_requests.append(message);
        if (!m_script)
            return;
        const QByteArray answer = m_script(message);
        if (!answer.isEmpty() && bus())
            bus()->send(answer);
    }

private:
    Script m_script;
    QList<ZVKMessage> m_requests;
};

// Open, by its own account, and unable to put a frame on the line.
class RefusingBus : public ZVKBus
{
public:
    RefusingBus() : ZVKBus(QString()) {}
    bool isOpen() const override { return true; }
    int write(const QByteArray &) override { return -2; }
};

// A standard device of the registry whose node is on `bus`.
inline QSharedPointer<ZVKStdObject> createStd(ZVKObject::Type type, unsigned nodeID, ZVKBus *bus)
{
    QSharedPointer<ZVKStdObject> object =
        ObjectFactory::instance()->createObject(type, nodeID, false).objectCast<ZVKStdObject>();
    if (object && object->node())
        object->node()->attach(bus);
    return object;
}

inline void setCached(ZVKStdObject *object, const QByteArray &label, const QList<quint32> &groups)
{
    StdConfigData record = object->proxyStdConfig();
    record.getData().label = label;
    record.getData().groups = groups;
    object->updateProxyStdConfig(record);
}

// Removes every device of the registry.
inline void clearRegistry()
{
    ObjectFactory *registry = ObjectFactory::instance();
    QSqlQuery query(registry->database());
    query.exec(QStringLiteral("SELECT uuid FROM Devices"));
    QList<ZVKObject::UUID> uuids;
    while (query.next())
        uuids << query.value(0).toUInt();
    for (ZVKObject::UUID uuid : uuids)
        registry->destroyObject(uuid);
}

// Time enough for a reply time-out (500 ms) on a slow machine.
constexpr int kFinishMs = 10000;

} // namespace TaskTest
