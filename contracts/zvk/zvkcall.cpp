#include "zvkcall.h"

#include "dts.h"

ZVKCallData::ZVKCallData(quint8 expectedReply, int addrType, bool ack, int replySlots, int window,
                         int timeout)
    : m_expectedReply(expectedReply), m_addrType(addrType), m_ack(ack), m_replySlots(replySlots),
      m_window(window), m_timeout(timeout)
{
}

ZVKCallData::ZVKCallData(const ZVKCallData &other) = default;

ZVKCallData::~ZVKCallData() = default;

bool ZVKCallData::isReply(const BusMessage &request, const BusMessage &reply) const
{
    const ZVKMessage rep(reply);
    if (!rep.isValid())
        return false;
    const quint8 cmd = rep.cmd();
    if (cmd != m_expectedReply && cmd != DTS::NackCmd)
        return false;
    const ZVKMessage req(request);
    // Answers go to the requester; a frame for another host on the same bus is not ours.
    if (rep.destAddr(false) != req.srcAddr(false) || rep.isGroup())
        return false;
    // An acknowledge or a refusal names the command it answers.
    if (cmd == DTS::NackCmd || cmd == DTS::AckCmd) {
        const quint8 answered = DTS::getRefusedCmd(rep);
        if (answered != req.cmd())
            return false;
    }
    if (m_addrType == ZVKCall::AddrBroadcast)
        return true;
    return rep.srcAddr(false) == req.destAddr(false);
}

bool ZVKCallData::replyExpected() const
{
    if (m_expectedReply == 0 || m_addrType == ZVKCall::AddrGroup)
        return false;
    if (m_expectedReply == DTS::AckCmd)
        return m_ack;
    return true;
}

int ZVKCallData::collectWindow() const
{
    return m_addrType == ZVKCall::AddrBroadcast ? m_window : 0;
}

int ZVKCallData::timeout() const
{
    return m_timeout;
}

BusMessageData *ZVKCallData::clone() const
{
    return new ZVKCallData(*this);
}

int ZVKCall::collectWindowFor(int replySlots)
{
    return qBound(1, replySlots, 255) * SlotMs + WindowMarginMs;
}

ZVKCall::ZVKCall(const ZVKCmdInfo &info, ZVK::Addr dest, int addrType, int replySlots)
{
    m_data = QByteArray(MinSize, '\0');
    setCmd(info.cmd());
    setSrcAddr(ZVK::hostAddr(), true);
    if (addrType == AddrBroadcast)
        dest = ZVK::makeAddr(ZVK::getType(dest), ZVK::BroadcastId);
    setDestAddr(dest, true);
    setPayload(QByteArray(info.payloadSize(), '\0'));
    setGroup(addrType == AddrGroup);
    // Group commands reach many nodes at once; answers would only collide. A
    // broadcast setting would be acknowledged by every node, one slot each, and
    // nobody reads those acknowledges: it is sent without asking for them.
    const bool broadcastSetting = addrType == AddrBroadcast && info.reply() == DTS::AckCmd;
    const bool ack = addrType != AddrGroup && !broadcastSetting;
    ZVKMessage::setAck(ack);
    setCallData(new ZVKCallData(info.reply(), addrType, ack, replySlots, collectWindowFor(replySlots),
                                DefaultTimeoutMs));
    prepare();
}

ZVKCall::~ZVKCall() = default;

const ZVKCallData *ZVKCall::zvkCallData() const
{
    return static_cast<const ZVKCallData *>(callData());
}

void ZVKCall::setAck(bool ack)
{
    ZVKMessage::setAck(ack);
    if (BusMessageData *data = callData())
        static_cast<ZVKCallData *>(data)->setAck(ack);
}

void ZVKCall::setTimeout(int ms)
{
    if (BusMessageData *data = callData())
        static_cast<ZVKCallData *>(data)->setTimeout(ms);
}
