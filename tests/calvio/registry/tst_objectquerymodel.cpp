/*
 * Tests the sorted, paged item model over the Devices table by checking each answer against the
 * same data read another way: the list in view order, the position lookup, the rows read through
 * roles, and plain SQL. A typical test fills an in-memory SQLite table, builds the model, then
 * changes devices through the registry, whose signals the model follows, or by raw SQL, which
 * sends none. Helpers in the anonymous namespace read the state; makeModel and verifyOrder share
 * the current model and its tester. Tests of deferred work let the event loop run and poll until
 * landmarks or duplicate counts exist. Cleanup after each test drops model, registry and rows, in
 * that order.
 */
#include "registrytestsupport.h"

#include <objectfactory.h>
#include <objectquerymodel.h>
#include <objectselectionmodel.h>
#include <zvkobject.h>
#include <zvkstdobject.h>

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <algorithm>
#include <memory>

using Model = ObjectQueryModel;

namespace {
// Asks the factory for its connection on each call instead of keeping one, because cleanup
// destroys the factory between tests.
QSqlDatabase db()
{
    return ObjectFactory::instance()->database();
}

using RegistryTest::create;
using RegistryTest::setLabel;

// A site whose sort keys have everything the order must get right: NULL and
// shared node IDs, NULL, empty and mixed-case labels, NULL, empty and non-empty
// serial numbers (and one stored as text), every type.
void insertSite(int rows, int firstNode = 0)
{
    // The function returns void because QVERIFY expands to a plain return. One transaction covers
    // the inserts, so the site appears as a whole at the commit.
    QSqlDatabase database = db();
    QVERIFY(database.transaction());
    QSqlQuery q(database);
    QVERIFY(q.prepare(QStringLiteral("INSERT INTO Devices(nodeID, type, label, serialNumber) VALUES (?, ?, ?, ?)")));
    // The spellings differ in case only, so many labels are equal once lowered. Row 5 becomes
    // "motor 54" (5 * 31 = 155, 155 % 101 = 54) and row 106 becomes "MOTOR 54" (3286 % 101 = 54),
    // which leaves the order between them to the uuid.
    static const char *const spellings[] = {"Motor %1", "motor %1", "MOTOR %1", "mOtor %1"};
    for (int i = 0; i < rows; ++i) {
        const int n = firstNode + i;
        // The modulus is a little over half the row count, so node IDs must repeat. With 150 rows
        // it is 82: rows 1 and 83 both get 7919 % 82 = 47. Each 17th row gets NULL. IDs stay below
        // rows / 2 + 7, which lets tests pick larger ones that are sure to be free.
        q.addBindValue(n % 17 == 0 ? QVariant(QVariant::Int) : QVariant((n * 7919) % (rows / 2 + 7)));
        q.addBindValue(n % 9);
        // A null QVariant binds NULL, while the empty but non-null string in the next branch binds
        // ''. The two sort differently, so they must not be merged.
        if (n % 11 == 0)
            q.addBindValue(QVariant(QVariant::String));
        else if (n % 13 == 0)
            q.addBindValue(QString(QLatin1String("")));
        else
            q.addBindValue(QString::fromLatin1(spellings[n % 4]).arg((n * 31) % 101));
        // Byte arrays are bound as blobs and the QString branch as text, which SQLite orders
        // before any blob. In the last branch n % 3 is 1 or 2, so the digits are repeated two or
        // three times: row 4 gives "44", row 5 gives "555" and row 19 takes the text branch with
        // "S4".
        if (n % 3 == 0)
            q.addBindValue(QVariant(QVariant::ByteArray));
        else if (n % 7 == 0)
            q.addBindValue(QByteArray(""));
        else if (n % 19 == 0)
            q.addBindValue(QStringLiteral("S%1").arg(n % 5));
        else
            q.addBindValue(QByteArray::number(n % 251).repeated(1 + n % 3));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    }
    QVERIFY(database.commit());
}

// Counts in the table itself, so that the model's own row count is compared with something it did
// not compute. A failed query yields 0.
int deviceCount()
{
    QSqlQuery q(db());
    q.exec(QStringLiteral("SELECT COUNT(*) FROM Devices"));
    q.next();
    return q.value(0).toInt();
}

// Lists the tables, views, indexes and triggers of the temporary schema whose name begins with the
// prefix. substr compares the characters exactly; with LIKE the underscore in a suffix such as
// "_landmarks" would match any character. A failed query gives an empty list.
QStringList temporaryObjects(const QString &prefix)
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT name FROM sqlite_temp_master WHERE substr(name, 1, ?) = ? ORDER BY name"));
    q.addBindValue(prefix.size());
    q.addBindValue(prefix);
    q.exec();
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

// Rows of the model in model order, read through the roles.
QList<ZVKObject::UUID> modelUuids(Model *model)
{
    // Goes through index and data row by row, so it exercises the paging as a view would, and it
    // gives descending order when the model sorts that way, unlike toList.
    QList<ZVKObject::UUID> uuids;
    for (int row = 0; row < model->rowCount(); ++row)
        uuids << model->data(model->index(row, 0), Model::UuidRole).toUInt();
    return uuids;
}

// Takes the list by value, so the caller's list keeps its order.
QList<ZVKObject::UUID> reversed(QList<ZVKObject::UUID> list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

// Gives the row in the model, or -1 when the device has none. This is not the view position that
// indexOf returns: among five devices sorted descending, view position 1 is row 3. It reads the
// whole model, so it suits small sites.
int rowOf(Model *model, ZVKObject::UUID uuid)
{
    return modelUuids(model).indexOf(uuid);
}

// The third argument of dataChanged holds the roles as a QVector, converted here so that it can be
// compared with a QList literal.
QList<int> rolesOf(const QList<QVariant> &dataChangedArgs)
{
    return dataChangedArgs.at(2).value<QVector<int>>().toList();
}
} // namespace

class TestObjectQueryModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<Model> model;
    // Declared after the model, so it is destroyed before the model it watches.
    std::unique_ptr<QAbstractItemModelTester> tester;

