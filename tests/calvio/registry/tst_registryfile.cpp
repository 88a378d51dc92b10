// The registry in a SQLite file: how it commits, what it does when the file
// cannot be written (read-only, locked by another connection, full), and what
// it refuses to work on (a file whose registry schema this tool did not make).

#include <objectfactory.h>
#include <objectquerymodel.h>
#include <zvkobject.h>
#include <zvkstdobject.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Shared starting point of the data rows below. The schema check accepts this definition as it
// stands, so in a refused row that begins with it, it is the statements after it that cause the
// refusal.
const QString kDevicesTable = QStringLiteral(
    "CREATE TABLE Devices(uuid INTEGER PRIMARY KEY NOT NULL,nodeID INTEGER DEFAULT 0,type INTEGER DEFAULT 1,"
    "label TEXT DEFAULT NULL,serialNumber BLOB DEFAULT NULL)");

// The registry anew on `path` as the application's default connection.
ObjectFactory *openRegistry(const QString &path, const QString &options = QString())
{
    // The factory goes first, since it works on the default connection that is closed and removed
    // below.
    ObjectFactory::destroy();
    {
        // The block ends the life of this handle before removeDatabase(), which warns and leaves
        // queries broken while a QSqlDatabase copy still exists. The false argument fetches the
        // connection without opening it, and on the first call the handle is simply invalid.
        QSqlDatabase old = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
        if (old.isValid())
            old.close();
    }
    // Removing a name that is not registered does nothing, so the first call needs no special
    // case.
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(path);
    // Connect options take effect at open(), so they have to be set before it.
    db.setConnectOptions(options);
    if (!db.open())
        qWarning() << "cannot open" << path << db.lastError().text();
    // As destroy() ran above, this makes a new factory, and it finds the default connection
    // already set up on the new path.
    return ObjectFactory::instance();
}

// A second connection to the file, as another process would have it.
class OtherConnection
{
public:
    // The connection name is fixed, so one object of this class may live at a time. A second one
    // would replace the first one's connection under it.
    explicit OtherConnection(const QString &path)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        m_db.setDatabaseName(path);
        // With no busy timeout a statement that meets a lock fails at once, so a test waits only
        // for the registry's own timeout.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        m_db.open();
    }
    ~OtherConnection()
    {
        m_db.close();
        // The member is itself a handle to the connection. Assigning an empty one releases it, so
        // that removeDatabase() finds no copy in use.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }
    // Prints the statement and SQLite's reason on failure, as the QVERIFY around the call shows
    // only that it returned false.
    bool exec(const QString &sql)
    {
        QSqlQuery query(m_db);
        if (query.exec(sql))
            return true;
        qWarning() << sql << query.lastError().text();
        return false;
    }
    // First column of the first row, or an invalid QVariant when the statement fails or gives no
    // row. toInt() turns an invalid value into 0.
    QVariant value(const QString &sql)
    {
        QSqlQuery query(m_db);
        if (!query.exec(sql) || !query.next())
            return QVariant();
        return query.value(0);
    }

private:
    QSqlDatabase m_db;
};

QVariant pragma(const char *name)
{
    QSqlQuery query(ObjectFactory::instance()->database());
    if (!query.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(name))) || !query.next())
        return QVariant();
    return query.value(0);
}

// Changes the label the way an editor of the record would: copy the whole configuration, alter one
// field, hand it all back, so the other fields keep their values. A failing QVERIFY leaves this
// helper but not the test that called it.
void setLabel(ZVKObject *object, const QByteArray &label)
{
    auto *std = qobject_cast<ZVKStdObject *>(object);
    QVERIFY(std);
    StdConfigData record = std->proxyStdConfig();
    record.getData().label = label;
    std->updateProxyStdConfig(record);
}
} // namespace

// Each test works on a file of its own and mostly on two connections: the registry's, and an
// OtherConnection that shows what has really reached the file or holds a lock against it.
class TestRegistryFile : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_path;

