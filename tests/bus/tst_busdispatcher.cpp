/*
 * Checks how a pending bus call ends: by its reply, a time-out, a closed or destroyed bus, or a
 * failed write. A test starts calls with request(), which FakeBus either records in `written` or
 * leaves queued, then plays the other side by passing frames to inject(). The dispatcher offers
 * such a frame to the waiting calls and emits unhandled when none takes it, so the tests read both
 * the watcher and that signal. On the serial kind a reply counts only once the request has left
 * the line, which is why transmissionTime() is waited out before a frame is injected. Each test
 * builds its own bus, so no call outlives its test.
 */
#include "testbus.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

// addColumn() and QFETCH look a column's type up in the metatype system, so the enum has to be
// declared to it before the class below uses it as a column.
Q_DECLARE_METATYPE(FakeBus::Kind)

class TestBusDispatcher : public QObject
{
    Q_OBJECT

private:
    // Table for the tests that vary nothing but the dispatcher: each row reruns the test function
    // of the same name, once with one request at a time on the line and once with several
    // outstanding.
    static void addKinds()
    {
        QTest::addColumn<FakeBus::Kind>("kind");
        QTest::newRow("serial") << FakeBus::Serial;
        QTest::newRow("datagram") << FakeBus::Datagram;
    }

private Q_SLOTS:
    // QSignalSpy stores signal arguments as QVariants, so BusMessage must be registered before the
    // first spy on Bus::message is made; initTestCase() runs ahead of the tests.
    void initTestCase() { qRegisterMetaType<BusMessage>(); }

    void replyMatching_data()
    {
        QTest::addColumn<FakeBus::Kind>("kind");
        QTest::addColumn<QByteArray>("incoming");
        QTest::addColumn<bool>("taken");
        // The request goes to node 5 and expects command 0x7F. Each refused frame breaks one
        // condition of isReply(): sender 6 instead of 5, command 0x33 instead of 0x7F, or fewer
        // than the three header bytes, which is rejected before any byte is read.
        const QList<QPair<const char *, FakeBus::Kind>> kinds{{"serial", FakeBus::Serial},
                                                             {"datagram", FakeBus::Datagram}};
        for (const auto &k : kinds) {
            QTest::addRow("%s: right reply", k.first) << k.second << frame(0x7F, 0x05, 0x01) << true;
            QTest::addRow("%s: other sender", k.first) << k.second << frame(0x7F, 0x06, 0x01) << false;
            QTest::addRow("%s: unrelated frame", k.first) << k.second << frame(0x33, 0x05, 0x01) << false;
            QTest::addRow("%s: empty frame", k.first) << k.second << QByteArray() << false;
        }
    }

    void replyMatching()
    {
        QFETCH(FakeBus::Kind, kind);
        QFETCH(QByteArray, incoming);
        QFETCH(bool, taken);

        FakeBus bus(kind);
        QVERIFY(bus.open());
        QSignalSpy unhandled(bus.dispatcher(), &BusDispatcher::unhandled);
        QSignalSpy received(&bus, &Bus::message);

        // A frame that is the reply completes the call at once: its time-out only
        // has to outlast a stall of this thread (a loaded machine) before the
        // frame comes; the others end on it.
        BusPendingCallWatcher watcher(bus.call(request(0x10, 0x05, 0x7F, taken ? 10000 : 100)));
        QSignalSpy finished(&watcher, &BusPendingCallWatcher::finished);
        QCOMPARE(bus.written.size(), 1);
        // Let the request leave the (simulated) line before the answer comes.
        QTest::qWait(bus.dispatcher()->transmissionTime(3) + 2);
        bus.inject(incoming);

        // Bus::message reports every frame that comes in, claimed or not and even empty, while
        // unhandled reports just those no call took. Both are compared right after inject(), so
        // dispatching has to be synchronous.
        QCOMPARE(received.size(), 1);
        QCOMPARE(unhandled.size(), taken ? 0 : 1);
        // QTRY_COMPARE gives up after five seconds by default, less than the 10000 ms time-out of
        // the matching row. A right reply that is not taken therefore fails here instead of
        // waiting for the time-out.
        QTRY_COMPARE(finished.size(), 1);
        if (taken) {
            QCOMPARE(watcher.error(), int(BusPendingCall::NoError));
            QCOMPARE(watcher.reply().data(), incoming);
            QCOMPARE(watcher.replies().size(), 1);
        } else {
            QCOMPARE(watcher.error(), int(BusPendingCall::TimeoutError));
            QVERIFY(watcher.replies().isEmpty());
        }
    }

