#pragma once

#include "calvio_export.h"

#include <QBasicTimer>
#include <QSignalTransition>
#include <QState>
#include <QString>

class BusPendingCallWatcher;
class Job;
class StateRetryTransition;

// Retries a state of a task's state machine: each error signal received while
// the state is active re-enters it, up to a maximum; the next error emits fail()
// with that error's message instead. The count starts anew whenever the state is
// left other than by a retry. With a maximum of N the state is entered at most
// N + 1 times per visit.
class CALVIO_EXPORT StateRetry : public QObject
{
    Q_OBJECT
public:
    StateRetry(QState *state, uint retries);

    // Retries on `signal` of `sender`; with a fail state also adds the transition
    // on fail() to it and returns that transition (else null).
    QSignalTransition *addErrorTransition(QObject *sender, const char *signal,
                                          QAbstractState *failState);
    QState *state() const;
    uint retries() const { return m_retries; }
    uint maxRetries() const { return m_maxRetries; }

Q_SIGNALS:
    void fail(const QString &message);

protected Q_SLOTS:
    void onStateExit();

private:
    friend class StateRetryTransition;
    uint m_retries = 0;
    uint m_maxRetries;
    bool m_retrying = false;
};

class CALVIO_EXPORT StateRetryTransition : public QSignalTransition
{
public:
    StateRetryTransition(StateRetry *retry, QObject *sender, const char *signal);

protected:
    bool eventTest(QEvent *event) override;
    void onTransition(QEvent *event) override;

private:
    StateRetry *m_retry;
};

// A state that captures the message of the signal that led to it (the first
// argument when it is a string, else empty) and passes it on with error().
class CALVIO_EXPORT ErrorState : public QState
{
    Q_OBJECT
public:
    explicit ErrorState(QState *parent = nullptr);
    QString errorString() const { return m_errorString; }

Q_SIGNALS:
    void error(const QString &error);

protected:
    void onEntry(QEvent *event) override;

private:
    QString m_errorString;
};

// Waits `msec` milliseconds after entry, then emits success() once. Leaving the
// state earlier cancels the wait.
class CALVIO_EXPORT DelayState : public QState
{
    Q_OBJECT
public:
    DelayState(int msec, QState *parent = nullptr);
    int delay() const { return m_msec; }

Q_SIGNALS:
    void success();

protected:
    void onEntry(QEvent *event) override;
    void onExit(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_timer;
    int m_msec;
};

// Cycles once per finished call of a watcher: idle (initial) passes at once to
// busy, busy returns to idle on the watcher's finished(). The owner connects to
// idleState()->entered() to issue the next call through the same watcher.
class CALVIO_EXPORT CallMonitorState : public QState
{
public:
    explicit CallMonitorState(BusPendingCallWatcher &watcher);
    QState *idleState() const { return m_idle; }
    QState *busyState() const { return m_busy; }

private:
    QState *m_idle;
    QState *m_busy;
};

// Cycles once per run of a job: idle (initial) goes to running on started(),
// running returns to idle on finished(). A job that finishes without ever
// starting (no task for it) also returns to idle, so the owner is never left
// waiting. The owner connects to idleState()->entered() to queue the job again.
class CALVIO_EXPORT JobMonitorState : public QState
{
public:
    explicit JobMonitorState(Job &job);
    QState *idleState() const { return m_idle; }
    QState *runningState() const { return m_running; }

private:
    QState *m_idle;
    QState *m_running;
};
