#pragma once

#include "zvk.h"
#include "zvk_export.h"
#include "zvkcmdinfo.h"
#include "zvkmessage.h"

#include <busmessage.h>

// What a ZVK request tells the dispatcher.
//
// Point-to-point (AddrNode): closed by the first frame from the addressed node
// (its source is the request's destination) to the request's source that carries
// the expected reply command or a negative acknowledge 0x6F.
// Broadcast (AddrBroadcast): collects, during the window, every expected reply
// and negative acknowledge addressed to the request's source.
// Group (AddrGroup): never answered; done once it has left the line.
// A setting whose acknowledge flag is cleared expects nothing either.
class ZVK_EXPORT ZVKCallData : public BusMessageData
{
public:
    ZVKCallData(quint8 expectedReply, int addrType, bool ack, int replySlots, int window, int timeout);
    ZVKCallData(const ZVKCallData &other);
    ~ZVKCallData() override;

    bool isReply(const BusMessage &request, const BusMessage &reply) const override;
    bool replyExpected() const override;
    int collectWindow() const override;
    int timeout() const override;
    BusMessageData *clone() const override;

    quint8 expectedReply() const { return m_expectedReply; }
    int addrType() const { return m_addrType; }
    bool ack() const { return m_ack; }
    void setAck(bool ack) { m_ack = ack; }
    void setTimeout(int ms) { m_timeout = ms; }
    // A window set here is kept; otherwise the bus fits it to its own reply
    // slots when the call is made (ZVKBus::collectWindowFor).
    void setCollectWindow(int ms)
    {
        m_window = ms;
        m_windowFixed = true;
    }
    bool isCollectWindowFixed() const { return m_windowFixed; }
    void fitCollectWindow(int ms) { m_window = ms; }
    int replySlots() const { return m_replySlots; }

private:
    quint8 m_expectedReply;
    int m_addrType;
    bool m_ack;
    int m_replySlots;
    int m_window;
    int m_timeout;
    bool m_windowFixed = false;
};

// A request frame with its call data, ready for Bus::call().
//
// Made from the command's information (sizes the payload with zeros and takes
// the expected reply), the destination address (node type in bits 24..27), the
// address type, and the number of reply slots nodes spread their answers to a
// broadcast over. The collection window is replySlots * SlotMs + WindowMarginMs
// on a serial line; a ZVKBus fits it to its own slot time when the call is made
// (ZVKBus::collectWindowFor). The source is the tool's own address
// (ZVK::hostAddr()). The acknowledge flag is set, except on a setting sent as a
// broadcast: every node would acknowledge it in a slot of its own, which costs a
// whole window, and no caller reads those answers (setAck(true) asks for them).
// The checksum is written; after changing the payload call prepare().
class ZVK_EXPORT ZVKCall : public ZVKMessage
{
public:
    enum AddrType {
        AddrNode = 0,      // one node: destination node ID and type
        AddrGroup = 1,     // the members of a group address (group flag set)
        AddrBroadcast = 4, // every node of the destination type (ID 0xFFFFFF)
    };

    // Milliseconds a node waits per reply slot before answering a broadcast on a
    // serial line (answers of neighbouring slots may still collide there), and
    // the margin the window keeps after the last slot.
    static constexpr int SlotMs = 5;
    static constexpr int WindowMarginMs = 150;
    static constexpr int DefaultSlots = 255;
    // Milliseconds to wait for a point-to-point reply once the request has left the line.
    static constexpr int DefaultTimeoutMs = 500;

    static int collectWindowFor(int replySlots);

    ZVKCall(const ZVKCmdInfo &info, ZVK::Addr dest, int addrType = AddrNode,
            int replySlots = DefaultSlots);
    ~ZVKCall() override;

    const ZVKCallData *zvkCallData() const;
    // Sets the frame's acknowledge flag and whether the call waits for the acknowledge.
    void setAck(bool ack);
    void setTimeout(int ms);
};
