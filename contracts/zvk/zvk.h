#pragma once

#include "zvk_export.h"

#include <QMetaType>
#include <QObject>
#include <QString>

// Addresses and node types of the ZVK device protocol.
//
// A node address (ZVK::Addr) carries the 24-bit node ID in its low bits and the
// node's 4-bit type in bits 24..27; makeAddr() packs both, getType() reads the
// type back. The gadget's meta-object makes the node types visible to QML.
class ZVK_EXPORT ZVK
{
    Q_GADGET
public:
    typedef unsigned int Addr;

    // Node types. NODETYPE_ANY as a destination means "whatever the type";
    // NODETYPE_ALL addresses every type at once (broadcasts); NODETYPE_HOST is
    // the commissioning tool itself. Values 9..13 are not assigned.
    enum NodeType {
        NODETYPE_ANY = 0,
        NODETYPE_MOTOR = 1,
        NODETYPE_WREN28 = 2,
        NODETYPE_SENSOR = 3,
        NODETYPE_KEYPAD = 4,
        NODETYPE_PENDANT = 5,
        NODETYPE_ALTAIR = 6,
        NODETYPE_CORVO40 = 7,
        NODETYPE_MERLIN45 = 8,
        NODETYPE_HOST = 14,
        NODETYPE_ALL = 15,
    };
    Q_ENUM(NodeType)

    static constexpr Addr NodeIdMask = 0xFFFFFFu;
    // Node ID that addresses every node (of the destination node type).
    static constexpr Addr BroadcastId = 0xFFFFFFu;
    // Node ID the commissioning tool uses as the source of its requests.
    static constexpr Addr HostId = 0xFFFFFEu;

    static Addr makeAddr(quint8 nodeType, Addr nodeId)
    {
        return (Addr(nodeType & 0x0F) << 24) | (nodeId & NodeIdMask);
    }
    static NodeType getType(Addr addr) { return NodeType((addr >> 24) & 0x0F); }
    static Addr nodeId(Addr addr) { return addr & NodeIdMask; }
    static bool isBroadcast(Addr addr) { return nodeId(addr) == BroadcastId; }
    // Whether a request to this node ID reaches one node at most: neither the
    // broadcast ID nor the tool's own.
    static bool isSingleNode(Addr addr) { return nodeId(addr) != BroadcastId && nodeId(addr) != HostId; }
    // The source address of requests sent by this tool.
    static Addr hostAddr() { return makeAddr(NODETYPE_HOST, HostId); }

    // Hexadecimal digits only, upper case, at least six (the node ID; the type
    // bits are not part of it): 0x1A2B3C gives "1A2B3C". Reads back with
    // QString::toUInt(&ok, 16).
    static QString toString(Addr addr);
    // "NODETYPE_..." for an assigned type, an empty text otherwise.
    static QString toString(NodeType type);

    // Registers ZVK::Addr, ZVK::NodeType and the protocol's value records with the
    // meta-type system; called when the library is loaded, safe to call again.
    static void registerMetaTypes();
};

// ZVK::NodeType is a meta-type through Q_ENUM; ZVK::Addr is registered as a
// typedef of unsigned int by registerMetaTypes().

