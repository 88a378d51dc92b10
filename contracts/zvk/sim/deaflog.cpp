/*
 * Turns the deafness of watched devices into a list of timed periods. The device's signal, watch()
 * and clear() all lead to onConfigChanged(), which compares the device's present state with the
 * index of its open period and then appends or closes an entry. Entries hold a node ID, not a
 * device pointer, so they stay readable after the device is gone. The queries and the text output
 * work from that list.
 */
#include "deaflog.h"

#include "dtsdevice.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>

namespace {
QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}
} // namespace

class DeafLogPrivate
{
public:
    struct Watched
    {
        QMetaObject::Connection config;
        QMetaObject::Connection destroyed;
        int open = -1; // index of the device's open period
    };

    QList<DeafLog::Period> periods;
    QHash<DTSDevice *, Watched> watched;
};

DeafLog::DeafLog(QObject *parent) : QObject(parent), d_ptr(new DeafLogPrivate) {}

DeafLog::~DeafLog()
{
    // Disconnects while d_ptr still exists: QObject's own cleanup runs after that member is gone,
    // and the lambdas use it.
    Q_D(DeafLog);
    for (const DeafLogPrivate::Watched &w : qAsConst(d->watched)) {
        disconnect(w.config);
        disconnect(w.destroyed);
    }
}

void DeafLog::watch(DTSDevice *device)
{
    Q_D(DeafLog);
    if (!device || d->watched.contains(device))
        return;
    DeafLogPrivate::Watched w;
    w.config = connect(device, &DTSDevice::networkConfigChanged, this, [this, device] { onConfigChanged(device); });
    // The device is going: its period, if open, stays open.
    w.destroyed = connect(device, &QObject::destroyed, this, [this, device] {
        // Uses the pointer only as a key; the DTSDevice part is already destroyed when this signal
        // comes.
        Q_D(DeafLog);
        const DeafLogPrivate::Watched gone = d->watched.take(device);
        disconnect(gone.config);
        disconnect(gone.destroyed);
    });
    d->watched.insert(device, w);
    // Must follow the insert, since onConfigChanged() ignores a device that is not in the map.
    onConfigChanged(device);
}

void DeafLog::unwatch(DTSDevice *device)
{
    Q_D(DeafLog);
    if (!d->watched.contains(device))
        return;
    const DeafLogPrivate::Watched w = d->watched.take(device);
    disconnect(w.config);
    disconnect(w.destroyed);
}

void DeafLog::onConfigChanged(DTSDevice *device)
{
    Q_D(DeafLog);
    auto it = d->watched.find(device);
    if (it == d->watched.end())
        return;
    const bool deaf = device->isDeaf();
    const ZVK::Addr node = ZVK::nodeId(device->addr());
    // Only a change of deafness counts; a signal that leaves a deaf device deaf finds open >= 0
    // and does nothing.
    if (deaf && it->open < 0) {
        d->periods.append({node, QDateTime::currentDateTimeUtc(), QDateTime()});
        // The third period gets index 2. Indexes stay valid because periods are only appended, or
        // cleared with every index reset.
        it->open = d->periods.size() - 1;
        // Emitted last, with the state stored and the iterator no longer needed, so a slot may
        // call back into the log.
        emit periodStarted(node);
    } else if (!deaf && it->open >= 0) {
        d->periods[it->open].end = QDateTime::currentDateTimeUtc();
        it->open = -1;
        emit periodEnded(node);
    }
}

QList<DeafLog::Period> DeafLog::periods() const
{
    return d_func()->periods;
}

QList<DeafLog::Period> DeafLog::openPeriods() const
{
    QList<Period> open;
    for (const Period &p : d_func()->periods) {
        if (p.isOpen())
            open.append(p);
    }
    return open;
}

QList<DeafLog::Period> DeafLog::periodsOf(ZVK::Addr node) const
{
    QList<Period> of;
    for (const Period &p : d_func()->periods) {
        // The node type is stripped from the argument, so a full address matches too.
        if (p.node == ZVK::nodeId(node))
            of.append(p);
    }
    return of;
}

void DeafLog::clear()
{
    Q_D(DeafLog);
    d->periods.clear();
    for (DeafLogPrivate::Watched &w : d->watched)
        w.open = -1;
    // A device deaf right now opens a new period.
    const QList<DTSDevice *> devices = d->watched.keys();
    // Runs over a copy of the keys, because the signals emitted here may lead a slot to watch or
    // unwatch devices.
    for (DTSDevice *device : devices)
        onConfigChanged(device);
}

QString DeafLog::line(const Period &period)
{
    const QString head = ZVK::toString(period.node) + QLatin1Char(' ') + timeText(period.start);
    if (period.isOpen())
        return head + QStringLiteral(" open");
    // A period from 02:10:00.123 to 02:10:01.623 ends in 1500.
    return head + QLatin1Char(' ') + timeText(period.end) + QLatin1Char(' ') + QString::number(period.durationMs());
}

QStringList DeafLog::lines() const
{
    QStringList out;
    for (const Period &p : d_func()->periods)
        out.append(line(p));
    return out;
}

bool DeafLog::write(const QString &fileName, QString *error) const
{
    QSaveFile file(fileName);
    QByteArray text;
    for (const QString &l : lines())
        text += l.toUtf8() + '\n';
    // commit() is reached only after a complete write; until it succeeds, an existing file keeps
    // its old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
