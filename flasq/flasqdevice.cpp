/*
 * Simulates a motor bootloader whose flash is a temporary file. Requests that the bus dispatcher
 * leaves unhandled arrive in dispatch(), which picks a handler by command; the handler decodes the
 * payload, works on the image and gives a status reply to answer(). There the frame is completed
 * and either sent at once or queued until a real serial line would have delivered it. The layout
 * says where versions, parameter addresses, node ID and validity mark lie in the image, so it must
 * be set before the image is filled or read.
 */
#include "flasqdevice.h"

#include "flasqbus.h"
#include "flasqidentity_p.h"
#include "flasqlogging.h"

#include <busdispatcher.h>

#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QTimer>

namespace {
constexpr int VersionSize = 16;

// "1.2" becomes three characters and 13 zero bytes; a 20-character text is cut to 15, so a closing
// zero remains.
QByteArray versionField(const QByteArray &text)
{
    // The characters, a zero byte, zero padding: 16 bytes.
    QByteArray field = text.left(VersionSize - 1);
    field.append(QByteArray(VersionSize - field.size(), '\0'));
    return field;
}

// Bytes above the requested count are dropped: 0x123456 in two bytes is 56 34.
QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

quint32 fromLittleEndian(const QByteArray &bytes)
{
    // Starts at the last byte, the most significant one, so 56 34 gives 0x3456.
    quint32 value = 0;
    for (int i = bytes.size() - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(i));
    return value;
}

struct PacedFrame
{
    // Microseconds on the device's own clock, which starts in the constructor.
    qint64 dueUs;
    QByteArray frame;
};
} // namespace

class FlasqDevicePrivate
{
public:
    // Recursive, so that attach() and detach() may run inside one another on the same thread.
    QRecursiveMutex lock;
    Flasq::Identity identity;
    FlasqDevice::Layout layout;
    // The simulated flash. Its current size is the upper bound for memory requests, and the file
    // is removed with the object.
    QTemporaryFile memory;
    // Answers waiting for the time a real line would deliver them.
    QElapsedTimer clock;
    QTimer pacer;
    // In order of due time, since an answer starts no earlier than the end of the one before; the
    // first entry is therefore the next to send.
    QList<PacedFrame> paced;
    // When the last queued answer will have left the simulated line.
    qint64 lineFreeAtUs = 0;
};

FlasqDevice::FlasqDevice(FlasqBus *bus, QObject *parent) : BusObject(nullptr, parent), d_ptr(new FlasqDevicePrivate)
{
    Q_D(FlasqDevice);
    d->memory.setFileTemplate(QDir::tempPath() + QStringLiteral("/flasqdevice-XXXXXX.img"));
    if (!d->memory.open())
        qCWarning(lcFlasq).noquote() << "[FlasqDevice]: cannot create the memory image:" << d->memory.errorString();
    d->clock.start();
    d->pacer.setSingleShot(true);
    d->pacer.setTimerType(Qt::PreciseTimer);
    connect(&d->pacer, &QTimer::timeout, this, [this] {
        Q_D(FlasqDevice);
        const qint64 now = d->clock.nsecsElapsed() / 1000;
        // Sends whatever is due by now, as one late timeout may cover several answers. The list is
        // tested again after each send because a receiver may detach the device and empty it.
        while (!d->paced.isEmpty() && d->paced.first().dueUs <= now)
            BusObject::reply(BusMessage(d->paced.takeFirst().frame));
        // Rounds up to whole milliseconds so that the timer does not fire early: 1500 microseconds
        // left becomes 2 ms.
        if (!d->paced.isEmpty())
            d->pacer.start(int((d->paced.first().dueUs - now + 999) / 1000));
    });
    attach(bus);
}

FlasqDevice::~FlasqDevice()
{
    detach();
}

FlasqDevice::Layout FlasqDevice::layout() const
{
    return d_func()->layout;
}

void FlasqDevice::setLayout(const Layout &layout)
{
    d_func()->layout = layout;
}

QString FlasqDevice::imagePath() const
{
    return d_func()->memory.fileName();
}

quint32 FlasqDevice::imageSize() const
{
    return quint32(qMax<qint64>(0, d_func()->memory.size()));
}

