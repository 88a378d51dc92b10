/*
 * Builds three simulated bootloaders from constant presets. Each constructor hands the layout and
 * identity of its preset to setPreset() of FlasqDevice, which also does the message handling for
 * the two 16-bit models. The 32-bit model overrides dispatch() to send four commands to the same
 * kind of handlers with a wider address.
 */
#include "flasqstubs.h"

namespace {
struct Preset
{
    quint32 startAddr, endAddr, ITVectAddr, bootAddr, erasePageSize, writePageSize;
    FlasqDevice::Layout layout;
};

// The addresses are adjacent arguments of one type, so two swapped ones still compile; check the
// order when adding a preset. In the presets the version texts have 15 characters and sit 16 bytes
// apart (0xDFD0, 0xDFE0).
FlasqDevice::Layout presetLayout(quint32 memorySize, quint32 paramStart, quint32 paramEnd, quint32 swAt, quint32 hwAt,
                                 quint32 markAt, quint32 nodeAt, const char *sw, const char *hw, quint8 identityLength,
                                 const QByteArray &mark)
{
    FlasqDevice::Layout l;
    l.memorySize = memorySize;
    l.paramStartLocation = paramStart;
    l.paramEndLocation = paramEnd;
    l.swVersionLocation = swAt;
    l.hwVersionLocation = hwAt;
    l.validityMarkLocation = markAt;
    l.nodeIdLocation = nodeAt;
    l.swVersion = sw;
    l.hwVersion = hw;
    l.identityLength = identityLength;
    l.validityMark = mark;
    return l;
}

// `wide` changes nothing but the writing tempo; the address family shows in the layout's identity
// length, 51 or 67, each 9 less than the 60 or 76 bytes of the whole reply.
Flasq::Identity identityOf(const Preset &p, bool wide)
{
    Flasq::Identity id;
    Flasq::IdentityData *d = id.data();
    d->ack = 0xFF;
    d->version = 0x82;
    d->nbArea = 1;
    d->startAddr = p.startAddr;
    d->endAddr = p.endAddr;
    d->ITVectAddr = p.ITVectAddr;
    d->bootAddr = p.bootAddr;
    d->erasePageSize = p.erasePageSize;
    d->writePageSize = p.writePageSize;
    d->writingTempo = wide ? 0 : 50;
    return id;
}

const QByteArray ValidMark16("UU");
// Built from a count, because a literal of zero characters would end at the first one and give an
// empty array.
const QByteArray ValidMark32(2, '\0');

const Preset &atmega644p()
{
    static const Preset p{0x0000, 0xDFFF, 0xFFFF, 0xFFFF, 256, 256,
                          presetLayout(0x10000, 0xDFF0, 0xDFF2, 0xDFD0, 0xDFE0, 0xDFFE, 0xFFFA, "8420913K07     ",
                                       "8420913K07     ", 51, ValidMark16)};
    return p;
}

const Preset &atmega644p512()
{
    static const Preset p{0x3400, 0xFFFF, 0xFFE0, 0xFFE0, 512, 512,
                          presetLayout(0x10000, 0xDFF0, 0xDFF2, 0xDFD0, 0xDFE0, 0xDFFE, 0xFFFA, "8734150H03     ",
                                       "8597264B05     ", 51, ValidMark16)};
    return p;
}

const Preset &stm8s207s8()
{
    // The application ends above 0xFFFF, beyond a 16-bit address. The validity mark at 0x17FFE
    // lies just past the end address 0x17FFB.
    static const Preset p{0xB000, 0x17FFB, 0xFFFF, 0xFFFF, 256, 256,
                          presetLayout(0x18000, 0x17FF0, 0x17FF4, 0x17FD0, 0x17FE0, 0x17FFE, 0xAFFA,
                                       "8962048D11     ", "8962048D11     ", 67, ValidMark32)};
    return p;
}
} // namespace

ATMega644PBLStub::ATMega644PBLStub(FlasqBus *bus, QObject *parent) : FlasqDevice(bus, parent)
{
    setPreset(atmega644p().layout, identityOf(atmega644p(), false));
}

ATMega644PBLStub::~ATMega644PBLStub() = default;

ATMega644PBL512Stub::ATMega644PBL512Stub(FlasqBus *bus, QObject *parent) : FlasqDevice(bus, parent)
{
    setPreset(atmega644p512().layout, identityOf(atmega644p512(), false));
}

ATMega644PBL512Stub::~ATMega644PBL512Stub() = default;

STM8S207S8BLStub::STM8S207S8BLStub(FlasqBus *bus, QObject *parent) : FlasqDevice(bus, parent)
{
    setPreset(stm8s207s8().layout, identityOf(stm8s207s8(), true));
}

STM8S207S8BLStub::~STM8S207S8BLStub() = default;

void STM8S207S8BLStub::dispatch(const BusMessage &message)
{
    const FlasqMessage m(message);
    if (!m.isValid()) {
        FlasqDevice::dispatch(message);
        return;
    }
    switch (m.cmd()) {
    case Flasq::EraseCmd:
        // The 4 is the address size in bytes.
        handleErase(m, 4);
        break;
    case Flasq::GetIdentityCmd:
        handleIdentity(m, 4);
        break;
    case Flasq::ReadDataCmd:
        handleRead(m, 4);
        break;
    case Flasq::WriteDataCmd:
        handleWrite(m, 4);
        break;
    default:
        // Other commands carry no address to widen, so the base class takes them.
        FlasqDevice::dispatch(message);
        break;
    }
}
