/*
 * Checks the result object of a call and the watcher that turns its completion into a signal.
 * Calls are either created finished, from an error or a reply, or made on a fake datagram bus and
 * completed by an injected frame. Copies of a call share one result, which can be read at once,
 * while the watcher signals later from the event loop and once per assignment.
 */
#include "testbus.h"

#include <buspendingcall.h>

#include <QSignalSpy>
#include <QtTest>

class TestBusPendingCall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaultCallIsFinishedAndInvalid()
    {
        BusPendingCall call;
        QVERIFY(call.isFinished());
        QVERIFY(!call.isValid());
        QCOMPARE(call.error(), int(BusPendingCall::InvalidCallError));
        QVERIFY(call.reply().isEmpty());
        QVERIFY(call.replies().isEmpty());
        QVERIFY(!call.errorString().isEmpty());
    }

    void bornFinished()
    {
        const BusMessage req = request(0x10, 0x05, 0x7F);
        BusPendingCall failed = BusPendingCall::fromError(BusPendingCall::TimeoutError, req);
        QVERIFY(failed.isFinished());
        QVERIFY(failed.isValid());
        // The plain number ties TimeoutError to its value, so renumbering the error codes would be
        // noticed here.
        QCOMPARE(failed.error(), 2);
        QCOMPARE(failed.request().data(), req.data());

        BusPendingCall done = BusPendingCall::fromReply(req, BusMessage(frame(0x7F, 5, 1)));
        QCOMPARE(done.error(), 0);
        QCOMPARE(done.reply().data(), frame(0x7F, 5, 1));
        QCOMPARE(done.replies().size(), 1);
    }

    void watcherOnFinishedCallEmitsOnceFromEventLoop()
    {
        BusPendingCallWatcher watcher(BusPendingCall::fromError(4));
        QSignalSpy finished(&watcher, &BusPendingCallWatcher::finished);
        QCOMPARE(finished.size(), 0); // never from inside the assignment
        // The call itself is finished already; the watcher counts as waiting until it has emitted
        // its signal.
        QVERIFY(watcher.isWaiting());
        QTRY_COMPARE(finished.size(), 1);
        // Goes on running the event loop, so that a second signal for the same call would be
        // caught.
        QTest::qWait(20);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!watcher.isWaiting());
        QCOMPARE(watcher.error(), 4);
    }

    void everyAssignmentGetsItsOwnFinished()
    {
        BusPendingCallWatcher watcher;
        QSignalSpy finished(&watcher, &BusPendingCallWatcher::finished);
        QTest::qWait(10);
        QCOMPARE(finished.size(), 0); // nothing assigned, nothing to say
        const BusPendingCall call = BusPendingCall::fromError(2);
        watcher = call;
        QTRY_COMPARE(finished.size(), 1);
        // Assigning the same finished call again is a new assignment and brings a second signal.
        watcher = call;
        QTRY_COMPARE(finished.size(), 2);
    }

    void reassignedBeforeFinishWatchesOnlyTheNewCall()
    {
        FakeBus bus(FakeBus::Datagram);
        QVERIFY(bus.open());
        BusPendingCall first = bus.call(request(0x10, 0x05, 0x7F, 5000));
        BusPendingCall second = bus.call(request(0x10, 0x06, 0x7F, 5000));
        BusPendingCallWatcher watcher(first);
        QSignalSpy finished(&watcher, &BusPendingCallWatcher::finished);
        // From here on the first call must no longer reach this watcher, although it is still
        // pending.
        watcher = second;
        bus.inject(frame(0x7F, 0x05, 0x01)); // completes the first call only
        QVERIFY(first.isFinished());
        QTest::qWait(20);
        QCOMPARE(finished.size(), 0);
        bus.inject(frame(0x7F, 0x06, 0x01));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(quint8(watcher.reply().data().at(1)), quint8(0x06));
    }

    void copiesShareOneCall()
    {
        FakeBus bus(FakeBus::Datagram);
        QVERIFY(bus.open());
        BusPendingCall call = bus.call(request(0x10, 0x05, 0x7F, 5000));
        BusPendingCall copy = call;
        BusPendingCallWatcher a(call);
        // Two watchers on two copies of one call: the single reply has to wake both.
        BusPendingCallWatcher b(copy);
        QSignalSpy aDone(&a, &BusPendingCallWatcher::finished);
        QSignalSpy bDone(&b, &BusPendingCallWatcher::finished);
        QVERIFY(!copy.isFinished());
        bus.inject(frame(0x7F, 0x05, 0x01));
        QVERIFY(copy.isFinished());
        QCOMPARE(copy.reply().data(), frame(0x7F, 0x05, 0x01));
        QTRY_COMPARE(aDone.size(), 1);
        QTRY_COMPARE(bDone.size(), 1);
    }

    void watcherDestroyedWhileWaiting()
    {
        FakeBus bus(FakeBus::Datagram);
        QVERIFY(bus.open());
        BusPendingCall call = bus.call(request(0x10, 0x05, 0x7F, 5000));
        {
            // The watcher goes out of scope while the call is pending, so completing the call
            // below must not reach for it.
            BusPendingCallWatcher watcher(call);
        }
        bus.inject(frame(0x7F, 0x05, 0x01));
        QTest::qWait(10);
        QVERIFY(call.isFinished());
    }

    void watcherDeletedFromItsOwnFinished()
    {
        auto *watcher = new BusPendingCallWatcher(BusPendingCall::fromError(2));
        QPointer<BusPendingCallWatcher> guard(watcher);
        // The watcher is gone when the slot returns, so nothing may touch its members after
        // finished was emitted.
        connect(watcher, &BusPendingCallWatcher::finished, watcher, [watcher] { delete watcher; });
        // The guarded pointer turns null once the object is destroyed, which shows that the slot
        // ran.
        QTRY_VERIFY(guard.isNull());
    }
};

QTEST_GUILESS_MAIN(TestBusPendingCall)
#include "tst_buspendingcall.moc"
