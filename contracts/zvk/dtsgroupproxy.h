#pragma once

#include "dtsmotor.h"
#include "zvk.h"
#include "zvk_export.h"
#include "zvknode.h"

#include <buspendingcall.h>

class ZVKBus;

// Movement commands for every member of a group address (the frame's group flag
// set), optionally only members of one node type. Group commands are not
// acknowledged: each call is done once its frame has left the line.
class ZVK_EXPORT DTSGroupProxy : public ZVKNode
{
    Q_OBJECT
public:
    explicit DTSGroupProxy(ZVK::Addr groupAddr = 0, ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~DTSGroupProxy() override;

    // The 24-bit group address.
    ZVK::Addr groupAddr() const;
    // Only nodes of this type act (NODETYPE_ANY, the default, or NODETYPE_ALL: every type).
    ZVK::NodeType destNodeType() const;
    void setDestNodeType(ZVK::NodeType nodeType);

    BusPendingCall ctrlMoveTo(DTSMotor::MoveToFunction function, quint16 position,
                              quint8 tilt = 255);
    BusPendingCall ctrlMoveOf(DTSMotor::MoveOfFunction function, quint16 value, quint8 tilt = 255);
    BusPendingCall ctrlMove(DTSMotor::MoveFunction function, quint8 duration,
                            quint8 speedType = DTSMotor::SPEED_DEFAULT);
    BusPendingCall ctrlStop(quint8 reserved = 255);
    BusPendingCall ctrlWink();

protected:
    DTSGroupProxy(ZVK::Addr addr, int addrType, ZVKBus *bus, QObject *parent);
    int defaultAddrType() const override;
    BusPendingCall sendCommand(quint8 cmd, const QByteArray &payload);
};
