#include "zvknode.h"

#include "zvkbus.h"
#include "zvkcall.h"
#include "zvknode_p.h"

ZVKNode::ZVKNode(ZVK::Addr addr, ZVKBus *bus, QObject *parent)
    : ZVKNode(*new ZVKNodePrivate, addr, bus, parent)
{
}

ZVKNode::ZVKNode(ZVKNodePrivate &dd, ZVK::Addr addr, ZVKBus *bus, QObject *parent)
    : BusObject(nullptr, parent), d_ptr(&dd)
{
    d_ptr->addr = addr;
    // A virtual call made here would not reach a subclass, so a non-broadcast address starts as
    // AddrNode instead of asking defaultAddrType().
    d_ptr->addrType = ZVK::isBroadcast(addr) ? int(ZVKCall::AddrBroadcast) : int(ZVKCall::AddrNode);
    if (bus)
        BusObject::attach(bus);
}

ZVKNode::~ZVKNode() = default;

ZVK::Addr ZVKNode::addr() const
{
    return d_func()->addr;
}

ZVK::Addr ZVKNode::nodeId() const
{
    return ZVK::nodeId(d_func()->addr);
}

ZVK::NodeType ZVKNode::nodeType() const
{
    return ZVK::getType(d_func()->addr);
}

void ZVKNode::setAddr(ZVK::Addr addr)
{
    Q_D(ZVKNode);
    // The type is settled before the early return, so setting the same address again still undoes
    // a setAddrType() override, but emits no signal.
    d->addrType = ZVK::isBroadcast(addr) ? int(ZVKCall::AddrBroadcast) : defaultAddrType();
    if (d->addr == addr)
        return;
    d->addr = addr;
    emit addrChanged(addr);
}

int ZVKNode::addrType() const
{
    return d_func()->addrType;
}

void ZVKNode::setAddrType(int addrType)
{
    d_func()->addrType = addrType;
}

bool ZVKNode::isBroadcast() const
{
    return d_func()->addrType == ZVKCall::AddrBroadcast;
}

bool ZVKNode::broadcastAck() const
{
    return d_func()->broadcastAck;
}

void ZVKNode::setBroadcastAck(bool ack)
{
    d_func()->broadcastAck = ack;
}

ZVK::Addr ZVKNode::srcAddr() const
{
    return d_func()->srcAddr;
}

void ZVKNode::setSrcAddr(ZVK::Addr addr)
{
    d_func()->srcAddr = addr;
}

ZVKBus *ZVKNode::zvkBus() const
{
    return qobject_cast<ZVKBus *>(bus());
}

bool ZVKNode::attach(ZVKBus *bus)
{
    return BusObject::attach(bus);
}

int ZVKNode::defaultAddrType() const
{
    return ZVKCall::AddrNode;
}
