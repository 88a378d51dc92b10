#include "zvksimline.h"
#include "zvksimlogging.h"

#include "zvkbus.h"

#include <bus.h>
#include <busdispatcher.h>

#include <QIODevice>
#include <QList>
#include <QTimer>

#include <limits>

Q_LOGGING_CATEGORY(lcZVKSim, "zvk.sim")

namespace {
struct Pending
{
    QPointer<QObject> owner;
    QByteArray frame;
    qint64 startUs = 0;
    bool deferred = false;
};

struct OnAir
{
    QList<QPointer<QObject>> owners;
    QList<QByteArray> frames;
    QByteArray bytes;
    qint64 startUs = 0;
    qint64 endUs = 0;
    int written = 0; // paced: bytes already handed to the device
    bool active = false;
    bool garbled = false;
    bool refused = false;
};
} // namespace

class ZVKSimLinePrivate
{
public:
    QPointer<Bus> bus;
    QElapsedTimer clock;
    QTimer timer;
    QList<Pending> pending; // ordered by start time
    OnAir air;
    int bitRate = 0;
    int bitsPerByte = 0;
    bool collisions = false;
};

ZVKSimLine::ZVKSimLine(Bus *bus) : QObject(bus), d_ptr(new ZVKSimLinePrivate)
{
    Q_D(ZVKSimLine);
    d->bus = bus;
    d->clock.start();
    d->timer.setSingleShot(true);
    d->timer.setTimerType(Qt::PreciseTimer);
    connect(&d->timer, &QTimer::timeout, this, &ZVKSimLine::service);
    if (auto *serial = qobject_cast<SerialDispatcher *>(bus->dispatcher())) {
        d->bitRate = serial->bitRate();
        d->bitsPerByte = serial->bitsPerByte();
    } else {
        // No wire of its own: collisions are modelled at the serial line rate.
        d->bitRate = ZVKBus::BitRate;
        d->bitsPerByte = ZVKBus::BitsPerByte;
    }
}

ZVKSimLine::~ZVKSimLine() = default;

ZVKSimLine *ZVKSimLine::of(Bus *bus)
{
    if (!bus)
        return nullptr;
    if (auto *line = bus->findChild<ZVKSimLine *>(QString(), Qt::FindDirectChildrenOnly))
        return line;
    return new ZVKSimLine(bus);
}

Bus *ZVKSimLine::bus() const
{
    return d_func()->bus;
}

int ZVKSimLine::bitRate() const
{
    return d_func()->bitRate;
}

int ZVKSimLine::bitsPerByte() const
{
    return d_func()->bitsPerByte;
}

void ZVKSimLine::setLineRate(int bitRate, int bitsPerByte)
{
    Q_D(ZVKSimLine);
    d->bitRate = qMax(1, bitRate);
    d->bitsPerByte = qMax(1, bitsPerByte);
}

bool ZVKSimLine::isPaced() const
{
    Q_D(const ZVKSimLine);
    return d->bus && !d->bus->isLoopback()
        && qobject_cast<SerialDispatcher *>(d->bus->dispatcher()) != nullptr;
}

bool ZVKSimLine::isTimed() const
{
    return isPaced() || d_func()->collisions;
}

bool ZVKSimLine::collisions() const
{
    return d_func()->collisions;
}

void ZVKSimLine::setCollisions(bool enabled)
{
    Q_D(ZVKSimLine);
    if (d->collisions == enabled)
        return;
    d->collisions = enabled;
    emit collisionsChanged(enabled);
}

qint64 ZVKSimLine::nowUs() const
{
    return d_func()->clock.nsecsElapsed() / 1000;
}

qint64 ZVKSimLine::byteTimeUs() const
{
    Q_D(const ZVKSimLine);
    // Rounded up, so that a paced line is never faster than the real one.
    return (qint64(d->bitsPerByte) * 1000000 + d->bitRate - 1) / d->bitRate;
}

qint64 ZVKSimLine::transmissionTimeUs(int bytes) const
{
    return qint64(qMax(0, bytes)) * byteTimeUs();
}

bool ZVKSimLine::isBusy() const
{
    return d_func()->air.active;
}

int ZVKSimLine::pendingCount() const
{
    return d_func()->pending.size();
}

void ZVKSimLine::transmit(QObject *owner, const QByteArray &frame, qint64 notBeforeUs)
{
    Q_D(ZVKSimLine);
    if (frame.isEmpty())
        return;
    Pending entry;
    entry.owner = owner;
    entry.frame = frame;
    entry.startUs = qMax(notBeforeUs, nowUs());
    int at = d->pending.size();
    while (at > 0 && d->pending.at(at - 1).startUs > notBeforeUs)
        --at;
    d->pending.insert(at, entry);
    service();
}

void ZVKSimLine::cancel(QObject *owner)
{
    Q_D(ZVKSimLine);
    for (int i = d->pending.size() - 1; i >= 0; --i) {
        const QObject *o = d->pending.at(i).owner;
        if (o == owner || !o)
            d->pending.removeAt(i);
    }
}

