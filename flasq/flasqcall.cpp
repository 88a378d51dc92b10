/*
 * Builds bootloader request frames and tells the dispatcher which frame answers them. The expected
 * reply and the timeout travel in call data attached to the message, and isReply() checks incoming
 * frames against them.
 */
#include "flasqcall.h"

FlasqCallData::FlasqCallData(quint8 reply, int timeout) : m_reply(reply), m_timeout(timeout)
{
}

FlasqCallData::FlasqCallData(const FlasqCallData &other)
    : BusMessageData(other), m_reply(other.m_reply), m_timeout(other.m_timeout)
{
}

FlasqCallData::~FlasqCallData() = default;

bool FlasqCallData::isReply(const BusMessage &, const BusMessage &reply) const
{
    const FlasqMessage m(reply);
    // A malformed frame does not close a call, whatever its command byte holds.
    if (!m.isValid())
        return false;
    return m.cmd() == m_reply || (m_reply == Flasq::QuitRestartReplyCmd && m.cmd() == Flasq::RestartedCmd);
}

bool FlasqCallData::replyExpected() const
{
    return m_reply != 0;
}

int FlasqCallData::collectWindow() const
{
    return 0;
}

int FlasqCallData::timeout() const
{
    return m_timeout;
}

BusMessageData *FlasqCallData::clone() const
{
    // Copies as this type, so the reply command and timeout survive when shared call data is
    // detached.
    return new FlasqCallData(*this);
}

FlasqCall::FlasqCall(ushort len, quint8 cmd, quint8 reply, int timeout) : FlasqMessage(len)
{
    setControl(0);
    setType(Flasq::Request);
    setCmd(cmd);
    setCallData(new FlasqCallData(reply, timeout));
}

FlasqCall::~FlasqCall() = default;

quint8 FlasqCall::reply() const
{
    const auto *data = dynamic_cast<const FlasqCallData *>(callData());
    // Missing or foreign call data reads as 0, the same value that marks a request without a
    // reply.
    return data ? data->reply() : 0;
}

void FlasqCall::setReply(quint8 reply)
{
    // The non-const callData() detaches the call data from other copies first.
    if (auto *data = dynamic_cast<FlasqCallData *>(callData()))
        data->setReply(reply);
}
