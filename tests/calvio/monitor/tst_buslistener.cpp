// BusFactory.listener: made on first read, attached to the current bus, and
// following every change of the bus; frames on a real multicast group (the
// loopback interface) are recorded as received or as sent by this process.

#include <busfactory.h>
#include <zvklistenermodel.h>
#include <zvklistenerviewmodel.h>

#include <dts.h>
#include <zvk.h>
#include <zvkmcastbus.h>
#include <zvkmessage.h>

#include <QSqlDatabase>
#include <QtTest>

namespace {
const QHostAddress kGroup(QStringLiteral("239.255.77.20"));
const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));
} // namespace

class TestBusListener : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ZVKListener"));
        db.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(db.open());
    }

    void cleanupTestCase() { BusFactory::destroy(); }

    void followsTheBus()
    {
        BusFactory *factory = BusFactory::instance();
        QVERIFY(factory->openMCast(kGroup, 46100, QString(), kLoopback));
        ZVKListenerViewModel *listener = factory->busListener();
        QVERIFY(listener);
        QCOMPARE(listener, factory->property("listener").value<ZVKListenerViewModel *>());
        QCOMPARE(listener->parent(), factory);
        ZVKListenerModel *model = listener->listenerModel();
        QVERIFY(model);
        QCOMPARE(model->parent(), factory);
        QCOMPARE(model->bus(), factory->bus());

        QVERIFY(factory->openMCast(kGroup, 46101, QString(), kLoopback));
        QCOMPARE(factory->busListener(), listener);
        QCOMPARE(model->bus(), factory->bus());

        // A device elsewhere on the group answers; this process sends a request.
        ZVKMCastBus device(kGroup, 46101, QStringLiteral("device"), kLoopback);
        QVERIFY(device.open());
        QSignalSpy recorded(model, &ZVKListenerModel::recorded);
        const ZVK::Addr motor = ZVK::makeAddr(ZVK::NODETYPE_CORVO40, 0x00BEEF);
        QCOMPARE(factory->bus()->send(ZVKMessage(DTS::GET_NODE_LABEL, ZVK::hostAddr(), motor).data()), 0);
        QCOMPARE(device.send(ZVKMessage(DTS::POST_NODE_LABEL, motor, ZVK::hostAddr(), "x").data()), 0);
        QTRY_COMPARE(recorded.count(), 2);
        QCOMPARE(recorded.at(0).at(3).toBool(), true);
        QCOMPARE(recorded.at(0).at(4).toBool(), true);
        QCOMPARE(recorded.at(1).at(3).toBool(), false);
        QCOMPARE(recorded.at(1).at(2).toByteArray(), ZVKMessage(DTS::POST_NODE_LABEL, motor, ZVK::hostAddr(), "x").data());
        QCOMPARE(listener->rowCount(), 2);
        QCOMPARE(listener->data(listener->index(1, 0), ZVKListenerViewModel::CmdRole).toString(),
                 QStringLiteral("POST_NODE_LABEL"));
        // Its own datagram comes back from the group, but is recorded once.
        QTest::qWait(100);
        QCOMPARE(listener->rowCount(), 2);

        factory->close();
        QVERIFY(!model->bus());
        QCOMPARE(device.send(ZVKMessage(DTS::POST_NODE_LABEL, motor, ZVK::hostAddr(), "y").data()), 0);
        QTest::qWait(100);
        QCOMPARE(listener->rowCount(), 2);
    }
};

QTEST_GUILESS_MAIN(TestBusListener)
#include "tst_buslistener.moc"