void ZVKSimLine::service()
{
    Q_D(ZVKSimLine);
    OnAir &air = d->air;
    const bool paced = isPaced();
    const qint64 byteUs = byteTimeUs();

    // Times on the line are the scheduled ones: a frame starts when it was due
    // even if the event loop comes late, so what collides does not depend on
    // how busy the machine is.
    for (;;) {
        const qint64 now = nowUs();
        const bool due = !d->pending.isEmpty() && d->pending.first().startUs <= now;

        // A due frame that starts while another is on the line meets it.
        if (due && air.active && d->pending.first().startUs < air.endUs) {
            Pending entry = d->pending.takeFirst();
            if (!entry.owner)
                continue;
            if (!d->collisions) {
                // Carrier sense: wait for the line to be free.
                if (!entry.deferred) {
                    entry.deferred = true;
                    emit deferred(entry.owner);
                }
                entry.startUs = air.endUs;
                int at = 0;
                while (at < d->pending.size() && d->pending.at(at).startUs <= entry.startUs)
                    ++at;
                d->pending.insert(at, entry);
                continue;
            }
            // Two transmitters at once: from the byte on the wire at that moment
            // on, what the receivers see is the AND of both.
            const int offset = qMax(air.written, int((entry.startUs - air.startUs) / byteUs));
            if (air.bytes.size() < offset + entry.frame.size())
                air.bytes.append(QByteArray(offset + entry.frame.size() - air.bytes.size(), char(0xFF)));
            for (int i = 0; i < entry.frame.size(); ++i)
                air.bytes[offset + i] = char(quint8(air.bytes.at(offset + i)) & quint8(entry.frame.at(i)));
            air.owners.append(entry.owner);
            air.frames.append(entry.frame);
            air.endUs = air.startUs + transmissionTimeUs(air.bytes.size());
            air.garbled = true;
            qCDebug(lcZVKSim) << "[ZVKSimLine]: collision at byte" << offset;
            continue;
        }

        // A paced frame goes out in one write once its last byte has been
        // clocked out: a receiver has it whole when the line would have
        // delivered it, and a stall of this process (a busy machine) can never
        // leave it half written, which a receiver would take for a frame cut
        // short by a quiet line.
        if (air.active && paced) {
            const qint64 clocked = qMin<qint64>(air.bytes.size(), (now - air.startUs) / byteUs);
            if (clocked == air.bytes.size() && clocked > air.written) {
                QIODevice *device = d->bus ? d->bus->device() : nullptr;
                const QByteArray chunk = air.bytes.mid(air.written, int(clocked - air.written));
                if (!device || !device->isOpen() || device->write(chunk) != chunk.size()) {
                    qCWarning(lcZVKSim) << "[ZVKSimLine]: the serial device refused" << chunk.size() << "bytes";
                    air.refused = true;
                }
                air.written = int(clocked);
            }
        }

        // A frame that has left the line is done.
        if (air.active && now >= air.endUs) {
            OnAir done = air;
            air = OnAir();
            bool refused = done.refused;
            if (!paced && d->bus) {
                // Colliding frames reach the receivers as one broken frame.
                refused = d->bus->send(done.bytes) != 0;
            } else if (d->bus && !refused) {
                // Written byte by byte behind the bus's back: monitors of the bus
                // still learn what went out.
                emit d->bus->bytesWritten(done.bytes);
            }
            for (int i = 0; i < done.owners.size(); ++i) {
                QObject *owner = done.owners.at(i);
                if (done.garbled)
                    emit collided(owner, done.frames.at(i));
                else if (refused)
                    emit failed(owner, done.frames.at(i));
                else
                    emit transmitted(owner, done.frames.at(i));
            }
            continue;
        }

        // A due frame on a free line.
        if (due && !air.active) {
            Pending entry = d->pending.takeFirst();
            if (!entry.owner)
                continue;
            if (!isTimed()) {
                // Nothing travels on a wire: the frame is delivered at once.
                if (!d->bus || d->bus->send(entry.frame) != 0)
                    emit failed(entry.owner, entry.frame);
                else
                    emit transmitted(entry.owner, entry.frame);
                continue;
            }
            air.active = true;
            air.owners = {entry.owner};
            air.frames = {entry.frame};
            air.bytes = entry.frame;
            air.startUs = entry.startUs;
            air.endUs = entry.startUs + transmissionTimeUs(entry.frame.size());
            air.written = 0;
            air.garbled = false;
            air.refused = false;
            continue;
        }
        break;
    }

    // Next event: a byte to clock out, the end of the frame on the line, or the
    // start of a waiting frame.
    qint64 next = std::numeric_limits<qint64>::max();
    if (air.active) {
        next = air.endUs;
        if (paced && air.written < air.bytes.size())
            next = qMin(next, air.startUs + qint64(air.bytes.size()) * byteUs);
    }
    if (!d->pending.isEmpty())
        next = qMin(next, d->pending.first().startUs);
    if (next == std::numeric_limits<qint64>::max()) {
        d->timer.stop();
        return;
    }
    const qint64 waitUs = qMax<qint64>(0, next - nowUs());
    d->timer.start(int((waitUs + 999) / 1000));
}
