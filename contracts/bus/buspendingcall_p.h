#pragma once

// Inside the Bus library only.

#include "buspendingcall.h"

#include <QPointer>
#include <QSharedData>
#include <QVector>

class BusPendingCallPrivate : public QSharedData
{
public:
    BusMessage request;
    QList<BusMessage> replies;
    int error = BusPendingCall::NoError;
    bool finished = false;
    bool valid = false;
    QVector<QPointer<BusPendingCallWatcher>> watchers;

    // Records the outcome once and tells the watchers; later calls are ignored,
    // so a reply arriving after a time-out can never change a finished call.
    bool finish(int error);

    void addWatcher(BusPendingCallWatcher *w);
    void removeWatcher(BusPendingCallWatcher *w);
};
