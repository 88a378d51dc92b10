#pragma once

// A bus opened the way the tool opens one (BusFactory, multicast on the loopback
// interface) and switched to loopback, so that simulated devices in this process
// answer what the tool sends; and a trace of the frames on it.

#include <busfactory.h>

#include <dts.h>
#include <zvk.h>
#include <zvkbus.h>
#include <zvkmessage.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QtTest>

namespace LoopbackSite {

// Group and port are the caller's, so that suites never share a group.
inline ZVKBus *open(quint16 port)
{
    BusFactory *buses = BusFactory::instance();
    buses->close();
    if (!buses->openMCast(QStringLiteral("239.255.41.9:%1").arg(port), QString(), QStringLiteral("127.0.0.1")))
        return nullptr;
    ZVKBus *bus = buses->bus();
    bus->setLoopback(true);
    return bus;
}

// Every frame seen on a bus, in order.
class Trace : public QObject
{
public:
    explicit Trace(Bus *bus)
    {
        connect(bus, &Bus::message, this, [this](const BusMessage &message) { frames.append(ZVKMessage(message)); });
    }

    static bool fromHost(const ZVKMessage &frame) { return frame.srcAddr(true) == ZVK::hostAddr(); }

    // Command bytes of the broadcasts the tool sent.
    QList<int> hostBroadcasts() const
    {
        QList<int> cmds;
        for (const ZVKMessage &frame : frames)
            if (fromHost(frame) && ZVK::isBroadcast(frame.destAddr()))
                cmds.append(frame.cmd());
        return cmds;
    }

    int count(quint8 cmd) const
    {
        int n = 0;
        for (const ZVKMessage &frame : frames)
            n += frame.cmd() == cmd;
        return n;
    }

    // The point-to-point SET_NODE_DISCOVERY requests: (node ID, mark byte).
    QList<QPair<ZVK::Addr, int>> marks() const
    {
        QList<QPair<ZVK::Addr, int>> list;
        for (const ZVKMessage &frame : frames)
            if (fromHost(frame) && frame.cmd() == DTS::SET_NODE_DISCOVERY && !ZVK::isBroadcast(frame.destAddr()))
                list.append({frame.destAddr(), frame.payload().isEmpty() ? -1 : int(quint8(frame.payload().at(0)))});
        return list;
    }

    QList<ZVKMessage> frames;
};

} // namespace LoopbackSite