bool FlasqDevice::attach(Bus *bus)
{
    if (!bus) {
        detach();
        return true;
    }
    auto *flasqBus = qobject_cast<FlasqBus *>(bus);
    // A bus of the wrong type is refused before anything changes, so the present attachment stays.
    if (!flasqBus) {
        qCWarning(lcFlasq) << "[FlasqDevice]: a bootloader lives on a FlasqBus only";
        return false;
    }
    return attach(flasqBus);
}

bool FlasqDevice::attach(FlasqBus *bus)
{
    Q_D(FlasqDevice);
    if (!bus) {
        detach();
        return true;
    }
    QMutexLocker locker(&d->lock);
    auto *previous = qobject_cast<FlasqBus *>(BusObject::bus());
    // The old dispatcher is disconnected first; otherwise its requests would still reach this
    // device after the move.
    if (previous && previous != bus)
        previous->detach(this);
    if (!BusObject::attach(static_cast<Bus *>(bus)))
        return false;
    // Connected only once the base class has accepted the bus, so a refused attach receives no
    // requests from it.
    if (auto *current = qobject_cast<FlasqBus *>(BusObject::bus()))
        current->attach(this);
    return true;
}

void FlasqDevice::detach()
{
    Q_D(FlasqDevice);
    QMutexLocker locker(&d->lock);
    if (auto *current = qobject_cast<FlasqBus *>(BusObject::bus()))
        current->detach(this);
    d->pacer.stop();
    // Answers that are not yet due are discarded, not sent early.
    d->paced.clear();
    BusObject::detach();
}

// Has no bounds check: writing past the end makes the file grow, so callers that must keep the
// flash size check it beforehand.
bool FlasqDevice::writeAt(quint32 location, const QByteArray &bytes)
{
    Q_D(FlasqDevice);
    return d->memory.seek(location) && d->memory.write(bytes) == bytes.size();
}

// Gives an empty array if the range is not wholly inside the image. The sum is made in 64 bits so
// that a location near the 32-bit limit cannot wrap around and pass. The cast is needed because
// seeking changes the file object.
QByteArray FlasqDevice::readAt(quint32 location, int count) const
{
    auto &memory = const_cast<QTemporaryFile &>(d_func()->memory);
    if (qint64(location) + count > memory.size() || !memory.seek(location))
        return QByteArray();
    return memory.read(count);
}

bool FlasqDevice::createDummyApp()
{
    Q_D(FlasqDevice);
    const Layout &l = d->layout;
    // Comes first so that the later writes land in an image of full size. Bytes added by growing
    // are zero, while existing contents inside the new size stay.
    bool ok = d->memory.resize(l.memorySize);
    // The result so far stands on the right of && here and below, so a failed step does not keep
    // the later writes from being tried.
    ok = writeAt(l.swVersionLocation, versionField(l.swVersion)) && ok;
    ok = writeAt(l.hwVersionLocation, versionField(l.hwVersion)) && ok;
    ok = writeAt(l.validityMarkLocation, l.validityMark) && ok;
    ok = d->memory.flush() && ok;
    if (!ok)
        qCWarning(lcFlasq).noquote() << "[FlasqDevice]: cannot write the application image:" << d->memory.errorString();
    return ok;
}

bool FlasqDevice::isAppValid() const
{
    Q_D(const FlasqDevice);
    const QByteArray &mark = d->layout.validityMark;
    // Both the exact size and the mark must match, so erasing the page with the mark makes the
    // application invalid. With an empty mark the size alone decides.
    return imageSize() == d->layout.memorySize && readAt(d->layout.validityMarkLocation, mark.size()) == mark;
}

QByteArray FlasqDevice::hardwareVersion() const
{
    // Returns the 16 stored bytes including their zero padding, or an empty array if they cannot
    // be read.
    const QByteArray bytes = readAt(d_func()->layout.hwVersionLocation, VersionSize);
    return bytes.size() == VersionSize ? bytes : QByteArray();
}

QByteArray FlasqDevice::softwareVersion() const
{
    const QByteArray bytes = readAt(d_func()->layout.swVersionLocation, VersionSize);
    return bytes.size() == VersionSize ? bytes : QByteArray();
}

