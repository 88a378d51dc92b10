#pragma once

#include "zvk.h"
#include "zvk_export.h"

#include <busobject.h>

#include <QScopedPointer>

class ZVKBus;
class ZVKNodePrivate;

// A node on a ZVK bus: an endpoint with a node address (node type in bits
// 24..27, see ZVK::makeAddr). Proxies are nodes that send requests to the node
// they stand for; simulated devices are nodes that answer.
//
// The address type says how requests are addressed: AddrNode (0, one node),
// AddrGroup (1) or AddrBroadcast (4, every node of the destination type).
// setAddr() derives it from the address: node ID 0xFFFFFF is a broadcast, any
// other ID the node's default (AddrNode for node proxies, AddrGroup for group
// proxies). setAddrType() overrides it until the next setAddr().
class ZVK_EXPORT ZVKNode : public BusObject
{
    Q_OBJECT
    Q_PROPERTY(uint addr READ addr WRITE setAddr NOTIFY addrChanged)
public:
    explicit ZVKNode(ZVK::Addr addr = 0, ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~ZVKNode() override;

    ZVK::Addr addr() const;
    // 24-bit node ID and node type of addr().
    ZVK::Addr nodeId() const;
    ZVK::NodeType nodeType() const;
    virtual void setAddr(ZVK::Addr addr);

    int addrType() const;
    void setAddrType(int addrType);
    bool isBroadcast() const;

    // Whether a setting sent as a broadcast asks every node for its
    // acknowledge (off by default: the answers cost a whole collection window).
    // A caller that must know which nodes took the setting turns it on and
    // reads the call's replies().
    bool broadcastAck() const;
    void setBroadcastAck(bool ack);

    // Source address of the frames this node sends: ZVK::hostAddr() for proxies,
    // the node's own address for devices.
    ZVK::Addr srcAddr() const;
    void setSrcAddr(ZVK::Addr addr);

    ZVKBus *zvkBus() const;

    using BusObject::attach;

public Q_SLOTS:
    // Leaves the current bus and takes `bus` (null only detaches).
    bool attach(ZVKBus *bus);

Q_SIGNALS:
    void addrChanged(uint addr);

protected:
    ZVKNode(ZVKNodePrivate &dd, ZVK::Addr addr, ZVKBus *bus, QObject *parent);
    // The address type setAddr() gives a non-broadcast address.
    virtual int defaultAddrType() const;

    QScopedPointer<ZVKNodePrivate> d_ptr;

private:
    Q_DECLARE_PRIVATE(ZVKNode)
    Q_DISABLE_COPY(ZVKNode)
};
