/*
 * Checks how an object follows its bus through attaching, moving, joining another object and
 * losing the bus. Signals are counted after each step, so that a step without effect is seen to
 * stay silent. Fake datagram buses then show that frames reach an object only through the bus it
 * is attached to, and only while it is receiving.
 */
#include "testbus.h"

#include <QSignalSpy>
#include <QtTest>

class TestBusObject : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void attachDetachJoin()
    {
        FakeBus a(FakeBus::Datagram);
        FakeBus b(FakeBus::Datagram);
        BusObject obj;
        QSignalSpy attached(&obj, &BusObject::attached);
        QSignalSpy detached(&obj, &BusObject::detached);

        QVERIFY(obj.attach(&a));
        QCOMPARE(obj.bus(), static_cast<Bus *>(&a));
        QCOMPARE(attached.size(), 1);
        QVERIFY(obj.attach(&a)); // same bus: nothing happens
        QCOMPARE(attached.size(), 1);

        // Moving to another bus detaches from the old one first, and the signal names the bus that
        // was left.
        QVERIFY(obj.attach(&b));
        QCOMPARE(detached.size(), 1);
        QCOMPARE(detached.at(0).at(0).value<Bus *>(), static_cast<Bus *>(&a));
        QCOMPARE(attached.size(), 2);

        BusObject other;
        QVERIFY(!other.join(BusObject())); // nobody to join
        // Joining takes over the bus the other object is on now, which is the second one.
        QVERIFY(other.join(obj));
        QCOMPARE(other.bus(), static_cast<Bus *>(&b));

        obj.detach();
        QCOMPARE(obj.bus(), nullptr);
        QCOMPARE(detached.size(), 2);
        obj.detach();
        QCOMPARE(detached.size(), 2);
        QVERIFY(!obj.attach(nullptr));
    }

    void busDestroyedDetaches()
    {
        auto *bus = new FakeBus(FakeBus::Datagram);
        Responder device(0x05, 0x7F, bus);
        QSignalSpy detached(&device, &BusObject::detached);
        delete bus;
        // The device outlives its bus, so it has to be told once and must drop its pointer.
        QCOMPARE(detached.size(), 1);
        QCOMPARE(device.bus(), nullptr);
        QCOMPARE(device.reply(BusMessage(frame(0x7F, 5, 1))), -2);
    }

    void receivingFollowsTheBus()
    {
        FakeBus a(FakeBus::Datagram);
        FakeBus b(FakeBus::Datagram);
        QVERIFY(a.open());
        QVERIFY(b.open());
        Responder device(0x05, 0x7F, &a);
        a.inject(frame(0x10, 0x01, 0x05));
        QCOMPARE(device.received.size(), 1);
        QCOMPARE(a.written.size(), 1); // its answer
        // The receiving setting moves along with the object and need not be set again.
        device.attach(&b);
        a.inject(frame(0x10, 0x01, 0x05));
        QCOMPARE(device.received.size(), 1); // no longer listening there
        b.inject(frame(0x10, 0x01, 0x05));
        QCOMPARE(device.received.size(), 2);
        QCOMPARE(b.written.size(), 1);

        // The device stays attached, but frames no longer reach it.
        device.setReceiving(false);
        b.inject(frame(0x10, 0x01, 0x05));
        QCOMPARE(device.received.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestBusObject)
#include "tst_busobject.moc"