    void lateReplyCompletesNothing_data() { addKinds(); }
    // A reply that comes after its call has timed out must neither revive that call nor complete a
    // later one. Both calls expect command 0x7F, so only the sender tells them apart: the frame
    // comes from node 5, the waiting call asked node 6.
    void lateReplyCompletesNothing()
    {
        QFETCH(FakeBus::Kind, kind);
        FakeBus bus(kind);
        QVERIFY(bus.open());
        QSignalSpy unhandled(bus.dispatcher(), &BusDispatcher::unhandled);

        BusPendingCallWatcher first(bus.call(request(0x10, 0x05, 0x7F, 30)));
        QSignalSpy firstDone(&first, &BusPendingCallWatcher::finished);
        QTRY_COMPARE(firstDone.size(), 1);
        QCOMPARE(first.error(), int(BusPendingCall::TimeoutError));

        // A later call to another node is waiting when the late reply of node 5 comes.
        BusPendingCallWatcher second(bus.call(request(0x10, 0x06, 0x7F, 300)));
        QSignalSpy secondDone(&second, &BusPendingCallWatcher::finished);
        // With the second request off the line, the serial bus can refuse the frame only for its
        // sender, not because it came too early.
        QTest::qWait(bus.dispatcher()->transmissionTime(3) + 2);
        bus.inject(frame(0x7F, 0x05, 0x01));
        QCOMPARE(unhandled.size(), 1);
        QCOMPARE(first.error(), int(BusPendingCall::TimeoutError));
        QVERIFY(first.replies().isEmpty());
        QTRY_COMPARE(secondDone.size(), 1);
        QCOMPARE(second.error(), int(BusPendingCall::TimeoutError));
        // The late frame must not make the first watcher signal a second time.
        QCOMPARE(firstDone.size(), 1);
    }

    void frameBeforeRequestLeftLineIsNotItsReply()
    {
        // 100 payload bytes at 9600 bit/s, 10 bits a byte: about 107 ms on the line.
        FakeBus bus(FakeBus::Serial);
        QVERIFY(bus.open());
        QSignalSpy unhandled(bus.dispatcher(), &BusDispatcher::unhandled);
        // The reply ends the wait; the time-out is only there for a stalled thread.
        BusMessage req = request(0x10, 0x05, 0x7F, 10000);
        // data() gives access to the message's own bytes, so the payload is added behind the three
        // header bytes while the call data stays attached. The message is now 103 bytes long, the
        // size passed to transmissionTime() below.
        req.data().append(QByteArray(100, 'x'));
        BusPendingCallWatcher watcher(bus.call(req));
        QSignalSpy finished(&watcher, &BusPendingCallWatcher::finished);
        // Arrives while the request is still going out: a stale answer to something else.
        bus.inject(frame(0x7F, 0x05, 0x01));
        // The same frame is injected twice, and only the moment differs: during transmission it
        // goes to unhandled, after it the call takes it.
        QCOMPARE(unhandled.size(), 1);
        QTest::qWait(bus.dispatcher()->transmissionTime(req.size()) + 5);
        bus.inject(frame(0x7F, 0x05, 0x01));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(watcher.error(), int(BusPendingCall::NoError));
    }

