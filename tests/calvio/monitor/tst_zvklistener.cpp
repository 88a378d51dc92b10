// The traffic log and its view: what is recorded from a bus (once, from the
// first frame's time on, only while enabled), how frames decode into columns,
// how edits rewrite the stored frame, and a log that SQLite numbered read back
// and appended to by a later model.

#include <zvklistenermodel.h>
#include <zvklistenerviewmodel.h>

#include <bus.h>
#include <dts.h>
#include <zvk.h>
#include <zvkbus.h>
#include <zvkmessage.h>

#include <QAbstractItemModelTester>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The models below are given no database. The fixture opens the connection under this name before
// any of them is constructed, and the helpers query the models' table through it.
const QString kConnection = QStringLiteral("ZVKListener");
// An address carries a node type beside the id. The source and destination columns hold the id
// alone, 0x1A2B3C, while the view's type roles give CORVO40.
const ZVK::Addr kMotor = ZVK::makeAddr(ZVK::NODETYPE_CORVO40, 0x1A2B3C);

// A frame from the host to the motor as raw bytes; the arguments go command, source, destination,
// payload. reply() is the same with the two addresses exchanged.
QByteArray request(quint8 cmd, const QByteArray &payload = QByteArray())
{
    return ZVKMessage(cmd, ZVK::hostAddr(), kMotor, payload).data();
}

QByteArray reply(quint8 cmd, const QByteArray &payload = QByteArray())
{
    return ZVKMessage(cmd, kMotor, ZVK::hostAddr(), payload).data();
}

// Compared with rowCount(), this shows whether a frame has reached the table or is only held by
// the model. A failed query gives -1, which matches no expected count.
int storedRows()
{
    QSqlQuery query(QSqlDatabase::database(kConnection));
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ZVKListener")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// The view's own roles choose their column themselves, so column 0 serves for all of them.
QVariant cell(const ZVKListenerViewModel &view, int row, int role)
{
    return view.data(view.index(row, 0), role);
}
} // namespace

