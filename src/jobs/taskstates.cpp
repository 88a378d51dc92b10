/*
 * Supplies building blocks for task state machines: a bounded retry, an error state, a timed wait
 * and two monitors that loop on a call or a job. The retry is split over two objects: the
 * transition counts errors while the machine tests an event, and StateRetry holds the count and
 * resets it on exit. Once the retries are used up, the message travels through fail() to the fail
 * state, where an ErrorState can pick it up.
 */
#include "taskstates.h"

#include <buspendingcall.h>
#include <job.h>

#include <QLoggingCategory>
#include <QStateMachine>
#include <QTimerEvent>

Q_LOGGING_CATEGORY(lcTaskStates, "calvio.tasks")

StateRetry::StateRetry(QState *state, uint retries) : QObject(state), m_maxRetries(retries)
{
    // Direct, so the slot runs during the exit itself, while m_retrying still tells a retry from a
    // real departure. A queued call would come after onTransition() has cleared the flag and would
    // reset the count on a retry.
    if (state)
        connect(state, &QState::exited, this, &StateRetry::onStateExit, Qt::DirectConnection);
}

QState *StateRetry::state() const
{
    return qobject_cast<QState *>(parent());
}

QSignalTransition *StateRetry::addErrorTransition(QObject *sender, const char *signal,
                                                  QAbstractState *failState)
{
    QState *guarded = state();
    if (!guarded) {
        qCWarning(lcTaskStates) << "[StateRetry]: failed to addErrorTransition";
        return nullptr;
    }
    auto *retry = new StateRetryTransition(this, sender, signal);
    // Targeting the state itself makes the machine leave and re-enter it, which runs its entry
    // work again; without a target it would stay inside.
    retry->setTargetState(guarded);
    guarded->addTransition(retry);
    if (!failState)
        return nullptr;
    return guarded->addTransition(this, SIGNAL(fail(QString)), failState);
}

void StateRetry::onStateExit()
{
    if (!m_retrying)
        m_retries = 0;
}

StateRetryTransition::StateRetryTransition(StateRetry *retry, QObject *sender, const char *signal)
    : QSignalTransition(sender, signal), m_retry(retry)
{
}

// Counts during the test, because m_retrying must be set before the machine exits the state. With
// a maximum of 2, the first two errors raise the count to 1 and 2 and return true; the third emits
// fail() and returns false, so this transition is not taken.
bool StateRetryTransition::eventTest(QEvent *event)
{
    if (!QSignalTransition::eventTest(event))
        return false;
    const auto *signalEvent = static_cast<QStateMachine::SignalEvent *>(event);
    const QList<QVariant> args = signalEvent->arguments();
    const QString message = args.isEmpty() ? QString() : args.first().toString();
    const QString stateName = m_retry->state() ? m_retry->state()->objectName() : QString();
    if (m_retry->m_retries < m_retry->m_maxRetries) {
        ++m_retry->m_retries;
        qCDebug(lcTaskStates).noquote()
            << "[StateRetry]: retrying" << stateName
            << QStringLiteral("%1/%2 :").arg(m_retry->m_retries).arg(m_retry->m_maxRetries) << message;
        m_retry->m_retrying = true;
        return true;
    }
    qCDebug(lcTaskStates).noquote() << "[StateRetry]: retry failed for" << stateName;
    emit m_retry->fail(message);
    return false;
}

void StateRetryTransition::onTransition(QEvent *event)
{
    // Between the exit (which kept the count) and the re-entry.
    m_retry->m_retrying = false;
    QSignalTransition::onTransition(event);
}

ErrorState::ErrorState(QState *parent) : QState(parent) {}

void ErrorState::onEntry(QEvent *event)
{
    // Cleared first, so that a re-entry without a message does not show the previous one.
    m_errorString.clear();
    if (event && event->type() == QEvent::StateMachineSignal) {
        const QList<QVariant> args = static_cast<QStateMachine::SignalEvent *>(event)->arguments();
        if (!args.isEmpty() && args.first().userType() == QMetaType::QString)
            m_errorString = args.first().toString();
    }
    QState::onEntry(event);
    emit error(m_errorString);
}

DelayState::DelayState(int msec, QState *parent) : QState(parent), m_msec(msec)
{
    setObjectName(QStringLiteral("DelayState"));
}

void DelayState::onEntry(QEvent *event)
{
    QState::onEntry(event);
    m_timer.start(m_msec, Qt::PreciseTimer, this);
}

void DelayState::onExit(QEvent *event)
{
    m_timer.stop();
    QState::onExit(event);
}

void DelayState::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QState::timerEvent(event);
        return;
    }
    // QBasicTimer repeats until stopped, so this limits success() to one per entry.
    m_timer.stop();
    emit success();
}

CallMonitorState::CallMonitorState(BusPendingCallWatcher &watcher)
    : QState(nullptr), m_idle(new QState(this)), m_busy(new QState(this))
{
    setInitialState(m_idle);
    m_idle->addTransition(m_busy);
    m_busy->addTransition(&watcher, &BusPendingCallWatcher::finished, m_idle);
}

JobMonitorState::JobMonitorState(Job &job)
    : QState(nullptr), m_idle(new QState(this)), m_running(new QState(this))
{
    setInitialState(m_idle);
    m_idle->addTransition(&job, &Job::started, m_running);
    // Leaving and re-entering idle emits its entered() again, which is the owner's cue to queue
    // the job.
    m_idle->addTransition(&job, &Job::finished, m_idle);
    m_running->addTransition(&job, &Job::finished, m_idle);
}
