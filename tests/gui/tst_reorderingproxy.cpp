// The device list's model in the desktop application: the device table seen
// through ReorderingProxy, whose re-sorts arrive as a new order of the same
// rows while every other change passes through as the table announces it.

#include <reorderingproxy.h>

#include "../calvio/registry/registrytestsupport.h"

#include <objectfactory.h>
#include <objectquerymodel.h>
#include <zvkobject.h>
#include <zvkstdobject.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using Model = ObjectQueryModel;

namespace {
using RegistryTest::create;
using RegistryTest::setLabel;

// Reads the rows from top to bottom, so comparing two of these lists checks the order as well as
// which devices are present. It takes the base class, which lets the same walk serve both proxy
// and table.
QList<uint> uuids(const QAbstractItemModel *model)
{
    QList<uint> rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->data(model->index(row, 0), Model::UuidRole).toUInt();
    return rows;
}
} // namespace

// QtTest calls init() and cleanup() around each test function and each data row, so every case
// starts with five fresh devices, a new table and a new proxy. The database is opened once and
// shared by them all.
class tst_ReorderingProxy : public QObject
{
    Q_OBJECT

    std::unique_ptr<Model> table;
    std::unique_ptr<ReorderingProxy> proxy;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QList<QSharedPointer<ZVKObject>> devices;

private Q_SLOTS:
    void initTestCase()
    {
        // Added without a name, this becomes the default connection, which cleanup() fetches
        // again. An in-memory SQLite database lasts as long as its connection, so rows stay until
        // they are deleted.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        database.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(database.open());
        // QSignalSpy stores signal arguments as QVariant and needs their types registered. The
        // re-sort test reads the layout hint back this way.
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
        qRegisterMetaType<QList<QPersistentModelIndex>>();
    }

    void init()
    {
        // Deliberately out of order. With or without regard to case, ascending labels give Alpha,
        // Bravo, charlie, delta, echo.
        const QList<QByteArray> labels = {"delta", "Alpha", "charlie", "Bravo", "echo"};
        unsigned node = 0x50;
        for (const QByteArray &label : labels) {
            // The node ID falls as devices are made: delta gets 0x50, Alpha 0x4F, charlie 0x4E,
            // Bravo 0x4D and echo 0x4C. Later tests reuse 0x50 and 0x4D to make duplicates.
            devices << create(ZVKObject::Corvo40, node--);
            setLabel(devices.last(), label);
        }
        table.reset(ObjectFactory::instance()->createQueryModel());
        proxy.reset(new ReorderingProxy);
        QSignalSpy sourceChanged(proxy.get(), &ReorderingProxy::sourceChanged);
        proxy->setSource(table.get());
        QCOMPARE(sourceChanged.size(), 1);
        // Stays attached during the test and checks the proxy's signals and indexes as they
        // change; a broken model rule is reported as a test failure.
        tester.reset(new QAbstractItemModelTester(proxy.get(), QAbstractItemModelTester::FailureReportingMode::QtTest));
    }

    void cleanup()
    {
        // Taken down from the outside in: the tester watches the proxy, and the proxy reads the
        // table.
        tester.reset();
        proxy.reset();
        table.reset();
        devices.clear();
        ObjectFactory::destroy();
        QSqlQuery q(QSqlDatabase::database());
        QVERIFY(q.exec(QStringLiteral("DELETE FROM Devices")));
    }

    void showsTheTable()
    {
        QCOMPARE(proxy->rowCount(), 5);
        QCOMPARE(proxy->columnCount(), table->columnCount());
        QCOMPARE(proxy->roleNames(), table->roleNames());
        QCOMPARE(uuids(proxy.get()), uuids(table.get()));
        QCOMPARE(proxy->data(proxy->index(0, 3)), table->data(table->index(0, 3)));
        QCOMPARE(proxy->rowCount(proxy->index(0, 0)), 0);
    }

