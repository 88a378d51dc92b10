/*
 * Sends movement commands to a whole node type by broadcast. Each call makes a fresh proxy
 * addressed to that type and passes it to ControlRequest, which attaches it to the bus, sends and
 * later deletes it, so no state is kept between calls.
 */
#include "bcastcontrol.h"

#include "controlrequest_p.h"
#include "singletons.h"

#include <dtsbcastproxy.h>

namespace {
QAtomicPointer<BCastControl> s_instance;

class PubBCastControl : public BCastControl
{
public:
    PubBCastControl() = default;
};

DTSGroupProxy *bcastProxy(ZVK::NodeType nodeType)
{
    // No parent is given: ControlRequest deletes the proxy when its call finishes, so callers must
    // not keep the pointer.
    auto *proxy = new DTSBCastProxy(nullptr, nullptr);
    proxy->setDestNodeType(nodeType);
    return proxy;
}
} // namespace

BCastControl::BCastControl(QObject *parent) : QObject(parent) {}

BCastControl::~BCastControl() = default;

BCastControl *BCastControl::instance()
{
    return CalvioSingletons::instance<PubBCastControl>(s_instance);
}

void BCastControl::destroy()
{
    CalvioSingletons::destroy(s_instance);
}

int BCastControl::moveTo(ZVK::NodeType nodeType, BCastControl::MoveToFunction fun, ushort pos, uchar tilt)
{
    return ControlRequest::moveTo(bcastProxy(nodeType), fun, pos, tilt);
}

int BCastControl::moveOf(ZVK::NodeType nodeType, BCastControl::MoveOfFunction fun, ushort value, uchar tilt)
{
    return ControlRequest::moveOf(bcastProxy(nodeType), fun, value, tilt);
}

int BCastControl::move(ZVK::NodeType nodeType, BCastControl::MoveFunction fun, uchar duration)
{
    return ControlRequest::move(bcastProxy(nodeType), fun, duration);
}

int BCastControl::stop(ZVK::NodeType nodeType)
{
    return ControlRequest::stop(bcastProxy(nodeType));
}