quint32 FlasqDevice::paramStartAddr() const
{
    const QByteArray bytes = readAt(d_func()->layout.paramStartLocation, 2);
    // Stored in two bytes, low byte first. A result of 0 can mean a stored zero or a location
    // outside the image.
    return bytes.size() == 2 ? fromLittleEndian(bytes) : 0;
}

quint32 FlasqDevice::paramEndAddr() const
{
    const QByteArray bytes = readAt(d_func()->layout.paramEndLocation, 2);
    return bytes.size() == 2 ? fromLittleEndian(bytes) : 0;
}

uint FlasqDevice::nodeID(bool *ok) const
{
    const QByteArray bytes = readAt(d_func()->layout.nodeIdLocation, 3);
    // The flag tells a stored node ID of 0 from a failed read.
    if (ok)
        *ok = bytes.size() == 3;
    return bytes.size() == 3 ? fromLittleEndian(bytes) : 0;
}

bool FlasqDevice::setNodeID(uint nodeId)
{
    const quint32 location = d_func()->layout.nodeIdLocation;
    // Within the image only: the file must not grow past the flash.
    if (qint64(location) + 3 > imageSize())
        return false;
    // Three bytes are stored, so bits above 23 are lost: 0x01ABCDEF is kept as EF CD AB.
    return writeAt(location, littleEndian(nodeId, 3)) && d_func()->memory.flush();
}

// Stores the identity and copies into the image the fields that identity() later reads back.
// Versions are padded or cut to 16 bytes, with no closing zero forced in, and parameter addresses
// keep their low 16 bits.
bool FlasqDevice::setIdentity(const Flasq::Identity &identity)
{
    Q_D(FlasqDevice);
    d->identity = identity;
    const Layout &l = d->layout;
    bool ok = writeAt(l.swVersionLocation, identity.swVersion().leftJustified(VersionSize, '\0', true));
    ok = writeAt(l.hwVersionLocation, identity.hwVersion().leftJustified(VersionSize, '\0', true)) && ok;
    ok = writeAt(l.paramStartLocation, littleEndian(identity.paramStartAddr(), 2)) && ok;
    ok = writeAt(l.paramEndLocation, littleEndian(identity.paramEndAddr(), 2)) && ok;
    return d->memory.flush() && ok;
}

// The image gets its versions from the layout, not from the identity, so identity() afterwards
// reports the layout's versions and whatever parameter addresses the image holds.
void FlasqDevice::setPreset(const Layout &layout, const Flasq::Identity &identity)
{
    Q_D(FlasqDevice);
    d->layout = layout;
    d->identity = identity;
    createDummyApp();
}

// The image has the last word on versions and parameter addresses, so a write request that changes
// them shows up in the next identity reply. Page sizes and the remaining fields come from the
// stored identity.
Flasq::Identity FlasqDevice::identity() const
{
    Flasq::Identity refreshed = d_func()->identity;
    // Detaches the copy, so the stored identity is unchanged until the refreshed record is
    // assigned to it below.
    Flasq::IdentityData *data = refreshed.data();
    const QByteArray sw = softwareVersion();
    const QByteArray hw = hardwareVersion();
    data->swVersion = sw.isEmpty() ? QByteArray(VersionSize, '\0') : sw;
    data->hwVersion = hw.isEmpty() ? QByteArray(VersionSize, '\0') : hw;
    data->paramStartAddr = paramStartAddr();
    data->paramEndAddr = paramEndAddr();
    const_cast<FlasqDevicePrivate *>(d_func())->identity = refreshed;
    return refreshed;
}

quint8 FlasqDevice::eraseNVMem(uint addr)
{
    Q_D(FlasqDevice);
    // At least 1, because a null identity has page size 0 and the remainder below would divide by
    // zero.
    const quint32 pageSize = qMax<quint32>(1, d->identity.erasePageSize());
    // Rounds down to the page start: with 512-byte pages, address 1300 erases from 1024.
    const quint32 page = addr - addr % pageSize;
    if (page >= imageSize())
        return CannotSeek;
    // A page that runs past the end is refused whole, since writing it would enlarge the image.
    if (qint64(page) + pageSize > imageSize())
        return ShortAccess;
    if (!d->memory.seek(page))
        return CannotSeek;
    const QByteArray erased(int(pageSize), char(0xFF));
    if (d->memory.write(erased) != erased.size() || !d->memory.flush())
        return ShortAccess;
    return Done;
}

