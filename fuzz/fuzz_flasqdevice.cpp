// Any bytes as a request to the simulated bootloaders `calvio sim` hosts (a
// peer on their line may send anything): each preset must answer a request it
// knows with exactly one well-formed reply of the matching command, refuse
// what it cannot do by its status, never change the size of its image, and
// hold what it reported as written.
//
// Input: a control byte, then the frame (as the bus hands it on, without its
// marks). Bits 0..1 of the control byte choose the preset (ATMega644P,
// ATMega644P with 512-byte pages, STM8S207 with 32-bit addresses), bit 2
// writes the frame's size into its length field, bits 3..5 put one of the
// request commands in its command byte (0 and 7 leave the frame's own).

#include <bus.h>
#include <flasq.h>
#include <flasqbus.h>
#include <flasqdevice.h>
#include <flasqmessage.h>
#include <flasqstubs.h>

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr int kHeader = 7; // length (2), control (3), type, command

quint8 at(const QByteArray &frame, int i)
{
    return quint8(frame.at(i));
}

struct Preset
{
    FlasqBus *bus;
    FlasqDevice *device;
    int addrSize;
    QList<QByteArray> sent;
};

// Made once and kept to the end of the process (the leak checker looks at
// what is still reachable then).
QList<Preset> &presets()
{
    static QList<Preset> *list = [] {
        auto *made = new QList<Preset>;
        for (int i = 0; i < 3; ++i) {
            auto *bus = new FlasqBus(static_cast<QIODevice *>(nullptr));
            bus->setLoopback(true);
            FlasqDevice *device = nullptr;
            if (i == 0)
                device = new ATMega644PBLStub(bus);
            else if (i == 1)
                device = new ATMega644PBL512Stub(bus);
            else
                device = new STM8S207S8BLStub(bus);
            made->append({bus, device, i == 2 ? 4 : 2, {}});
        }
        return made;
    }();
    return *list;
}

quint32 readAddr(const QByteArray &frame, int addrSize)
{
    quint32 value = 0;
    for (int i = 0; i < addrSize; ++i)
        value = (value << 8) | at(frame, kHeader + i);
    return value;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // Every refused request is a warning; the fuzzer makes millions of them.
    QLoggingCategory::setFilterRules(QStringLiteral("flasq.warning=false\nflasq.debug=false\nbus.*=false"));
    QList<Preset> &list = presets();
    for (Preset &p : list) {
        Preset *preset = &p;
        QObject::connect(p.bus, &Bus::bytesWritten, [preset](const QByteArray &frame) { preset->sent << frame; });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No bus hands on a longer frame.
    if (size == 0 || size - 1 > size_t(FlasqMessage::MaxSize))
        return 0;
    const quint8 control = data[0];
    QByteArray frame(reinterpret_cast<const char *>(data + 1), int(size - 1));
    if ((control & 0x04) && frame.size() >= 2) {
        frame[0] = char(frame.size() >> 8);
        frame[1] = char(frame.size() & 0xFF);
    }
    static const quint8 requests[] = {0, Flasq::GetIdentityCmd, Flasq::EraseCmd, Flasq::ReadDataCmd,
                                      Flasq::WriteDataCmd, Flasq::QuitRestartCmd, Flasq::ReadDataCmd, 0};
    const quint8 command = requests[(control >> 3) & 0x07];
    if (command && frame.size() > 6)
        frame[6] = char(command);

    Preset &p = presets()[(control & 0x03) % 3];
    const quint32 imageSize = p.device->imageSize();
    p.sent.clear();
    p.device->dispatch(BusMessage(frame));
    // The loopback hands the reply back to the bus from the event loop; the
    // device must not answer its own reply.
    QCoreApplication::sendPostedEvents();

    if (p.device->imageSize() != imageSize)
        std::abort(); // a request changed the size of the memory

    const bool valid = FlasqMessage(BusMessage(frame)).isValid();
    // The reply each request is answered with; nothing else is answered.
    static const QHash<quint8, quint8> replies = {{Flasq::GetIdentityCmd, Flasq::IdentityReplyCmd},
                                                  {Flasq::EraseCmd, Flasq::EraseReplyCmd},
                                                  {Flasq::ReadDataCmd, Flasq::ReadDataReplyCmd},
                                                  {Flasq::WriteDataCmd, Flasq::WriteDataReplyCmd},
                                                  {Flasq::QuitRestartCmd, Flasq::QuitRestartReplyCmd}};
    const quint8 expected = valid ? replies.value(at(frame, 6)) : 0;
    if (p.sent.size() != (expected ? 1 : 0))
        std::abort(); // no answer to a request it knows, or more than one, or one to nothing
    if (!expected)
        return 0;

    const QByteArray &reply = p.sent.first();
    const int len = reply.size();
    if (len < FlasqMessage::MinSize || len > FlasqMessage::MaxSize || ((at(reply, 0) << 8) | at(reply, 1)) != len
        || at(reply, 6) != expected || FlasqBus::crc(reply.constData(), len - 2) != ((at(reply, len - 2) << 8) | at(reply, len - 1)))
        std::abort(); // a reply no bootloader could send

    if (expected == Flasq::WriteDataReplyCmd && at(reply, kHeader) == FlasqDevice::Done) {
        // What it says it wrote, it holds.
        const quint32 addr = readAddr(frame, p.addrSize);
        const int countAt = kHeader + p.addrSize;
        const int count = (at(frame, countAt) << 8) | at(frame, countAt + 1);
        QByteArray held;
        if (p.device->readNVMem(addr, ushort(count), held) != FlasqDevice::Done
            || held != frame.mid(countAt + 2, count))
            std::abort();
    }
    return 0;
}
