// The cached model over tables that SQLite numbered itself (ids 1, 2, 3...):
// model rows, windows and ids must agree wherever the reader goes, appended rows
// read back at once and reach the table in batches of at most 254, and what the
// model refuses changes nothing.

#include <columnextenderproxymodel.h>
#include <sqlcachedmodel.h>

#include <QAbstractItemModelTester>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {
// The helpers and the models all reach the database through this one name. An SQLite :memory:
// database belongs to its connection, so a second connection would see an empty one without table
// T.
const QString kConnection = QStringLiteral("cached");

// The protected window mapping, for checking where the reader is.
class ProbeModel : public SqlCachedModel
{
public:
    using SqlCachedModel::SqlCachedModel;
    // Column 0 is enough, because the question is only whether the row maps into the reader's
    // present window. The reads in a test decide where that window lies, so call this after them.
    bool readerHolds(int row) const { return toSubModel(index(row, 0), false).isValid(); }
};

// A flat source of any width.
class GridModel : public QAbstractTableModel
{
public:
    GridModel(int rows, int columns) : m_rows(rows), m_columns(columns) {}
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // Zero under a valid parent keeps the source flat, as a table has to be.
        return parent.isValid() ? 0 : m_columns;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // The value tells its own position: row 2, column 5 gives 205. Values stay distinct as
        // long as there are fewer than 100 columns.
        return role == Qt::DisplayRole ? QVariant(index.row() * 100 + index.column()) : QVariant();
    }

private:
    int m_rows;
    int m_columns;
};

QSqlDatabase db()
{
    return QSqlDatabase::database(kConnection);
}

// Counts in the table itself, past the model's cache, so a test can tell rows written from rows
// merely appended. A failed query gives -1, which no expected count equals.
int storedRows()
{
    QSqlQuery query(db());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM T")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// Rows appended without an id, so SQLite numbers them; v repeats the id.
void fill(int rows)
{
    QSqlQuery query(db());
    // T has no AUTOINCREMENT, so once it is empty SQLite numbers from 1 again. That is what makes
    // row r the record with id r + 1.
    QVERIFY(query.exec(QStringLiteral("DELETE FROM T")));
    // One transaction for all inserts; otherwise each would be a commit of its own, which adds up
    // at 5000 rows.
    QVERIFY(db().transaction());
    QVERIFY(query.prepare(QStringLiteral("INSERT INTO T(v, name) VALUES(?, ?)")));
    for (int i = 1; i <= rows; ++i) {
        query.bindValue(0, i);
        query.bindValue(1, QStringLiteral("row %1").arg(i));
        QVERIFY(query.exec());
    }
    QVERIFY(db().commit());
}
} // namespace

class TestSqlCachedModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        // The tables live only as long as this connection is open, so it stays open for the whole
        // run.
        database.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(database.open());
    }

    void init()
    {
        // Runs before every test function and every data row, so no rows or ids carry over from
        // the one before.
        QSqlQuery query(db());
        QVERIFY(query.exec(QStringLiteral("DROP TABLE IF EXISTS T")));
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE T(id INTEGER PRIMARY KEY, v INTEGER, name TEXT)")));
    }

    void readsAgreeWithIds_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("first"); // the reader's window afterwards
        QTest::addColumn<int>("last");
        // The window reaches 127 rows to each side of the row read: 1000 - 127 = 873 and 1000 +
        // 127 = 1127, 255 rows in all.
        QTest::newRow("row 1000 of 5000") << 5000 << 1000 << 873 << 1127;
        // At the start the window is not cut short: it begins at 0 and still spans 255 rows, up to
        // 254.
        QTest::newRow("first row") << 5000 << 0 << 0 << 254;
        // At the end it is cut: 4999 - 127 = 4872 up to the last row, 128 rows, without reaching
        // further back to make up for it.
        QTest::newRow("last row") << 5000 << 4999 << 4872 << 4999;
        // Both limits fall outside a small table: 99 - 127 is below 0, and 99 is already the last
        // row, so the window is the whole table.
        QTest::newRow("table of 100") << 100 << 99 << 0 << 99;
    }

    void readsAgreeWithIds()
    {
        QFETCH(int, rows);
        QFETCH(int, row);
        QFETCH(int, first);
        QFETCH(int, last);
        fill(rows);
        ProbeModel model(nullptr, db());
        model.setTable(QStringLiteral("T"));
        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(model.columnCount(), 3);

        // This read places the window; the one in the next line finds its row already there. Both
        // columns hold the same number because fill() stores the id in v as well.
        QCOMPARE(model.data(model.index(row, 1)).toInt(), row + 1);
        QCOMPARE(model.data(model.index(row, 0)).toInt(), row + 1);
        QVERIFY(model.readerHolds(first));
        QVERIFY(model.readerHolds(last));
        // Together with the two checks above, this pins the window's exact edges. A window
        // starting at 0 has no row before it to ask about.
        QVERIFY(first == 0 || !model.readerHolds(first - 1));
        QVERIFY(!model.readerHolds(last + 1));
        // Every row of the window is the row of its id.
        for (int r = first; r <= last; r += 17)
            QCOMPARE(model.data(model.index(r, 2)).toString(), QStringLiteral("row %1").arg(r + 1));
    }

    void otherRolesGiveNothing()
    {
        fill(10);
        SqlCachedModel model(nullptr, db());
        model.setTable(QStringLiteral("T"));
        QVERIFY(!model.data(model.index(3, 1), Qt::DecorationRole).isValid());
        QVERIFY(!model.data(model.index(3, 1), Qt::ToolTipRole).isValid());
        QCOMPARE(model.data(model.index(3, 1), Qt::EditRole).toInt(), 4);
        // Writing is limited by role like reading: a role that has no data must not reach the
        // record.
        QVERIFY(!model.setData(model.index(3, 1), 7, Qt::DecorationRole));
        QVERIFY(model.flags(model.index(3, 1)) & Qt::ItemIsEditable);
        QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    }

    void refusedInsertions_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("validParent");
        // With ten rows stored, row 10 is the only place where an insertion can be an append. Row
        // 5 would shift existing rows against their ids, and row 11 would leave a gap.
        QTest::newRow("in the middle") << 5 << 1 << false;
        QTest::newRow("past the end") << 11 << 1 << false;
        // The row is the right one here, so only the count can be the reason for the refusal.
        QTest::newRow("256 rows") << 10 << 256 << false;
        QTest::newRow("no rows") << 10 << 0 << false;
        // Row and count would do at the top level; only the parent is wrong, since a flat table
        // has no children.
        QTest::newRow("under a parent") << 10 << 1 << true;
    }

    void refusedInsertions()
    {
        QFETCH(int, row);
        QFETCH(int, count);
        QFETCH(bool, validParent);
        fill(10);
        SqlCachedModel model(nullptr, db());
        model.setTable(QStringLiteral("T"));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        const QModelIndex parent = validParent ? model.index(0, 0) : QModelIndex();
        QVERIFY(!model.insertRows(row, count, parent));
        QCOMPARE(model.rowCount(), 10);
        // A refused insertion must not be announced either, or attached views would count a row
        // that does not exist.
        QCOMPARE(inserted.count(), 0);
        // Submitting brings to light anything the refused call might have left pending: it would
        // show in the row count of the table.
        QVERIFY(model.submitAll());
        QCOMPARE(storedRows(), 10);
        QCOMPARE(model.data(model.index(9, 1)).toInt(), 10);
    }

    void appendedRowsFlushBeforeTheWindowFills()
    {
        fill(3);
        SqlCachedModel model(nullptr, db());
        model.setTable(QStringLiteral("T"));
        // Appends rows 3 to 256 one at a time, each at rowCount(). The value row + 1 is the id
        // SQLite will give the row once it is written.
        for (int i = 0; i < 254; ++i) {
            const int row = model.rowCount();
            QVERIFY(model.insertRows(row, 1));
            QVERIFY(model.setData(model.index(row, 1), row + 1));
        }
        // Counted and readable at once, not yet in the table.
        QCOMPARE(model.rowCount(), 257);
        QCOMPARE(model.data(model.index(256, 1)).toInt(), 257);
        QCOMPARE(storedRows(), 3);

        // The next one first writes the 254 out and moves the window to the end.
        QVERIFY(model.insertRows(257, 1));
        // The table now holds 3 + 254 = 257 rows, while the row just inserted is pending and
        // absent from this count.
        QCOMPARE(storedRows(), 257);
        QVERIFY(model.setData(model.index(257, 1), 258));
        // A batch need not be full: submit() writes the single pending row and brings the table to
        // 258.
        QVERIFY(model.submit());
        QCOMPARE(storedRows(), 258);

        // SQLite numbered them: id and row agree for old and appended rows.
        QSqlQuery query(db());
        // Since v was set to row + 1, a row whose id differs from its v was numbered out of step
        // with its place in the model.
        QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM T WHERE v <> id")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 0);
        // A second model has nothing cached by the first, so these values come from the table.
        SqlCachedModel again(nullptr, db());
        again.setTable(QStringLiteral("T"));
        // The first and last old rows, the first of the batch, one inside it, its last, and the
        // row that was submitted alone.
        for (int row : {0, 2, 3, 200, 256, 257})
            QCOMPARE(again.data(again.index(row, 0)).toInt(), row + 1);
    }

    void editsReachTheTable()
    {
        fill(2000);
        SqlCachedModel model(nullptr, db());
        model.setTable(QStringLiteral("T"));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The display role is accepted for writing like the edit role.
        QVERIFY(model.setData(model.index(1500, 2), QStringLiteral("edited"), Qt::DisplayRole));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1500, 2));
        // Read within the same window, so the new value has to show before it is submitted.
        QCOMPARE(model.data(model.index(1500, 2)).toString(), QStringLiteral("edited"));
        // Moving the reader away submits the edit.
        QCOMPARE(model.data(model.index(10, 1)).toInt(), 11);
        QSqlQuery query(db());
        // Row 10 lies far outside the window around row 1500, so the read above had to move the
        // reader. Row 1500 is the record with id 1501.
        QVERIFY(query.exec(QStringLiteral("SELECT name FROM T WHERE id = 1501")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("edited"));
    }

    void appendingWhileReadingFarBack_data()
    {
        QTest::addColumn<bool>("tester");
        QTest::newRow("plain") << false;
        // The tester reads next to every appended row, as a view does; it reads
        // every row too, so on a smaller table.
        QTest::newRow("with a model tester") << true;
    }

    void appendingWhileReadingFarBack()
    {
        QFETCH(bool, tester);
        const int stored = tester ? 300 : 600;
        const int appended = tester ? 300 : 700;
        fill(stored);
        SqlCachedModel model(nullptr, db());
        model.setTable(QStringLiteral("T"));
        // Declared after the model, so the tester is destroyed before the model it watches.
        QScopedPointer<QAbstractItemModelTester> check;
        if (tester)
            check.reset(new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest));
        for (int i = 0; i < appended; ++i) {
            const int row = model.rowCount();
            QVERIFY(model.insertRows(row, 1));
            // On failure the message gives the turn of the loop, which tells how many rows had
            // gone in before.
            QVERIFY2(model.setData(model.index(row, 1), row + 1), qPrintable(QString::number(i)));
            // Row i trails the end by the number of rows stored at the start, 300 or 600, which is
            // more than a window. The reader is thus sent far from the place of appending and has
            // to come back. From i = 600 on, the plain case reads rows that were appended
            // themselves.
            if (i % 50 == 0)
                QCOMPARE(model.data(model.index(i, 1)).toInt(), i + 1);
            // Reading next to the end drags the reader over the inserter's rows.
            if (i % 97 == 0)
                QCOMPARE(model.data(model.index(row - 1, 1)).toInt(), row);
        }
        QVERIFY(model.submitAll());
        QCOMPARE(storedRows(), stored + appended);
        // Both sides of the seam between old and appended rows, plus the ends and a middle row: 0,
        // 599, 600, 950 and 1299 in the plain case.
        for (int row : {0, stored - 1, stored, stored + appended / 2, stored + appended - 1})
            QCOMPARE(model.data(model.index(row, 0)).toInt(), row + 1);
    }

    void tableNameIsAnIdentifier()
    {
        fill(5);
        SqlCachedModel model(nullptr, db());
        // Has to be set before the call that warns. It also makes the warning compulsory: the test
        // fails if it never comes.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("failed to retrieve row count")));
        // Taken as one identifier, the text names a table that does not exist, so counting fails
        // and the model stays empty. Run as SQL, it would drop T, which the count of 5 below rules
        // out.
        model.setTable(QStringLiteral("T; DROP TABLE T"));
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(storedRows(), 5);
    }

    void destructionWritesAppendedRows()
    {
        fill(1);
        {
            SqlCachedModel model(nullptr, db());
            model.setTable(QStringLiteral("T"));
            QVERIFY(model.insertRows(1, 3));
            for (int row = 1; row < 4; ++row)
                QVERIFY(model.setData(model.index(row, 1), row + 1));
            // The three rows are still pending here; leaving the block destroys the model, and the
            // count after it shows them written.
            QCOMPARE(storedRows(), 1);
        }
        QCOMPARE(storedRows(), 4);
    }

    void selectKeepsAppendedRows()
    {
        fill(1);
        SqlCachedModel model(nullptr, db());
        model.setTable(QStringLiteral("T"));
        QVERIFY(model.insertRows(1, 1));
        QVERIFY(model.setData(model.index(1, 1), 2));
        // Selecting reads the table again, so the pending row has to be written first or it would
        // be lost with the old contents.
        QVERIFY(model.select());
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(storedRows(), 2);
        QCOMPARE(model.data(model.index(1, 1)).toInt(), 2);
    }

    void extraColumns_data()
    {
        QTest::addColumn<int>("sourceColumns");
        QTest::addColumn<int>("columns");
        QTest::newRow("6 + 3") << 6 << 9;
        // Without source columns the proxy shows none at all, not the three extra ones alone.
        QTest::newRow("no source columns") << 0 << 0;
    }

    void extraColumns()
    {
        QFETCH(int, sourceColumns);
        QFETCH(int, columns);
        GridModel source(4, sourceColumns);
        ColumnExtenderProxyModel proxy(3);
        proxy.setSourceModel(&source);
        QCOMPARE(proxy.columnCount(), columns);
        if (sourceColumns == 0)
            return;
        // Source columns are 0 to 5 and the extra ones 6 to 8; the four checks sit on both sides
        // of each border.
        QVERIFY(!proxy.isExtraColumn(5));
        QVERIFY(proxy.isExtraColumn(6));
        QVERIFY(proxy.isExtraColumn(8));
        QVERIFY(!proxy.isExtraColumn(9));
        // An extra cell has a place in the proxy but no counterpart in the source, so it must be
        // valid here and map to nothing.
        const QModelIndex extra = proxy.index(2, 7);
        QVERIFY(extra.isValid());
        QCOMPARE(extra.row(), 2);
        QCOMPARE(extra.column(), 7);
        QVERIFY(!proxy.mapToSource(extra).isValid());
        QVERIFY(!proxy.parent(extra).isValid());
        // Extra cells keep the source's bounds: row 4 is past its four rows, and column 9 is past
        // the last extra column.
        QVERIFY(!proxy.index(4, 7).isValid());
        QVERIFY(!proxy.index(2, 9).isValid());
        QCOMPARE(proxy.mapToSource(proxy.index(2, 5)), source.index(2, 5));
        // The tester checks the proxy as soon as it is constructed and reports violations as
        // failures of this test.
        QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
};

// Models and SQL need no windows, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestSqlCachedModel)
#include "tst_sqlcachedmodel.moc"
