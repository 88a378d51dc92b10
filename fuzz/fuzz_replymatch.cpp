// Any bytes as the frames that arrive while calls are outstanding: a
// point-to-point read, an acknowledged setting, a broadcast query and a group
// command wait on one bus, and each received frame is offered to them. A call
// must only ever be completed by a valid frame its request accepts: the
// expected reply or a refusal of its command, from the node it asked (any
// node for the broadcast), to the tool.
//
// Input: a control byte (unused, kept for the corpus format), then frames, each a length byte and that many bytes
// (most fixed up to valid frames).

#include "fuzzframe.h"

#include <busdispatcher.h>
#include <buspendingcall.h>
#include <dts.h>
#include <zvkbus.h>
#include <zvkcall.h>

#include <QCoreApplication>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
const ZVK::Addr kNode = ZVK::makeAddr(ZVK::NODETYPE_CORVO40, 0x000101);
const ZVK::Addr kOther = ZVK::makeAddr(ZVK::NODETYPE_MERLIN45, 0x000102);

// Takes every frame as sent; answers are what the fuzzer delivers.
class MatchBus : public ZVKBus
{
public:
    MatchBus() : ZVKBus(*new SimpleBusDispatcher(this), QStringLiteral("fuzz"), nullptr) {}
    bool isOpen() const override { return true; }
    int write(const QByteArray &) override { return 0; }
};

void check(const BusPendingCall &call)
{
    const ZVKMessage request(call.request());
    const bool broadcast = ZVK::isBroadcast(request.destAddr(false));
    for (const BusMessage &reply : call.replies()) {
        const ZVKMessage frame(reply);
        if (!frame.isValid() || frame.destAddr(false) != request.srcAddr(false))
            abort();
        if (!broadcast && frame.srcAddr(false) != request.destAddr(false))
            abort();
        if (frame.cmd() != DTS::info(request.cmd()).reply() && frame.cmd() != DTS::NackCmd)
            abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_replymatch";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool quiet = (FuzzFrame::quiet(), true);
    (void)quiet;
    if (size == 0)
        return 0;
    MatchBus bus;
    QList<BusPendingCall> calls;
    calls << bus.call(ZVKCall(DTS::info(DTS::GET_NODE_LABEL), kNode));
    calls << bus.call(ZVKCall(DTS::info(DTS::SET_NODE_LABEL), kOther));
    calls << bus.call(ZVKCall(DTS::info(DTS::GET_NODE_ADDR), ZVK::makeAddr(ZVK::NODETYPE_ALL, 1),
                              ZVKCall::AddrBroadcast));
    calls << bus.call(ZVKCall(DTS::info(DTS::CTRL_STOP), ZVK::makeAddr(0, 0x00C0DE), ZVKCall::AddrGroup));
    for (size_t at = 1; at < size;) {
        const size_t length = qMin<size_t>(data[at], size - at - 1);
        const char *bytes = reinterpret_cast<const char *>(data + at + 1);
        const QByteArray frame =
            data[at] % 8 == 0 ? QByteArray(bytes, int(length)) : FuzzFrame::fixedUp(bytes, int(length));
        bus.dispatcher()->dispatch(frame);
        at += 1 + length;
    }
    bus.dispatcher()->abort();
    for (const BusPendingCall &call : qAsConst(calls))
        check(call);
    return 0;
}
