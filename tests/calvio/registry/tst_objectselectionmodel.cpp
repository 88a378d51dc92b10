/*
 * Tests a selection of registry devices that is held in a temporary SQLite table, and a simpler
 * value list meant for QML. An in-memory database is opened once, and each test then gets five
 * freshly created devices, an empty selection model and a consistency checker attached to that
 * model. Tests change the selection through column and value criteria, then compare the uuids it
 * holds with the devices named by letters such as "ab". Signal spies check how often changes are
 * announced and with which count. Cleanup takes the checker and the model down before it destroys
 * the devices, so the next test starts from an empty device table on the same connection.
 */
#include <objectfactory.h>
#include <objectquerymodel.h>
#include <objectselectionmodel.h>
#include <qmlselection.h>
#include <zvkobject.h>

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {
QSqlDatabase db()
{
    return ObjectFactory::instance()->database();
}

// Returns 0 when the factory hands back no object, so a caller that depends on the device has to
// check the result.
ZVKObject::UUID create(ZVKObject::Type type, unsigned nodeID)
{
    QSharedPointer<ZVKObject> object = ObjectFactory::instance()->createObject(type, nodeID, false);
    return object ? object->uuid() : 0;
}

// Takes the list by value, so the caller's copy keeps its order. Ascending uuids are the order in
// which the tests expect toList() to answer.
QList<ZVKObject::UUID> sorted(QList<ZVKObject::UUID> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Reads the table directly rather than through the factory or the selection. A failed query yields
// an invalid value and therefore 0, which differs from the counts expected by the callers.
int deviceCount()
{
    QSqlQuery q(db());
    q.exec(QStringLiteral("SELECT COUNT(*) FROM Devices"));
    q.next();
    return q.value(0).toInt();
}

// Finds one temporary table or view on this connection whose name matches a LIKE pattern, or
// returns an empty string. In LIKE an underscore stands for any single character, so the one in
// "ObjectSelectionModel_%" is a wildcard as well.
QString tempName(const QString &pattern)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT name FROM sqlite_temp_master WHERE name LIKE ? LIMIT 1"));
    q.addBindValue(pattern);
    q.exec();
    return q.next() ? q.value(0).toString() : QString();
}
} // namespace

// The devices every test starts with, by letter.
struct Site
{
    // Overwritten by build() before each test, so uuids must not be carried from one test to the
    // next.
    QMap<QChar, ZVKObject::UUID> uuid;

    // Node 0x10 is used twice on purpose: a and b share it, which gives the tests a criterion
    // matching two devices and a duplicate count of 2. Likewise a and e share the type Corvo40,
    // while c and d stand alone in both node and type.
    void build()
    {
        uuid[QLatin1Char('a')] = create(ZVKObject::Corvo40, 0x10);
        uuid[QLatin1Char('b')] = create(ZVKObject::Altair, 0x10);
        uuid[QLatin1Char('c')] = create(ZVKObject::Merlin45, 0x20);
        uuid[QLatin1Char('d')] = create(ZVKObject::Wren28, 0x30);
        uuid[QLatin1Char('e')] = create(ZVKObject::Corvo40, 0x40);
    }

    // Turns letters into the uuid list a test expects, sorted so that it compares directly with
    // toList(). An unknown letter contributes 0, and an empty string gives an empty list.
    QList<ZVKObject::UUID> of(const QString &letters) const
    {
        QList<ZVKObject::UUID> list;
        for (QChar letter : letters)
            list << uuid.value(letter);
        return sorted(list);
    }
};

// Qt Test runs the private slots as tests, with init() and cleanup() around each one and around
// each data row. A slot ending in _data supplies the rows for the slot of the same name.
class TestObjectSelectionModel : public QObject
{
    Q_OBJECT

