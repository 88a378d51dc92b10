// Any bytes as the datagrams a multicast bus receives, some of them the echo of
// datagrams it sent itself: own datagrams are dropped once each, anything that
// is not exactly one valid frame is dropped, and nothing else is passed on.
//
// Input: a control byte (how many of the datagrams that follow the bus sent
// itself first), then datagrams, each a length byte and that many bytes (most
// fixed up to valid frames, so that the echo check sees real frames).

#include "fuzzframe.h"

#include <busdispatcher.h>
#include <zvkmcastbus.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
class DatagramBus : public ZVKMCastBus
{
public:
    DatagramBus()
        : ZVKMCastBus(QHostAddress(QStringLiteral("239.255.41.99")), 47499, QStringLiteral("fuzz"),
                      QHostAddress::LocalHost)
    {
        QObject::connect(dispatcher(), &BusDispatcher::unhandled, [this](const BusMessage &m) {
            if (!ZVKMessage(m).isValid())
                abort(); // an invalid frame got through
            ++delivered;
        });
    }
    using ZVKMCastBus::receiveDatagram;
    using ZVKMCastBus::rememberSent;
    int delivered = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_zvkmcast";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool quiet = (FuzzFrame::quiet(), true);
    (void)quiet;
    if (size == 0)
        return 0;
    DatagramBus bus;
    const int ownCount = data[0] % 8;
    QList<QByteArray> datagrams;
    for (size_t at = 1; at < size;) {
        const size_t length = qMin<size_t>(data[at], size - at - 1);
        const char *bytes = reinterpret_cast<const char *>(data + at + 1);
        datagrams.append(data[at] % 4 == 0 ? QByteArray(bytes, int(length)) : FuzzFrame::fixedUp(bytes, int(length)));
        at += 1 + length;
    }
    int own = 0;
    for (int i = 0; i < datagrams.size() && own < ownCount; ++i, ++own)
        bus.rememberSent(datagrams.at(i));
    int valid = 0;
    for (const QByteArray &datagram : qAsConst(datagrams)) {
        valid += ZVKMessage(datagram).isValid() ? 1 : 0;
        bus.receiveDatagram(datagram, QStringLiteral("fuzz"));
    }
    // Each own datagram hides one echo at most: never more dropped than that.
    if (bus.delivered > valid || bus.delivered < valid - own)
        abort();
    return 0;
}
