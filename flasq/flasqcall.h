#pragma once

#include "flasq_export.h"
#include "flasqmessage.h"

// What a bootloader request tells the dispatcher: the reply command that closes
// it and how long to wait for it once the request has left the line.
// A quit/restart ('T' expected) is also closed by the bare 0xFF frame some
// bootloaders send as they restart.
class FLASQ_EXPORT FlasqCallData : public BusMessageData
{
public:
    FlasqCallData(quint8 reply, int timeout);
    FlasqCallData(const FlasqCallData &other);
    ~FlasqCallData() override;

    bool isReply(const BusMessage &request, const BusMessage &reply) const override;
    // A reply command of 0 means the request is only sent.
    bool replyExpected() const override;
    int collectWindow() const override;
    int timeout() const override;
    BusMessageData *clone() const override;

    quint8 reply() const { return m_reply; }
    void setReply(quint8 reply) { m_reply = reply; }

private:
    quint8 m_reply;
    int m_timeout;
};

// A request frame: length, command, control 0, type 0xE0, and its call data.
// The payload is written afterwards with a FlasqDataWriter, then prepare()
// writes the checksum.
class FLASQ_EXPORT FlasqCall : public FlasqMessage
{
public:
    // Milliseconds to wait for a reply; a restart takes longer.
    static constexpr int DefaultTimeoutMs = 1000;
    static constexpr int RestartTimeoutMs = 15000;

    FlasqCall(ushort len, quint8 cmd, quint8 reply, int timeout = DefaultTimeoutMs);
    ~FlasqCall() override;

    quint8 reply() const;
    void setReply(quint8 reply);
};