    // Covers three calls that cannot start: on a closed bus, with a message that carries no call
    // data, and from an object attached to no bus. Each must come back already finished, without a
    // turn of the event loop, and with nothing written.
    void unavailableBus()
    {
        FakeBus bus(FakeBus::Serial); // never opened
        BusPendingCall call = bus.call(request(0x10, 0x05, 0x7F));
        QVERIFY(call.isFinished());
        // The call itself is well formed, so it stays valid even though the bus could not carry
        // it; compare the one without call data below.
        QVERIFY(call.isValid());
        QCOMPARE(call.error(), int(BusPendingCall::BusNotAvailableError));
        QVERIFY(bus.written.isEmpty());

        QVERIFY(bus.open());
        // Built from a bare frame, without a TestCallData, so nothing says which reply to expect.
        // The bus is open by now, which rules out BusNotAvailableError as the reason.
        BusPendingCall invalid = bus.call(BusMessage(frame(0x10, 0x01, 0x05)));
        QVERIFY(invalid.isFinished());
        QVERIFY(!invalid.isValid());
        QCOMPARE(invalid.error(), int(BusPendingCall::InvalidCallError));
        QVERIFY(bus.written.isEmpty());

        BusObject nowhere;
        BusPendingCall none = nowhere.call(request(0x10, 0x05, 0x7F));
        QVERIFY(none.isFinished());
        QCOMPARE(none.error(), int(BusPendingCall::BusNotAvailableError));
    }

    void closeAbortsPending_data() { addKinds(); }
    // On the serial bus the first call is active and the second still queued, while on the
    // datagram bus both are outstanding, so close() has to end calls in either state. The calls
    // are finished as soon as close() returns; their signals may follow from the event loop.
    void closeAbortsPending()
    {
        QFETCH(FakeBus::Kind, kind);
        FakeBus bus(kind);
        QVERIFY(bus.open());
        BusPendingCallWatcher a(bus.call(request(0x10, 0x05, 0x7F, 5000)));
        BusPendingCallWatcher b(bus.call(request(0x10, 0x06, 0x7F, 5000)));
        QSignalSpy aDone(&a, &BusPendingCallWatcher::finished);
        QSignalSpy bDone(&b, &BusPendingCallWatcher::finished);
        bus.close();
        QVERIFY(a.isFinished());
        QVERIFY(b.isFinished());
        QCOMPARE(a.error(), int(BusPendingCall::BusNotAvailableError));
        QCOMPARE(b.error(), int(BusPendingCall::BusNotAvailableError));
        QTRY_COMPARE(aDone.size(), 1);
        QTRY_COMPARE(bDone.size(), 1);
        // Nothing may stay behind in either list, or a reopened bus would start with calls that
        // have already ended.
        QCOMPARE(bus.dispatcher()->activeCount() + bus.dispatcher()->queuedCount(), 0);
    }

    // The bus is on the heap so that it can go while the watcher lives on. The watcher must still
    // get its signal and keep a readable error after the dispatcher is gone.
    void destroyingBusAbortsPending()
    {
        auto *bus = new FakeBus(FakeBus::Datagram);
        QVERIFY(bus->open());
        BusPendingCallWatcher w(bus->call(request(0x10, 0x05, 0x7F, 5000)));
        QSignalSpy done(&w, &BusPendingCallWatcher::finished);
        delete bus;
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(w.error(), int(BusPendingCall::BusNotAvailableError));
    }

    void broadcastWindow_data()
    {
        QTest::addColumn<FakeBus::Kind>("kind");
        QTest::addColumn<int>("answers");
        for (int n : {0, 1, 5}) {
            QTest::addRow("serial, %d replies", n) << FakeBus::Serial << n;
            QTest::addRow("datagram, %d replies", n) << FakeBus::Datagram << n;
        }
    }

