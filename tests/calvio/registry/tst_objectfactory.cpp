#include <busfactory.h>
#include <objectfactory.h>
#include <qmlsharedobject.h>
#include <settings.h>
#include <zvkobject.h>
#include <zvkobjectworker.h>
#include <zvkstdobject.h>

#include <zvkbus.h>
#include <zvknode.h>

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QSqlDatabase db()
{
    return ObjectFactory::instance()->database();
}

// Counts in the table and not in the cache, so a device that was evicted still counts and one that
// was refused does not.
int rowCount()
{
    QSqlQuery q(db());
    q.exec(QStringLiteral("SELECT COUNT(*) FROM Devices"));
    q.next();
    return q.value(0).toInt();
}

// Names starting with sqlite_ belong to indexes SQLite makes by itself for constraints; leaving
// them out keeps the list to those created by name.
QStringList indexNames(const QSqlDatabase &database)
{
    QSqlQuery q(database);
    q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

// Edits a copy of the record and hands it back, since the update call is what saves the label. A
// failing QVERIFY here leaves this helper but not the calling test, which goes on with the old
// label.
void setLabel(ZVKObject *object, const QByteArray &label)
{
    auto *std = qobject_cast<ZVKStdObject *>(object);
    QVERIFY(std);
    StdConfigData record = std->proxyStdConfig();
    record.getData().label = label;
    std->updateProxyStdConfig(record);
}

// Reads the row past the cached object. Latin-1 maps each byte to one character and back, so a
// byte such as 0xff comes out as it went in. A uuid without a row gives an empty array.
QByteArray storedLabel(ZVKObject::UUID uuid)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT label FROM Devices WHERE uuid = ?"));
    q.addBindValue(uuid);
    q.exec();
    q.next();
    return q.value(0).toString().toLatin1();
}

// Drops the instance; the next ObjectFactory::instance() builds a new one on whatever default
// connection is open by then.
void restartRegistry()
{
    ObjectFactory::destroy();
}
} // namespace

