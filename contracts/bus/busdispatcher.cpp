/*
 * Moves each request from a waiting queue to the bus, then holds it as active until a matching
 * frame or a timer ends it. call() appends to the queue and runs pump(), which sends while active
 * slots are free and starts one timer per active call. dispatch() and timerEvent() both end calls
 * through complete(), which frees the slot and pumps again, so the queue drives itself. The two
 * subclasses differ in how many calls may be active and how long a frame occupies the line.
 */
#include "busdispatcher.h"
#include "bus.h"
#include "buslogging.h"
#include "buspendingcall_p.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QList>
#include <QTimerEvent>

#include <cmath>
#include <limits>

namespace {
struct Entry
{
    QExplicitlySharedDataPointer<BusPendingCallPrivate> call;
    BusMessage request;
    qint64 leftLineAt = 0; // monotonic ms at which the request has left the line
    // Stays 0 while the entry is queued, which is how abort() knows there is no timer to kill.
    int timerId = 0;
    bool replyExpected = false;
    bool collecting = false;
};
} // namespace

class BusDispatcherPrivate
{
public:
    BusDispatcher *q = nullptr;
    Bus *bus = nullptr;
    int maxOutstanding = 1;
    bool initialised = false;
    bool sending = false;
    QElapsedTimer clock;
    QList<Entry> queued;
    QList<Entry> active;

    qint64 now() const { return clock.elapsed(); }
    void pump();
    void complete(int index, int error);
    int indexOfTimer(int timerId) const;
};

// Entries that fail here are finished at once and take no slot, so the loop goes on to the next
// request.
void BusDispatcherPrivate::pump()
{
    // complete() calls pump() again; one pass at a time keeps the order of the queue.
    if (sending)
        return;
    sending = true;
    while (!queued.isEmpty() && active.size() < maxOutstanding) {
        Entry entry = queued.takeFirst();
        if (!bus || !bus->isAvailable()) {
            entry.call->finish(BusPendingCall::BusNotAvailableError);
            continue;
        }
        const QByteArray frame = entry.request.data();
        const int result = bus->send(frame);
        if (result != 0) {
            entry.call->finish(BusPendingCall::WriteError);
            continue;
        }
        const BusMessageData *data = entry.request.callData();
        const int lineTime = bus->isLoopback() ? 0 : q->transmissionTime(frame.size());
        // Read after send() returns, on the same clock dispatch() uses. With a line time of 10 ms
        // and a timeout of 100 ms, frames are considered from 10 ms on and the timer is set to 110
        // ms.
        entry.leftLineAt = now() + lineTime;
        entry.replyExpected = data->replyExpected();
        entry.collecting = entry.replyExpected && data->collectWindow() > 0;
        int wait = lineTime;
        if (entry.collecting)
            wait += data->collectWindow();
        else if (entry.replyExpected)
            wait += qMax(0, data->timeout());
        if (!entry.replyExpected && wait == 0) {
            // Only sent, and nothing to wait for on the line: done.
            entry.call->finish(BusPendingCall::NoError);
            continue;
        }
        entry.timerId = q->startTimer(wait, Qt::PreciseTimer);
        active.append(entry);
    }
    sending = false;
}

void BusDispatcherPrivate::complete(int index, int error)
{
    // The entry is copied out of the list first, so its slot is already free when pump() runs and
    // the call can no longer be matched.
    Entry entry = active.takeAt(index);
    if (entry.timerId)
        q->killTimer(entry.timerId);
    entry.call->finish(error);
    pump();
}

int BusDispatcherPrivate::indexOfTimer(int timerId) const
{
    for (int i = 0; i < active.size(); ++i) {
        if (active.at(i).timerId == timerId)
            return i;
    }
    return -1;
}

BusDispatcher::BusDispatcher(Bus *bus, int maxOutstanding, QObject *parent)
    : QObject(parent), d_ptr(new BusDispatcherPrivate)
{
    Q_D(BusDispatcher);
    d->q = this;
    d->bus = bus;
    // A limit below 1 would keep pump() from ever sending.
    d->maxOutstanding = qMax(1, maxOutstanding);
    d->clock.start();
}

BusDispatcher::~BusDispatcher()
{
    abort(BusPendingCall::BusNotAvailableError);
}

Bus *BusDispatcher::bus() const
{
    return d_func()->bus;
}

void BusDispatcher::init()
{
    Q_D(BusDispatcher);
    if (d->initialised)
        return;
    d->initialised = true;
    // Once the pointer is cleared, pump() finishes queued calls with BusNotAvailableError instead
    // of using a destroyed bus.
    if (d->bus)
        connect(d->bus, &QObject::destroyed, this, [this] { d_func()->bus = nullptr; });
}