    // A broadcast collects for its 500 ms window instead of ending at the first reply. Its
    // time-out is only 50 ms, and no answer at all still ends in NoError, unlike a call to a
    // single node.
    void broadcastWindow()
    {
        QFETCH(FakeBus::Kind, kind);
        QFETCH(int, answers);
        FakeBus bus(kind);
        QVERIFY(bus.open());
        QSignalSpy unhandled(bus.dispatcher(), &BusDispatcher::unhandled);
        // Wide enough that a stalled thread still injects inside it.
        BusPendingCallWatcher watcher(bus.call(request(0x40, 0xFF, 0x41, 50, 500)));
        QSignalSpy finished(&watcher, &BusPendingCallWatcher::finished);
        QTest::qWait(bus.dispatcher()->transmissionTime(3) + 2);
        // With five answers the senders are 0x10 to 0x14. All are taken because the request went
        // to 0xFF, for which isReply() checks the command but not the sender.
        for (int i = 0; i < answers; ++i)
            bus.inject(frame(0x41, quint8(0x10 + i), 0x01));
        bus.inject(frame(0x7F, 0x10, 0x01)); // not an answer to this broadcast
        // Collecting goes on until the window closes, however many came.
        QVERIFY(!watcher.isFinished());
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(watcher.error(), int(BusPendingCall::NoError));
        QCOMPARE(watcher.replies().size(), answers);
        // Replies are kept in the order they arrived, so index i belongs to sender 0x10 + i.
        for (int i = 0; i < answers; ++i)
            QCOMPARE(quint8(watcher.replies().at(i).data().at(1)), quint8(0x10 + i));
        QCOMPARE(unhandled.size(), 1);
    }

    void serialKeepsOneRequestOnTheLine()
    {
        FakeBus bus(FakeBus::Serial);
        QVERIFY(bus.open());
        BusPendingCallWatcher a(bus.call(request(0x10, 0x05, 0x7F, 2000)));
        BusPendingCallWatcher b(bus.call(request(0x10, 0x06, 0x7F, 2000)));
        BusPendingCallWatcher c(bus.call(request(0x10, 0x07, 0x7F, 2000)));
        QCOMPARE(bus.written.size(), 1);
        // The call to node 5 is active and does not count as queued; those to nodes 6 and 7 wait
        // behind it.
        QCOMPARE(bus.dispatcher()->queuedCount(), 2);

        QTest::qWait(bus.dispatcher()->transmissionTime(3) + 2);
        bus.inject(frame(0x7F, 0x05, 0x01));
        QCOMPARE(a.error(), int(BusPendingCall::NoError));
        // Taking a reply sends the next queued request within the same inject(), hence no wait
        // before this check. Byte 2 of the frame shows that node 6 is next, so the queue keeps the
        // order of the calls.
        QCOMPARE(bus.written.size(), 2);
        QCOMPARE(quint8(bus.written.at(1).at(2)), quint8(0x06));

        // The answer of node 7 while node 6 is asked is not taken, and 7 is not asked yet.
        QTest::qWait(bus.dispatcher()->transmissionTime(3) + 2);
        bus.inject(frame(0x7F, 0x07, 0x01));
        QVERIFY(!b.isFinished());
        QCOMPARE(bus.written.size(), 2);
        // Needs no further wait: the request to node 6 had already left the line before the stray
        // frame came.
        bus.inject(frame(0x7F, 0x06, 0x01));
        QCOMPARE(b.error(), int(BusPendingCall::NoError));
        QCOMPARE(bus.written.size(), 3);
    }

    void serialTimeoutCountsFromEndOfTransmission()
    {
        FakeBus bus(FakeBus::Serial);
        QVERIFY(bus.open());
        BusMessage req = request(0x10, 0x05, 0x7F, 40);
        req.data().append(QByteArray(60, 'x'));
        const int lineTime = bus.dispatcher()->transmissionTime(req.size());
        QCOMPARE(lineTime, 66); // 63 bytes * 10 bits at 9600 bit/s, rounded up
        QElapsedTimer clock;
        // Started before call(), so the measured time covers the transmission as well as the wait
        // for a reply.
        clock.start();
        BusPendingCallWatcher watcher(bus.call(req));
        QSignalSpy finished(&watcher, &BusPendingCallWatcher::finished);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(watcher.error(), int(BusPendingCall::TimeoutError));
        // 66 ms on the line plus the 40 ms time-out, less 1 ms for rounding, makes at least 105
        // ms. A time-out counted from the call itself would end after about 40. There is no upper
        // limit, because a loaded machine may take longer.
        QVERIFY2(clock.elapsed() >= lineTime + 40 - 1, qPrintable(QString::number(clock.elapsed())));
    }

