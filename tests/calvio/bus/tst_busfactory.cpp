/*
 * Exercises BusFactory: making and parsing bus identifiers, opening serial and multicast buses,
 * replacing and closing the current one, and what is stored under lastBusUUID. The factory and the
 * settings are single instances, so their state passes from one test to the next. For that reason
 * init() first closes a bus left open and then stores a known identifier; the other way round,
 * closing could clear it again. Tests that must leave the setting alone compare with that
 * identifier at the end. The serial test uses socat pairs as ports and watches a device object
 * follow the current bus.
 */
#include "socatpair.h"

#include <busfactory.h>
#include <objectfactory.h>
#include <settings.h>
#include <zvkobject.h>

#include <qmlobjectworker.h>
#include <zvkbus.h>
#include <zvkmcastbus.h>
#include <zvknode.h>

#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Fits neither the serial nor the multicast form, so finding it in the settings later means nobody
// has written there.
const QString kKept = QStringLiteral("kept-identifier");

// Reads the setting itself instead of asking the factory, so it shows what was really stored.
QString storedBus()
{
    return Settings::instance()->value(QStringLiteral("lastBusUUID")).toString();
}
} // namespace

class TestBusFactory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        BusFactory::instance()->close();
        Settings::instance()->setValue(QStringLiteral("lastBusUUID"), kKept);
    }

    void identifiers_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("bind");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<bool>("recognised");
        QTest::newRow("with bind address") << "239.1.1.1" << 5000 << "127.0.0.1" << "mcast:239.1.1.1:5000:127.0.0.1" << true;
        // An empty text makes a null QHostAddress. The last field is then empty, but its colon
        // stays.
        QTest::newRow("without bind address") << "239.1.1.1" << 5000 << QString() << "mcast:239.1.1.1:5000:" << true;
        // The colons of an IPv6 address look like the field separator, so an identifier can be
        // made for the group but is not recognised afterwards.
        QTest::newRow("IPv6 group") << "ff02::1" << 5000 << QString() << "mcast:ff02::1:5000:" << false;
    }

    void identifiers()
    {
        QFETCH(QString, group);
        QFETCH(int, port);
        QFETCH(QString, bind);
        QFETCH(QString, uuid);
        QFETCH(bool, recognised);
        BusFactory *f = BusFactory::instance();
        QCOMPARE(f->generateMCastUUID(QHostAddress(group), ushort(port), QHostAddress(bind)), uuid);
        QCOMPARE(f->isMCastUUID(uuid), recognised);
        QHostAddress g;
        QHostAddress b;
        ushort p = 1;
        QCOMPARE(f->parseMCastUUID(uuid, g, p, b), recognised);
        if (recognised) {
            QCOMPARE(g, QHostAddress(group));
            QCOMPARE(int(p), port);
            QCOMPARE(b.isNull(), bind.isEmpty());
        }
        // An identifier of no known form makes openUUID() return false without a word, unlike the
        // failed opens further down, which emit error() once. The recognised rows open nothing
        // here.
        QSignalSpy errors(f, &BusFactory::error);
        if (!recognised)
            QVERIFY(!f->openUUID(uuid));
        QCOMPARE(errors.size(), 0);
    }

    void identifierParsers()
    {
        BusFactory *f = BusFactory::instance();
        QString name;
        QVERIFY(f->parseSerialUUID(QStringLiteral("serial:ttyUSB0"), name));
        QCOMPARE(name, QStringLiteral("ttyUSB0"));
        QVERIFY(!f->parseSerialUUID(QStringLiteral("mcast:1.2.3.4:5:"), name));
        // For a serial identifier the prefix is enough, even with no port name behind it. A
        // multicast one needs the colon after the port, also when no bind address follows.
        QVERIFY(f->isSerialUUID(QStringLiteral("serial:")));
        QVERIFY(!f->isMCastUUID(QStringLiteral("mcast:1.2.3.4:5")));
        QHostAddress g;
        QHostAddress b;
        ushort port = 7;
        // A port that is no number does not fail the parse; it comes out as 0. Starting from 7
        // shows that the parser wrote the value.
        QVERIFY(f->parseMCastUUID(QStringLiteral("mcast:239.0.0.1:notaport:"), g, port, b));
        QCOMPARE(port, ushort(0));
        // Port names keep their case where the system tells them apart.
        QCOMPARE(f->generateSerialUUID(QStringLiteral("ttyUSB0")), QStringLiteral("serial:ttyUSB0"));
        QSignalSpy errors(f, &BusFactory::error);
        QVERIFY(!f->openUUID(QStringLiteral("bluetooth:00:11")));
        QVERIFY(!f->openUUID(QString()));
        QCOMPARE(errors.size(), 0);
    }

    void openFailuresLeaveEverything_data()
    {
        // Chooses the call: 0 passes the argument to openSerial(), 1 passes it to openMCast() as
        // the URI, and 2 passes it as the bind address next to a sound URI.
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("message");
        // The empty message skips the comparison of the text; the test then only asks that there
        // is one.
        QTest::newRow("missing port") << 0 << "/dev/calvio-no-such-port" << QString();
        QTest::newRow("group without port") << 1 << "239.1.1.1" << "Failed to parse MultiCast URI: 239.1.1.1";
        QTest::newRow("empty URI") << 1 << QString() << "Failed to parse MultiCast URI: ";
        QTest::newRow("port without group") << 1 << ":5000" << "Failed to parse MultiCast URI: :5000";
        QTest::newRow("bad bind address") << 2 << "nonsense" << "Failed to parse MultiCast bind address: nonsense";
    }

    void openFailuresLeaveEverything()
    {
        QFETCH(int, how);
        QFETCH(QString, argument);
        QFETCH(QString, message);
        BusFactory *f = BusFactory::instance();
        QSignalSpy changed(f, &BusFactory::busChanged);
        QSignalSpy errors(f, &BusFactory::error);
        bool ok = true;
        if (how == 0)
            ok = f->openSerial(argument);
        else if (how == 1)
            ok = f->openMCast(argument);
        else
            ok = f->openMCast(QStringLiteral("239.1.1.1:5000"), QString(), argument);
        QVERIFY(!ok);
        // A failed open reports once, and the signal carries the same text as lastError(). Beyond
        // that nothing may move: no bus, no busChanged, and the stored identifier stays for a
        // later start.
        QCOMPARE(errors.size(), 1);
        QVERIFY(!f->lastError().isEmpty());
        if (!message.isEmpty())
            QCOMPARE(f->lastError(), message);
        QCOMPARE(errors.at(0).at(0).toString(), f->lastError());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(f->bus(), nullptr);
        QVERIFY(f->busUUID().isEmpty());
        QCOMPARE(storedBus(), kKept);
    }

    void closeWithoutBusDoesNothing()
    {
        BusFactory *f = BusFactory::instance();
        QSignalSpy changed(f, &BusFactory::busChanged);
        QSignalSpy uuidChanged(f, &BusFactory::busUUIDChanged);
        QSignalSpy watch(Settings::instance(), &Settings::watchChanged);
        f->close();
        QCOMPARE(changed.size(), 0);
        QCOMPARE(uuidChanged.size(), 0);
        QCOMPARE(watch.size(), 0);
        // Closing an open bus empties this value, as serialOpenReopenClose() shows. With no bus
        // open it has to survive.
        QCOMPARE(f->lastBusUUID(), kKept);
    }

    void serialOpenReopenClose()
    {
        SocatPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        BusFactory *f = BusFactory::instance();
        QStringList order;
        // Turns null by itself when the bus is deleted, which is how the test sees the end of the
        // old one.
        QPointer<ZVKBus> first;
        QObject context; // the connections end with the test, however it ends
        // The checks run while the signal is being sent, so they prove what a listener can rely
        // on: bus() and the worker have already switched to the new bus.
        connect(f, &BusFactory::busChanged, &context, [&](ZVKBus *bus) {
            order << QStringLiteral("bus");
            QCOMPARE(f->bus(), bus);
            QCOMPARE(f->busWorker()->object(), bus);
        });
        connect(f, &BusFactory::busUUIDChanged, &context, [&](const QString &uuid) {
            order << QStringLiteral("uuid:") + uuid;
            // The bus that was replaced lives until both signals are out.
            if (first)
                order << QStringLiteral("old alive");
        });

        QVERIFY2(f->openSerial(pair.first()), qPrintable(f->lastError()));
        // Set only after the first open, so the handler above adds "old alive" for the second open
        // and not for the first.
        first = f->bus();
        QVERIFY(first && first->isOpen());
        const QString uuid = f->busUUID();
        QVERIFY(uuid.startsWith(QStringLiteral("serial:")));
        QCOMPARE(f->lastBusUUID(), uuid);

        // A device object follows the current bus.
        QSharedPointer<ZVKObject> device = ObjectFactory::instance()->createObject(ZVKObject::Corvo40, 0x10, false);
        QCOMPARE(device->node()->bus(), static_cast<Bus *>(first.data()));

        // Another bus replaces it; the old one lives until both signals are out.
        SocatPair other;
        QVERIFY2(other.start(), qPrintable(other.errorString()));
        QVERIFY2(f->openSerial(other.first()), qPrintable(f->lastError()));
        // No event loop has run since the second open, so the old bus was deleted before
        // openSerial() returned.
        QVERIFY(first.isNull());
        QCOMPARE(device->node()->bus(), static_cast<Bus *>(f->bus()));
        const QString otherUuid = f->busUUID();
        QCOMPARE(order, (QStringList{QStringLiteral("bus"), QStringLiteral("uuid:") + uuid,
                                     QStringLiteral("bus"), QStringLiteral("uuid:") + otherUuid,
                                     QStringLiteral("old alive")}));

        f->close();
        QCOMPARE(f->bus(), nullptr);
        QCOMPARE(f->busWorker()->object(), nullptr);
        QVERIFY(f->lastBusUUID().isEmpty());
        // The device object outlives the bus and is left with none. Opening a port again below
        // gives it the new bus without any call on the device.
        QCOMPARE(device->node()->bus(), nullptr);

        // The identifier opens the same port again.
        QVERIFY2(f->openUUID(uuid), qPrintable(f->lastError()));
        QCOMPARE(f->busUUID(), uuid);
        QVERIFY(f->bus()->isOpen());
        QCOMPARE(device->node()->bus(), static_cast<Bus *>(f->bus()));
        // Releases the port while its socat pair still exists; the pair ends with this scope.
        f->close();
    }

    void multicastOpenAndReopen()
    {
        BusFactory *f = BusFactory::instance();
        // Group and port come in one text and the bind address apart; the identifier joins all
        // three. The loopback address keeps the test off the real network.
        QVERIFY2(f->openMCast(QStringLiteral("239.255.41.7:47207"), QString(), QStringLiteral("127.0.0.1")),
                 qPrintable(f->lastError()));
        const QString uuid = f->busUUID();
        QCOMPARE(uuid, QStringLiteral("mcast:239.255.41.7:47207:127.0.0.1"));
        QCOMPARE(f->lastBusUUID(), uuid);
        auto *bus = qobject_cast<ZVKMCastBus *>(f->bus());
        QVERIFY(bus);
        QCOMPARE(bus->group(), QHostAddress(QStringLiteral("239.255.41.7")));

        QVERIFY2(f->openUUID(uuid), qPrintable(f->lastError()));
        // Opening replaced the bus even though the identifier is the same, so the pointer fetched
        // before must not be used from here on.
        auto *again = qobject_cast<ZVKMCastBus *>(f->bus());
        QVERIFY(again);
        QCOMPARE(again->port(), quint16(47207));
        QCOMPARE(again->bindAddress(), QHostAddress(QStringLiteral("127.0.0.1")));
        QCOMPARE(again->name(), uuid); // the identifier serves as its alias
        f->close();
    }
};

QTEST_GUILESS_MAIN(TestBusFactory)
#include "tst_busfactory.moc"