class TestObjectFactory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after every test function and every data row. Going through destroyObject() takes the
    // devices out of the cache as well as the table, which a plain DELETE would not.
    void cleanup()
    {
        QSqlQuery q(db());
        q.exec(QStringLiteral("SELECT uuid FROM Devices"));
        QList<ZVKObject::UUID> uuids;
        while (q.next())
            uuids << q.value(0).toUInt();
        // The uuids are gathered before the first removal, so no row is deleted while the SELECT
        // is still being read.
        for (ZVKObject::UUID uuid : uuids)
            ObjectFactory::instance()->destroyObject(uuid);
    }

    // Has to stay the first test: Qt Test runs the slots in the order they are declared, and the
    // expected warning comes only when the registry finds no open connection. An expected message
    // that never arrives fails the test.
    void freshDatabaseGetsSchema()
    {
        // No connection opened by the application: the registry brings its own.
        QTest::ignoreMessage(QtWarningMsg, "[ObjectFactory]: no database open, opening in-memory database");
        ObjectFactory::instance();
        QCOMPARE(QSqlDatabase::database().databaseName(), QStringLiteral(":memory:"));
        const QStringList indexes = indexNames(db());
        for (const char *name : {"groupIndex", "DevicesNodeIDIndex", "DevicesTypeIndex", "DevicesLabelIndex"})
            QVERIFY2(indexes.contains(QLatin1String(name)), name);
        QSqlQuery q(db());
        // A row of defaults shows what the schema fills in: node ID 0 and not NULL, the standard
        // type, and a NULL label.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO Devices DEFAULT VALUES")));
        QVERIFY(q.exec(QStringLiteral("SELECT nodeID, type, label FROM Devices")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QCOMPARE(q.value(1).toInt(), int(ZVKObject::DtsStd));
        QVERIFY(q.value(2).isNull());
    }

    // A device is identified by node ID and type together. Corvo40 on 0x12 is refused the second
    // time, with a null pointer and no signal, while Altair on the same 0x12 is accepted, which
    // makes two rows.
    void duplicates()
    {
        ObjectFactory *f = ObjectFactory::instance();
        QSignalSpy created(f, &ObjectFactory::objectCreated);
        QSharedPointer<ZVKObject> first = f->createObject(ZVKObject::Corvo40, 0x12, true);
        QVERIFY(first);
        QCOMPARE(first->type(), ZVKObject::Corvo40);
        QCOMPARE(first->address(), 0x12u);
        QCOMPARE(ZVK::getType(first->node()->addr()), ZVK::NodeType(7));
        QCOMPARE(created.size(), 1);
        // Argument 1 of objectCreated is the select flag given to createObject(), passed on to
        // whoever shows the new device.
        QCOMPARE(created.at(0).at(1).toBool(), true);

        QTest::ignoreMessage(QtDebugMsg, "[ObjectFactory]: object already exists");
        QVERIFY(!f->createObject(ZVKObject::Corvo40, 0x12, false));
        QCOMPARE(created.size(), 1);
        QVERIFY(f->createObject(ZVKObject::Altair, 0x12, false));
        QVERIFY(f->alreadyExist(0x12, ZVKObject::Corvo40));
        QVERIFY(!f->alreadyExist(0x12, ZVKObject::Merlin45));
        // alreadyListed() asks about the node ID alone, whatever the type, where alreadyExist()
        // needs both to match.
        QVERIFY(f->alreadyListed(0x12));
        QVERIFY(!f->alreadyListed(0x13));
        QCOMPARE(rowCount(), 2);
    }

    // Node ID 0 means that the device has none. It is stored as NULL, and NULL never equals NULL
    // in SQL, so several such devices of one type can live side by side.
    void nullNodeID()
    {
        ObjectFactory *f = ObjectFactory::instance();
        QSharedPointer<ZVKObject> a = f->createObject(ZVKObject::DtsStd, 0, false);
        QSharedPointer<ZVKObject> b = f->createObject(ZVKObject::DtsStd, 0, false);
        QVERIFY(a && b);
        QVERIFY(a->uuid() != b->uuid());
        QCOMPARE(a->address(), 0u);
        QVERIFY(!f->alreadyExist(0, ZVKObject::DtsStd));
        QVERIFY(!f->alreadyListed(0));
        QVERIFY(f->createObject(ZVKObject::DtsStd, 0x21, false));
        QCOMPARE(f->nodeAddrs(), QList<unsigned>{0x21});
        // Saving keeps the node ID NULL: the next device without one is no duplicate.
        setLabel(a.data(), "saved");
        QCOMPARE(storedLabel(a->uuid()), QByteArray("saved"));
        QVERIFY(f->createObject(ZVKObject::DtsStd, 0, false));
        QCOMPARE(f->nodeAddrs(), QList<unsigned>{0x21});
        // Three rows: a, b and the device created after the save. The one on 0x21 has a node ID,
        // and a save that wrote 0 in place of NULL would make this two.
        QSqlQuery q(db());
        q.exec(QStringLiteral("SELECT COUNT(*) FROM Devices WHERE nodeID IS NULL"));
        q.next();
        QCOMPARE(q.value(0).toInt(), 3);
    }

    // Known numbers lead to their own class; a number outside the known types falls back to the
    // standard object instead of failing to load.
    void storedTypes_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("className");
        QTest::newRow("Merlin45") << 5 << int(ZVKObject::Merlin45) << QByteArray("Merlin45Object");
        QTest::newRow("Pendant") << 8 << int(ZVKObject::Pendant) << QByteArray("PendantObject");
        QTest::newRow("unknown 12") << 12 << int(ZVKObject::DtsStd) << QByteArray("ZVKStdObject");
        QTest::newRow("negative") << -1 << int(ZVKObject::DtsStd) << QByteArray("ZVKStdObject");
    }

    // The row is written by SQL, so the registry has no object for it and object() must build one
    // from the columns.
    void storedTypes()
    {
        QFETCH(int, stored);
        QFETCH(int, type);
        QFETCH(QByteArray, className);
        QSqlQuery q(db());
        q.prepare(QStringLiteral("INSERT INTO Devices(nodeID, type, label) VALUES (?, ?, ?)"));
        q.addBindValue(0x44);
        q.addBindValue(stored);
        q.addBindValue(QStringLiteral("stored"));
        QVERIFY(q.exec());
        const auto uuid = ZVKObject::UUID(q.lastInsertId().toUInt());
        // The fallback warns, and the warning is expected just where stored and resulting type
        // differ, as for 12 and -1.
        if (type != stored)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown object type")));
        QSharedPointer<ZVKObject> object = ObjectFactory::instance()->object(uuid);
        QVERIFY(object);
        QCOMPARE(int(object->type()), type);
        QCOMPARE(QByteArray(object->metaObject()->className()), className);
        QCOMPARE(object->uuid(), uuid);
        QCOMPARE(object->address(), 0x44u);
        QVERIFY(!object->isDirty());
        // A Pendant reports an empty label even though its row holds one.
        QCOMPARE(object->label(), type == ZVKObject::Pendant ? QByteArray() : QByteArray("stored"));
    }

    void typeNineCountsAsPendant()
    {
        // The stored type is read back by its position among the type keys, and
        // position 9 is TypeMax, whose value is Pendant's.
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("INSERT INTO Devices(nodeID, type) VALUES (77, 9)")));
        // So 9 is not treated like the unknown 12 in storedTypes(), which ends up as DtsStd.
        QVERIFY(ObjectFactory::instance()->alreadyExist(77, ZVKObject::Pendant));
        QVERIFY(!ObjectFactory::instance()->alreadyExist(77, ZVKObject::DtsStd));
    }

    void labelsRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("quotes") << QByteArray("it's \"here\"") << QByteArray("it's \"here\"");
        // Pasted into the SQL text, this label would close the value list and drop the table. It
        // must come back as plain text.
        QTest::newRow("statement") << QByteArray("x'); DROP TABLE Devices; --") << QByteArray("x'); DROP TABLE Devices; --");
        QTest::newRow("newline") << QByteArray("two\nlines") << QByteArray("two\nlines");
        // The literal is split because a hex escape takes every hex digit that follows: "\xbcche"
        // would read the c of "che" as part of the number. The lone \xff is not valid UTF-8, so a
        // UTF-8 conversion on the way would damage it.
        QTest::newRow("non-ASCII bytes") << QByteArray("K\xc3\xbc" "che \xff") << QByteArray("K\xc3\xbc" "che \xff");
        QTest::newRow("10000 characters") << QByteArray(10000, 'L') << QByteArray(10000, 'L');
        // Labels travel in zero-padded fields: the text ends at the first zero byte.
        QTest::newRow("zero byte") << QByteArray("ab\0cd", 5) << QByteArray("ab");
    }

    // Follows a label through one save and one reload: a single objectChanged, an object no longer
    // dirty, the expected text in the row, then the same text from a rebuilt object.
    void labelsRoundTrip()
    {
        QFETCH(QByteArray, label);
        QFETCH(QByteArray, stored);
        ObjectFactory *f = ObjectFactory::instance();
        QSharedPointer<ZVKObject> object = f->createObject(ZVKObject::Corvo40, 0x55, false);
        QSignalSpy changed(f, &ObjectFactory::objectChanged);
        setLabel(object.data(), label);
        QCOMPARE(changed.size(), 1);
        QVERIFY(!object->isDirty());
        QCOMPARE(storedLabel(object->uuid()), stored);
        QCOMPARE(rowCount(), 1);

        // A fresh object built from the row carries the label back.
        const ZVKObject::UUID uuid = object->uuid();
        // The test gives up its own pointer and then creates enough other devices to fill the
        // cache, so the last lookup cannot be answered by the object that was edited. Their node
        // IDs start at 0x1000, clear of 0x55, so none is refused as a duplicate.
        object.reset();
        for (unsigned i = 0; i < ObjectFactory::MAX_CACHE_SIZE; ++i)
            f->createObject(ZVKObject::DtsStd, 0x1000 + i, false);
        QVERIFY(!f->isObjectInCache(uuid));
        QCOMPARE(f->object(uuid)->label(), stored);
    }

    // What the Devices table holds as a label, back as the device's bytes:
    // the registry's one character per byte, text stored as text by another
    // hand (its UTF-8), a blob as it is; and a device built from such a row.
    void labelBytesFromTheTable_data()
    {
        const QString tokyo = QStringLiteral("\u6771\u4eac 1");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("as the registry writes it") << QVariant(QString::fromLatin1(tokyo.toUtf8())) << tokyo.toUtf8();
        QTest::newRow("Latin-1 bytes") << QVariant(QString::fromLatin1("K\xfc" "che")) << QByteArray("K\xfc" "che");
        QTest::newRow("text beyond Latin-1") << QVariant(tokyo) << tokyo.toUtf8();
        QTest::newRow("blob") << QVariant(QByteArray("\xe6\x9d\xb1")) << QByteArray("\xe6\x9d\xb1");
        QTest::newRow("NULL") << QVariant(QVariant::String) << QByteArray();
    }

    void labelBytesFromTheTable()
    {
        QFETCH(QVariant, stored);
        QFETCH(QByteArray, bytes);
        QCOMPARE(ObjectFactory::labelBytes(stored), bytes);
        QSqlQuery q(db());
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO Devices(nodeID, type, label) VALUES (0x66, ?, ?)")));
        q.addBindValue(int(ZVKObject::Corvo40));
        q.addBindValue(stored);
        QVERIFY(q.exec());
        const ZVKObject::UUID uuid = q.lastInsertId().toUInt();
        QSharedPointer<ZVKObject> object = ObjectFactory::instance()->object(uuid);
        QVERIFY(object);
        QCOMPARE(object->label(), bytes);
    }

    // Fills the cache exactly, uses entry 0 again and adds one device more. Entry 1 is then the
    // one unused for longest and has to go, while entry 0 stays although it is older.
    void cacheEvictsLeastRecentlyUsed()
    {
        ObjectFactory *f = ObjectFactory::instance();
        QList<ZVKObject::UUID> uuids;
        QSharedPointer<ZVKObject> kept;
        for (unsigned i = 0; i < ObjectFactory::MAX_CACHE_SIZE; ++i) {
            QSharedPointer<ZVKObject> made = f->createObject(ZVKObject::DtsMotor, 0x100 + i, false);
            uuids << made->uuid();
            // Held past its eviction, to compare with the object that is loaded later.
            if (i == 1)
                kept = made;
        }
        // Touch the oldest one: the second oldest becomes the least recently used.
        QVERIFY(f->objectFromCache(uuids.at(0)));
        f->createObject(ZVKObject::DtsMotor, 0x999, false);
        QVERIFY(f->isObjectInCache(uuids.at(0)));
        QVERIFY(!f->isObjectInCache(uuids.at(1)));
        // objectFromCache() does not go to the database and returns null for the evicted device;
        // object() below does load it.
        QVERIFY(!f->objectFromCache(uuids.at(1)));
        // A holder keeps the old object; loading the row again makes a second one.
        QSharedPointer<ZVKObject> again = f->object(uuids.at(1));
        QVERIFY(again);
        QVERIFY(again != kept);
        QCOMPARE(again->uuid(), kept->uuid());
    }

    // Destroys one device twice. Both signals are sent both times, so listeners can rely on each
    // begin being followed by an end even when there was nothing to remove.
    void destroyMissingRow()
    {
        ObjectFactory *f = ObjectFactory::instance();
        QSharedPointer<ZVKObject> object = f->createObject(ZVKObject::Wren28, 0x77, false);
        const ZVKObject::UUID uuid = object->uuid();
        QSignalSpy begin(f, &ObjectFactory::beginObjectDestroy);
        QSignalSpy end(f, &ObjectFactory::objectDestroyed);
        QVERIFY(f->destroyObject(uuid));
        QCOMPARE(end.size(), 1);
        QCOMPARE(end.at(0).at(1).toUInt(), 0x77u);
        QVERIFY(!f->isObjectInCache(uuid));
        QVERIFY(object); // the holder keeps its object
        QVERIFY(!f->destroyObject(uuid));
        QCOMPARE(begin.size(), 2);
        QCOMPARE(end.size(), 2);
        // With no row to read the node ID from, the second signal carries 0 instead of 0x77.
        QCOMPARE(end.at(1).at(1).toUInt(), 0u);
        // The table is empty by now, and clear() is expected to return false then; flush() must
        // cope with having nothing to write.
        QVERIFY(!f->clear());
        f->flush();
    }

    // Wrappers handed to QML need a parent to own them: a null parent gives no wrapper. An unknown
    // uuid does give one, with null data, so callers must test data() and not just the pointer.
    void qmlWrappers()
    {
        ObjectFactory *f = ObjectFactory::instance();
        QObject parent;
        QSharedPointer<ZVKObject> object = f->createObject(ZVKObject::DtsStd, 0x31, false);
        QCOMPARE(f->objectQml(nullptr, object->uuid()), nullptr);
        QmlSharedObject *known = f->objectQml(&parent, object->uuid());
        QVERIFY(known);
        QCOMPARE(known->parent(), &parent);
        QCOMPARE(known->data(), object.data());
        QmlSharedObject *unknown = f->objectQml(&parent, 0xDEAD);
        QVERIFY(unknown);
        QCOMPARE(unknown->data(), nullptr);

        const int before = rowCount();
        QCOMPARE(f->createObjectQml(nullptr, ZVKObject::Corvo40, 0x32, false), nullptr);
        QCOMPARE(rowCount(), before + 1); // created all the same
        QmlSharedObject *made = f->createObjectQml(&parent, ZVKObject::Corvo40, 0x33, false);
        QVERIFY(made && made->data());
        // Of the two devices added since the count, 0x32 and 0x33, the second goes again, which
        // leaves one more than before.
        f->destroyObjectQml(qobject_cast<ZVKObject *>(made->data())->uuid());
        QCOMPARE(rowCount(), before + 1);
        QCOMPARE(f->objectJobloom(nullptr, object->uuid()), nullptr);
        QCOMPARE(f->columnToString(ObjectFactory::NbOccurColumn), QStringLiteral("NbOccur"));
        QCOMPARE(f->columnToString(ObjectFactory::NodeIDColumn), QStringLiteral("NodeID"));
    }

    // One worker is shared by those who ask for the same device, and it ends when the last of them
    // lets go.
    void workers()
    {
        ObjectFactory *f = ObjectFactory::instance();
        QSharedPointer<ZVKObject> object = f->createObject(ZVKObject::Merlin45, 0x41, false);
        QSharedPointer<ZVKObjectWorker> a = f->objectWorker(object->uuid());
        QSharedPointer<ZVKObjectWorker> b = f->objectWorker(object->uuid());
        QVERIFY(a);
        QCOMPARE(a, b);
        QCOMPARE(a->object(), object.data());
        QCOMPARE(a->zvkObject(), object);
        // A QPointer watches without owning. The worker is deleted from the event loop, so
        // QTRY_VERIFY has to keep events running until the pointer clears.
        QPointer<ZVKObjectWorker> old(a.data());
        a.reset();
        b.reset();
        QTRY_VERIFY(old.isNull());
        QSharedPointer<ZVKObjectWorker> c = f->objectWorker(object->uuid());
        QVERIFY(c);

        // The worker keeps its device alive after the registry let go of it.
        QPointer<ZVKObject> device(object.data());
        f->destroyObject(object->uuid());
        // With the registry's and the test's pointers gone, the worker holds the last one;
        // releasing it must free the device too.
        object.reset();
        QVERIFY(!device.isNull());
        c.reset();
        QTRY_VERIFY(device.isNull());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown worker")));
        QVERIFY(!f->objectWorker(0xBEEF));
        QObject parent;
        QCOMPARE(f->objectJobloom(&parent, 0xBEEF), nullptr);
    }

    void newWorkerWhileOldOneIsStillDying()
    {
        // The old worker is released from the event loop; a worker asked for in
        // between must survive the old one's farewell.
        ObjectFactory *f = ObjectFactory::instance();
        QSharedPointer<ZVKObject> object = f->createObject(ZVKObject::DtsStd, 0x42, false);
        QSharedPointer<ZVKObjectWorker> first = f->objectWorker(object->uuid());
        QPointer<ZVKObjectWorker> old(first.data());
        first.reset();
        // Asked for before any event is processed, so the old worker still exists at this point.
        QSharedPointer<ZVKObjectWorker> second = f->objectWorker(object->uuid());
        QVERIFY(second);
        QTRY_VERIFY(old.isNull());
        // Had the old worker's end removed the entry now used by the second, this call would make
        // a third one.
        QCOMPARE(f->objectWorker(object->uuid()), second);
    }

    // SQLite takes the highest row id plus one, so destroying the last row frees its number for
    // the next device.
    void reusedUuidGetsItsOwnWorker()
    {
        // The last row's uuid comes back for the next device; a worker still held
        // for the destroyed device must not serve the new one.
        ObjectFactory *f = ObjectFactory::instance();
        QSharedPointer<ZVKObject> gone = f->createObject(ZVKObject::Corvo40, 0x61, false);
        QSharedPointer<ZVKObjectWorker> held = f->objectWorker(gone->uuid());
        const ZVKObject::UUID uuid = gone->uuid();
        f->destroyObject(uuid);
        QSharedPointer<ZVKObject> next = f->createObject(ZVKObject::Altair, 0x62, false);
        QCOMPARE(next->uuid(), uuid);
        QSharedPointer<ZVKObjectWorker> worker = f->objectWorker(uuid);
        // Workers must therefore be matched by device and not by uuid alone; the held one goes on
        // serving the destroyed device.
        QVERIFY(worker != held);
        QCOMPARE(worker->zvkObject(), next);
        QCOMPARE(held->zvkObject(), gone);
    }

    // Prepares a file with a bare Devices table and one row, then starts the registry on it as an
    // application with existing data would.
    void existingFileDatabaseGainsIndexes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("devices.db"));
        {
            // The inner scope ends the connection and query objects before removeDatabase(), which
            // warns and leaves them broken if the connection is still in use.
            QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prep"));
            file.setDatabaseName(path);
            QVERIFY(file.open());
            QSqlQuery q(file);
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE Devices(uuid INTEGER PRIMARY KEY NOT NULL,nodeID INTEGER DEFAULT 0,"
                                          "type INTEGER DEFAULT 1,label TEXT DEFAULT NULL,serialNumber BLOB DEFAULT NULL)")));
            // Node ID 18 is 0x12, and type 4 is read back as Corvo40 below.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO Devices(uuid, nodeID, type, label) VALUES (7, 18, 4, 'Kitchen')")));
            file.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("prep"));

        // The registry goes before its connection does, so that the instance created next picks up
        // the file and not the in-memory database.
        restartRegistry();
        {
            QSqlDatabase old = QSqlDatabase::database();
            old.close();
        }
        QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
        QSqlDatabase app = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        app.setDatabaseName(path);
        QVERIFY(app.open());

        ObjectFactory *f = ObjectFactory::instance();
        QCOMPARE(f->database().databaseName(), path);
        // The prepared table had no such index, so opening it must add what is missing and leave
        // the rows alone.
        QVERIFY(indexNames(f->database()).contains(QStringLiteral("DevicesLabelIndex")));
        QSharedPointer<ZVKObject> kitchen = f->object(7);
        QVERIFY(kitchen);
        QCOMPARE(kitchen->type(), ZVKObject::Corvo40);
        QCOMPARE(kitchen->label(), QByteArray("Kitchen"));
        QCOMPARE(kitchen->address(), 18u);
        QVERIFY(f->alreadyExist(18, ZVKObject::Corvo40));
    }
};

// No window is needed, but the worker tests do need the event loop of a core application.
QTEST_GUILESS_MAIN(TestObjectFactory)
#include "tst_objectfactory.moc"