    // Three requests go out at once and are answered out of order, node 7 before node 5. Each
    // reply has to find its call by sender, and the call to node 6 in between stays open. No wait
    // comes before inject(), since this dispatcher takes a reply right after the call.
    void datagramAllowsSeveralOutstanding()
    {
        FakeBus bus(FakeBus::Datagram);
        QVERIFY(bus.open());
        BusPendingCallWatcher a(bus.call(request(0x10, 0x05, 0x7F, 2000)));
        BusPendingCallWatcher b(bus.call(request(0x10, 0x06, 0x7F, 2000)));
        BusPendingCallWatcher c(bus.call(request(0x10, 0x07, 0x7F, 2000)));
        QCOMPARE(bus.written.size(), 3);
        bus.inject(frame(0x7F, 0x07, 0x01));
        bus.inject(frame(0x7F, 0x05, 0x01));
        QVERIFY(c.isFinished());
        QVERIFY(a.isFinished());
        QVERIFY(!b.isFinished());
        QCOMPARE(quint8(c.reply().data().at(1)), quint8(0x07));
        QCOMPARE(quint8(a.reply().data().at(1)), quint8(0x05));
    }

    void requestWithoutReply_data() { addKinds(); }
    // A reply command of 0 makes replyExpected() false, so the call succeeds once its request is
    // sent and has no replies. On the serial bus this must also let the second request follow, or
    // `written` would stay at one frame.
    void requestWithoutReply()
    {
        QFETCH(FakeBus::Kind, kind);
        FakeBus bus(kind);
        QVERIFY(bus.open());
        BusPendingCallWatcher a(bus.call(request(0x20, 0x05, 0x00)));
        BusPendingCallWatcher b(bus.call(request(0x20, 0x06, 0x00)));
        QSignalSpy aDone(&a, &BusPendingCallWatcher::finished);
        QSignalSpy bDone(&b, &BusPendingCallWatcher::finished);
        QTRY_COMPARE(aDone.size(), 1);
        QTRY_COMPARE(bDone.size(), 1);
        QCOMPARE(a.error(), int(BusPendingCall::NoError));
        QCOMPARE(b.error(), int(BusPendingCall::NoError));
        QCOMPARE(bus.written.size(), 2);
        QVERIFY(a.replies().isEmpty());
    }

    void writeFailure()
    {
        FakeBus bus(FakeBus::Serial);
        QVERIFY(bus.open());
        bus.failWrites = true;
        BusPendingCallWatcher w(bus.call(request(0x10, 0x05, 0x7F)));
        // The write fails inside call(), before this spy exists. The signal is still counted
        // because it is delivered later, from the event loop.
        QSignalSpy done(&w, &BusPendingCallWatcher::finished);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(w.error(), int(BusPendingCall::WriteError));
        // The line is free again for the next request.
        bus.failWrites = false;
        BusPendingCallWatcher next(bus.call(request(0x10, 0x06, 0x7F)));
        // Checked without waiting: the failed request must not hold the line for its transmission
        // time or its time-out. It never entered `written`, so the one frame there is the new
        // request.
        QCOMPARE(bus.written.size(), 1);
    }