    // A re-sort is announced as a new order of the same rows, and the rows are
    // the table's in its new order; no reset reaches the views.
    void reSortIsANewOrder_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("order");
        QTest::newRow("label") << int(Model::LabelRole) << int(Qt::AscendingOrder);
        QTest::newRow("node ID, reversed") << int(Model::NodeIDRole) << int(Qt::DescendingOrder);
        // Made with node IDs running down: by uuid is the other way round.
        QTest::newRow("uuid") << int(Model::UuidRole) << int(Qt::AscendingOrder);
    }

    void reSortIsANewOrder()
    {
        QFETCH(int, role);
        QFETCH(int, order);
        QSignalSpy resets(proxy.get(), &QAbstractItemModel::modelReset);
        QSignalSpy aboutToChange(proxy.get(), &QAbstractItemModel::layoutAboutToBeChanged);
        QSignalSpy changed(proxy.get(), &QAbstractItemModel::layoutChanged);
        // Taken before the sort, since a persistent index is what a model has to update or
        // invalidate when its layout changes.
        const QPersistentModelIndex kept = proxy->index(2, 0);
        const QList<uint> before = uuids(proxy.get());
        table->setSort(Model::Role(role), Qt::SortOrder(order));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(aboutToChange.size(), 1);
        QCOMPARE(changed.size(), 1);
        // Argument 0 of layoutChanged is the list of parents, argument 1 the hint.
        QCOMPARE(changed.at(0).at(1).value<QAbstractItemModel::LayoutChangeHint>(), QAbstractItemModel::VerticalSortHint);
        QCOMPARE(uuids(proxy.get()), uuids(table.get()));
        // Guards the comparison above: a sort that moved nothing would satisfy it too.
        QVERIFY(uuids(proxy.get()) != before);
        // Where a row went is not known: an index kept across names none.
        QVERIFY(!kept.isValid());
    }

    // Sorted by the duplicate count, a new duplicate makes the table start
    // over with one row more: the views do too.
    void resetWithAnotherRowCountStaysAReset()
    {
        // Sorted before the spies exist, so the signals of this re-sort are not counted below.
        table->setSortBy(Model::NbOccurRole);
        QSignalSpy resets(proxy.get(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(proxy.get(), &QAbstractItemModel::layoutChanged);
        // Node ID 0x50 already belongs to "delta", so this device is its duplicate and the rows go
        // from five to six.
        QVERIFY(create(ZVKObject::Altair, 0x50));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(proxy->rowCount(), 6);
        QCOMPARE(uuids(proxy.get()), uuids(table.get()));
    }

    void rowsAndChangesPassThrough()
    {
        QSignalSpy inserted(proxy.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(proxy.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy dataChanged(proxy.get(), &QAbstractItemModel::dataChanged);

        // A second device on node ID 0x4D, among the others.
        QSharedPointer<ZVKObject> added = create(ZVKObject::Altair, 0x4D);
        QVERIFY(added);
        QCOMPARE(inserted.size(), 1);
        // The sort order decides where the new row lands, so its place is looked up in the table.
        // First and last inserted row must both equal it, meaning exactly one row.
        const int row = uuids(table.get()).indexOf(added->uuid());
        QCOMPARE(inserted.at(0).at(1).toInt(), row);
        QCOMPARE(inserted.at(0).at(2).toInt(), row);
        QCOMPARE(proxy->rowCount(), 6);
        QCOMPARE(uuids(proxy.get()), uuids(table.get()));

        // Drops whatever the insertion itself announced, leaving the signals that follow the new
        // label.
        dataChanged.clear();
        setLabel(added, "foxtrot");
        QVERIFY(!dataChanged.isEmpty());
        bool announced = false;
        for (const QList<QVariant> &args : qAsConst(dataChanged)) {
            // Several signals may arrive, and one match is enough. The index must belong to the
            // proxy: a table index handed on unmapped would have the right row but the wrong
            // model.
            const QModelIndex at = args.at(0).toModelIndex();
            announced = announced || (at.model() == proxy.get() && at.row() == row &&
                                      args.at(2).value<QVector<int>>().contains(Model::LabelRole));
        }
        QVERIFY(announced);
        QCOMPARE(proxy->data(proxy->index(row, 0), Model::LabelRole).toByteArray(), QByteArray("foxtrot"));

        QVERIFY(ObjectFactory::instance()->destroyObject(added->uuid()));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.at(0).at(1).toInt(), row);
        QCOMPARE(proxy->rowCount(), 5);
        QCOMPARE(uuids(proxy.get()), uuids(table.get()));
    }

    void sourceGoneLeavesNoRows()
    {
        tester.reset();
        QSignalSpy resets(proxy.get(), &QAbstractItemModel::modelReset);
        // The proxy outlives its source here and has to notice the destruction by itself, with a
        // single reset. The later reset() in cleanup() then finds an empty pointer and does
        // nothing.
        table.reset();
        QCOMPARE(resets.size(), 1);
        QCOMPARE(proxy->rowCount(), 0);
        QCOMPARE(proxy->source(), nullptr);
        QVERIFY(!proxy->data(proxy->index(0, 0), Model::UuidRole).isValid());
    }
};

QTEST_GUILESS_MAIN(tst_ReorderingProxy)
#include "tst_reorderingproxy.moc"