    Site site;
    // Declared before the tester, so that member destruction also removes the tester first.
    std::unique_ptr<ObjectSelectionModel> selection;
    // Watches the model's signals and reports a breach of the item model contract as a failure of
    // the running test.
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Brings the selection to exactly the given devices by clearing it and adding one uuid at a
    // time. These steps emit signals of their own, so tests create their spies after calling this.
    void select(const QString &letters)
    {
        selection->clear();
        for (ZVKObject::UUID uuid : site.of(letters))
            selection->addItems(ObjectFactory::UuidColumn, uuid);
    }

private Q_SLOTS:
    // Adding the database without a connection name makes it Qt's default connection. An in-memory
    // SQLite database belongs to its connection and lasts as long as that stays open, so its
    // contents survive from test to test unless cleanup() removes them.
    void initTestCase()
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        database.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(database.open());
    }

    // The devices are created before the model, and the tester comes last because it needs a live
    // model to attach to.
    void init()
    {
        site.build();
        selection.reset(new ObjectSelectionModel(db()));
        tester.reset(new QAbstractItemModelTester(selection.get(), QAbstractItemModelTester::FailureReportingMode::QtTest));
    }

    // Devices are looked up in the table instead of in the site, because some tests insert further
    // rows and one destroys some of the original five.
    void cleanup()
    {
        // The tester observes the model and so goes first. Both resets do nothing if a test has
        // already released the pointers.
        tester.reset();
        selection.reset();
        QSqlQuery q(db());
        q.exec(QStringLiteral("SELECT uuid FROM Devices"));
        QList<ZVKObject::UUID> uuids;
        while (q.next())
            uuids << q.value(0).toUInt();
        // Ends the read on Devices before rows are deleted from it. The uuids were collected first
        // for the same reason: the table should not change while it is being walked.
        q.finish();
        for (ZVKObject::UUID uuid : uuids)
            ObjectFactory::instance()->destroyObject(uuid);
    }

    // The temporary table must exist as soon as the model does and be gone once the model is
    // destroyed, even if it held rows.
    void tableLivesWithTheModel()
    {
        const QString name = tempName(QStringLiteral("ObjectSelectionModel_%"));
        QVERIFY(!name.isEmpty());
        selection->addItems(ObjectFactory::TypeColumn, int(ZVKObject::Corvo40));
        tester.reset();
        selection.reset();
        QVERIFY(tempName(name).isEmpty());
    }

    // The "before" and "after" columns hold device letters, and "counts" lists the values
    // rowCountChanged must carry, in order. Each row expects a single announcement, however many
    // devices come and go.
    void toggle_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("criteria");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QList<unsigned>>("counts");

        const int node = ObjectFactory::NodeIDColumn;
        QTest::newRow("empty selects the matching devices") << "" << node << QVariant(0x10) << "ab" << QList<unsigned>{2};
        // Toggling clears only when the selection equals the matching set. With "ab" and node 0x10
        // they are equal, so nothing remains; with "abc" the extra c makes them differ, so the
        // result is "ab".
        QTest::newRow("exactly the matching devices clears") << "ab" << node << QVariant(0x10) << ""
                                                             << QList<unsigned>{0};
        QTest::newRow("a superset shrinks to the matching devices") << "abc" << node << QVariant(0x10) << "ab"
                                                                    << QList<unsigned>{2};
        QTest::newRow("a subset grows to the matching devices") << "a" << node << QVariant(0x10) << "ab"
                                                                << QList<unsigned>{2};
        // The size is two before and after, yet the count is still expected to be announced.
        QTest::newRow("other devices give way to the matching ones") << "cd" << node << QVariant(0x10) << "ab"
                                                                     << QList<unsigned>{2};
        QTest::newRow("by type") << "" << int(ObjectFactory::TypeColumn) << QVariant(int(ZVKObject::Corvo40)) << "ae"
                                 << QList<unsigned>{2};
        // No device sits on node 0x77. A toggle announces 0 even though the selection was empty
        // already, whereas setItems() stays silent in that situation.
        QTest::newRow("no match on an empty selection") << "" << node << QVariant(0x77) << ""
                                                        << QList<unsigned>{0};
        QTest::newRow("no match clears a selection") << "c" << node << QVariant(0x77) << ""
                                                     << QList<unsigned>{0};
    }

    void toggle()
    {
        QFETCH(QString, before);
        QFETCH(int, column);
        QFETCH(QVariant, criteria);
        QFETCH(QString, after);
        QFETCH(QList<unsigned>, counts);

        select(before);
        QCOMPARE(selection->toList(), site.of(before));
        // Created after select(), so the spy records the toggle alone.
        QSignalSpy changed(selection.get(), &ObjectSelectionModel::rowCountChanged);
        selection->toggleItems(ObjectFactory::DevicesTableColumn(column), criteria);
        QCOMPARE(selection->toList(), site.of(after));
        // The number of letters serves as the expected count, so a data row must not repeat a
        // letter.
        QCOMPARE(selection->count(), unsigned(after.size()));
        QCOMPARE(selection->rowCount(), after.size());
        QList<unsigned> emitted;
        for (const QList<QVariant> &args : changed)
            emitted << args.at(0).toUInt();
        QCOMPARE(emitted, counts);
    }

    // The second toggle finds the selection equal to its matches and empties it. The type then
    // reads DtsStd, as after clear(), and not ZVKObj as after a removal that leaves nothing.
    void toggleTwiceRestores()
    {
        selection->toggleItems(ObjectFactory::NodeIDColumn, 0x10);
        QCOMPARE(selection->toList(), site.of(QStringLiteral("ab")));
        selection->toggleItems(ObjectFactory::NodeIDColumn, 0x10);
        QVERIFY(selection->toList().isEmpty());
        QCOMPARE(selection->selectedType(), ZVKObject::DtsStd);
    }

    // Follows one selection through the sizes 2, 3, 3, 1 and 0, checking the devices held and the
    // signals sent along the way.
    void setAddRemoveClear()
    {
        QSignalSpy changed(selection.get(), &ObjectSelectionModel::rowCountChanged);
        QSignalSpy resets(selection.get(), &QAbstractItemModel::modelReset);

        selection->setItems(ObjectFactory::NodeIDColumn, 0x10);
        QCOMPARE(selection->toList(), site.of(QStringLiteral("ab")));
        selection->addItems(ObjectFactory::TypeColumn, int(ZVKObject::Merlin45));
        QCOMPARE(selection->toList(), site.of(QStringLiteral("abc")));
        // Adding what is already there changes nothing and says nothing of the count.
        selection->addItems(ObjectFactory::NodeIDColumn, 0x10);
        QCOMPARE(selection->count(), 3u);
        // Setting replaces the three selected devices by d, where adding would have given four.
        selection->setItems(ObjectFactory::NodeIDColumn, 0x30);
        QCOMPARE(selection->toList(), site.of(QStringLiteral("d")));
        selection->removeItems(ObjectFactory::NodeIDColumn, 0x30);
        QVERIFY(selection->toList().isEmpty());

        QList<unsigned> emitted;
        for (const QList<QVariant> &args : changed)
            emitted << args.at(0).toUInt();
        // Four announcements for five operations, since the repeated add left the count at 3. The
        // extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(emitted, (QList<unsigned>{2, 3, 1, 0}));
        // Each of the five operations resets the model, including the add that changed nothing.
        QCOMPARE(resets.size(), 5);

        // An empty selection reports no common type after a removal...
        QCOMPARE(selection->selectedType(), ZVKObject::ZVKObj);
        // ...but the standard type after a clear, which always announces the count.
        changed.clear();
        selection->clear();
        QCOMPARE(selection->selectedType(), ZVKObject::DtsStd);
        QCOMPARE(selection->selectedNodeId(), 0u);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toUInt(), 0u);
    }

    // Going from two devices to none announces 0 once. Repeating the same call on the now empty
    // selection announces nothing.
    void setToNothingAnnouncesTheEmptySelection()
    {
        select(QStringLiteral("ab"));
        QSignalSpy changed(selection.get(), &ObjectSelectionModel::rowCountChanged);
        selection->setItems(ObjectFactory::NodeIDColumn, 0x77);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toUInt(), 0u);
        changed.clear();
        selection->setItems(ObjectFactory::NodeIDColumn, 0x77);
        QCOMPARE(changed.size(), 0);
    }

    // The reported node id is the value of the last criterion, whatever its column: 42 given as a
    // uuid comes back as 42. It is not read from the selected devices, and after the removal by
    // node 0x20 it still reads 0x20.
    void selectedNodeIdFollowsTheLastCriterion()
    {
        selection->addItems(ObjectFactory::UuidColumn, 42);
        QCOMPARE(selection->selectedNodeId(), 42u);
        selection->addItems(ObjectFactory::NodeIDColumn, 0x20);
        QCOMPARE(selection->selectedNodeId(), 0x20u);
        selection->removeItems(ObjectFactory::NodeIDColumn, 0x20);
        QCOMPARE(selection->selectedNodeId(), 0x20u);
    }

    // Lists the types to select together, the type the selection should report for them and
    // whether it counts as a motor.
    void selectedType_data()
    {
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("motor");

        using T = ZVKObject;
        QTest::newRow("one model") << QList<int>{T::Corvo40, T::Corvo40} << int(T::Corvo40) << true;
        // Differing models are reported as the narrowest family covering them. Two dc motors give
        // DtsDcMotor, a dc motor with another motor gives DtsMotor, and a standard device in the
        // mix widens the result to DtsStd, which no longer counts as a motor.
        QTest::newRow("two motor models") << QList<int>{T::Corvo40, T::Altair} << int(T::DtsMotor) << true;
        QTest::newRow("two dc motor models") << QList<int>{T::Merlin45, T::Wren28} << int(T::DtsDcMotor) << true;
        QTest::newRow("motor and dc motor") << QList<int>{T::Merlin45, T::Corvo40} << int(T::DtsMotor) << true;
        QTest::newRow("standard and motor") << QList<int>{T::DtsStd, T::Corvo40} << int(T::DtsStd) << false;
        QTest::newRow("generic motor and its model") << QList<int>{T::DtsMotor, T::Altair} << int(T::DtsMotor) << true;
        // Neither type is reported for this pair; the expected value is 8, as for a bare object
        // mixed with a standard device. Selected alone, a pendant or a bare object reports its own
        // type.
        QTest::newRow("pendant and motor") << QList<int>{T::Pendant, T::Corvo40} << 8 << false;
        QTest::newRow("bare object and standard") << QList<int>{T::ZVKObj, T::DtsStd} << 8 << false;
        QTest::newRow("bare object alone") << QList<int>{T::ZVKObj} << int(T::ZVKObj) << false;
        QTest::newRow("pendant alone") << QList<int>{T::Pendant} << int(T::Pendant) << false;
        QTest::newRow("three families") << QList<int>{T::Wren28, T::Altair, T::DtsStd} << int(T::DtsStd) << false;
    }

    void selectedType()
    {
        QFETCH(QList<int>, types);
        QFETCH(int, expected);
        QFETCH(bool, motor);

        // Numbering from 0x100 keeps the new devices off the site's nodes, which end at 0x40, and
        // gives each its own node.
        unsigned node = 0x100;
        for (int type : types) {
            const ZVKObject::UUID uuid = create(ZVKObject::Type(type), node++);
            // Stops here if the factory created nothing, since selecting uuid 0 would make the
            // type comparison below meaningless.
            QVERIFY(uuid);
            selection->addItems(ObjectFactory::UuidColumn, uuid);
        }
        QCOMPARE(int(selection->selectedType()), expected);
        QCOMPARE(selection->isMotor(), motor);
    }

    // The row is inserted with SQL, bypassing the factory, to put a type in the table that the
    // model does not accept. The selection then warns and reports ZVKObj.
    void unknownStoredType()
    {
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("INSERT INTO Devices(nodeID, type) VALUES (77, 12)")));
        const QVariant uuid = q.lastInsertId();
        // Has to be registered before the calls that cause the warning. The text must match
        // exactly, and the test fails if the message never arrives.
        QTest::ignoreMessage(QtWarningMsg, "[ObjectSelectionModel]: invalid object type 1: 12");
        selection->addItems(ObjectFactory::UuidColumn, uuid);
        QCOMPARE(selection->selectedType(), ZVKObject::ZVKObj);
    }

    void broadcastType()
    {
        // Every Corvo40 of the site: one broadcast reaches exactly them.
        selection->setItems(ObjectFactory::TypeColumn, int(ZVKObject::Corvo40));
        QCOMPARE(selection->selectedType(), ZVKObject::Corvo40);
        QVERIFY(selection->canBroadcastType());
        // With e removed, a is still a Corvo40 and the common type is unchanged. A broadcast to
        // that type would reach e too, so it must no longer be allowed.
        selection->removeItems(ObjectFactory::UuidColumn, site.uuid.value(QLatin1Char('e')));
        QCOMPARE(selection->selectedType(), ZVKObject::Corvo40);
        QVERIFY(!selection->canBroadcastType());

        // A family is no model: a broadcast to it would reach other devices too.
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("INSERT INTO Devices(nodeID, type) VALUES (90, 2)")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO Devices(nodeID, type) VALUES (91, 2)")));
        selection->setItems(ObjectFactory::TypeColumn, int(ZVKObject::DtsMotor));
        // Both inserted rows are selected, so the refusal that follows is due to the type being a
        // family and not to a device left out.
        QCOMPARE(selection->count(), 2u);
        QVERIFY(!selection->canBroadcastType());
    }

    // Names that must not become the device table: text that would act as further SQL if placed in
    // a statement, and plain names of other tables. The accepted name is compared exactly, so
    // "devices" is refused although SQLite ignores case in table names.
    void refusedTables_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("statement after the name") << QStringLiteral("Devices; DROP TABLE Devices");
        QTest::newRow("quoted name") << QStringLiteral("\"Devices\"");
        QTest::newRow("quoted statement") << QStringLiteral("\"x\" WHERE 1; DELETE FROM Devices; --\"");
        QTest::newRow("subquery") << QStringLiteral("(SELECT uuid, 1 AS type FROM Devices)");
        QTest::newRow("other registry table") << QStringLiteral("DevicesGroups");
        QTest::newRow("schema table") << QStringLiteral("sqlite_master");
        QTest::newRow("no model made it") << QStringLiteral("ObjectQueryModel_1");
        QTest::newRow("other spelling") << QStringLiteral("devices");
        QTest::newRow("empty") << QString();
    }

    // A refusal has to leave everything as it was: a warning is given, the table name stays, no
    // change is signalled and the selection keeps working.
    void refusedTables()
    {
        QFETCH(QString, table);
        QSignalSpy changed(selection.get(), &ObjectSelectionModel::deviceTableChanged);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[ObjectSelectionModel\\]: refused device table")));
        selection->setDeviceTable(table);
        QCOMPARE(selection->deviceTable(), QStringLiteral("Devices"));
        QCOMPARE(changed.size(), 0);
        // Still selecting from the registry's table, which is intact.
        QCOMPARE(deviceCount(), 5);
        selection->setItems(ObjectFactory::NodeIDColumn, 0x10);
        QCOMPARE(selection->toList(), site.of(QStringLiteral("ab")));
    }

    void refusedOwnTemporaryTables()
    {
        // Made by this process, but no device tables: a selection table, and the
        // bookkeeping tables of a model sorted by duplicate count.
        std::unique_ptr<ObjectQueryModel> model(ObjectFactory::instance()->createQueryModel());
        // Sorting by duplicate count is what makes the model create its bookkeeping tables, so
        // this must come before their names are looked up.
        model->setSortBy(ObjectQueryModel::NbOccurRole);
        const QStringList names = {tempName(QStringLiteral("ObjectSelectionModel_%")),
                                   tempName(model->viewName() + QStringLiteral("_%"))};
        for (const QString &name : names) {
            // An empty name would be refused too, and the test would then pass without having
            // tried a real table.
            QVERIFY(!name.isEmpty());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused device table")));
            selection->setDeviceTable(name);
            QCOMPARE(selection->deviceTable(), QStringLiteral("Devices"));
        }
    }

    // The view of a query model is the accepted alternative to Devices. The model's own selection
    // already uses it, and here the separate selection is pointed at it too.
    void acceptsTheViewOfAModel()
    {
        std::unique_ptr<ObjectQueryModel> model(ObjectFactory::instance()->createQueryModel());
        QCOMPARE(model->selectionModel()->deviceTable(), model->viewName());

        QSignalSpy changed(selection.get(), &ObjectSelectionModel::deviceTableChanged);
        selection->setDeviceTable(model->viewName());
        QCOMPARE(selection->deviceTable(), model->viewName());
        QCOMPARE(changed.size(), 1);
        // Setting the table already in use is no change, so the signal count stays at 1.
        selection->setDeviceTable(model->viewName());
        QCOMPARE(changed.size(), 1);
        // The view has the duplicate count the table lacks.
        selection->setItems(ObjectFactory::NbOccurColumn, 2);
        QCOMPARE(selection->toList(), site.of(QStringLiteral("ab")));
        // A null string as criterion matches no device, so the previous two are replaced by
        // nothing.
        selection->setItems(ObjectFactory::LabelColumn, QVariant(QVariant::String));
        QVERIFY(selection->toList().isEmpty());
        selection->setItems(ObjectFactory::TypeColumn, int(ZVKObject::Corvo40));
        // Devices a and e are all the Corvo40s there are, so the broadcast check holds through the
        // view as well.
        QVERIFY(selection->canBroadcastType());

        // And it stays usable after the model is gone.
        model.reset();
        selection->setItems(ObjectFactory::NodeIDColumn, 0x20);
        QCOMPARE(selection->toList(), site.of(QStringLiteral("c")));
        selection->setDeviceTable(QStringLiteral("Devices"));
        QCOMPARE(changed.size(), 2);
    }

    // The column is rejected before the old selection is dropped: a is still selected afterwards,
    // although setItems() normally replaces the contents.
    void invalidColumnIsRefused()
    {
        select(QStringLiteral("a"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("invalid column 17")));
        selection->setItems(ObjectFactory::DevicesTableColumn(17), 1);
        QCOMPARE(selection->toList(), site.of(QStringLiteral("a")));
    }

    // Rows follow ascending uuid, so row numbers line up with the sorted list from the site.
    void readsAndMembership()
    {
        select(QStringLiteral("bd"));
        const QList<ZVKObject::UUID> uuids = site.of(QStringLiteral("bd"));
        QVERIFY(selection->contains(uuids.at(0)));
        QVERIFY(!selection->contains(site.uuid.value(QLatin1Char('a'))));
        QCOMPARE(selection->data(0), uuids.at(0));
        QCOMPARE(selection->data(1), uuids.at(1));
        // A row past the end or below zero answers with 0xFFFFFFFF instead of failing, so callers
        // must treat that value as no device.
        QCOMPARE(selection->data(2), ZVKObject::UUID(0xFFFFFFFF));
        QCOMPARE(selection->data(-1), ZVKObject::UUID(0xFFFFFFFF));
        QCOMPARE(selection->data(selection->index(1), ObjectSelectionModel::UuidRole).toUInt(), uuids.at(1));
        QCOMPARE(selection->data(selection->index(1), Qt::DisplayRole).toUInt(), uuids.at(1));
        // The uuid is given for its own role and for display; a role such as decoration gets an
        // invalid value.
        QVERIFY(!selection->data(selection->index(1), Qt::DecorationRole).isValid());
        QCOMPARE(selection->roleNames(), (QHash<int, QByteArray>{{256, "uuid"}}));
        // Called through the base class, where columnCount() is public.
        QCOMPARE(static_cast<QAbstractItemModel *>(selection.get())->columnCount(), 1);
        // The model is a flat list, so a valid parent index has no rows beneath it.
        QCOMPARE(selection->rowCount(selection->index(0)), 0);
    }

    void setDataReplacesAUuid()
    {
        select(QStringLiteral("bd"));
        const ZVKObject::UUID a = site.uuid.value(QLatin1Char('a'));
        const ZVKObject::UUID d = site.uuid.value(QLatin1Char('d'));
        QSignalSpy changed(selection.get(), &QAbstractItemModel::dataChanged);
        // A uuid already selected is refused.
        QVERIFY(!selection->setData(selection->index(0), d));
        QCOMPARE(selection->toList(), site.of(QStringLiteral("bd")));
        QCOMPARE(changed.size(), 0);
        QVERIFY(selection->setData(selection->index(0), a));
        QCOMPARE(selection->toList(), site.of(QStringLiteral("ad")));
        QCOMPARE(changed.size(), 1);
        // Text that does not convert to a uuid is refused, and the row keeps its value.
        QVERIFY(!selection->setData(selection->index(0), QStringLiteral("not a uuid")));
        QCOMPARE(selection->toList(), site.of(QStringLiteral("ad")));
    }

    // Destroys the selected devices themselves, not just their entries in the selection, which
    // ends up empty. Of five devices, b and d remain, and b survives although it shares its node
    // with a.
    void destroyObjectsQml()
    {
        select(QStringLiteral("ace"));
        QSignalSpy destroyed(ObjectFactory::instance(), &ObjectFactory::objectDestroyed);
        selection->destroyObjectsQml();
        QCOMPARE(selection->count(), 0u);
        QCOMPARE(destroyed.size(), 3);
        // The first signal carries the lowest selected uuid.
        QCOMPARE(destroyed.at(0).at(0).toUInt(), site.of(QStringLiteral("ace")).at(0));
        QCOMPARE(deviceCount(), 2);
        QVERIFY(ObjectFactory::instance()->object(site.uuid.value(QLatin1Char('b'))));
        QVERIFY(!ObjectFactory::instance()->object(site.uuid.value(QLatin1Char('a'))));
    }

    // Operations are written as a verb and an optional number. The emission count shows which
    // steps are silent: adding a value twice, removing a missing one and clearing an empty list.
    void qmlSelection_data()
    {
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QVariantList>("list");
        QTest::addColumn<int>("emissions");

        QTest::newRow("add") << QStringList{"add 1", "add 2"} << QVariantList{1, 2} << 2;
        QTest::newRow("add twice emits once") << QStringList{"add 1", "add 1"} << QVariantList{1} << 1;
        QTest::newRow("remove") << QStringList{"add 1", "add 2", "remove 1"} << QVariantList{2} << 3;
        QTest::newRow("remove missing is silent") << QStringList{"add 1", "remove 3"} << QVariantList{1} << 1;
        // The third step takes 1 out again, so 2 is left, and all three steps emit.
        QTest::newRow("toggle") << QStringList{"toggle 1", "toggle 2", "toggle 1"} << QVariantList{2} << 3;
        QTest::newRow("clear") << QStringList{"add 1", "clear", "clear"} << QVariantList{} << 2;
    }

    // Plays the operations against a selection that needs no database. A verb other than add,
    // remove or toggle ends up in clear(), so a misspelt one would empty the list.
    void qmlSelection()
    {
        QFETCH(QStringList, operations);
        QFETCH(QVariantList, list);
        QFETCH(int, emissions);

        QmlSelection s;
        QSignalSpy changed(&s, &QmlSelection::selectionChanged);
        for (const QString &operation : operations) {
            const QStringList parts = operation.split(QLatin1Char(' '));
            // Values are stored as integers to match the expected list; "clear" has no number and
            // leaves the value invalid and unused.
            const QVariant value = parts.size() > 1 ? QVariant(parts.at(1).toInt()) : QVariant();
            if (parts.at(0) == QLatin1String("add"))
                s.add(value);
            else if (parts.at(0) == QLatin1String("remove"))
                s.remove(value);
            else if (parts.at(0) == QLatin1String("toggle"))
                s.toggle(value);
            else
                s.clear();
        }
        QCOMPARE(s.list(), list);
        QCOMPARE(s.count(), unsigned(list.size()));
        QCOMPARE(changed.size(), emissions);
        for (const QVariant &value : list)
            QVERIFY(s.contains(value));
        // No data row uses 99, so it must be absent in each case.
        QVERIFY(!s.contains(99));
    }
};

// Runs with a core application, without a GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestObjectSelectionModel)
#include "tst_objectselectionmodel.moc"
