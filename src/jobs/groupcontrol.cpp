/*
 * Sends movement commands to one group address. The four calls differ only in the request they
 * pick; each builds its own DTSGroupProxy for the address and leaves sending and deletion to
 * ControlRequest, so overlapping calls share no proxy.
 */
#include "groupcontrol.h"

#include "controlrequest_p.h"
#include "singletons.h"

namespace {
QAtomicPointer<GroupControl> s_instance;

class PubGroupControl : public GroupControl
{
public:
    PubGroupControl() = default;
};

DTSGroupProxy *groupProxy(ZVK::Addr grpAddr)
{
    // Made without bus or parent, as ControlRequest attaches it to the current bus and deletes it
    // when the call ends.
    return new DTSGroupProxy(grpAddr, nullptr, nullptr);
}
} // namespace

GroupControl::GroupControl(QObject *parent) : QObject(parent) {}

GroupControl::~GroupControl() = default;

GroupControl *GroupControl::instance()
{
    return CalvioSingletons::instance<PubGroupControl>(s_instance);
}

void GroupControl::destroy()
{
    CalvioSingletons::destroy(s_instance);
}

int GroupControl::moveTo(ZVK::Addr grpAddr, GroupControl::MoveToFunction fun, ushort pos, uchar tilt)
{
    return ControlRequest::moveTo(groupProxy(grpAddr), fun, pos, tilt);
}

int GroupControl::moveOf(ZVK::Addr grpAddr, GroupControl::MoveOfFunction fun, ushort value, uchar tilt)
{
    return ControlRequest::moveOf(groupProxy(grpAddr), fun, value, tilt);
}

int GroupControl::move(ZVK::Addr grpAddr, GroupControl::MoveFunction fun, uchar duration)
{
    return ControlRequest::move(groupProxy(grpAddr), fun, duration);
}

int GroupControl::stop(ZVK::Addr grpAddr)
{
    return ControlRequest::stop(groupProxy(grpAddr));
}
