/*
 * Filters the frames a bus hands to a simulated node and answers those meant for it. receive()
 * checks each frame, drops invalid ones and the node's own, then passes the rest to frameSeen()
 * and, if isAddressed() agrees, to request(). Acknowledges and refusals go through sendReply() to
 * sendFrame(), so an override of sendFrame() sees them too. The node's address doubles as its
 * source address, which the own-frame check relies on.
 */
#include "zvkdevice.h"

#include "zvkbus.h"
#include "zvklogging.h"

ZVKDevice::ZVKDevice(ZVK::Addr addr, ZVKBus *bus, QObject *parent) : ZVKNode(addr, nullptr, parent)
{
    // The base constructor is given only the address; the source address must be set too, or the
    // own-frame check in receive() has nothing to match.
    setSrcAddr(addr);
    setReceiving(true);
    if (bus)
        attach(bus);
}

ZVKDevice::~ZVKDevice() = default;

void ZVKDevice::setAddr(ZVK::Addr addr)
{
    setSrcAddr(addr);
    ZVKNode::setAddr(addr);
}

bool ZVKDevice::isAddressed(const ZVKMessage &message) const
{
    const ZVK::NodeType destType = message.destNodeType();
    if (destType != ZVK::NODETYPE_ANY && destType != ZVK::NODETYPE_ALL && destType != nodeType())
        return false;
    const ZVK::Addr dest = message.destAddr(false);
    // Group 0 is refused here, so overrides of isMember() are not asked about it.
    if (message.isGroup())
        return dest != 0 && isMember(dest);
    return dest == ZVK::BroadcastId || dest == nodeId();
}

bool ZVKDevice::isMember(ZVK::Addr) const
{
    return false;
}

ZVKMessage ZVKDevice::makeReply(const ZVKMessage &request, quint8 cmd, const QByteArray &payload) const
{
    return ZVKMessage(cmd, srcAddr(), request.srcAddr(true), payload, false);
}

int ZVKDevice::sendFrame(const ZVKMessage &frame)
{
    // prepare() writes the checksum into the frame, so it works on a copy and the caller's frame
    // stays as it was.
    ZVKMessage out(frame);
    out.prepare();
    return BusObject::reply(out);
}

int ZVKDevice::sendReply(const ZVKMessage &request, quint8 cmd, const QByteArray &payload)
{
    return sendFrame(makeReply(request, cmd, payload));
}

int ZVKDevice::sendAck(const ZVKMessage &request)
{
    return sendReply(request, DTS::AckCmd, QByteArray(1, char(request.cmd())));
}

int ZVKDevice::sendNack(const ZVKMessage &request, DTS::NackStatus status)
{
    QByteArray payload;
    payload.append(char(request.cmd())).append(char(quint8(status)));
    return sendReply(request, DTS::NackCmd, payload);
}

quint32 ZVKDevice::invalidFrameCount() const
{
    return m_invalidFrames;
}

void ZVKDevice::receive(const BusMessage &message)
{
    const ZVKMessage m(message);
    if (!m.isValid()) {
        ++m_invalidFrames;
        invalidFrame(message);
        return;
    }
    // On a loopback bus a device also hears its own answers.
    if (m.srcAddr(true) == srcAddr())
        return;
    frameSeen(m);
    if (isAddressed(m))
        request(m);
}

void ZVKDevice::frameSeen(const ZVKMessage &)
{
}

void ZVKDevice::request(const ZVKMessage &message)
{
    // A command without valid info passes the next test and is refused below; only a known command
    // that expects no reply is ignored.
    const ZVKCmdInfo info = DTS::info(message.cmd());
    // Replies of other nodes are not requests; they are never answered.
    if (info.isValid() && info.reply() == 0)
        return;
    // A refusal here would come from each addressed device at once.
    if (message.isGroup() || ZVK::isBroadcast(message.destAddr(false)))
        return;
    sendNack(message, DTS::NACK_UNKNOWN_MESSAGE);
}

void ZVKDevice::invalidFrame(const BusMessage &message)
{
    qCDebug(lcZvkLowLevel).noquote() << "[ZVKDevice]:" << ZVK::toString(nodeId())
                                     << "dropped invalid frame" << message.data().toHex(' ');
}
