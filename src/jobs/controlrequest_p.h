#pragma once

// Inside the library only: how GroupControl and BCastControl send.

#include <busfactory.h>

#include <buspendingcall.h>
#include <dtsgroupproxy.h>

#include <QObject>

namespace ControlRequest {

// The duration a timed move is sent with when none is given.
constexpr quint8 DefaultDuration = 10;

// Attaches `proxy` (made without bus and parent) to the bus BusFactory holds
// now, sends the request `send` makes with it, and keeps the proxy until its
// call has finished, so that a frame still waiting for the line is not
// withdrawn with it. Always 1.
template<class Send>
int send(DTSGroupProxy *proxy, Send send)
{
    if (ZVKBus *bus = BusFactory::instance()->bus())
        proxy->attach(bus);
    auto *watcher = new BusPendingCallWatcher(proxy);
    QObject::connect(watcher, &BusPendingCallWatcher::finished, proxy, &QObject::deleteLater);
    watcher->setCall(send(*proxy));
    return 1;
}

// The four requests, on a proxy made for the one call.
inline int moveTo(DTSGroupProxy *proxy, int fun, ushort pos, uchar tilt)
{
    return send(proxy, [&](DTSGroupProxy &p) { return p.ctrlMoveTo(DTSMotor::MoveToFunction(fun), pos, tilt); });
}

inline int moveOf(DTSGroupProxy *proxy, int fun, ushort value, uchar tilt)
{
    return send(proxy, [&](DTSGroupProxy &p) { return p.ctrlMoveOf(DTSMotor::MoveOfFunction(fun), value, tilt); });
}

inline int move(DTSGroupProxy *proxy, int fun, uchar duration)
{
    return send(proxy, [&](DTSGroupProxy &p) {
        return p.ctrlMove(DTSMotor::MoveFunction(fun), duration ? duration : DefaultDuration, DTSMotor::SPEED_DEFAULT);
    });
}

inline int stop(DTSGroupProxy *proxy)
{
    return send(proxy, [](DTSGroupProxy &p) { return p.ctrlStop(255); });
}

} // namespace ControlRequest