BusPendingCall BusDispatcher::call(const BusMessage &request)
{
    Q_D(BusDispatcher);
    // pump() dereferences the call data unchecked, so a request without it must not reach the
    // queue.
    if (!request.hasCallData())
        return BusPendingCall::fromError(BusPendingCall::InvalidCallError, request);
    if (!d->bus || !d->bus->isAvailable())
        return BusPendingCall::fromError(BusPendingCall::BusNotAvailableError, request);

    auto *p = new BusPendingCallPrivate;
    p->request = request;
    p->valid = true;
    Entry entry;
    // This reference keeps p alive until the return, even if pump() finishes the call and drops
    // its own entry.
    entry.call = QExplicitlySharedDataPointer<BusPendingCallPrivate>(p);
    entry.request = request;
    d->queued.append(entry);
    d->pump();
    return BusPendingCall(p);
}

int BusDispatcher::activeCount() const
{
    return d_func()->active.size();
}

int BusDispatcher::queuedCount() const
{
    return d_func()->queued.size();
}

int BusDispatcher::maxOutstanding() const
{
    return d_func()->maxOutstanding;
}

int BusDispatcher::transmissionTime(int) const
{
    return 0;
}

void BusDispatcher::dispatch(const QByteArray &frame)
{
    Q_D(BusDispatcher);
    const BusMessage message(frame);
    if (d->bus)
        d->bus->announceReceived(message);

    const qint64 t = d->now();
    for (int i = 0; i < d->active.size(); ++i) {
        Entry &entry = d->active[i];
        // A call that expects no reply may still be active for its line time, but it takes no
        // frame.
        if (!entry.replyExpected || t < entry.leftLineAt)
            continue;
        if (!entry.request.callData()->isReply(entry.request, message))
            continue;
        entry.call->replies.append(message);
        // complete() removes the element that entry refers to, so entry must not be used
        // afterwards. A collecting call stays active and gathers more until its timer fires.
        if (!entry.collecting)
            d->complete(i, BusPendingCall::NoError);
        return;
    }
    qCDebug(lcBusLowLevel) << "[BusDispatcher]: unhandled" << frame.toHex(' ');
    emit unhandled(message);
}

void BusDispatcher::abort(int error)
{
    Q_D(BusDispatcher);
    // Both lists are emptied before any call is finished, active calls first and then queued ones;
    // nothing is pumped afterwards.
    QList<Entry> entries = d->active + d->queued;
    d->active.clear();
    d->queued.clear();
    for (Entry &entry : entries) {
        if (entry.timerId)
            killTimer(entry.timerId);
        entry.call->finish(error);
    }
}

void BusDispatcher::timerEvent(QTimerEvent *event)
{
    Q_D(BusDispatcher);
    int index = d->indexOfTimer(event->timerId());
    if (index < 0) {
        // Stale: the call completed before its timer fired.
        killTimer(event->timerId());
        return;
    }
    // What already came in is read before the call is given up; reading it may
    // complete this call, or any other, or even close the bus.
    if (d->bus) {
        const QPointer<BusDispatcher> self(this);
        d->bus->readArrived();
        if (!self)
            return;
        // Positions may have shifted: if this call was at index 2 and the one at index 0 completed
        // during the read, it is now at 1.
        index = d->indexOfTimer(event->timerId());
        if (index < 0)
            return;
    }
    const Entry &entry = d->active.at(index);
    // Running out of time is an error only for a plain call awaiting its reply; a collecting or
    // send-only call ends normally here.
    int error = BusPendingCall::NoError;
    if (entry.replyExpected && !entry.collecting)
        error = BusPendingCall::TimeoutError;
    d->complete(index, error);
}

SerialDispatcher::SerialDispatcher(Bus *bus, int bitRate, int bitsPerByte, QObject *parent)
    : BusDispatcher(bus, 1, parent), m_bitRate(qMax(1, bitRate)), m_bitsPerByte(qMax(1, bitsPerByte))
{
}

SerialDispatcher::~SerialDispatcher() = default;

int SerialDispatcher::transmissionTime(int bytes) const
{
    // Rounded up so the line is not taken as free too early: 8 bytes of 11 bits at 9600 bit/s take
    // 9.17 ms, giving 10. The cap at half the int range leaves pump() room to add a timeout or
    // window.
    const double ms = std::ceil(double(bytes) * m_bitsPerByte * 1000.0 / m_bitRate);
    return int(qMin(ms, double(std::numeric_limits<int>::max() / 2)));
}

// With this limit requests don't queue behind unanswered ones, and the inherited line time of 0
// lets send-only calls finish inside pump().
SimpleBusDispatcher::SimpleBusDispatcher(Bus *bus, QObject *parent)
    : BusDispatcher(bus, std::numeric_limits<int>::max(), parent)
{
}

SimpleBusDispatcher::~SimpleBusDispatcher() = default;
