// The serial port list over a port enumeration the test controls: what each
// role shows, and how reload() removes, keeps and appends rows.

#include <qmlserialportlist.h>

#include <QAbstractItemModelTester>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QtTest>

using Port = QMLSerialPortList::Port;

namespace {
// "name:description" per port; the path is /dev/<name>.
QList<Port> ports(const QStringList &specs)
{
    // Only the first colon separates: "a:x:y" gives the name a and the description x:y, and
    // "ttyS0:" gives an empty description.
    QList<Port> list;
    for (const QString &spec : specs) {
        const QString name = spec.section(QLatin1Char(':'), 0, 0);
        list.append({name, spec.section(QLatin1Char(':'), 1), QStringLiteral("/dev/") + name});
    }
    return list;
}

QStringList column(const QMLSerialPortList &model, int role)
{
    // Goes through data() as a view would. An invalid value turns into an empty string, so a
    // missing value shows up in the comparison.
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row), role).toString());
    return values;
}
} // namespace

// The model takes a function that lists the ports, so the tests decide what the system appears to
// have. Only systemPorts() asks the real machine.
class TestQmlSerialPortList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roles()
    {
        // The rows are there right after construction, without a call to reload().
        QMLSerialPortList model([] { return ports({"ttyUSB0:FT232R USB UART", "ttyS0:"}); });
        QCOMPARE(model.count(), 2);
        QCOMPARE(model.rowCount(), 2);
        // The numbers are fixed on purpose: Qt::UserRole is 256, so the model's own roles start at
        // 257. A role put in between would shift the others and fail here.
        QCOMPARE(int(QMLSerialPortList::NameRole), 257);
        QCOMPARE(int(QMLSerialPortList::DescriptionRole), 258);
        QCOMPARE(int(QMLSerialPortList::DevicePathRole), 259);
        QCOMPARE(column(model, QMLSerialPortList::NameRole), (QStringList{"ttyUSB0", "ttyS0"}));
        QCOMPARE(column(model, Qt::DisplayRole), (QStringList{"ttyUSB0", "ttyS0"}));
        QCOMPARE(column(model, Qt::EditRole), (QStringList{"ttyUSB0", "ttyS0"}));
        // An empty description shows the name alone.
        QCOMPARE(column(model, QMLSerialPortList::DescriptionRole),
                 (QStringList{"FT232R USB UART (ttyUSB0)", "ttyS0"}));
        QCOMPARE(column(model, QMLSerialPortList::DevicePathRole), (QStringList{"/dev/ttyUSB0", "/dev/ttyS0"}));

        const QHash<int, QByteArray> names = model.roleNames();
        QCOMPARE(names.value(QMLSerialPortList::NameRole), QByteArray("name"));
        QCOMPARE(names.value(QMLSerialPortList::DescriptionRole), QByteArray("description"));
        QCOMPARE(names.value(QMLSerialPortList::DevicePathRole), QByteArray("devicePath"));
        QCOMPARE(names.value(Qt::DisplayRole), QByteArray("display"));

        // Whatever the model cannot answer gives an invalid QVariant: a role it does not serve,
        // row 2 of a list of two, and an index that points nowhere.
        QVERIFY(!model.data(model.index(0), Qt::DecorationRole).isValid());
        QVERIFY(!model.data(model.index(0), Qt::UserRole + 50).isValid());
        QVERIFY(!model.data(model.index(2), QMLSerialPortList::NameRole).isValid());
        QVERIFY(!model.data(QModelIndex(), QMLSerialPortList::NameRole).isValid());
    }

    void sibling()
    {
        QMLSerialPortList model([] { return ports({"a:", "b:"}); });
        const QModelIndex first = model.index(0);
        // The list has one column, so only column 0 has siblings. Rows outside 0 to 1 and an
        // invalid starting index lead to an invalid index as well.
        QCOMPARE(model.sibling(1, 0, first), model.index(1));
        QVERIFY(!model.sibling(2, 0, first).isValid());
        QVERIFY(!model.sibling(-1, 0, first).isValid());
        QVERIFY(!model.sibling(1, 1, first).isValid());
        QVERIFY(!model.sibling(1, 0, QModelIndex()).isValid());
    }

    void findPortName()
    {
        // Two ports are called b, at 1 and 2; the first one counts. A name that is not found gives
        // -1, also for an empty list of either type.
        QCOMPARE(QMLSerialPortList::findPortName(QStringLiteral("b"), ports({"a:", "b:x", "b:y"})), 1);
        QCOMPARE(QMLSerialPortList::findPortName(QStringLiteral("c"), ports({"a:", "b:"})), -1);
        QCOMPARE(QMLSerialPortList::findPortName(QStringLiteral("a"), QList<Port>()), -1);
        QCOMPARE(QMLSerialPortList::findPortName(QStringLiteral("a"), QList<QSerialPortInfo>()), -1);
    }

    void reload_data()
    {
        // Both lists are written in the "name:description" form that ports() reads.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("rows");      // names, then descriptions, after the reload
        QTest::addColumn<QStringList>("descriptions");
        QTest::addColumn<QStringList>("changes");   // "-row" removed, "+row" inserted, in order

        // The system's order plays no part for rows already shown: the same ports in another order
        // leave the rows as they are and emit nothing.
        QTest::newRow("nothing changes") << QStringList{"a:A", "b:B"} << QStringList{"b:B", "a:A"}
                                         << QStringList{"a", "b"} << QStringList{"A (a)", "B (b)"} << QStringList();
        QTest::newRow("a port goes") << QStringList{"a:A", "b:B", "c:C"} << QStringList{"a:A", "c:C"}
                                     << QStringList{"a", "c"} << QStringList{"A (a)", "C (c)"}
                                     << QStringList{"-1"};
        // Once b has left row 1, c moves up into it, so the second removal is at row 1 again.
        QTest::newRow("neighbours go") << QStringList{"a:A", "b:B", "c:C", "d:D"} << QStringList{"a:A", "d:D"}
                                       << QStringList{"a", "d"} << QStringList{"A (a)", "D (d)"}
                                       << QStringList{"-1", "-1"};
        // For the same reason both removals are at row 0.
        QTest::newRow("every port goes") << QStringList{"a:A", "b:B"} << QStringList()
                                         << QStringList() << QStringList() << QStringList{"-0", "-0"};
        // New ports come at the end, whatever their names.
        QTest::newRow("a port comes") << QStringList{"b:B", "c:C"} << QStringList{"a:A", "b:B", "c:C"}
                                      << QStringList{"b", "c", "a"} << QStringList{"B (b)", "C (c)", "A (a)"}
                                      << QStringList{"+2"};
        // The names run backwards, so a model that sorted its new rows would fail here.
        QTest::newRow("ports come in system order")
            << QStringList() << QStringList{"z:", "y:", "x:"} << QStringList{"z", "y", "x"}
            << QStringList{"z", "y", "x"} << QStringList{"+0", "+1", "+2"};
        // Removals come before insertions: a leaves row 0, b moves up into it, and c is then
        // appended as row 1. With the insertion first, c would have been reported at row 2.
        QTest::newRow("one goes, one comes") << QStringList{"a:A", "b:B"} << QStringList{"c:C", "b:B"}
                                             << QStringList{"b", "c"} << QStringList{"B (b)", "C (c)"}
                                             << QStringList{"-0", "+1"};
        // A row that stays keeps what it showed, even when the system now
        // describes the port otherwise.
        QTest::newRow("kept rows keep their description")
            << QStringList{"a:Old adapter", "b:B"} << QStringList{"a:New adapter", "b:B"} << QStringList{"a", "b"}
            << QStringList{"Old adapter (a)", "B (b)"} << QStringList();
        // Two ports of one name: each row takes one of them.
        QTest::newRow("same name twice") << QStringList{"a:1", "a:2"} << QStringList{"a:3"}
                                         << QStringList{"a"} << QStringList{"1 (a)"} << QStringList{"-1"};
        // The row already there uses up one of the two ports named a. The other is left over and
        // becomes a new row, so a name alone does not count as known; each port needs a row of its
        // own.
        QTest::newRow("same name comes again") << QStringList{"a:1"} << QStringList{"a:1", "a:2"}
                                               << QStringList{"a", "a"} << QStringList{"1 (a)", "2 (a)"}
                                               << QStringList{"+1"};
    }

    void reload()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, descriptions);
        QFETCH(QStringList, changes);

        // The model's function holds a reference to this list. Assigning to it later changes what
        // the next reload() finds, and since it is declared before the model it is still there
        // when the model is destroyed.
        QList<Port> system = ports(before);
        QMLSerialPortList model([&system] { return system; });
        // Checks the model's signals and indexes against the rules for item models while rows come
        // and go, and reports a breach as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList seen;
        // Connected after construction, so the first filling of the list is not recorded.
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [&seen](const QModelIndex &, int first, int last) {
                    // Writes the first row once for each row removed. Taking out rows 1 to 2 in
                    // one step gives -1, -1, the same as removing row 1 twice, so the test does
                    // not depend on how removals are grouped.
                    for (int row = first; row <= last; ++row)
                        seen.append(QStringLiteral("-%1").arg(first));
                });
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [&seen](const QModelIndex &, int first, int last) {
                    // Here each row has its own number: inserting rows 0 to 2 at once gives +0,
                    // +1, +2, just like three single insertions.
                    for (int row = first; row <= last; ++row)
                        seen.append(QStringLiteral("+%1").arg(row));
                });
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // A reset would also end with the right rows, but views would lose their selection and
        // scroll position, so the test rules it out.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        system = ports(after);
        model.reload();
        QCOMPARE(column(model, QMLSerialPortList::NameRole), rows);
        QCOMPARE(column(model, QMLSerialPortList::DescriptionRole), descriptions);
        QCOMPARE(seen, changes);
        // Covers the rows that stay under a new description: their text is kept, so there is no
        // change to announce.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model.count(), rows.size());
    }

    // The system's own list: whatever this machine has, every entry named.
    void systemPorts()
    {
        // Without a function the model asks the system. On a machine with no serial port the loop
        // below has nothing to check and the counts are both 0.
        QMLSerialPortList model;
        QCOMPARE(model.count(), QMLSerialPortList::availablePorts().size());
        for (int row = 0; row < model.count(); ++row)
            QVERIFY(!model.data(model.index(row), QMLSerialPortList::NameRole).toString().isEmpty());
        model.reload();
        QCOMPARE(model.count(), QMLSerialPortList::availablePorts().size());
    }
};

QTEST_GUILESS_MAIN(TestQmlSerialPortList)
#include "tst_qmlserialportlist.moc"
