/*
 * Carries the outcome of a request to the handles and watchers that share its record. finish()
 * stores the first outcome and has the live watchers queue a delivery; deliver() later emits
 * finished() if the watcher still watches the same call. Calls whose outcome is known at once are
 * built already finished, and a watcher given one queues its delivery on assignment.
 */
#include "buspendingcall.h"
#include "buspendingcall_p.h"

#include <QCoreApplication>
#include <QMetaObject>

bool BusPendingCallPrivate::finish(int err)
{
    if (finished)
        return false;
    finished = true;
    error = err;
    // Looping over a copy keeps the iteration valid should the list change meanwhile; the null
    // test skips watchers that were destroyed.
    const auto current = watchers;
    for (const QPointer<BusPendingCallWatcher> &w : current) {
        if (w)
            w->scheduleDelivery();
    }
    return true;
}

void BusPendingCallPrivate::addWatcher(BusPendingCallWatcher *w)
{
    watchers.append(QPointer<BusPendingCallWatcher>(w));
}

void BusPendingCallPrivate::removeWatcher(BusPendingCallWatcher *w)
{
    // Walking backwards keeps a removal from shifting entries still to be visited. Entries of
    // destroyed watchers are swept out on the way.
    for (int i = watchers.size() - 1; i >= 0; --i) {
        if (watchers.at(i).isNull() || watchers.at(i) == w)
            watchers.remove(i);
    }
}

// Sets the fields directly instead of calling finish(), since a new record has no watchers to
// tell.
static BusPendingCallPrivate *makeFinished(int error, const BusMessage &request, bool valid)
{
    auto *p = new BusPendingCallPrivate;
    p->request = request;
    p->error = error;
    p->finished = true;
    p->valid = valid;
    return p;
}

// Even a default call gets a record, so the accessors can use d without a null test.
BusPendingCall::BusPendingCall()
    : d(makeFinished(InvalidCallError, BusMessage(), false))
{
}

BusPendingCall::BusPendingCall(BusPendingCallPrivate *dd) : d(dd) {}
BusPendingCall::BusPendingCall(const BusPendingCall &other) = default;
BusPendingCall &BusPendingCall::operator=(const BusPendingCall &other) = default;
BusPendingCall::~BusPendingCall() = default;

bool BusPendingCall::isValid() const
{
    return d->valid;
}

bool BusPendingCall::isFinished() const
{
    return d->finished;
}

int BusPendingCall::error() const
{
    return d->error;
}

QString BusPendingCall::errorString() const
{
    return errorText(d->error);
}

BusMessage BusPendingCall::request() const
{
    return d->request;
}

BusMessage BusPendingCall::reply() const
{
    return d->replies.isEmpty() ? BusMessage() : d->replies.first();
}

QList<BusMessage> BusPendingCall::replies() const
{
    return d->replies;
}

BusPendingCall BusPendingCall::fromError(int error, const BusMessage &request)
{
    return BusPendingCall(makeFinished(error, request, request.hasCallData()));
}

BusPendingCall BusPendingCall::fromReply(const BusMessage &request, const BusMessage &reply)
{
    BusPendingCallPrivate *p = makeFinished(NoError, request, true);
    // The reply can still be added to a finished record because no handle refers to it yet.
    p->replies.append(reply);
    return BusPendingCall(p);
}

QString BusPendingCall::errorText(int error)
{
    switch (error) {
    case NoError:
        return QCoreApplication::translate("BusPendingCall", "no error");
    case WriteError:
        return QCoreApplication::translate("BusPendingCall", "the frame could not be written");
    case TimeoutError:
        return QCoreApplication::translate("BusPendingCall", "no reply in time");
    case InvalidCallError:
        return QCoreApplication::translate("BusPendingCall", "invalid request");
    case BusNotAvailableError:
        return QCoreApplication::translate("BusPendingCall", "bus not available");
    default:
        return QCoreApplication::translate("BusPendingCall", "bus error %1").arg(error);
    }
}

BusPendingCallWatcher::BusPendingCallWatcher(QObject *parent) : QObject(parent) {}

BusPendingCallWatcher::BusPendingCallWatcher(const BusPendingCall &call, QObject *parent)
    : QObject(parent)
{
    watch(call);
}

BusPendingCallWatcher::~BusPendingCallWatcher()
{
    // Other handles may keep the record alive after this watcher, so it takes itself off the list.
    d->removeWatcher(this);
}

BusPendingCallWatcher &BusPendingCallWatcher::operator=(const BusPendingCall &call)
{
    watch(call);
    return *this;
}

void BusPendingCallWatcher::setCall(const BusPendingCall &call)
{
    watch(call);
}

bool BusPendingCallWatcher::isWaiting() const
{
    return m_assigned && !m_delivered;
}

void BusPendingCallWatcher::watch(const BusPendingCall &call)
{
    // Keep the new call before letting go of the old one: they may be the same.
    QExplicitlySharedDataPointer<BusPendingCallPrivate> next = call.d;
    d->removeWatcher(this);
    d = next;
    // Marks which assignment a queued delivery belongs to. If a delivery was queued under
    // generation 1 and another call is then assigned, the counter is 2 and deliver(1) returns
    // without a signal.
    ++m_generation;
    m_assigned = true;
    m_delivered = false;
    d->addWatcher(this);
    // The round of notifications in finish() is already over for such a call, so this watcher has
    // to queue its own.
    if (d->finished)
        scheduleDelivery();
}

void BusPendingCallWatcher::scheduleDelivery()
{
    // The number is captured now, for comparison when the event loop gets there. Qt drops the
    // queued function if the watcher is destroyed first.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this, [this, generation] { deliver(generation); }, Qt::QueuedConnection);
}

void BusPendingCallWatcher::deliver(quint64 generation)
{
    // A delivery queued for a call that has since been replaced is dropped.
    if (generation != m_generation || m_delivered || !d->finished)
        return;
    // Set before the signal, because a slot may assign a new call, which resets the flag; setting
    // it afterwards would mark that new call as delivered.
    m_delivered = true;
    emit finished();
}