class TestZVKListener : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    void openLog(const QString &file)
    {
        {
            // The second argument keeps this lookup from opening the connection. The block ends
            // the life of the copy before removeDatabase(), which requires that no QSqlDatabase
            // object for the connection is still in use.
            QSqlDatabase old = QSqlDatabase::database(kConnection, false);
            if (old.isValid())
                old.close();
        }
        QSqlDatabase::removeDatabase(kConnection);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        // Given :memory:, each call yields a new, empty log; given a file, the log continues from
        // what the file holds.
        db.setDatabaseName(file);
        QVERIFY(db.open());
        // How the command-line host keeps a log file: every frame is its own
        // commit, which the write-ahead log makes cheap.
        QSqlQuery query(db);
        // An in-memory database keeps its own journal mode, but the statement still succeeds, so
        // one function serves both kinds.
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
        QVERIFY(query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        // Runs before every test function and data row. A test that needs a file calls openLog()
        // again and so replaces this database.
        openLog(QStringLiteral(":memory:"));
    }

    void cleanupTestCase()
    {
        // The temporary object ends with this statement, so nothing refers to the connection when
        // it is removed. The file is closed before the temporary folder goes with the test object.
        QSqlDatabase::database(kConnection, false).close();
        QSqlDatabase::removeDatabase(kConnection);
    }

    void createsTheTableAndVersion()
    {
        // Constructing the model is all it takes: it creates its table in the empty database and
        // sets the version checked below.
        ZVKListenerModel model;
        QCOMPARE(model.tableName(), QStringLiteral("ZVKListener"));
        QCOMPARE(model.columnCount(), 6);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.userVersion(), 1);
        QVERIFY(model.isEnabled());
        QVERIFY(!model.isLoopback());

        // The expected warning must be announced before the call, and the test fails if it does
        // not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refusing table")));
        // Only the log's own table is accepted; the refusal leaves the model on the table it had.
        model.setTable(QStringLiteral("Devices"));
        QCOMPARE(model.tableName(), QStringLiteral("ZVKListener"));
    }

    void framesAreTimedFromTheFirst()
    {
        ZVKListenerModel model;
        // The first frame starts the clock, so its own time is 0 however long the model has
        // existed.
        model.message(BusMessage(request(DTS::GET_NODE_LABEL)));
        QTest::qWait(30);
        model.message(BusMessage(reply(DTS::POST_NODE_LABEL, "Hall")));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(storedRows(), 2);
        QCOMPARE(model.data(model.index(0, ZVKListenerModel::TimeColumn)).toLongLong(), 0);
        // Times are milliseconds since the first frame. Only a lower bound is checked, as a wait
        // may last longer than asked.
        QVERIFY(model.data(model.index(1, ZVKListenerModel::TimeColumn)).toLongLong() >= 30);
        QCOMPARE(model.data(model.index(1, ZVKListenerModel::CmdColumn)).toUInt(), uint(DTS::POST_NODE_LABEL));
        QCOMPARE(model.data(model.index(1, ZVKListenerModel::SrcColumn)).toUInt(), 0x1A2B3Cu);
        QCOMPARE(model.data(model.index(1, ZVKListenerModel::DestColumn)).toUInt(), ZVK::HostId);
        QCOMPARE(model.data(model.index(1, ZVKListenerModel::RawColumn)).toByteArray(),
                 reply(DTS::POST_NODE_LABEL, "Hall"));
        // Submitted at once: the row has its id.
        QCOMPARE(model.data(model.index(1, ZVKListenerModel::IdColumn)).toInt(), 2);
    }

    void loopbackFramesAreRecordedOnce()
    {
        // The braces matter: with parentheses this would declare a function named bus instead of
        // creating an object.
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        ZVKListenerModel model(&bus);
        // The bus was in loopback before the model was attached, so the model has to take over the
        // present state and not only later changes.
        QVERIFY(model.isLoopback());
        QSignalSpy recorded(&model, &ZVKListenerModel::recorded);
        QCOMPARE(bus.send(request(DTS::CTRL_WINK)), 0);
        // The frame arrives through the event loop, so the check keeps it running until the signal
        // has come.
        QTRY_COMPARE(recorded.count(), 1);
        // Leaves time for a second record of the same frame to arrive; without the wait the counts
        // below could pass too early.
        QTest::qWait(50);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(storedRows(), 1);

        // The same bus out of loopback: a sent frame comes only through bytesWritten.
        bus.setLoopback(false);
        QVERIFY(!model.isLoopback());
        // Called directly, in place of a real write on the bus.
        model.bytesWritten(request(DTS::CTRL_STOP, QByteArray(1, char(0xFF))));
        QCOMPARE(model.rowCount(), 2);
        // Argument 3 is true for a sent frame, and argument 0 is 1, the row the frame went to.
        QCOMPARE(recorded.last().at(3).toBool(), true);
        QCOMPARE(recorded.last().at(0).toInt(), 1);

        // Detached: nothing more is recorded.
        model.setBus(nullptr);
        QVERIFY(!model.bus());
        // With loopback on again the bus would hand its frames to an attached model, so an
        // unchanged count proves the detachment.
        bus.setLoopback(true);
        QCOMPARE(bus.send(request(DTS::CTRL_WINK)), 0);
        QTest::qWait(50);
        QCOMPARE(model.rowCount(), 2);
    }

    void disablingStopsRecordingAtOnce()
    {
        ZVKListenerModel model;
        ZVKListenerViewModel view(&model);
        QSignalSpy changed(&view, &ZVKListenerViewModel::enabledChanged);
        model.message(BusMessage(request(DTS::GET_NODE_ADDR)));
        view.setEnabled(false);
        // Setting the same value again must not signal a change; the count stays at 1.
        view.setEnabled(false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), false);
        QVERIFY(!model.isEnabled());
        // Received and sent frames come in by different methods, and the switch has to stop both.
        model.message(BusMessage(request(DTS::GET_NODE_ADDR)));
        model.bytesWritten(request(DTS::GET_NODE_ADDR));
        QCOMPARE(model.rowCount(), 1);
        view.setEnabled(true);
        QCOMPARE(changed.count(), 2);
        model.message(BusMessage(reply(DTS::POST_NODE_ADDR)));
        QCOMPARE(model.rowCount(), 2);
        // The two frames ignored in between used up no id: the next one recorded is number 2, so
        // row and id still agree.
        QCOMPARE(model.data(model.index(1, ZVKListenerModel::IdColumn)).toInt(), 2);
    }

    void undecodableSentFrameKeepsItsBytes()
    {
        ZVKListenerModel model;
        ZVKListenerViewModel view(&model);
        const QByteArray garbage = QByteArray::fromHex("0102E3");
        // Three bytes that do not make a frame are still recorded: the raw column keeps what was
        // sent even where nothing can be decoded.
        model.bytesWritten(garbage);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.data(model.index(0, ZVKListenerModel::RawColumn)).toByteArray(), garbage);
        // The decoded columns are null rather than zero in the model, which keeps "not decoded"
        // apart from a real zero.
        for (int column : {ZVKListenerModel::CmdColumn, ZVKListenerModel::SrcColumn, ZVKListenerModel::DestColumn})
            QVERIFY(model.data(model.index(0, column)).isNull());
        // The view reads those nulls as zero and formats them like any number, hence command 00
        // and the id 000000.
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::CmdRole).toString(), QStringLiteral("UNKNOWN(00)"));
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::SrcRole).toString(), QStringLiteral("000000"));
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::DestRole).toString(), QStringLiteral("000000"));
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::RawRole).toString(), QStringLiteral("0102E3"));
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::NodeTypeRole).toString(), QStringLiteral("HOST -> SENSOR"));
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::FrameDataRole).toByteArray(), QByteArray(""));
    }

    void decodedColumns()
    {
        ZVKListenerModel model;
        ZVKListenerViewModel view(&model);
        QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Three rows for three cases: a command with a name, a command byte and node type without
        // one, and a command from the second set.
        model.message(BusMessage(reply(DTS::POST_NODE_LABEL, "Hall A")));
        model.message(BusMessage(ZVKMessage(0x0A, kMotor, ZVK::makeAddr(11, 0x42)).data()));
        model.message(BusMessage(ZVKMessage(0x81, ZVK::hostAddr(), kMotor).data()));

        // Six columns come from the table; the view adds the node types and the data.
        QCOMPARE(view.columnCount(), 8);
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::DbIdRole).toInt(), 1);
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::CmdRole).toString(), QStringLiteral("POST_NODE_LABEL"));
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::SrcRole).toString(), QStringLiteral("1A2B3C"));
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::DestRole).toString(), QStringLiteral("FFFFFE"));
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::NodeTypeRole).toString(), QStringLiteral("CORVO40 -> HOST"));
        // The payload is shown as upper-case hex digits: "Hall A" is 48 61 6C 6C 20 41.
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::FrameDataRole).toByteArray(), QByteArray("48616C6C2041"));
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::SrcTypeRole).toString(), QStringLiteral("CORVO40"));
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::DestTypeRole).toString(), QStringLiteral("HOST"));
        QCOMPARE(cell(view, 0, ZVKListenerViewModel::RawRole).toString(),
                 QString::fromLatin1(reply(DTS::POST_NODE_LABEL, "Hall A").toHex().toUpper()));
        // The display role goes by column: column 2 gives the same text as CmdRole, and column 6,
        // which the table lacks, the same as NodeTypeRole.
        QCOMPARE(view.data(view.index(0, 2)).toString(), QStringLiteral("POST_NODE_LABEL"));
        QCOMPARE(view.data(view.index(0, 6)).toString(), QStringLiteral("CORVO40 -> HOST"));
        QVERIFY(!view.data(view.index(0, 6), Qt::DecorationRole).isValid());
        // One past the last role, destType at 265.
        QVERIFY(!cell(view, 0, 266).isValid());

        // A byte neither command set knows, with lower-case digits; an unassigned node type.
        QCOMPARE(cell(view, 1, ZVKListenerViewModel::CmdRole).toString(), QStringLiteral("UNKNOWN(0a)"));
        QCOMPARE(cell(view, 1, ZVKListenerViewModel::DestTypeRole).toString(), QStringLiteral("UNKNOWN(0b)"));
        // 0x81 is shown with the prefix of its set around the name, so it cannot be mistaken for a
        // command of the first set.
        QCOMPARE(cell(view, 2, ZVKListenerViewModel::CmdRole).toString(), QStringLiteral("RTQv2(GET_CHANNEL)"));

        QCOMPARE(view.getTime(0), 0);
        // A row that does not exist also gives 0, so the caller cannot tell it from the first
        // frame by the result.
        QCOMPARE(view.getTime(99), 0);

        // In column order, as the loop uses the position in the list as the section.
        const QStringList headers{"id", "time", "command", "source", "dest", "raw frame", "node type", "data"};
        for (int section = 0; section < headers.size(); ++section)
            QCOMPARE(view.headerData(section, Qt::Horizontal).toString(), headers.at(section));
        QVERIFY(!view.headerData(8, Qt::Horizontal).isValid());
        QVERIFY(!view.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QCOMPARE(view.headerData(2, Qt::Vertical).toInt(), 2);

        const QHash<int, QByteArray> roles = view.roleNames();
        // Written as numbers on purpose of the check: the roles start at Qt::UserRole, which is
        // 256, and a role inserted among them would shift those after it.
        QCOMPARE(roles.value(256), QByteArray("dbId"));
        QCOMPARE(roles.value(263), QByteArray("frameData"));
        QCOMPARE(roles.value(265), QByteArray("destType"));
        // The added columns have no source cell to take flags from, yet they must behave like the
        // others in their row.
        QCOMPARE(view.flags(view.index(0, 7)), view.flags(view.index(0, 0)));
        QCOMPARE(view.flags(QModelIndex()), Qt::NoItemFlags);
    }

    void editsRewriteTheFrame_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("expected"); // the frame afterwards
        // Every row starts from the frame request(0x55, "ab") and changes one part of it; the rest
        // must come out as it was.
        QTest::newRow("cmd") << int(ZVKListenerViewModel::CmdRole) << QVariant(0x45) << request(0x45, "ab");
        // The edit role names no part of the frame, so here the column of the cell decides.
        QTest::newRow("cmd cell") << int(Qt::EditRole) << QVariant(0x46) << request(0x46, "ab");
        // The value is an id without a node type; the source keeps its type as host.
        QTest::newRow("source") << int(ZVKListenerViewModel::SrcRole) << QVariant(0x123456)
                                << ZVKMessage(0x55, ZVK::makeAddr(ZVK::NODETYPE_HOST, 0x123456), kMotor, "ab").data();
        // Likewise for the destination: only the id is given, and the expected frame carries type
        // 7 beside it.
        QTest::newRow("destination") << int(ZVKListenerViewModel::DestRole) << QVariant(0xABCDEF)
                                     << ZVKMessage(0x55, ZVK::hostAddr(), ZVK::makeAddr(7, 0xABCDEF), "ab").data();
        // Both types travel in one byte. With 0xE2 the source remains the host and the destination
        // becomes type 2, while both ids stay.
        QTest::newRow("node types") << int(ZVKListenerViewModel::NodeTypeRole) << QVariant(0xE2)
                                    << ZVKMessage(0x55, ZVK::hostAddr(), ZVK::makeAddr(2, 0x1A2B3C), "ab").data();
        // The payload is given as plain bytes, although reading the same role returns hex digits.
        QTest::newRow("payload") << int(ZVKListenerViewModel::FrameDataRole) << QVariant(QByteArray("Hall B"))
                                 << request(0x55, "Hall B");
        // An empty value is a real edit: it removes "ab" and leaves a frame without payload.
        QTest::newRow("empty payload") << int(ZVKListenerViewModel::FrameDataRole) << QVariant(QByteArray())
                                       << request(0x55);
    }

    void editsRewriteTheFrame()
    {
        QFETCH(int, role);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, expected);
        ZVKListenerModel model;
        ZVKListenerViewModel view(&model);
        model.message(BusMessage(request(0x55, "ab")));
        // The cell of the command column is used for every case, since the edit role depends on it
        // and the view's own roles do not.
        const QModelIndex cmdCell = view.index(0, ZVKListenerModel::CmdColumn);
        QSignalSpy changed(&view, &QAbstractItemModel::dataChanged);
        QVERIFY(view.setData(cmdCell, value, role));
        // Only that a change was signalled is checked, not how often, as one edit can touch
        // several columns.
        QVERIFY(!changed.isEmpty());
        const QByteArray raw = model.data(model.index(0, ZVKListenerModel::RawColumn)).toByteArray();
        QCOMPARE(raw.toHex(), expected.toHex());
        // The new bytes must form a complete frame again, not just differ in the edited place.
        QVERIFY(ZVKMessage(raw).isValid());
        // The decoded columns follow the frame, also in the table.
        QSqlQuery query(QSqlDatabase::database(kConnection));
        // Asks the database and not the model, so an edit that stayed in the cache would be
        // noticed.
        QVERIFY(query.exec(QStringLiteral("SELECT cmd, src, dest, raw FROM ZVKListener WHERE id = 1")));
        QVERIFY(query.next());
        const ZVKMessage frame(expected);
        QCOMPARE(query.value(0).toUInt(), uint(frame.cmd()));
        // With false the message gives the address in the form the column stores.
        QCOMPARE(query.value(1).toUInt(), frame.srcAddr(false));
        QCOMPARE(query.value(2).toUInt(), frame.destAddr(false));
        QCOMPARE(query.value(3).toByteArray(), expected);
    }

    void refusedEditsChangeNothing_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("source type all") << int(ZVKListenerViewModel::NodeTypeRole) << QVariant(0xF0);
        // 0x100 is 256, one more than a byte can hold; cut to a byte it would pass as 0.
        QTest::newRow("node types not a byte") << int(ZVKListenerViewModel::NodeTypeRole) << QVariant(0x100);
        QTest::newRow("payload too long") << int(ZVKListenerViewModel::FrameDataRole)
                                          << QVariant(QByteArray(53, 'x'));
        // Converting this text to a number yields 0, so the failed conversion itself has to cause
        // the refusal.
        QTest::newRow("cmd not a number") << int(ZVKListenerViewModel::CmdRole) << QVariant(QStringLiteral("x"));
        // The separate type roles are for reading; types are edited through NodeTypeRole, both at
        // once.
        QTest::newRow("source type role") << int(ZVKListenerViewModel::SrcTypeRole) << QVariant(1);
    }

    void refusedEditsChangeNothing()
    {
        QFETCH(int, role);
        QFETCH(QVariant, value);
        ZVKListenerModel model;
        ZVKListenerViewModel view(&model);
        model.message(BusMessage(request(0x55, "ab")));
        QVERIFY(!view.setData(view.index(0, 0), value, role));
        // The raw frame and the column decoded from it are both checked, as either could have been
        // changed before the refusal.
        QCOMPARE(model.data(model.index(0, ZVKListenerModel::RawColumn)).toByteArray(), request(0x55, "ab"));
        QCOMPARE(model.data(model.index(0, ZVKListenerModel::CmdColumn)).toUInt(), 0x55u);
    }

    void editingRawDecodesIt()
    {
        ZVKListenerModel model;
        model.message(BusMessage(request(0x55, "ab")));
        // The opposite direction to the view's edits: given a whole frame, the model derives the
        // other columns from it.
        QVERIFY(model.setData(model.index(0, ZVKListenerModel::RawColumn), reply(0x65, "xyz")));
        QCOMPARE(model.data(model.index(0, ZVKListenerModel::CmdColumn)).toUInt(), 0x65u);
        QCOMPARE(model.data(model.index(0, ZVKListenerModel::SrcColumn)).toUInt(), 0x1A2B3Cu);
        // The time column is the base model's: stored as given.
        QVERIFY(model.setData(model.index(0, ZVKListenerModel::TimeColumn), 1234));
        QCOMPARE(model.data(model.index(0, ZVKListenerModel::TimeColumn)).toInt(), 1234);
        // The id ties a row to its place in the table, so it cannot be edited.
        QVERIFY(!model.setData(model.index(0, ZVKListenerModel::IdColumn), 9));
    }

    void cleanupEmptiesTheLog()
    {
        ZVKListenerModel model;
        ZVKListenerViewModel view(&model);
        // Emptying a log that is already empty has to work as well.
        view.cleanup();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(storedRows(), 0);

        // More frames than the cached model keeps in one window, so the cleanup also has to remove
        // rows that are not loaded.
        for (int i = 0; i < 300; ++i)
            model.message(BusMessage(request(DTS::GET_NODE_ADDR)));
        // Gives the clock a known minimum for the last check of this test.
        QTest::qWait(20);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        view.cleanup();
        // Attached views learn of the whole cleanup from one reset instead of 300 removals.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(storedRows(), 0);
        QCOMPARE(model.userVersion(), 1);
        // Numbering starts again; the clock does not.
        model.message(BusMessage(request(DTS::CTRL_WINK)));
        QCOMPARE(model.data(model.index(0, ZVKListenerModel::IdColumn)).toInt(), 1);
        // The time still counts from the first frame before the cleanup, so at least the 20 ms
        // waited above have passed.
        QVERIFY(model.data(model.index(0, ZVKListenerModel::TimeColumn)).toLongLong() >= 20);
    }

    // A log file that SQLite numbered, read back and appended to by a later
    // model: row r is the frame with id r + 1, and the new frames follow on.
    void logFileReadBackAndAppended()
    {
        // A file is needed here, because an in-memory log would vanish when openLog() closes the
        // connection.
        const QString file = m_dir.filePath(QStringLiteral("log.db"));
        openLog(file);
        {
            // The block destroys this model before the connection it uses is closed and removed.
            ZVKListenerModel model;
            for (int i = 0; i < 1000; ++i)
                model.message(BusMessage(request(DTS::SET_NODE_LABEL, QByteArray::number(i))));
        }
        openLog(file);
        ZVKListenerModel model;
        ZVKListenerViewModel view(&model);
        QCOMPARE(model.rowCount(), 1000);
        // The jumps make the reader move back and forth: last row, first, middle, the two rows on
        // either side of the end of the first window (0 to 254), and one further on.
        for (int row : {999, 0, 500, 254, 255, 873}) {
            QCOMPARE(cell(view, row, ZVKListenerViewModel::DbIdRole).toInt(), row + 1);
            // Frame i carries its number as text, so row 500 has the payload "500", shown as
            // 353030. This ties the content to the row and not merely the id.
            QCOMPARE(cell(view, row, ZVKListenerViewModel::FrameDataRole).toByteArray(),
                     QByteArray::number(row).toHex().toUpper());
        }
        model.message(BusMessage(reply(DTS::ACK, QByteArray(1, char(DTS::SET_NODE_LABEL)))));
        QCOMPARE(model.rowCount(), 1001);
        QCOMPARE(cell(view, 1000, ZVKListenerViewModel::DbIdRole).toInt(), 1001);
        QCOMPARE(storedRows(), 1001);
        QSqlQuery query(QSqlDatabase::database(kConnection));
        QVERIFY(query.exec(QStringLiteral("SELECT MAX(id) FROM ZVKListener")));
        QVERIFY(query.next());
        // The highest id equals the number of rows, so the numbering continued without a gap.
        QCOMPARE(query.value(0).toInt(), 1001);
    }

    void viewTakesOnlyAListener()
    {
        ZVKListenerModel model;
        ZVKListenerViewModel view(&model);
        QCOMPARE(view.listenerModel(), &model);
        ZVKListenerViewModel other;
        // Another view is a model too, but not a listener. It is refused and the source stays
        // null, which the checks below then find handled: not enabled and no columns.
        other.setSourceModel(&view);
        QVERIFY(!other.sourceModel());
        QVERIFY(!other.isEnabled());
        QCOMPARE(other.columnCount(), 0);
    }
};

// No window is needed, but the waits and the loopback delivery need the event loop of the core
// application.
QTEST_GUILESS_MAIN(TestZVKListener)
#include "tst_zvklistener.moc"
