#pragma once

#include "dts.h"
#include "zvk.h"
#include "zvk_export.h"
#include "zvkmessage.h"
#include "zvknode.h"

#include <QByteArray>

class ZVKBus;

// Base of simulated devices: a node that receives every frame no call took and
// answers the requests addressed to it.
//
// receive() drops frames that are not valid ZVK frames (counted and handed to
// invalidFrame()) and the device's own frames, hands every other valid frame to
// frameSeen(), and those addressed to this node (isAddressed()) to request().
// Its source address is its own address.
class ZVK_EXPORT ZVKDevice : public ZVKNode
{
    Q_OBJECT
public:
    explicit ZVKDevice(ZVK::Addr addr = 0, ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~ZVKDevice() override;

    // Also makes the address the device's source address.
    void setAddr(ZVK::Addr addr) override;

    // Whether the frame is for this node: its node ID (or the broadcast ID) with a
    // destination type of NODETYPE_ANY, NODETYPE_ALL or the node's own type; or,
    // with the group flag, a group this node is a member of (isMember()).
    virtual bool isAddressed(const ZVKMessage &message) const;
    // Group membership; none by default.
    virtual bool isMember(ZVK::Addr group) const;

    // A reply to `request`: from this node to the request's source.
    ZVKMessage makeReply(const ZVKMessage &request, quint8 cmd,
                         const QByteArray &payload = QByteArray()) const;
    // Sends a frame on the bus (prepared). 0 on success, -2 without bus or on failure.
    virtual int sendFrame(const ZVKMessage &frame);
    int sendReply(const ZVKMessage &request, quint8 cmd, const QByteArray &payload = QByteArray());
    // Acknowledge 0x7F carrying the acknowledged command byte.
    int sendAck(const ZVKMessage &request);
    // Negative acknowledge 0x6F carrying the refused command byte and the status.
    int sendNack(const ZVKMessage &request, DTS::NackStatus status);

    quint32 invalidFrameCount() const;

protected:
    void receive(const BusMessage &message) override;
    // Every valid frame on the bus that this device did not send.
    virtual void frameSeen(const ZVKMessage &message);
    // A valid frame addressed to this device. The default refuses it with
    // NACK_UNKNOWN_MESSAGE (unless it is itself a reply, which is ignored).
    virtual void request(const ZVKMessage &message);
    // A frame that failed ZVKMessage::isValid().
    virtual void invalidFrame(const BusMessage &message);

private:
    quint32 m_invalidFrames = 0;
};
