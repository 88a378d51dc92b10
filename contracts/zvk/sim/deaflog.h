#pragma once

#include "zvk.h"
#include "zvk_export.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

class DTSDevice;
class DeafLogPrivate;

// Records when simulated nodes are deaf (silenced by the deaf mode of their
// network configuration, as the standard firmware update does) and when they
// are released, so that a test or a simulator run can show that every node
// that was silenced was released again.
//
// A period opens when a watched device becomes deaf (at once if it already is
// when it is watched) and closes when it stops being deaf: released by the
// network configuration, or by a restart of its application. A device that is
// destroyed or unwatched while deaf leaves its period open: nobody released it.
//
// As text, one line per period, in the order they opened:
//     <node ID> <start> <end> <milliseconds>
//     <node ID> <start> open
// with the node ID as ZVK::toString writes it and the times in UTC, ISO 8601
// with milliseconds ("2026-12-24T02:10:00.123Z").
class ZVK_EXPORT DeafLog : public QObject
{
    Q_OBJECT
public:
    struct Period
    {
        ZVK::Addr node = 0; // the node ID, without node type
        QDateTime start;
        QDateTime end; // invalid while the period is open
        bool isOpen() const { return !end.isValid(); }
        qint64 durationMs() const { return isOpen() ? -1 : start.msecsTo(end); }
    };

    explicit DeafLog(QObject *parent = nullptr);
    ~DeafLog() override;

    // Records the device's deaf periods from now on; watching it twice does
    // nothing more.
    void watch(DTSDevice *device);
    // Stops recording the device (an open period stays open).
    void unwatch(DTSDevice *device);

    QList<Period> periods() const;
    QList<Period> openPeriods() const;
    // The periods of one node ID.
    QList<Period> periodsOf(ZVK::Addr node) const;
    void clear();

    static QString line(const Period &period);
    QStringList lines() const;
    // Writes lines() to the file, replacing it; false with the reason in
    // `error` when it cannot be written whole.
    bool write(const QString &fileName, QString *error = nullptr) const;

Q_SIGNALS:
    void periodStarted(ZVK::Addr node);
    void periodEnded(ZVK::Addr node);

private:
    void onConfigChanged(DTSDevice *device);

    QScopedPointer<DeafLogPrivate> d_ptr;
    Q_DECLARE_PRIVATE(DeafLog)
    Q_DISABLE_COPY(DeafLog)
};
