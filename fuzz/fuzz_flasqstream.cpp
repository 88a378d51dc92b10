// Any bytes as what a serial line delivers to the bootloader bus, cut into
// pieces the way reads come: the receiver must resynchronise without crashing,
// and hand on nothing but whole frames with a start mark, a length of 9..271, a
// right checksum and an end mark.

#include <busdispatcher.h>
#include <flasqbus.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QIODevice>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
// A line that delivers what it is fed.
class Line : public QIODevice
{
public:
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_pending.size() + QIODevice::bytesAvailable(); }
    void feed(const QByteArray &bytes)
    {
        m_pending.append(bytes);
        emit readyRead();
    }
    void drain() { m_pending.clear(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const int n = int(qMin<qint64>(maxSize, m_pending.size()));
        // QIODevice may ask for nothing, with a null buffer (the whole read
        // came from its own buffer); memcpy must not see that null pointer.
        if (n <= 0)
            return 0;
        memcpy(data, m_pending.constData(), size_t(n));
        m_pending.remove(0, n);
        return n;
    }
    qint64 writeData(const char *, qint64 size) override { return size; }

private:
    QByteArray m_pending;
};

QByteArray g_input;

void check(const BusMessage &m)
{
    const QByteArray &f = m.data();
    const int len = f.size();
    if (len < 9 || len > 271 || ((quint8(f.at(0)) << 8) | quint8(f.at(1))) != len)
        abort(); // a frame of the wrong length got through
    if (FlasqBus::crc(f.constData(), len - 2) != ((quint8(f.at(len - 2)) << 8) | quint8(f.at(len - 1))))
        abort(); // a frame with a wrong checksum got through
    if (!g_input.contains(char(0xC0) + f + char(0xC0)))
        abort(); // not framed by its marks in what the line carried
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_flasqstream";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Every broken frame is a warning; the fuzzer makes millions of them.
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("flasq.warning=false"));
        return true;
    }();
    (void)quiet;
    static Line *line = [] {
        auto *l = new Line;
        l->open(QIODevice::ReadWrite);
        return l;
    }();
    static FlasqBus bus(line);
    static const bool connected = [] {
        QObject::connect(bus.dispatcher(), &BusDispatcher::unhandled, &check);
        return bus.open();
    }();
    (void)connected;
    if (size == 0)
        return 0;
    g_input = QByteArray(reinterpret_cast<const char *>(data + 1), int(size - 1));
    // The first byte chooses the size of the reads the rest arrives in.
    const int piece = 1 + data[0] % 64;
    for (int at = 0; at < g_input.size(); at += piece) {
        line->feed(g_input.mid(at, piece));
        // The receiver's queued passes.
        QCoreApplication::sendPostedEvents();
    }
    // What is left cannot become a frame of this input.
    QCoreApplication::sendPostedEvents();
    line->readAll();
    line->drain();
    return 0;
}
