/*
 * Runs retry, error, delay and monitor states in small state machines and counts the signals and
 * state entries they produce. In the retry tests, entering the guarded state calls
 * Step::attempt(), whose failed() either leads back into that state or on to the error state,
 * while ok() leaves it. The other tests emit the triggering signals by hand. The machines advance
 * in the event loop, so the tests poll for a state or signal before they trigger the next step or
 * compare counts.
 */
#include <taskstates.h>

#include <buspendingcall.h>
#include <job.h>

#include <QFinalState>
#include <QSignalSpy>
#include <QStateMachine>
#include <QtTest>

namespace {
// Emits an error signal from inside the guarded state's entry, as a failing
// request would, until `failuresLeft` runs out; then emits ok().
class Step : public QObject
{
    Q_OBJECT
public:
    int failuresLeft = 0;
    int entries = 0;
    int intError = 0;
public Q_SLOTS:
    // With failuresLeft = 2 the first two calls emit "error 1" and "error 2" and the third emits
    // ok(), leaving entries at 3. The number in the message tells which attempt an error text came
    // from.
    void attempt()
    {
        ++entries;
        if (failuresLeft > 0) {
            --failuresLeft;
            emit failed(QStringLiteral("error %1").arg(entries));
        } else {
            emit ok();
        }
    }
Q_SIGNALS:
    void failed(const QString &message);
    void ok();
    // This and bare() are emitted by the tests alone, to take transitions with a non-text argument
    // or none.
    void number(int value);
    void bare();
};
} // namespace