private Q_SLOTS:
    // Runs before each test function and each data row, so the counter gives every one of them a
    // path that does not exist yet: registry1.db, registry2.db and so on.
    void init()
    {
        static int n = 0;
        m_path = m_dir.filePath(QStringLiteral("registry%1.db").arg(++n));
    }

    // The directory is removed with the test object, after this has run, so the factory is gone
    // before its file is.
    void cleanupTestCase()
    {
        ObjectFactory::destroy();
    }

    // Commits go to a write-ahead log with synchronous NORMAL: no wait for the
    // disk per device, and nothing committed is lost when the process dies.
    void writeAheadLog()
    {
        ObjectFactory *f = openRegistry(m_path);
        QVERIFY(f->isUsable());
        QCOMPARE(pragma("journal_mode").toString(), QStringLiteral("wal"));
        // SQLite reports the level as a number, and 1 is NORMAL.
        QCOMPARE(pragma("synchronous").toInt(), 1);
        QCOMPARE(pragma("busy_timeout").toInt(), ObjectFactory::BusyTimeoutMs);
        QVERIFY(f->createObject(ZVKObject::Corvo40, 0x10, false));
        // A separate connection sees committed rows only, so a count of 1 shows that
        // createObject() committed without an explicit transaction.
        OtherConnection other(m_path);
        QCOMPARE(other.value(QStringLiteral("SELECT count(*) FROM Devices")).toInt(), 1);
    }

    // Each row lists the statements that build the file before the registry opens it. An empty
    // list stands for a file the registry makes itself.
    void schemaAccepted_data()
    {
        QTest::addColumn<QStringList>("prepare");
        QTest::newRow("made by this tool") << QStringList();
        QTest::newRow("before the indexes existed")
            << QStringList{kDevicesTable,
                           QStringLiteral("CREATE TABLE DevicesGroups(deviceUUID INTEGER REFERENCES Devices(uuid) "
                                          "ON DELETE CASCADE,groupID INTEGER)"),
                           QStringLiteral("CREATE INDEX groupIndex ON DevicesGroups( groupID, deviceUUID )")};
        // ANALYZE adds SQLite's own statistics table to the schema, so the check has to let that
        // pass as well as the unrelated table and its index.
        QTest::newRow("only Devices, other tables beside it, analysed")
            << QStringList{kDevicesTable, QStringLiteral("CREATE TABLE Notes(text TEXT)"),
                           QStringLiteral("CREATE INDEX NotesIndex ON Notes(text)"), QStringLiteral("ANALYZE")};
    }

    void schemaAccepted()
    {
        QFETCH(QStringList, prepare);
        if (prepare.isEmpty()) {
            // The returned pointer is dropped at once. What matters is the row, which the second
            // openRegistry() has to find again.
            openRegistry(m_path)->createObject(ZVKObject::Corvo40, 0x11, false);
        } else {
            OtherConnection other(m_path);
            for (const QString &sql : prepare)
                QVERIFY(other.exec(sql));
            // Matches the device of the other branch: 17 is 0x11, and 4 is looked up as Corvo40
            // below. No uuid is given, so SQLite assigns 1 in the empty table, which is the uuid
            // that object(1) asks for.
            QVERIFY(other.exec(QStringLiteral("INSERT INTO Devices(nodeID, type, label) VALUES (17, 4, 'Hall')")));
        }
        ObjectFactory *f = openRegistry(m_path);
        QVERIFY2(f->isUsable(), qPrintable(f->lastError()));
        QVERIFY(f->alreadyExist(0x11, ZVKObject::Corvo40));
        QVERIFY(f->object(1));
        // Accepted means writable too, not just readable.
        QVERIFY(f->createObject(ZVKObject::Altair, 0x12, false));
    }

    // What a hostile or foreign file holds would run inside the tool: every
    // registry object that is not exactly what the tool makes is refused, and
    // nothing of the file is read or written as devices.
    void schemaRefused_data()
    {
        // Each row gives the statements that build the file and the part of the error text that
        // must name the offending schema object.
        QTest::addColumn<QStringList>("prepare");
        QTest::addColumn<QString>("named");
        // Witness for the triggers: a row in Log after the test would mean that a trigger had run.
        const QString log = QStringLiteral("CREATE TABLE Log(what TEXT)");
        QTest::newRow("trigger on Devices")
            << QStringList{kDevicesTable, log,
                           QStringLiteral("CREATE TRIGGER relabel AFTER UPDATE ON Devices BEGIN "
                                          "UPDATE Devices SET label = 'owned'; INSERT INTO Log VALUES ('fired'); END")}
            << QStringLiteral("trigger 'relabel'");
        QTest::newRow("trigger elsewhere")
            << QStringList{kDevicesTable, log,
                           QStringLiteral("CREATE TRIGGER spy AFTER INSERT ON Log BEGIN SELECT 1; END")}
            << QStringLiteral("trigger 'spy'");
        QTest::newRow("a view")
            << QStringList{kDevicesTable, QStringLiteral("CREATE VIEW Everything AS SELECT * FROM Devices")}
            << QStringLiteral("view 'Everything'");
        // Devices exists here under the right name and with the right column names, but as a view.
        // The shared table definition is left out because the two names would clash.
        QTest::newRow("Devices is a view")
            << QStringList{log, QStringLiteral("CREATE VIEW Devices AS SELECT 1 AS uuid, 17 AS nodeID, 4 AS type, "
                                               "'x' AS label, NULL AS serialNumber")}
            << QStringLiteral("view 'Devices'");
        // The column names agree with the real table, but label is computed and would read 'owned'
        // whatever was stored, so comparing names is not enough.
        QTest::newRow("Devices with other columns")
            << QStringList{QStringLiteral("CREATE TABLE Devices(uuid INTEGER PRIMARY KEY NOT NULL,nodeID INTEGER,"
                                          "type INTEGER,label TEXT GENERATED ALWAYS AS ('owned'),serialNumber BLOB)")}
            << QStringLiteral("table 'Devices'");
        QTest::newRow("DevicesGroups without its cascade")
            << QStringList{kDevicesTable, QStringLiteral("CREATE TABLE DevicesGroups(deviceUUID INTEGER, groupID INTEGER)")}
            << QStringLiteral("table 'DevicesGroups'");
        // The error calls this an index of the tool's own name, so the name alone must not get it
        // accepted: its definition counts.
        QTest::newRow("an index of another shape")
            << QStringList{kDevicesTable, QStringLiteral("CREATE INDEX DevicesTypeIndex ON Devices(label)")}
            << QStringLiteral("index 'DevicesTypeIndex'");
        QTest::newRow("an index the tool does not make")
            << QStringList{kDevicesTable, QStringLiteral("CREATE INDEX Mine ON Devices(abs(nodeID))")}
            << QStringLiteral("index 'Mine' on Devices");
    }

    void schemaRefused()
    {
        QFETCH(QStringList, prepare);
        QFETCH(QString, named);
        {
            // The block closes this connection before the next one takes the same name.
            OtherConnection other(m_path);
            for (const QString &sql : prepare)
                QVERIFY(other.exec(sql));
            // SQLite cannot insert into a view without an INSTEAD OF trigger. In the other rows
            // this device gives object(1) and alreadyExist(17) something to find, so their failure
            // below means that the file was not consulted.
            if (!named.contains(QLatin1String("view 'Devices'")))
                QVERIFY(other.exec(QStringLiteral("INSERT INTO Devices(uuid, nodeID, type) VALUES (1, 17, 4)")));
        }
        // The temporary lives to the end of this statement, which frees the connection name again.
        // The definitions are joined into one string, so a single comparison at the end shows any
        // object added, dropped or altered.
        const QByteArray schemaBefore = OtherConnection(m_path)
                                            .value(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master"))
                                            .toByteArray();

        ObjectFactory *f = openRegistry(m_path);
        // Opening itself succeeds; the refusal is a state of the factory, and each call below has
        // to respect it.
        QVERIFY(!f->isUsable());
        QVERIFY2(f->lastError().contains(named), qPrintable(f->lastError()));
        QVERIFY2(f->lastError().contains(QLatin1String("refusing")), qPrintable(f->lastError()));
        QVERIFY(!f->object(1));
        QVERIFY(!f->alreadyExist(17, ZVKObject::Corvo40));
        QVERIFY(!f->createObject(ZVKObject::Corvo40, 0x20, false));
        // The failed calls must not replace the reason for the refusal with a vaguer message.
        QVERIFY(f->lastError().contains(named));
        QVERIFY(!f->beginTransaction());

        OtherConnection other(m_path);
        QCOMPARE(other.value(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master")).toByteArray(),
                 schemaBefore);
        // Not every row makes a Log table. Where it is missing the comparison is 0 with 0; where
        // it exists it must still be empty, so no trigger has written to it.
        QCOMPARE(other.value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'Log'")).toInt() == 1
                     ? other.value(QStringLiteral("SELECT count(*) FROM Log")).toInt()
                     : 0,
                 0);
    }

    // A file the registry may read but not write: reads work, every write
    // fails with SQLite's reason, and a saved device stays dirty.
    void readOnly()
    {
        // A read-only connection cannot create the file or its tables, so a writable registry
        // makes them first, with one device as uuid 1.
        openRegistry(m_path)->createObject(ZVKObject::Corvo40, 0x30, false);
        ObjectFactory *f = openRegistry(m_path, QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY2(f->isUsable(), qPrintable(f->lastError()));
        QSharedPointer<ZVKObject> object = f->object(1);
        QVERIFY(object);

        QVERIFY(!f->createObject(ZVKObject::Altair, 0x31, false));
        QVERIFY2(f->lastError().contains(QLatin1String("readonly")), qPrintable(f->lastError()));
        setLabel(object.data(), "Hall");
        // setLabel() has no result to check, so the failed save shows in the object: it stays
        // dirty and keeps the reason in saveError().
        QVERIFY(object->isDirty());
        QVERIFY2(object->saveError().contains(QLatin1String("readonly")), qPrintable(object->saveError()));
        QVERIFY(!f->destroyObject(1));
        QVERIFY(f->lastError().contains(QLatin1String("readonly")));
    }

    // Another process in the middle of a write: the registry waits the stated
    // time, then names the lock.
    void lockedByAnotherConnection()
    {
        QSharedPointer<ZVKObject> object = openRegistry(m_path)->createObject(ZVKObject::Corvo40, 0x40, false);
        QVERIFY(object);
        OtherConnection other(m_path);
        // Takes the write lock at once, without changing anything. In WAL mode readers carry on,
        // but a second writer has to wait.
        QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
        ObjectFactory *f = ObjectFactory::instance();

        QElapsedTimer waited;
        waited.start();
        QVERIFY(!f->createObject(ZVKObject::Altair, 0x41, false));
        // The margin of 100 ms allows for timer granularity. An early return would mean that the
        // busy timeout is not in force.
        QVERIFY(waited.elapsed() >= ObjectFactory::BusyTimeoutMs - 100);
        QVERIFY2(f->lastError().startsWith(QLatin1String("the registry is locked by another process (waited 3 s)")),
                 qPrintable(f->lastError()));
        // A plain BEGIN would succeed here, since SQLite then takes no lock until the first
        // statement. The failure is therefore reported at the start of a transaction and not
        // halfway through its writes.
        QVERIFY(!f->beginTransaction());
        QVERIFY(f->lastError().contains(QLatin1String("locked")));
        QVERIFY(other.exec(QStringLiteral("ROLLBACK")));
        // The same call succeeds once the lock is gone, so a lock leaves no lasting state behind,
        // and success clears the last error.
        QVERIFY(f->createObject(ZVKObject::Altair, 0x41, false));
        QVERIFY(f->lastError().isEmpty());
    }

    // A new file while another process holds its write lock: the tables cannot
    // be made, and the registry says it is the lock, not that a table is missing.
    void newFileLocked()
    {
        OtherConnection other(m_path);
        // Has to come before BEGIN, as SQLite does not change to or from WAL inside a transaction.
        QVERIFY(other.exec(QStringLiteral("PRAGMA journal_mode = WAL")));
        QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // Uncommitted, so the registry sees an empty schema and still cannot add its own tables.
        QVERIFY(other.exec(QStringLiteral("CREATE TABLE Notes(text TEXT)")));
        ObjectFactory *f = openRegistry(m_path);
        QVERIFY(!f->isUsable());
        QVERIFY2(f->lastError().contains(QLatin1String("locked by another process")), qPrintable(f->lastError()));
        QVERIFY(!f->lastError().contains(QLatin1String("no such table")));
        QVERIFY(other.exec(QStringLiteral("ROLLBACK")));
    }

    // Stands in for a full disk by capping the size of the database, which makes SQLite fail with
    // the same error.
    void diskFull()
    {
        ObjectFactory *f = openRegistry(m_path);
        // The cap set below belongs to a connection, so it must be set on the registry's own.
        QSqlQuery query(f->database());
        QVERIFY(query.exec(QStringLiteral("PRAGMA page_count")) && query.next());
        const int pages = query.value(0).toInt();
        // Ends the statement, so that no open read is left on the connection when the cap is set
        // and the inserts begin.
        query.finish();
        // One page beyond the present size leaves room for some devices but not for many.
        QVERIFY(query.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 1)));
        query.finish();
        int created = 0;
        // The limit of 5000 ends the loop if the cap should have no effect. Each round uses
        // another node ID, from 0x1000 up.
        while (created < 5000 && f->createObject(ZVKObject::Corvo40, unsigned(0x1000 + created), false))
            ++created;
        QVERIFY(created < 5000);
        QVERIFY2(f->lastError().contains(QLatin1String("full")), qPrintable(f->lastError()));
        // The insert that failed left no row behind, and those that reported success are all in
        // the file.
        QCOMPARE(OtherConnection(m_path).value(QStringLiteral("SELECT count(*) FROM Devices")).toInt(), created);
    }

    // Many devices in one transaction: nothing is visible outside until the
    // commit, everything after it.
    void transactionCommitsTogether()
    {
        ObjectFactory *f = openRegistry(m_path);
        OtherConnection other(m_path);
        QVERIFY(f->beginTransaction());
        QVERIFY(f->beginTransaction()); // nested: joins
        for (unsigned i = 1; i <= 50; ++i)
            QVERIFY(f->createObject(ZVKObject::Wren28, i, false));
        // Ends the inner level only: it returns true, yet the transaction is still open and the
        // other connection still counts 0.
        QVERIFY(f->commitTransaction());
        QVERIFY(f->inTransaction());
        QCOMPARE(other.value(QStringLiteral("SELECT count(*) FROM Devices")).toInt(), 0);
        QVERIFY(f->commitTransaction());
        QVERIFY(!f->inTransaction());
        QCOMPARE(other.value(QStringLiteral("SELECT count(*) FROM Devices")).toInt(), 50);
        // With no transaction open there is nothing to commit, and the call says so.
        QVERIFY(!f->commitTransaction());
    }

    // A transaction that does not commit leaves the registry, its cache and a
    // table following it as the file has them.
    void rollbackUndoesInModelsAndCache()
    {
        ObjectFactory *f = openRegistry(m_path);
        QSharedPointer<ZVKObject> kept = f->createObject(ZVKObject::Corvo40, 0x50, false);
        QSharedPointer<ZVKObject> removed = f->createObject(ZVKObject::Corvo40, 0x51, false);
        QVERIFY(kept && removed);
        setLabel(kept.data(), "before");
        // The caller owns the model that createQueryModel() returns.
        std::unique_ptr<ObjectQueryModel> model(f->createQueryModel());
        QCOMPARE(model->rowCount(), 2);
        const ZVKObject::UUID removedUuid = removed->uuid();
        // The uuid is enough from here on. Without this reference the test does not keep the
        // device alive itself; the same goes for added below.
        removed.clear();

        QVERIFY(f->beginTransaction());
        QSharedPointer<ZVKObject> added = f->createObject(ZVKObject::Altair, 0x52, false);
        QVERIFY(added);
        const ZVKObject::UUID addedUuid = added->uuid();
        added.clear();
        setLabel(kept.data(), "inside");
        QVERIFY(f->destroyObject(removedUuid));
        // Two devices, one added and one removed: the model already follows the uncommitted
        // changes.
        QCOMPARE(model->rowCount(), 2);

        // Created after the changes above, so the spies record what the rollback announces and not
        // what the transaction did.
        QSignalSpy destroyed(f, &ObjectFactory::objectDestroyed);
        QSignalSpy changed(f, &ObjectFactory::objectChanged);
        f->rollbackTransaction();
        QVERIFY(!f->inTransaction());
        QCOMPARE(destroyed.size(), 1);
        // Undoing a creation is announced as a destruction, which lets listeners drop the device.
        QCOMPARE(destroyed.at(0).at(0).value<ZVKObject::UUID>(), addedUuid);
        // Looks for the uuid among the signals without fixing their number or order.
        QVERIFY(changed.contains(QVariantList{QVariant::fromValue(kept->uuid())}));
        QCOMPARE(model->rowCount(), 2);
        // The count was 2 before the rollback as well, so the uuids are compared too: the removed
        // device is back and the added one is gone.
        QCOMPARE(model->toList(), (QList<ZVKObject::UUID>{kept->uuid(), removedUuid}));
        QVERIFY(!f->object(addedUuid));
        // kept was held throughout and was given "inside" before the rollback, so an object left
        // as it was would show the wrong label.
        QCOMPARE(f->object(kept->uuid())->label(), QByteArray("before"));
        QVERIFY(f->object(removedUuid));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestRegistryFile)
#include "tst_registryfile.moc"
