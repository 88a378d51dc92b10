#pragma once

// Inside the ZVK library only.

#include "zvk.h"
#include "zvkcall.h"

class ZVKNodePrivate
{
public:
    virtual ~ZVKNodePrivate() = default;

    ZVK::Addr addr = 0;
    ZVK::Addr srcAddr = ZVK::hostAddr();
    int addrType = ZVKCall::AddrNode;
    bool broadcastAck = false;
};
