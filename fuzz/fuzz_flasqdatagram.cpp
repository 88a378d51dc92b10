// Any bytes as one datagram received by the multicast bootloader bus: nothing
// but one whole frame (start mark, length 9..271, right checksum, end mark) may
// reach the dispatcher. The bus is bound on the loopback interface once; the
// datagrams are handed to its receiver directly.

#include <busdispatcher.h>
#include <flasqmcastbus.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
class DatagramBus : public FlasqMCastBus
{
public:
    DatagramBus()
        : FlasqMCastBus(QHostAddress(QStringLiteral("239.255.77.251")), 47251, QHostAddress(QHostAddress::LocalHost))
    {
    }
    using FlasqMCastBus::processDatagram;
};

QByteArray g_input;

void check(const BusMessage &m)
{
    const QByteArray &f = m.data();
    const int len = f.size();
    if (len < 9 || len > 271 || ((quint8(f.at(0)) << 8) | quint8(f.at(1))) != len)
        abort();
    if (FlasqBus::crc(f.constData(), len - 2) != ((quint8(f.at(len - 2)) << 8) | quint8(f.at(len - 1))))
        abort();
    if (g_input != char(0xC0) + f + char(0xC0))
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_flasqdatagram";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Every broken frame is a warning; the fuzzer makes millions of them.
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("flasq.warning=false"));
        return true;
    }();
    (void)quiet;
    static DatagramBus bus;
    static const bool connected = [] {
        QObject::connect(bus.dispatcher(), &BusDispatcher::unhandled, &check);
        return true;
    }();
    (void)connected;
    g_input = QByteArray(reinterpret_cast<const char *>(data), int(size));
    bus.processDatagram(g_input);
    return 0;
}
