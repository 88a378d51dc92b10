// Any bytes as what a serial line delivers, cut into pieces the way reads come:
// the frame reader must resynchronise without crashing, and hand on nothing but
// valid frames.

#include "fuzzframe.h"

#include <busdispatcher.h>
#include <zvkbus.h>
#include <zvkmessage.h>

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
class StreamBus : public ZVKBus
{
public:
    StreamBus() : ZVKBus(QString())
    {
        QObject::connect(dispatcher(), &BusDispatcher::unhandled, [](const BusMessage &m) {
            if (!ZVKMessage(m).isValid())
                abort(); // an invalid frame got through
        });
    }
    using ZVKBus::processData;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_zvkstream";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // The reader warns once per run of garbage: not what the time is for.
    static const bool quiet = (FuzzFrame::quiet(), true);
    (void)quiet;
    static StreamBus bus;
    if (size == 0)
        return 0;
    // The first byte chooses the size of the reads the rest arrives in.
    const size_t piece = 1 + data[0] % 32;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = (size - at < piece) ? size - at : piece;
        bus.processData(QByteArray(reinterpret_cast<const char *>(data + at), int(n)));
    }
    // The line goes quiet: whatever is left is dropped.
    bus.processData(QByteArray(), true);
    return 0;
}
