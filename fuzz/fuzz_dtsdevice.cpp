// Any bytes as a request the simulated devices receive: each model's request
// handling (payload sizes, indexes, values out of range, deaf and upload mode)
// must answer or refuse without reading outside the frame, whatever a peer
// sends. Most inputs are fixed up to a valid frame, and the control byte can
// aim it at one of the devices (point-to-point, broadcast, group).

#include "fuzzframe.h"

#include <busdispatcher.h>
#include <dtsdevice.h>
#include <stubs.h>
#include <zvkbus.h>

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {
const ZVK::Addr kNodes[] = {0x000101, 0x000102, 0x000103, 0x000104, 0x000105};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_dtsdevice";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool quiet = (FuzzFrame::quiet(), true);
    (void)quiet;
    if (size < 2)
        return 0;

    // A site of its own per input: what one request changed (a deaf node, a
    // label, a moving motor) does not carry over to the next input.
    ZVKBus bus{QString()};
    bus.setLoopback(true);
    std::vector<std::unique_ptr<DTSDevice>> devices;
    devices.emplace_back(new Corvo40Stub(kNodes[0], &bus));
    devices.emplace_back(new Merlin45Stub(kNodes[1], &bus));
    devices.emplace_back(new Wren28Stub(kNodes[2], &bus));
    devices.emplace_back(new AltairStub(kNodes[3], &bus));
    devices.emplace_back(new DTSDevice(ZVK::makeAddr(ZVK::NODETYPE_SENSOR, kNodes[4]), &bus));
    devices.front()->setGroupAddr(0, 0x00C0DE);

    // Bits 3..5 of the control byte: leave the destination alone, or aim at a
    // device, the broadcast ID or the group one device is in.
    QByteArray frame = FuzzFrame::fromInput(data, size);
    const int aim = (data[0] >> 3) & 7;
    if (aim != 0 && frame.size() >= ZVKMessage::MinSize) {
        ZVKMessage message(frame);
        if (aim <= 5)
            message.setDestAddr(ZVK::makeAddr(ZVK::getType(message.destAddr(true)), kNodes[aim - 1]), true);
        else if (aim == 6)
            message.setDestAddr(ZVK::makeAddr(ZVK::NODETYPE_ALL, ZVK::BroadcastId), true);
        else
            message.setDestAddr(ZVK::makeAddr(0, 0x00C0DE), true);
        if (data[0] % 8 != 0)
            message.prepare();
        frame = message.data();
    }
    bus.dispatcher()->dispatch(frame);
    // Answers that are due at once go out; later ones go with the site.
    QCoreApplication::processEvents();
    return 0;
}