// A range that crosses the end of the image yields no bytes at all, only ShortAccess. Reading zero
// bytes exactly at the end succeeds.
quint8 FlasqDevice::readNVMem(uint addr, ushort count, QByteArray &out)
{
    Q_D(FlasqDevice);
    out.clear();
    if (addr >= imageSize() && count > 0)
        return CannotSeek;
    if (qint64(addr) + count > imageSize())
        return ShortAccess;
    if (!d->memory.seek(addr))
        return CannotSeek;
    out = d->memory.read(count);
    return out.size() == count ? Done : ShortAccess;
}

// Replaces the bytes outright, with no erase required first. The checksum argument is both seed
// and result, and it changes only when the write succeeds.
quint8 FlasqDevice::writeNVMem(uint addr, const QByteArray &data, ushort &checksum)
{
    Q_D(FlasqDevice);
    if (addr >= imageSize() && !data.isEmpty())
        return CannotSeek;
    if (qint64(addr) + data.size() > imageSize())
        return ShortAccess;
    if (!d->memory.seek(addr))
        return CannotSeek;
    if (d->memory.write(data) != data.size() || !d->memory.flush())
        return ShortAccess;
    checksum = FlasqBus::crc(data, checksum);
    return Done;
}

int FlasqDevice::reply(const FlasqMessage &message)
{
    // Zero request bytes means that no line time is added for a request.
    return answer(message, 0);
}

// Takes the size of the request being answered so that its travel time can be simulated too.
// Returns -1 for an invalid frame; 0 on the paced path means queued, not yet sent.
int FlasqDevice::answer(const FlasqMessage &message, int requestBytes)
{
    Q_D(FlasqDevice);
    if (!message.isValid())
        return -1;
    FlasqMessage out(message);
    // Completes a copy, so handlers need not prepare their replies themselves.
    out.prepare();
    Bus *current = bus();
    // Without a serial dispatcher there is no bit rate to imitate, and on a loopback bus no line,
    // so the answer goes out immediately.
    auto *serial = current ? qobject_cast<SerialDispatcher *>(current->dispatcher()) : nullptr;
    if (!serial || current->isLoopback())
        return BusObject::reply(out);
    // Line time of the request (which a pseudo-terminal delivered at once) and
    // of this answer, both with their two frame marks.
    auto lineUs = [serial](int frameBytes) {
        // At 38400 bit/s and 11 bits a byte, a 10-byte frame takes 12 * 11 * 1000000 / 38400 =
        // 3437 microseconds. The 64-bit product avoids overflow.
        return qint64(frameBytes + 2) * serial->bitsPerByte() * 1000000 / serial->bitRate();
    };
    const qint64 now = d->clock.nsecsElapsed() / 1000;
    // The answer starts when the request would have fully arrived or when the line is free,
    // whichever is later. With 10-byte frames both ways on an idle line it is due 6874
    // microseconds from now, which the timer rounds up to 7 ms.
    const qint64 start = qMax(now + (requestBytes ? lineUs(requestBytes) : 0), d->lineFreeAtUs);
    const qint64 due = start + lineUs(out.size());
    d->lineFreeAtUs = due;
    d->paced.append({due, out.data()});
    // A running timer already aims at an earlier answer and restarts itself for those behind it.
    if (!d->pacer.isActive())
        d->pacer.start(int((d->paced.first().dueUs - now + 999) / 1000));
    return 0;
}

void FlasqDevice::dispatch(const BusMessage &message)
{
    const FlasqMessage m(message);
    if (!m.isValid()) {
        qCWarning(lcFlasq) << "[FlasqDevice]: invalid message";
        return;
    }
    switch (m.cmd()) {
    case Flasq::EraseCmd:
        // The 2 here and in the other cases is the address size in bytes, so this device speaks
        // the 16-bit form of the protocol.
        handleErase(m, 2);
        break;
    case Flasq::GetIdentityCmd:
        handleIdentity(m, 2);
        break;
    case Flasq::QuitRestartCmd: {
        // A simulated bootloader stays where it is.
        FlasqMessage r(ushort(FlasqMessage::MinSize + 1));
        r.setType(Flasq::Reply);
        r.setCmd(Flasq::QuitRestartReplyCmd);
        FlasqDataWriter(r).writeUint8(Done);
        answer(r, m.size());
        break;
    }
    case Flasq::ReadDataCmd:
        handleRead(m, 2);
        break;
    case Flasq::WriteDataCmd:
        handleWrite(m, 2);
        break;
    default:
        // An unknown command gets no answer, so its sender runs into its timeout.
        qCWarning(lcFlasq).noquote() << "[FlasqDevice]: Message not handled here"
                                     << QStringLiteral("%1").arg(m.cmd(), 2, 16, QLatin1Char('0'));
        break;
    }
}