    // The thread kept from running (a busy machine) past the answer of a device
    // in this process and the end of the call's wait: when it runs again the
    // device's timer runs first, and the answer it sends in loopback waits for
    // the event loop while the call's timer runs. It is taken all the same.
    void answerSentBeforeTheWaitEnds_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("window");
        QTest::newRow("reply before the time-out") << 50 << 0;
        QTest::newRow("answer inside the window") << 0 << 50;
    }
    // Runs one scenario against both kinds of wait: a non-zero window turns the request into a
    // broadcast, otherwise it goes to node 5 with a time-out.
    void answerSentBeforeTheWaitEnds()
    {
        QFETCH(int, timeout);
        QFETCH(int, window);
        FakeBus bus(FakeBus::Datagram);
        bus.setLoopback(true);
        QSignalSpy unhandled(bus.dispatcher(), &BusDispatcher::unhandled);
        BusPendingCallWatcher watcher(bus.call(request(0x40, window ? 0xFF : 0x05, 0x41, timeout, window)));
        QSignalSpy finished(&watcher, &BusPendingCallWatcher::finished);
        // The device answers at 10 ms and the wait ends at 50 ms, but the sleep below holds the
        // thread for 300 ms. Both timers are then overdue together, and the looped-back answer is
        // still in the event queue when the call's timer runs.
        QTimer::singleShot(10, &bus, [&bus] { QCOMPARE(bus.send(frame(0x41, 0x05, 0x01)), 0); });
        QThread::msleep(300);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(watcher.error(), int(BusPendingCall::NoError));
        QCOMPARE(watcher.replies().size(), 1);
        QCOMPARE(watcher.replies().first().data(), frame(0x41, 0x05, 0x01));
        // Only the request itself came back unclaimed.
        QTRY_COMPARE(unhandled.size(), 1);
    }

    void loopbackReachesAttachedObjects()
    {
        FakeBus bus(FakeBus::Serial); // closed device: loopback needs none
        QSignalSpy loopbackChanged(&bus, &Bus::loopbackChanged);
        bus.setLoopback(true);
        bus.setLoopback(true);
        // Setting the value it already has must not signal a change, so two calls give one signal.
        QCOMPARE(loopbackChanged.size(), 1);
        QVERIFY(bus.isAvailable());

        Responder five(0x05, 0x7F, &bus);
        Responder six(0x06, 0x7F, &bus);
        QSignalSpy received(&bus, &Bus::message);
        QSignalSpy sent(&bus, &Bus::bytesWritten);

        BusPendingCallWatcher w(bus.call(request(0x10, 0x05, 0x7F, 500)));
        QSignalSpy done(&w, &BusPendingCallWatcher::finished);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(w.error(), int(BusPendingCall::NoError));
        QCOMPARE(quint8(w.reply().data().at(1)), quint8(0x05));
        QVERIFY(bus.written.isEmpty()); // nothing went to the device
        QCOMPARE(sent.size(), 2);       // request and reply
        QCOMPARE(received.size(), 2);   // both reported as frames on the bus
        // A count of 1 also shows that the reply of node 5, which the call claimed, was not handed
        // on to the other device.
        QCOMPARE(six.received.size(), 1); // saw the request, stayed silent

        // A broadcast collects the answers of every attached device.
        BusPendingCallWatcher all(bus.call(request(0x40, 0xFF, 0x41, 100, 100)));
        // Changed after call() has returned, yet still in time: loopback delivers the request from
        // the event loop, which runs only in the QTRY_COMPARE below. Delivered at once, the
        // request would have been answered with 0x7F and the broadcast would have collected
        // nothing.
        five.replyCmd = 0x41;
        six.replyCmd = 0x41;
        QSignalSpy allDone(&all, &BusPendingCallWatcher::finished);
        QTRY_COMPARE(allDone.size(), 1);
        QCOMPARE(all.error(), int(BusPendingCall::NoError));
        QCOMPARE(all.replies().size(), 2);
    }
};

// The timers and queued signals need an event loop but no display, so a QCoreApplication is
// enough. The moc output is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestBusDispatcher)
#include "tst_busdispatcher.moc"
