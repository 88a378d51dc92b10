/*
 * Sends movement commands to a group address without waiting for an answer. Each ctrl method packs
 * its arguments into the payload its command needs and passes it to sendCommand(), which builds
 * the call from the DTS table and the node's current address, address type and source address.
 */
#include "dtsgroupproxy.h"

#include "dts.h"
#include "zvkpayload_p.h"
#include "zvkbus.h"
#include "zvkcall.h"

#include <busdata.h>

using ZVKPayload::bytes;
using ZVKPayload::byteWordByte;

DTSGroupProxy::DTSGroupProxy(ZVK::Addr groupAddr, ZVKBus *bus, QObject *parent)
    : DTSGroupProxy(groupAddr, ZVKCall::AddrGroup, bus, parent)
{
}

DTSGroupProxy::DTSGroupProxy(ZVK::Addr addr, int addrType, ZVKBus *bus, QObject *parent)
    : ZVKNode(addr, bus, parent)
{
    setAddrType(addrType);
}

DTSGroupProxy::~DTSGroupProxy() = default;

ZVK::Addr DTSGroupProxy::groupAddr() const
{
    return nodeId();
}

ZVK::NodeType DTSGroupProxy::destNodeType() const
{
    return nodeType();
}

void DTSGroupProxy::setDestNodeType(ZVK::NodeType nodeType)
{
    // Saved and set again around setAddr(), so a broadcast proxy remains one when only the node
    // type changes.
    const int type = addrType();
    setAddr(ZVK::makeAddr(quint8(nodeType), nodeId()));
    setAddrType(type);
}

int DTSGroupProxy::defaultAddrType() const
{
    return ZVKCall::AddrGroup;
}

// The DTS table names ACK as the reply to these commands, so acknowledgement has to be switched
// off before prepare() and the call.
BusPendingCall DTSGroupProxy::sendCommand(quint8 cmd, const QByteArray &payload)
{
    ZVKCall call(DTS::info(cmd), addr(), addrType());
    call.setSrcAddr(srcAddr(), true);
    call.setPayload(payload);
    // Many nodes act on one frame; none of them answers.
    call.setAck(false);
    call.prepare();
    return BusObject::call(call);
}

BusPendingCall DTSGroupProxy::ctrlMoveTo(DTSMotor::MoveToFunction function, quint16 position,
                                         quint8 tilt)
{
    // One byte, a 16-bit word and one byte make up the 4 bytes the table requires for CTRL_MOVETO.
    return sendCommand(DTS::CTRL_MOVETO, byteWordByte(quint8(function), position, tilt));
}

BusPendingCall DTSGroupProxy::ctrlMoveOf(DTSMotor::MoveOfFunction function, quint16 value, quint8 tilt)
{
    return sendCommand(DTS::CTRL_MOVEOF, byteWordByte(quint8(function), value, tilt));
}

BusPendingCall DTSGroupProxy::ctrlMove(DTSMotor::MoveFunction function, quint8 duration,
                                       quint8 speedType)
{
    return sendCommand(DTS::CTRL_MOVE, bytes({quint8(function), duration, speedType}));
}

BusPendingCall DTSGroupProxy::ctrlStop(quint8 reserved)
{
    return sendCommand(DTS::CTRL_STOP, bytes({reserved}));
}

BusPendingCall DTSGroupProxy::ctrlWink()
{
    // CTRL_WINK takes no parameters; its table entry allows only an empty payload.
    return sendCommand(DTS::CTRL_WINK, QByteArray());
}