    // The model tester walks every row at each reset: it watches the small sites.
    void makeModel()
    {
        // The old tester goes before the model it points to is replaced. The unique_ptr then owns
        // the new model, and a test that calls makeModel again loses the selection model and sort
        // order of the previous one.
        tester.reset();
        model.reset(ObjectFactory::instance()->createQueryModel());
        if (model->rowCount() < 1000)
            tester.reset(new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest));
    }

    // Every device sits where the view puts it, both by position and by row.
    void verifyOrder()
    {
        // toList gives the view's ascending order whatever the sort order is; only the rows turn
        // round. For a view of a, b, c in descending order, indexOf(c) is still 2 while c is shown
        // on row 0, hence the reversed list in the last comparison.
        const QList<ZVKObject::UUID> view = model->toList();
        // Checked against the table first: a device missing from both the view and the rows would
        // otherwise go unnoticed, since the later checks compare the model with itself.
        QCOMPARE(view.size(), deviceCount());
        QCOMPARE(model->rowCount(), view.size());
        for (int i = 0; i < view.size(); ++i) {
            // Tested by hand so that a failure names the device and both positions, and so that
            // the message is built only on a mismatch.
            if (model->indexOf(view.at(i)) != i)
                QFAIL(qPrintable(QStringLiteral("uuid %1 at view position %2, indexOf says %3")
                                     .arg(view.at(i)).arg(i).arg(model->indexOf(view.at(i)))));
        }
        QCOMPARE(modelUuids(model.get()),
                 model->sortOrder() == Qt::AscendingOrder ? view : reversed(view));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // This is the default connection, which cleanup looks up again by calling
        // QSqlDatabase::database(). An in-memory database lives as long as its connection, so the
        // schema outlasts each test and only the rows are cleared.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        database.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(database.open());
        // QSignalSpy can record an argument only if its type is known to the meta-type system, and
        // the sort signals carry these enums.
        qRegisterMetaType<Qt::SortOrder>();
        qRegisterMetaType<Model::Role>();
    }

    // Qt Test runs this after every test function and every data row; preparedOnceIdle also calls
    // it in the middle to start over. The tester goes first, then the model, then the factory that
    // made it.
    void cleanup()
    {
        tester.reset();
        model.reset();
        // Rows go without the registry's signals, and its cache with it.
        ObjectFactory::destroy();
        // Uses the default connection directly, as db() would ask for a factory instance just
        // after it was destroyed.
        QSqlQuery q(QSqlDatabase::database());
        QVERIFY(q.exec(QStringLiteral("DELETE FROM Devices")));
    }

    void modelInterface()
    {
        // Node 0x12 sorts before 0x13 under the default node ID order, so the labelled device is
        // on row 1 in the checks below.
        create(ZVKObject::Corvo40, 0x12);
        setLabel(create(ZVKObject::Altair, 0x13), "Porch");
        makeModel();
        QCOMPARE(model->rowCount(), 2);
        // A valid parent has neither rows nor columns: the model is a flat table, and tree-aware
        // callers rely on that.
        QCOMPARE(model->rowCount(model->index(0, 0)), 0);
        QCOMPARE(model->columnCount(), 5);
        QCOMPARE(model->columnCount(model->index(0, 0)), 0);
        QCOMPARE(model->roleNames(), (QHash<int, QByteArray>{{256, "uuid"}, {257, "nodeID"}, {258, "type"},
                                                             {259, "label"}, {260, "serialNumber"}, {261, "nbOccur"}}));
        // Without a role the column decides the value: column 3 stands for role 259, which is 256
        // + 3. The duplicate count is a role without a column, hence five columns but six roles.
        QCOMPARE(model->data(model->index(1, 3)).toString(), QStringLiteral("Porch"));
        QCOMPARE(model->data(model->index(1, 1), Qt::EditRole).toInt(), 0x13);
        QVERIFY(!model->data(model->index(1, 1), Qt::ToolTipRole).isValid());
        // 262 is one past the last role, so it must give an invalid value and not run into
        // something else.
        QVERIFY(!model->data(model->index(1, 0), 262).isValid());
        QVERIFY(!model->setData(model->index(1, 3), QStringLiteral("x")));

        const QVariantMap row = model->get(1);
        // A QVariantMap keeps its keys sorted, so the expected names are in alphabetical order and
        // not in role order.
        QCOMPARE(row.keys(), (QStringList{"label", "nbOccur", "nodeID", "serialNumber", "type", "uuid"}));
        QCOMPARE(row.value(QStringLiteral("label")).toString(), QStringLiteral("Porch"));
        QCOMPARE(row.value(QStringLiteral("type")).toInt(), int(ZVKObject::Altair));
        QCOMPARE(row.value(QStringLiteral("nbOccur")).toInt(), 1);
        QCOMPARE(Model::toColumn(Model::LabelRole), ObjectFactory::LabelColumn);

        // The selection model is made once and handed out again: the second call and the property
        // must give the same pointer. Its changes are passed on as one selectionChanged of the
        // query model.
        ObjectSelectionModel *selection = model->selectionModel();
        QCOMPARE(model->selectionModel(), selection);
        QCOMPARE(qvariant_cast<ObjectSelectionModel *>(model->property("selection")), selection);
        QCOMPARE(selection->deviceTable(), model->viewName());
        QSignalSpy selectionChanged(model.get(), &Model::selectionChanged);
        selection->setItems(ObjectFactory::NodeIDColumn, 0x12);
        QCOMPARE(selectionChanged.size(), 1);
    }

    void positionAgreesWithTheView_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("rows");
        // The roles come from the meta-enum, so a role added to it is tested without touching this
        // function. The two sizes lie on either side of the 4096 rows at which the model starts to
        // use landmarks.
        const QMetaEnum roles = QMetaEnum::fromType<Model::Role>();
        for (int rows : {150, 6000}) {
            for (int i = 0; i < roles.keyCount(); ++i) {
                QTest::addRow("%s, %d devices", roles.key(i), rows) << roles.value(i) << rows;
            }
        }
    }

    void positionAgreesWithTheView()
    {
        QFETCH(int, role);
        QFETCH(int, rows);
        insertSite(rows);
        makeModel();
        // The first verifyOrder must come before the check for landmarks, as it is the reading of
        // far rows that places them. With 150 rows none may appear; with 6000 they must.
        model->setSort(Model::Role(role), Qt::AscendingOrder);
        verifyOrder();
        // Large sites are read through landmarks (placed once rows far from
        // the top are asked for), small ones counted.
        QCOMPARE(temporaryObjects(model->viewName() + QStringLiteral("_landmarks")).isEmpty(), rows < 4096);
        model->setSortOrder(Qt::DescendingOrder);
        verifyOrder();

        // Through the registry: devices before, among and after the others,
        // duplicates, removals and relabelling.
        QList<QSharedPointer<ZVKObject>> created;
        // The site's own node IDs end below 82 or 3007, so 0x10001 and up land after them, 0 lands
        // at the start of the non-NULL ones, and two devices share 0x10001.
        created << create(ZVKObject::Corvo40, 0x10001) << create(ZVKObject::Altair, 0x10001)
                << create(ZVKObject::Merlin45, 0) << create(ZVKObject::Wren28, 0xFFFFFF)
                << create(ZVKObject::DtsStd, 0x10002);
        for (const auto &object : created)
            QVERIFY(object);
        // These labels fall before, after and among the "Motor" ones when the case is ignored, so
        // relabelling moves devices to both ends and into the middle of the label order.
        setLabel(created.at(0), "AAA first");
        setLabel(created.at(3), "zzz last");
        setLabel(created.at(4), "Motor 50");
        ObjectFactory::instance()->destroyObject(created.at(1)->uuid());
        // Also removes a device from the middle of the view, where positions on one side must
        // shift and those on the other must not.
        ObjectFactory::instance()->destroyObject(model->toList().at(model->rowCount() / 2));
        verifyOrder();

        // Written behind the registry's back: positions still follow.
        QSqlQuery q(db());
        // Raw SQL changes the sort keys without any registry signal. The three statements hit
        // separate groups of uuids, chosen by last digit: 3 loses its node ID, 4 gets a one-byte
        // serial number and a shared node ID, 5 is deleted.
        QVERIFY(q.exec(QStringLiteral("UPDATE Devices SET label = upper(label), nodeID = NULL WHERE uuid % 10 = 3")));
        QVERIFY(q.exec(QStringLiteral("UPDATE Devices SET serialNumber = X'00', nodeID = 5 WHERE uuid % 10 = 4")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM Devices WHERE uuid % 10 = 5")));
        // Only toList and indexOf are compared here, not the rows, since no signal has told the
        // model that rows moved or went.
        const QList<ZVKObject::UUID> view = model->toList();
        for (int i = 0; i < view.size(); ++i)
            QCOMPARE(model->indexOf(view.at(i)), i);
        QCOMPARE(model->indexOf(987654), -1);
    }

    void manyRowsInOneStretch()
    {
        insertSite(6000);
        makeModel();
        model->setSortBy(Model::LabelRole);
        // Reading every row first puts the landmarks in place, so the devices added next fall
        // between landmarks that already exist.
        verifyOrder();
        // Several thousand devices land between the same two neighbours.
        QSqlDatabase database = db();
        QVERIFY(database.transaction());
        QSqlQuery q(database);
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO Devices(nodeID, type, label) VALUES (?, 4, ?)")));
        for (int i = 0; i < 5000; ++i) {
            q.addBindValue(100000 + i);
            // The counter is padded to five digits, giving "Motor 500000" to "Motor 504999".
            // Compared as text, all of them sort after "motor 50" and before "motor 51", so one
            // gap takes all 5000.
            q.addBindValue(QStringLiteral("Motor 5%1").arg(i, 5, 10, QLatin1Char('0')));
            QVERIFY(q.exec());
        }
        QVERIFY(database.commit());
        const QList<ZVKObject::UUID> view = model->toList();
        for (int i = 0; i < view.size(); i += 7)
            QCOMPARE(model->indexOf(view.at(i)), i);
        // Steps of seven through 11000 devices end at position 10997, so the last one, 10999, is
        // checked on its own.
        QCOMPARE(model->indexOf(view.last()), view.size() - 1);
        // A fresh model reads the same order through pages.
        makeModel();
        model->setSortBy(Model::LabelRole);
        verifyOrder();
    }

    void labelOrderIgnoresCase()
    {
        // Three labels are the same word in different case and must keep their creation order
        // through the uuid. "delta" is set to NULL below, so it moves from between "beta" and
        // "Gamma" to the very front.
        const QList<QByteArray> labels = {"beta", "Alpha", "", "alpha", "Gamma", "ALPHA", "delta"};
        QList<ZVKObject::UUID> uuids;
        unsigned node = 0x20;
        for (const QByteArray &label : labels) {
            QSharedPointer<ZVKObject> object = create(ZVKObject::Corvo40, node++);
            // The empty label is left out here and written by SQL below, so that the column surely
            // holds '' and not NULL.
            if (!label.isEmpty())
                setLabel(object, label);
            uuids << object->uuid();
        }
        QSqlQuery q(db());
        q.prepare(QStringLiteral("UPDATE Devices SET label = NULL WHERE uuid = ?"));
        q.addBindValue(uuids.at(6));
        QVERIFY(q.exec());
        q.prepare(QStringLiteral("UPDATE Devices SET label = '' WHERE uuid = ?"));
        q.addBindValue(uuids.at(2));
        QVERIFY(q.exec());
        // Built after the raw updates, so the model sees the final labels from its first read.
        makeModel();
        model->setSortBy(Model::LabelRole);
        // NULL first, the empty label next, then by lower-case label and uuid.
        const QList<ZVKObject::UUID> expected = {uuids.at(6), uuids.at(2), uuids.at(1), uuids.at(3),
                                                 uuids.at(5), uuids.at(0), uuids.at(4)};
        QCOMPARE(model->toList(), expected);
        verifyOrder();
    }

    void descendingOrder()
    {
        // Created out of order, so that neither the ascending nor the descending result can be
        // mistaken for the order of creation.
        for (unsigned node : {0x30u, 0x10u, 0x20u})
            create(ZVKObject::Corvo40, node);
        makeModel();
        const QList<ZVKObject::UUID> view = model->toList();
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy byChanged(model.get(), &Model::sortByChanged);
        QSignalSpy orderChanged(model.get(), &Model::sortOrderChanged);
        // Goes through the property as QML would. Turning the order resets the model once and
        // leaves the sort column alone, so sortByChanged stays silent.
        model->setProperty("sortOrder", QVariant::fromValue(Qt::DescendingOrder));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(byChanged.size(), 0);
        QCOMPARE(orderChanged.size(), 1);
        QCOMPARE(model->toList(), view);
        QCOMPARE(model->get(0).value(QStringLiteral("uuid")).toUInt(), view.last());
        QCOMPARE(model->get(0).value(QStringLiteral("nodeID")).toInt(), 0x30);
        QCOMPARE(modelUuids(model.get()), reversed(view));
        // Setting what is already set does nothing.
        model->setSort(Model::NodeIDRole, Qt::DescendingOrder);
        QCOMPARE(resets.size(), 1);

        // A new device at the start of the view is the last row.
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        QSharedPointer<ZVKObject> first = create(ZVKObject::Altair, 0x01);
        QCOMPARE(inserted.size(), 1);
        // The new device is at view position 0, and with four rows in descending order that is row
        // 4 - 1 - 0 = 3.
        QCOMPARE(inserted.at(0).at(1).toInt(), 3);
        QCOMPARE(model->get(3).value(QStringLiteral("uuid")).toUInt(), first->uuid());
        verifyOrder();
    }

    void sorting()
    {
        makeModel();
        QSignalSpy byChanged(model.get(), &Model::sortByChanged);
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        QCOMPARE(model->sortBy(), Model::NodeIDRole);
        QCOMPARE(model->sortOrder(), Qt::AscendingOrder);
        model->setProperty("sortBy", QVariant::fromValue(Model::TypeRole));
        QCOMPARE(model->sortBy(), Model::TypeRole);
        QCOMPARE(byChanged.size(), 1);
        QCOMPARE(byChanged.at(0).at(0).value<Model::Role>(), Model::TypeRole);
        QCOMPARE(resets.size(), 1);

        // ignoreMessage also demands the message: the test fails if the warning never comes. So
        // each refusal below is checked for being reported as well as for changing nothing.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("invalid sort role 42")));
        model->setSortBy(Model::Role(42));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("invalid sort role 262")));
        model->setSort(Model::Role(262), Qt::AscendingOrder);
        // QML writes numbers: one that is no order is refused before it becomes one.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("invalid sort order 7")));
        // setProperty still returns true: the property exists and takes the number. The refusal
        // happens in the setter and shows only in the warning and in the unchanged order.
        QVERIFY(model->setProperty("sortOrder", 7));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("invalid sort order -1")));
        // Called through the meta-object with a plain int, so the range check has to happen before
        // the value is treated as a Qt::SortOrder.
        QVERIFY(QMetaObject::invokeMethod(model.get(), "setSort", Q_ARG(ObjectQueryModel::Role, Model::LabelRole),
                                          Q_ARG(int, -1)));
        // The state is still the one set through the property earlier, and the reset count shows
        // that none of the four refused calls touched the rows.
        QCOMPARE(model->sortBy(), Model::TypeRole);
        QCOMPARE(model->sortOrder(), Qt::AscendingOrder);
        QCOMPARE(resets.size(), 1);
    }

    // A switch of order from the middle of a large site: the rows read from
    // either end are those of a fresh query of the new order, and nothing is
    // placed for rows nobody looked at.
    void sortSwitchFromTheMiddle_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("order");
        const QMetaEnum roles = QMetaEnum::fromType<Model::Role>();
        for (int i = 0; i < roles.keyCount(); ++i) {
            // Switching to the column already in use would emit no sortByChanged, which the test
            // expects exactly once.
            if (roles.value(i) == Model::NodeIDRole)
                continue; // the order the model starts with
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder})
                QTest::addRow("%s %s", roles.key(i), order == Qt::AscendingOrder ? "ascending" : "descending")
                    << roles.value(i) << int(order);
        }
    }

    void sortSwitchFromTheMiddle()
    {
        QFETCH(int, role);
        QFETCH(int, order);
        const int rows = 6000;
        insertSite(rows);
        makeModel();
        const QString landmarks = model->viewName() + QStringLiteral("_landmarks");
        // On screen in the middle: the page and its landmarks are there.
        QVERIFY(model->data(model->index(rows / 2, 0), Model::UuidRole).isValid());
        QVERIFY(!temporaryObjects(landmarks).isEmpty());

        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy byChanged(model.get(), &Model::sortByChanged);
        QSignalSpy orderChanged(model.get(), &Model::sortOrderChanged);
        model->setSort(Model::Role(role), Qt::SortOrder(order));
        // Column and order change together in one reset. sortOrderChanged is emitted only for the
        // descending rows of the test data, since the model starts ascending.
        QCOMPARE(resets.size(), 1);
        QCOMPARE(byChanged.size(), 1);
        QCOMPARE(orderChanged.size(), order == Qt::DescendingOrder ? 1 : 0);
        QCOMPARE(model->rowCount(), rows);

        const QList<ZVKObject::UUID> view = model->toList();
        const QList<ZVKObject::UUID> expected = order == Qt::AscendingOrder ? view : reversed(view);
        QCOMPARE(view.size(), rows);
        // The first rows as a view shows them, then the last ones.
        for (int row = 0; row < 250; ++row)
            QCOMPARE(model->data(model->index(row, 0), Model::UuidRole).toUInt(), expected.at(row));
        // Rows near the end must be read from that end; this is what makes the check for absent
        // landmarks below hold with 6000 rows.
        for (int row = rows - 250; row < rows; ++row)
            QCOMPARE(model->data(model->index(row, 0), Model::UuidRole).toUInt(), expected.at(row));
        // The switch has dropped the landmarks of the old order, and neither end needed new ones.
        // The test has not returned to the event loop since the switch, so idle work cannot have
        // placed any either.
        QVERIFY(temporaryObjects(landmarks).isEmpty());
        // Every role of a row is the view's.
        const QVariantMap last = model->get(0);
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("SELECT uuid, nodeID, type, label, serialNumber, nbOccur FROM %1 WHERE uuid = %2")
                           .arg(model->viewName())
                           .arg(expected.first())));
        QVERIFY(q.next());
        // The columns of the SELECT are in role order, so UuidRole + i names column i, from uuid
        // at 0 to nbOccur at 5. Despite its name, the map holds row 0.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(last.value(QString::fromLatin1(model->roleNames().value(Model::UuidRole + i))), q.value(i));

        // Walking back up from the end, and a jump to the middle.
        for (int row = rows - 1; row >= rows - 400; --row)
            QCOMPARE(model->data(model->index(row, 0), Model::UuidRole).toUInt(), expected.at(row));
        // Row 2000 is far from both ends, so it cannot come from the pages read so far.
        QCOMPARE(model->data(model->index(rows / 3, 0), Model::UuidRole).toUInt(), expected.at(rows / 3));
        verifyOrder();
    }

    // After a switch the landmarks of the new order are placed a few at a time
    // while the application is idle; rows that move meanwhile are counted in.
    void landmarksPlacedWhileIdle()
    {
        const int rows = 20000;
        insertSite(rows);
        makeModel();
        model->setSortBy(Model::LabelRole);
        const QString table = model->viewName() + QStringLiteral("_landmarks");
        QVERIFY(temporaryObjects(table).isEmpty());

        QSqlQuery q(db());
        // Each entry pairs a device with its position in the view. While the table does not exist
        // the query fails and the list is empty, which the polling below takes as "not yet".
        auto landmarks = [&q, &table] {
            QList<QPair<uint, int>> marks;
            if (q.exec(QStringLiteral("SELECT fu, c FROM %1 ORDER BY rowid").arg(table))) {
                while (q.next())
                    marks << qMakePair(q.value(0).toUInt(), q.value(1).toInt());
            }
            return marks;
        };
        // Labels rewritten behind the registry's back move rows about the
        // order while the landmarks are being placed.
        QSqlQuery update(db());
        QVERIFY(update.prepare(QStringLiteral("UPDATE Devices SET label = ? WHERE uuid = ?")));
        const QList<ZVKObject::UUID> before = model->toList();
        int n = 0;
        // The predicate writes one label at each poll, and the event loop runs between polls, so
        // writes and idle placing alternate. Odd turns move a device to the "AAA" end, even ones
        // to the "zzz" end.
        QVERIFY(QTest::qWaitFor(
            [&] {
                update.addBindValue(n % 2 ? QStringLiteral("AAA %1").arg(n) : QStringLiteral("zzz %1").arg(n));
                // 7907 and 20000 have no common factor, so the index visits a different device at
                // each poll until all have had a turn.
                update.addBindValue(before.at((n * 7907) % rows));
                ++n;
                update.exec();
                const auto marks = landmarks();
                // Done when the last landmark lies beyond 20000 - 2048 = 17952, close enough to
                // the end that no further stretch is waiting.
                return !marks.isEmpty() && marks.last().second > rows - 2 * 1024;
            },
            20000));
        // No event loop runs between this and the next read, so both describe the same state of
        // the table.
        const QList<ZVKObject::UUID> view = model->toList();
        const auto marks = landmarks();
        QVERIFY(marks.size() >= rows / 1024 - 1);
        // A landmark placed early must have been corrected for every device that later moved
        // across it; one missed correction would put its stored position off by one here.
        for (const auto &mark : marks)
            QCOMPARE(view.indexOf(mark.first), mark.second);
        for (int i = 0; i < 40; ++i) {
            // The step shares no factor with 20000, so the 40 probes are distinct and spread over
            // the order: the sixth is 24995 % 20000 = 4995.
            const int position = (i * 4999) % rows;
            QCOMPARE(model->indexOf(view.at(position)), position);
        }
    }

    // On a large site the duplicate counts are made ready in idle time too,
    // node IDs changing meanwhile; sorting by them then finds them exact.
    void countsReadyWhileIdle()
    {
        const int rows = 6000;
        insertSite(rows);
        makeModel();
        const QString table = model->viewName() + QStringLiteral("_nbOccur");
        QSqlQuery q(db());
        // Gives -1 until the table exists, which can never equal the row count waited for.
        auto countedRows = [&q, &table] {
            if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) || !q.next())
                return -1;
            return q.value(0).toInt();
        };
        QSqlQuery update(db());
        QVERIFY(update.prepare(QStringLiteral("UPDATE Devices SET nodeID = ? WHERE uuid = ?")));
        const QList<ZVKObject::UUID> uuids = model->toList();
        int n = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Devices joining a group of their own and another's.
                update.addBindValue(n % 3 ? QVariant(0x7000 + n % 5) : QVariant(QVariant::Int));
                // Over successive polls, devices move into five groups, 0x7000 to 0x7004, or lose
                // their node ID. Each write changes the count of the group left as well as of the
                // group joined, while the table is only partly filled.
                update.addBindValue(uuids.at((n * 1237) % rows));
                ++n;
                update.exec();
                return countedRows() == rows;
            },
            20000));
        // Recounts each group from Devices and looks for stored counts that differ. For a device
        // without a node ID the comparison with NULL matches nothing, so the recount is 0 and not
        // the number of such devices.
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 o JOIN Devices c ON c.uuid = o.uuid WHERE o.nb <> "
                                      "(SELECT count(*) FROM Devices WHERE nodeID = c.nodeID)").arg(table)));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        // A statement left open would hold the model's tables against a drop.
        q.finish();

        model->setSortBy(Model::NbOccurRole);
        verifyOrder();
        // Sorting by something else keeps them, following every write.
        model->setSortBy(Model::TypeRole);
        // Made while the model sorts by type, and on a node ID that the polling above has used:
        // the counts must follow this write although the current order does not need them.
        QVERIFY(create(ZVKObject::Corvo40, 0x7001));
        model->setSortBy(Model::NbOccurRole);
        verifyOrder();
    }

    // isPrepared says when idle time has made a large table's landmarks and
    // counts: not before, and again not right after a switch of order. A small
    // table needs neither.
    void preparedOnceIdle()
    {
        const int rows = 6000;
        insertSite(rows);
        makeModel();
        QVERIFY(!model->isPrepared());
        const QString landmarks = model->viewName() + QStringLiteral("_landmarks");
        const QString counts = model->viewName() + QStringLiteral("_nbOccur");
        QSqlQuery q(db());
        // Returns -1 on failure and finishes the query each time, so that no open statement blocks
        // the model when it drops or rebuilds its tables.
        auto countOf = [&q](const QString &table) {
            const int n = q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && q.next() ? q.value(0).toInt() : -1;
            q.finish();
            return n;
        };
        QVERIFY(QTest::qWaitFor([&] { return model->isPrepared(); }, 20000));
        QCOMPARE(countOf(counts), rows);
        // With 6000 rows this asks for at least 6000 / 1024 - 1 = 4 landmarks, allowing for the
        // last stretch to go without one.
        QVERIFY(countOf(landmarks) >= rows / 1024 - 1);

        model->setSortBy(Model::LabelRole);
        // The landmarks belong to one order, so the switch makes them useless and the model is
        // unprepared again until the event loop has run.
        QVERIFY(!model->isPrepared());
        QVERIFY(QTest::qWaitFor([&] { return model->isPrepared(); }, 20000));
        QVERIFY(countOf(landmarks) >= rows / 1024 - 1);
        verifyOrder();

        // Below the size that needs landmarks, nothing waits.
        cleanup();
        insertSite(100);
        makeModel();
        // True at once, without waiting: 100 rows are below the size that uses landmarks.
        QVERIFY(model->isPrepared());
    }

    // Pages far into a large table right after a switch, before the idle
    // time places the landmarks of the new order: each is the new order's,
    // read without placing every landmark first; then idle time places them.
    void farPagesBeforeTheLandmarks_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("order");
        QTest::addRow("label ascending") << int(Model::LabelRole) << int(Qt::AscendingOrder);
        QTest::addRow("type descending") << int(Model::TypeRole) << int(Qt::DescendingOrder);
        QTest::addRow("serial number ascending") << int(Model::SerialNumberRole) << int(Qt::AscendingOrder);
        QTest::addRow("duplicate count descending") << int(Model::NbOccurRole) << int(Qt::DescendingOrder);
    }

    void farPagesBeforeTheLandmarks()
    {
        QFETCH(int, role);
        QFETCH(int, order);
        const int rows = 20000;
        insertSite(rows);
        makeModel();
        model->setSort(Model::Role(role), Qt::SortOrder(order));
        // The expected order comes from one full query, so it does not depend on the page reading
        // under test.
        const QList<ZVKObject::UUID> view = model->toList();
        const QList<ZVKObject::UUID> expected = order == Qt::AscendingOrder ? view : reversed(view);
        QSqlQuery q(db());
        const QString table = model->viewName() + QStringLiteral("_landmarks");
        auto placed = [&q, &table] {
            const int count = q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && q.next() ? q.value(0).toInt() : -1;
            q.finish();
            return count;
        };
        // Both halves, either side of the middle, and just beyond the pages
        // read from the end.
        for (int row : {rows / 2, rows / 2 - 1, rows / 3, 2 * rows / 3, 7 * rows / 8, rows - 1500, 1500, 12345}) {
            // The neighbour and the row 60 further on check that the page around the jump is in
            // order, not just the row asked for. The largest row used is 18500 + 60, still inside
            // the table.
            for (int at : {row, row + 1, row + 60})
                QCOMPARE(model->data(model->index(at, 0), Model::UuidRole).toUInt(), expected.at(at));
        }
        // Only the first landmark: the rest is left to idle time.
        QCOMPARE(placed(), 1);
        // The macro runs the event loop, which the reads above never did, so only now can idle
        // work add the rest, here at least 18.
        QTRY_VERIFY_WITH_TIMEOUT(placed() >= rows / 1024 - 1, 20000);
        for (int row : {rows / 2, 3 * rows / 4, 1234})
            QCOMPARE(model->data(model->index(row, 0), Model::UuidRole).toUInt(), expected.at(row));
        verifyOrder();
    }

    // A model that sorts when ready keeps its order while the duplicate counts
    // of a large table are made between frames, and switches once they are.
    void countOrderWhenReady()
    {
        const int rows = 6000;
        insertSite(rows);
        makeModel();
        // Must be set before the sort is asked for; without it the model would switch at once and
        // count on the spot.
        model->setSortsWhenReady(true);
        const QList<ZVKObject::UUID> before = model->toList();
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy byChanged(model.get(), &Model::sortByChanged);
        QSignalSpy pending(model.get(), &Model::pendingSortByChanged);
        model->setSort(Model::NbOccurRole, Qt::DescendingOrder);
        // While the switch waits, the pending role is set and everything else, from sort column to
        // row order, stays as it was. -1 means that nothing is pending.
        QCOMPARE(model->pendingSortBy(), int(Model::NbOccurRole));
        QCOMPARE(pending.size(), 1);
        QCOMPARE(model->sortBy(), Model::NodeIDRole);
        QCOMPARE(model->sortOrder(), Qt::AscendingOrder);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(model->toList(), before);
        // Asked again while it waits: still one switch.
        model->setSort(Model::NbOccurRole, Qt::DescendingOrder);
        // The same request must not announce itself again, or a view showing the wait would
        // restart it.
        QCOMPARE(pending.size(), 1);
        // Devices that join a group meanwhile are counted in.
        const QVariantMap first = model->get(0);
        QVERIFY(create(ZVKObject::Corvo40, first.value(QStringLiteral("nodeID")).toUInt()));
        QVERIFY(create(ZVKObject::Altair, 0x7ABCDE));

        // Runs the event loop until the counts are complete and the model switches by itself. The
        // pending signal then comes a second time, for the return to -1, and column and order have
        // changed together.
        QTRY_COMPARE_WITH_TIMEOUT(model->sortBy(), Model::NbOccurRole, 20000);
        QCOMPARE(model->sortOrder(), Qt::DescendingOrder);
        QCOMPARE(model->pendingSortBy(), -1);
        QCOMPARE(pending.size(), 2);
        QCOMPARE(byChanged.size(), 1);
        QVERIFY(resets.size() >= 1);
        verifyOrder();
        QSqlQuery q(db());
        // Compares the view's counts with a fresh count of Devices, which covers the two devices
        // created during the wait.
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE nbOccur <> "
                                      "(SELECT count(*) FROM Devices d WHERE d.nodeID = %1.nodeID)")
                           .arg(model->viewName())));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        q.finish();
        // Counted once, the order is there at once from then on.
        model->setSortBy(Model::LabelRole);
        // The counts outlive the change to the label order, so coming back needs no wait and the
        // pending signal stays at two.
        model->setSortBy(Model::NbOccurRole);
        QCOMPARE(model->sortBy(), Model::NbOccurRole);
        QCOMPARE(pending.size(), 2);
    }

    // Whatever is asked while the switch waits replaces it; a model that
    // stops sorting when ready switches at once; a small table never waits.
    void countOrderWaitingReplaced_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addRow("another column") << QStringLiteral("column");
        QTest::addRow("the order it has") << QStringLiteral("current");
        QTest::addRow("no more waiting") << QStringLiteral("off");
        QTest::addRow("small table") << QStringLiteral("small");
    }

    void countOrderWaitingReplaced()
    {
        QFETCH(QString, then);
        const bool small = then == QLatin1String("small");
        insertSite(small ? 300 : 6000);
        makeModel();
        model->setSortsWhenReady(true);
        model->setSortBy(Model::NbOccurRole);
        // With 300 rows counting is cheap enough to do directly, so the sort has already happened
        // and nothing is pending.
        QCOMPARE(model->pendingSortBy(), small ? -1 : int(Model::NbOccurRole));
        if (then == QLatin1String("column")) {
            model->setSortBy(Model::TypeRole);
            QCOMPARE(model->sortBy(), Model::TypeRole);
        } else if (then == QLatin1String("current")) {
            // Asking for the order already in place is not a no-op here: it has to cancel the
            // waiting switch.
            model->setSort(Model::NodeIDRole, Qt::AscendingOrder);
            QCOMPARE(model->sortBy(), Model::NodeIDRole);
        } else if (then == QLatin1String("off")) {
            // Turning the option off carries out the pending sort immediately instead of dropping
            // it.
            model->setSortsWhenReady(false);
        }
        QCOMPARE(model->pendingSortBy(), -1);
        // Remembered before the event loop runs, so that a cancelled switch coming through late
        // would show as a difference at the end.
        const Model::Role now = model->sortBy();
        if (small || then == QLatin1String("off"))
            QCOMPARE(now, Model::NbOccurRole);
        // Once the idle time has made the counts, nothing switches by itself.
        if (!small) {
            const QString counts = model->viewName() + QStringLiteral("_nbOccur");
            QSqlQuery q(db());
            // The query fails until the table exists, which counts as "not yet". Waiting for all
            // 6000 rows makes sure the moment at which a pending switch would have happened has
            // passed.
            QTRY_VERIFY_WITH_TIMEOUT(q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + counts) && q.next() &&
                                         q.value(0).toInt() == 6000,
                                     20000);
            q.finish();
        }
        QCOMPARE(model->sortBy(), now);
        verifyOrder();
    }

    void insertionBeforeThePageShiftsIt_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("counted") << 300;
        QTest::newRow("with landmarks") << 5000;
    }

    void insertionBeforeThePageShiftsIt()
    {
        QFETCH(int, rows);
        QSqlDatabase database = db();
        QVERIFY(database.transaction());
        QSqlQuery q(database);
        q.prepare(QStringLiteral("INSERT INTO Devices(nodeID, type) VALUES (?, 4)"));
        for (int i = 0; i < rows; ++i) {
            // Node IDs are unique and rise with the row, so row i holds node 1000 + i and the
            // expected rows can be worked out.
            q.addBindValue(1000 + i);
            QVERIFY(q.exec());
        }
        QVERIFY(database.commit());
        makeModel();
        const int watched = rows - 50;
        // Reading these two rows loads the page around them. The insertions below must shift that
        // page, not leave the old content at the old rows.
        const ZVKObject::UUID shown = model->get(watched).value(QStringLiteral("uuid")).toUInt();
        const ZVKObject::UUID next = model->get(watched + 1).value(QStringLiteral("uuid")).toUInt();

        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        // Node 5 is below every other ID, so the device becomes row 0 and every other row moves
        // down by one.
        QSharedPointer<ZVKObject> low = create(ZVKObject::Corvo40, 5);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 0);
        QCOMPARE(model->rowCount(), rows + 1);
        // The rows on screen moved down by one with their content.
        QCOMPARE(model->data(model->index(watched + 1, 0), Model::UuidRole).toUInt(), shown);
        QCOMPARE(model->data(model->index(watched + 2, 0), Model::UuidRole).toUInt(), next);
        QCOMPARE(model->data(model->index(0, 0), Model::UuidRole).toUInt(), low->uuid());

        // One among the rows on screen: a second device on a node ID shown there.
        QSharedPointer<ZVKObject> among = create(ZVKObject::Altair, 1000 + watched);
        QCOMPARE(inserted.size(), 2);
        // With 300 rows the watched device, node 1250, is now on row 251. The newcomer shares its
        // node ID and has the later uuid, so it follows on row 252, and the watched one stays put.
        QCOMPARE(inserted.at(1).at(1).toInt(), watched + 2);
        QCOMPARE(model->data(model->index(watched + 2, 0), Model::UuidRole).toUInt(), among->uuid());
        QCOMPARE(model->data(model->index(watched + 1, 0), Model::UuidRole).toUInt(), shown);
        verifyOrder();
    }

    void duplicateCountsOnBothRows()
    {
        create(ZVKObject::Merlin45, 0x11);
        QSharedPointer<ZVKObject> first = create(ZVKObject::Corvo40, 0x12);
        makeModel();
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QSharedPointer<ZVKObject> second = create(ZVKObject::Altair, 0x12);
        QVERIFY(second);
        QList<int> rows;
        // Keeps only the announcements whose sole role is the duplicate count, since creating a
        // device may announce other changes too.
        for (const QList<QVariant> &args : changed) {
            if (rolesOf(args) == QList<int>{Model::NbOccurRole})
                rows << args.at(0).toModelIndex().row();
        }
        // Sorted so that the order in which the two rows are announced does not matter. The
        // expected list is ascending because devices on one node ID are ordered by uuid and the
        // first was created earlier.
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, (QList<int>{rowOf(model.get(), first->uuid()), rowOf(model.get(), second->uuid())}));
        for (int row : rows)
            QCOMPARE(model->get(row).value(QStringLiteral("nbOccur")).toInt(), 2);
        // The device on node 0x11 shares its ID with nobody and must keep a count of 1.
        QCOMPARE(model->get(0).value(QStringLiteral("nbOccur")).toInt(), 1);

        // And down again when one of them goes.
        changed.clear();
        ObjectFactory::instance()->destroyObject(second->uuid());
        QCOMPARE(model->get(rowOf(model.get(), first->uuid())).value(QStringLiteral("nbOccur")).toInt(), 1);
        bool announced = false;
        // The remaining device must be told of its lower count; otherwise a view would go on
        // showing 2 although get already returns 1.
        for (const QList<QVariant> &args : changed)
            announced = announced || (rolesOf(args) == QList<int>{Model::NbOccurRole} &&
                                      args.at(0).toModelIndex().row() == rowOf(model.get(), first->uuid()));
        QVERIFY(announced);
    }

    void sortedByDuplicateCount()
    {
        insertSite(5000);
        makeModel();
        model->setSortBy(Model::NbOccurRole);
        verifyOrder();
        // A new duplicate moves the devices it duplicates: the model resets.
        const QVariantMap last = model->get(model->rowCount() - 1);
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        QSharedPointer<ZVKObject> duplicate;
        // Tries one type after another until create returns a device, as the node ID already
        // carries devices of some types.
        for (int type = ZVKObject::ZVKObj; !duplicate && type <= ZVKObject::Pendant; ++type)
            duplicate = create(ZVKObject::Type(type), last.value(QStringLiteral("nodeID")).toUInt());
        QVERIFY(duplicate);
        // The count of every device in the group goes up by one, so several rows may move at once.
        // That cannot be told as one inserted row, hence a reset and no rowsInserted.
        QCOMPARE(resets.size(), 1);
        QCOMPARE(inserted.size(), 0);
        verifyOrder();
        // The group had the highest count already, so after growing by one it still ends the
        // ascending order.
        QCOMPARE(model->get(model->rowCount() - 1).value(QStringLiteral("nbOccur")).toInt(),
                 last.value(QStringLiteral("nbOccur")).toInt() + 1);
        ObjectFactory::instance()->destroyObject(duplicate->uuid());
        QCOMPARE(resets.size(), 2);
        verifyOrder();
        // A device of its own is one row more.
        create(ZVKObject::Pendant, 0x7FFFFF);
        // Node 0x7FFFFF is far above the site's IDs, which end below 2507. The new device has a
        // count of 1 and changes nobody else's, so a plain insertion is enough.
        QCOMPARE(resets.size(), 2);
        QCOMPARE(inserted.size(), 1);
        verifyOrder();
    }

    void selectedCreation()
    {
        QSharedPointer<ZVKObject> same = create(ZVKObject::Corvo40, 0x40);
        QSharedPointer<ZVKObject> other = create(ZVKObject::Merlin45, 0x41);
        makeModel();
        model->selectionModel()->setItems(ObjectFactory::NodeIDColumn, 0x41);
        // The third argument asks for the new device to be selected. The selection moves from node
        // 0x41 to all devices on node 0x40, the older one included.
        QSharedPointer<ZVKObject> created = create(ZVKObject::Altair, 0x40, true);
        QList<ZVKObject::UUID> expected = {same->uuid(), created->uuid()};
        // The selection lists its devices by ascending uuid, so the expected list is put in that
        // order.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(model->selectionModel()->toList(), expected);
        QCOMPARE(model->selectionModel()->selectedNodeId(), 0x40u);
        QCOMPARE(model->selectionModel()->selectedType(), ZVKObject::DtsMotor);

        // Without a selection model yet, the creation makes one.
        makeModel();
        QSharedPointer<ZVKObject> again = create(ZVKObject::Wren28, 0x41, true);
        expected = {other->uuid(), again->uuid()};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(model->selectionModel()->toList(), expected);
    }

    void removalPairsBeginAndEnd_data()
    {
        QTest::addColumn<int>("order");
        QTest::newRow("ascending") << int(Qt::AscendingOrder);
        QTest::newRow("descending") << int(Qt::DescendingOrder);
    }

    void removalPairsBeginAndEnd()
    {
        QFETCH(int, order);
        QList<QSharedPointer<ZVKObject>> objects;
        for (unsigned node = 1; node <= 5; ++node)
            objects << create(ZVKObject::Corvo40, node);
        makeModel();
        model->setSortOrder(Qt::SortOrder(order));
        // The device on node 2 is row 1 ascending and row 3 descending, so a mix-up of view
        // position and row would show in one of the two runs.
        const ZVKObject::UUID gone = objects.at(1)->uuid();
        const int row = rowOf(model.get(), gone);
        // Taken before the removal: the rows left must keep their relative order.
        QList<ZVKObject::UUID> expected = modelUuids(model.get());
        expected.removeAt(row);

        QSignalSpy aboutToBeRemoved(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved);
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        QVERIFY(ObjectFactory::instance()->destroyObject(gone));
        QCOMPARE(aboutToBeRemoved.size(), 1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(aboutToBeRemoved.at(0).at(1).toInt(), row);
        QCOMPARE(removed.at(0).at(1).toInt(), row);
        QCOMPARE(removed.at(0).at(2).toInt(), row);
        QCOMPARE(modelUuids(model.get()), expected);

        // An end without its begin is refused and changes nothing.
        QTest::ignoreMessage(QtWarningMsg, "[ObjectQueryModel]: internal error, endObjectDestroyed called without index");
        // The signal is emitted by hand, without the one that comes before a real removal. The
        // model must not end a removal it never began, as that would break the pairing views
        // depend on.
        emit ObjectFactory::instance()->objectDestroyed(objects.at(2)->uuid(), 3);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(model->rowCount(), 4);

        // A device that is not there has no row to remove.
        QTest::ignoreMessage(QtWarningMsg, "[ObjectQueryModel]: internal error, endObjectDestroyed called without index");
        // The registry sends the end of the removal even for an unknown uuid, so the same warning
        // is expected, but no begin reaches the views.
        QVERIFY(!ObjectFactory::instance()->destroyObject(4242));
        QCOMPARE(aboutToBeRemoved.size(), 1);
        QCOMPARE(model->rowCount(), 4);
    }

    void failedRemovalKeepsTheRow()
    {
        QSharedPointer<ZVKObject> kept = create(ZVKObject::Corvo40, 1);
        create(ZVKObject::Corvo40, 2);
        makeModel();
        QSqlQuery q(db());
        // Aborts every delete on Devices, so the removal fails in the database after the registry
        // has set it going.
        QVERIFY(q.exec(QStringLiteral("CREATE TEMP TRIGGER keepDevices BEFORE DELETE ON Devices "
                                      "BEGIN SELECT RAISE(ABORT, 'kept'); END")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed to destroy object")));
        QVERIFY(!ObjectFactory::instance()->destroyObject(kept->uuid()));
        // Dropped here because cleanup empties the table with a DELETE, which the trigger would
        // abort as well.
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER keepDevices")));
        QCOMPARE(model->rowCount(), 2);
        // Beyond the number of rows, their content must match the view again, in case a page was
        // changed for the removal that did not happen.
        QCOMPARE(modelUuids(model.get()), model->toList());
    }

    void changeThatMovesARow()
    {
        QList<QSharedPointer<ZVKObject>> objects;
        const QList<QByteArray> labels = {"a", "b", "c", "d", "e", "f"};
        unsigned node = 1;
        for (const QByteArray &label : labels) {
            objects << create(ZVKObject::Corvo40, node++);
            setLabel(objects.last(), label);
        }
        makeModel();
        model->setSortBy(Model::LabelRole);
        QCOMPARE(rowOf(model.get(), objects.at(1)->uuid()), 1);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        // The labels were a to f; turning b into x gives a, c, d, e, f, x. The device goes from
        // row 1 to row 5, and the four rows after it each move up by one.
        setLabel(objects.at(1), "x");
        verifyOrder();
        QCOMPARE(rowOf(model.get(), objects.at(1)->uuid()), 5);
        // The label change of its row, and the rows it passed.
        bool labelChanged = false;
        bool passed = false;
        for (const QList<QVariant> &args : changed) {
            const int first = args.at(0).toModelIndex().row();
            const int last = args.at(1).toModelIndex().row();
            // The change of label is reported on row 5, where the device is after the move, and
            // not on the row it left.
            labelChanged = labelChanged || (first == 5 && last == 5 && rolesOf(args) == QList<int>{Model::LabelRole});
            // Rows 1 to 5 all show another device now, so one range has to cover at least those.
            passed = passed || (first <= 1 && last >= 5);
        }
        QVERIFY(labelChanged);
        QVERIFY(passed);
        QCOMPARE(model->get(5).value(QStringLiteral("label")).toString(), QStringLiteral("x"));
        QCOMPARE(model->get(1).value(QStringLiteral("label")).toString(), QStringLiteral("c"));

        // Sorted by uuid, a label change moves nothing and announces its row.
        model->setSortBy(Model::UuidRole);
        changed.clear();
        setLabel(objects.at(2), "y");
        // With the uuid as sort key the label cannot move the row, so one announcement is enough
        // and a second would be needless repainting.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
    }

    void leavesNoTriggerBehind()
    {
        insertSite(5000);
        makeModel();
        // Kept in a variable because the model is gone when the name is needed again.
        const QString view = model->viewName();
        model->setSortBy(Model::NbOccurRole);
        // More than one object shows that the model has made something besides its view; without
        // this the check after its end would prove little.
        QVERIFY(temporaryObjects(view).size() > 1);
        // Leaves the count order and returns to it, so that objects made for each order are also
        // replaced while the model lives.
        model->setSortBy(Model::LabelRole);
        model->setSortBy(Model::NbOccurRole);
        tester.reset();
        model.reset();
        // The view stays and still answers; everything else went with the model.
        QCOMPARE(temporaryObjects(view), QStringList{view});
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + view));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 5000);
        // Writes to Devices are not held up by anything the model left.
        QVERIFY(create(ZVKObject::Corvo40, 0xABCDE));
        // Looks for triggers of any name, as the earlier check saw only those whose name begins
        // with the view's.
        QVERIFY(q.exec(QStringLiteral("SELECT name FROM sqlite_temp_master WHERE type = 'trigger'")));
        QVERIFY(!q.next());
    }
};

// Runs with a QCoreApplication and no GUI, which is enough for the models and supplies the event
// loop the idle work needs.
QTEST_GUILESS_MAIN(TestObjectQueryModel)
#include "tst_objectquerymodel.moc"
