#pragma once

// Helpers of the simulated-device suites.

#include <buspendingcall.h>
#include <zvkmessage.h>

#include <QSignalSpy>
#include <QtTest>

// Waits until the call has finished (or the time is up) and hands it back.
inline BusPendingCall await(const BusPendingCall &call, int timeoutMs = 10000)
{
    BusPendingCallWatcher watcher(call);
    QSignalSpy finished(&watcher, &BusPendingCallWatcher::finished);
    const bool done = QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, timeoutMs);
    Q_UNUSED(done) // the caller looks at isFinished() and error()
    return call;
}

inline quint8 replyCmd(const BusPendingCall &call)
{
    return ZVKMessage(call.reply()).cmd();
}
