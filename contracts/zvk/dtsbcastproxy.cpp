/*
 * Sets up a group proxy with the broadcast ID for all node types and broadcast as default address
 * type.
 */
#include "dtsbcastproxy.h"

#include "zvkcall.h"

DTSBCastProxy::DTSBCastProxy(ZVKBus *bus, QObject *parent)
    : DTSGroupProxy(ZVK::makeAddr(ZVK::NODETYPE_ALL, ZVK::BroadcastId), ZVKCall::AddrBroadcast, bus,
                    parent)
{
}

DTSBCastProxy::~DTSBCastProxy() = default;

int DTSBCastProxy::defaultAddrType() const
{
    return ZVKCall::AddrBroadcast;
}