class TestTaskStates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void retryCounts_data()
    {
        QTest::addColumn<uint>("maxRetries");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("message");
        // The first entry is not a retry, so five retries make six entries and the text that gets
        // through is that of the sixth.
        QTest::newRow("five retries, always failing") << 5u << 100 << 6 << true << "error 6";
        QTest::newRow("zero retries fail at once") << 0u << 100 << 1 << true << "error 1";
        QTest::newRow("succeeds after two retries") << 5u << 2 << 3 << false << QString();
        // The boundary: two failures use up both retries, and the third entry still has to count
        // as a success.
        QTest::newRow("succeeds on the last retry") << 2u << 2 << 3 << false << QString();
    }

    void retryCounts()
    {
        QFETCH(uint, maxRetries);
        QFETCH(int, failures);
        QFETCH(int, entries);
        QFETCH(bool, failed);
        QFETCH(QString, message);

        QStateMachine machine;
        Step step;
        step.failuresLeft = failures;
        auto *work = new QState(&machine);
        work->setObjectName(QStringLiteral("work"));
        auto *error = new ErrorState(&machine);
        auto *done = new QFinalState(&machine);
        machine.setInitialState(work);
        // Queued, so attempt() emits from the event loop after the machine has settled in the
        // state and its transitions are listening.
        connect(work, &QState::entered, &step, &Step::attempt, Qt::QueuedConnection);
        auto *retry = new StateRetry(work, maxRetries);
        QVERIFY(retry->addErrorTransition(&step, SIGNAL(failed(QString)), error));
        work->addTransition(&step, &Step::ok, done);
        QSignalSpy errors(error, &ErrorState::error);
        QSignalSpy finished(&machine, &QStateMachine::finished);

        machine.start();
        if (failed) {
            QTRY_COMPARE(errors.size(), 1);
            QCOMPARE(errors.at(0).at(0).toString(), message);
            QCOMPARE(error->errorString(), message);
        } else {
            QTRY_COMPARE(finished.size(), 1);
            QCOMPARE(errors.size(), 0);
        }
        QCOMPARE(step.entries, entries);
    }

    void retryCountStartsAnewOnNextVisit()
    {
        QStateMachine machine;
        Step step;
        // Entries 1 and 2 fail and 3 succeeds; on the second visit 4 and 5 fail and 6 succeeds. A
        // count carried over from the first visit would send the machine to the error state at
        // entry 4.
        step.failuresLeft = 2;
        auto *work = new QState(&machine);
        auto *rest = new QState(&machine);
        auto *error = new ErrorState(&machine);
        machine.setInitialState(work);
        connect(work, &QState::entered, &step, &Step::attempt, Qt::QueuedConnection);
        auto *retry = new StateRetry(work, 2);
        retry->addErrorTransition(&step, SIGNAL(failed(QString)), error);
        work->addTransition(&step, &Step::ok, rest);
        rest->addTransition(&step, &Step::bare, work);
        QSignalSpy errors(error, &ErrorState::error);

        machine.start();
        QTRY_VERIFY(machine.configuration().contains(rest));
        // Leaving by way of success has to set the count back, before the state is entered again.
        QCOMPARE(retry->retries(), 0u);
        // Second visit: two failures again are still within the budget of two.
        step.failuresLeft = 2;
        emit step.bare();
        QTRY_VERIFY(machine.configuration().contains(rest));
        QCOMPARE(step.entries, 6);
        QCOMPARE(errors.size(), 0);
    }

    void addErrorTransitionNeedsAState()
    {
        QObject notAState;
        // The parent has to be a state for transitions to be added to it. The retry is declared
        // after its parent, so it is destroyed first and detaches itself.
        StateRetry retry(nullptr, 3);
        retry.setParent(&notAState);
        Step step;
        QTest::ignoreMessage(QtWarningMsg, "[StateRetry]: failed to addErrorTransition");
        QCOMPARE(retry.addErrorTransition(&step, SIGNAL(failed(QString)), nullptr), nullptr);
    }

    void errorStateTexts_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string argument") << 0 << "error 1";
        QTest::newRow("integer argument") << 1 << QString();
        QTest::newRow("no argument") << 2 << QString();
        QTest::newRow("initial state") << 3 << QString();
    }

    void errorStateTexts()
    {
        QFETCH(int, how);
        QFETCH(QString, expected);
        QStateMachine machine;
        Step step;
        auto *start = new QState(&machine);
        auto *error = new ErrorState(&machine);
        // In the last row the machine starts in the error state, so no signal led there and there
        // is no text to take.
        machine.setInitialState(how == 3 ? static_cast<QAbstractState *>(error) : start);
        start->addTransition(&step, SIGNAL(failed(QString)), error);
        start->addTransition(&step, SIGNAL(number(int)), error);
        start->addTransition(&step, SIGNAL(bare()), error);
        QSignalSpy errors(error, &ErrorState::error);
        machine.start();
        // Signals emitted before the machine runs would be lost, as it is not yet listening.
        QTRY_VERIFY(machine.isRunning());
        if (how == 0)
            emit step.failed(QStringLiteral("error 1"));
        else if (how == 1)
            emit step.number(42);
        else if (how == 2)
            emit step.bare();
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), expected);
    }

    void delayStateLeftEarlyNeverSucceeds()
    {
        QStateMachine machine;
        Step step;
        // The later wait of 200 ms is well beyond these 80 ms, so a timer that survived leaving
        // the state would have fired by then.
        auto *delay = new DelayState(80, &machine);
        auto *other = new QState(&machine);
        QCOMPARE(delay->objectName(), QStringLiteral("DelayState"));
        machine.setInitialState(delay);
        delay->addTransition(&step, &Step::bare, other);
        QSignalSpy success(delay, &DelayState::success);
        machine.start();
        QTRY_VERIFY(machine.configuration().contains(delay));
        emit step.bare();
        QTRY_VERIFY(machine.configuration().contains(other));
        QTest::qWait(200);
        QCOMPARE(success.size(), 0);
    }

    void delayStateSucceedsOnce()
    {
        QStateMachine machine;
        auto *delay = new DelayState(10, &machine);
        machine.setInitialState(delay);
        QSignalSpy success(delay, &DelayState::success);
        machine.start();
        QTRY_COMPARE(success.size(), 1);
        // Nothing leads out of the state, so a repeating timer of 10 ms would emit again within
        // this wait.
        QTest::qWait(50);
        QCOMPARE(success.size(), 1);
    }

    void callMonitorCyclesPerCall()
    {
        QStateMachine machine;
        BusPendingCallWatcher watcher;
        auto *monitor = new CallMonitorState(watcher);
        machine.addState(monitor);
        machine.setInitialState(monitor);
        int calls = 0;
        connect(monitor->idleState(), &QState::entered, this, [&] {
            // Each entry to idle starts the next call by assigning one that has already failed.
            // The fourth entry assigns nothing, which ends the cycle.
            if (++calls <= 3)
                watcher = BusPendingCall::fromError(BusPendingCall::TimeoutError);
        });
        machine.start();
        QTRY_COMPARE(calls, 4); // entry, then after each of three finished calls
        QTest::qWait(20);
        QCOMPARE(calls, 4);
    }

    void jobMonitorCyclesPerRun()
    {
        QStateMachine machine;
        Job job;
        auto *monitor = new JobMonitorState(job);
        machine.addState(monitor);
        machine.setInitialState(monitor);
        QSignalSpy idle(monitor->idleState(), &QState::entered);
        QSignalSpy running(monitor->runningState(), &QState::entered);
        machine.start();
        QTRY_COMPARE(idle.size(), 1);
        // A normal run, then a job that ends without ever starting.
        emit job.started();
        QTRY_COMPARE(running.size(), 1);
        emit job.finished(Job::NoError);
        QTRY_COMPARE(idle.size(), 2);
        // No started() comes first, so idle has to react to finished() itself: it is entered a
        // third time while running stays at one entry.
        emit job.finished(Job::NoTaskError);
        QTRY_COMPARE(idle.size(), 3);
        QCOMPARE(running.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestTaskStates)
#include "tst_taskstates.moc"
