#pragma once

#include "dtsgroupproxy.h"
#include "zvk_export.h"

// Movement commands for every node of one node type at once (broadcast node ID
// 0xFFFFFF; NODETYPE_ALL, the default, reaches every type). Not acknowledged.
class ZVK_EXPORT DTSBCastProxy : public DTSGroupProxy
{
    Q_OBJECT
public:
    explicit DTSBCastProxy(ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~DTSBCastProxy() override;

protected:
    int defaultAddrType() const override;
};