namespace {
// Leaves payload and checksum open: the handler writes the first and answer() completes the frame.
FlasqMessage replyFrame(quint8 cmd, int payload)
{
    FlasqMessage r(ushort(FlasqMessage::MinSize + payload));
    r.setType(Flasq::Reply);
    r.setCmd(cmd);
    return r;
}

quint32 readAddr(FlasqDataReader &reader, int addrSize)
{
    // Any size other than 4 is read as two bytes.
    return addrSize == 4 ? reader.readUint32() : reader.readUint16();
}
} // namespace

void FlasqDevice::handleErase(const FlasqMessage &request, int addrSize)
{
    FlasqDataReader reader(request);
    const quint32 addr = readAddr(reader, addrSize);
    FlasqMessage r = replyFrame(Flasq::EraseReplyCmd, 1);
    // A payload too short for the address is answered with BadRequest, and the image is not
    // touched.
    FlasqDataWriter(r).writeUint8(reader.fail() ? BadRequest : eraseNVMem(addr));
    answer(r, request.size());
}

void FlasqDevice::handleIdentity(const FlasqMessage &request, int addrSize)
{
    const Flasq::Identity current = identity();
    // The payload length comes from the layout and must hold the 51 bytes of a narrow record. If
    // it is too small, the write below fails and no reply is sent.
    FlasqMessage r = replyFrame(Flasq::IdentityReplyCmd, d_func()->layout.identityLength);
    FlasqDataWriter writer(r);
    if (!FlasqIdentityRecord::write(writer, addrSize == 4, *current.constData())) {
        qCWarning(lcFlasq) << "[FlasqDevice]: identity record does not fit" << d_func()->layout.identityLength;
        return;
    }
    answer(r, request.size());
}

void FlasqDevice::handleRead(const FlasqMessage &request, int addrSize)
{
    FlasqDataReader reader(request);
    const quint32 addr = readAddr(reader, addrSize);
    const quint16 count = reader.readUint16();
    // A count whose answer would not fit a frame is as malformed as a short payload.
    if (reader.fail() || count > FlasqMessage::MaxPayload - 1) {
        FlasqMessage r = replyFrame(Flasq::ReadDataReplyCmd, 1);
        FlasqDataWriter(r).writeUint8(BadRequest);
        answer(r, request.size());
        return;
    }
    QByteArray bytes;
    const quint8 status = readNVMem(addr, count, bytes);
    // The reply has room for the requested count even when the read failed, so its length depends
    // on the request and not on the status.
    FlasqMessage r = replyFrame(Flasq::ReadDataReplyCmd, 1 + count);
    FlasqDataWriter writer(r);
    writer.writeUint8(status);
    // Data bytes a failed read could not fill stay zero.
    writer.writeByteArray(bytes.left(count));
    answer(r, request.size());
}

void FlasqDevice::handleWrite(const FlasqMessage &request, int addrSize)
{
    FlasqDataReader reader(request);
    const quint32 addr = readAddr(reader, addrSize);
    // The count must be covered by the bytes that follow; if the payload ends sooner, the reader
    // fails and nothing is written.
    const quint16 count = reader.readUint16();
    QByteArray data(count, '\0');
    reader.readByteArray(data);
    quint8 status = BadRequest;
    ushort checksum = 0;
    if (!reader.fail())
        status = writeNVMem(addr, data, checksum);
    FlasqMessage r = replyFrame(Flasq::WriteDataReplyCmd, 3);
    FlasqDataWriter writer(r);
    writer.writeUint8(status);
    // The checksum starts from 0 and covers the data bytes alone, so the sender can compare it
    // with its own; any failure reports 0.
    writer.writeUint16(status == Done ? checksum : 0);
    answer(r, request.size());
}
