// The calvio program as a user and a script meet it: exit codes (0 success, 1 a
// failed operation, 2 a bad command line), --help of every command, errors on
// stderr, JSON on stdout, progress only on a terminal, the library's debug lines
// only with --verbose, and bad input that leaves the device database untouched.

#include "calviorun.h"

#include <socatpair.h>

#include <QJsonArray>
#include <QSet>
#include <QSqlError>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using CalvioRun::Result;

namespace {
// Reads the whole file so that a case can compare it before and after running the program. A file
// that cannot be opened yields a marker instead of an empty array, so a file that vanishes between
// the two reads shows up as a difference and cannot be mistaken for an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A pseudo-terminal whose slave side stands for the user's terminal.
class Terminal
{
public:
    // The descriptor stays -1 until posix_openpt succeeds, so an object that was never opened
    // closes nothing. If a later step of open() fails, the master is still released here.
    ~Terminal()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    // The order matters: the slave can be opened by name only after grantpt and unlockpt. O_NOCTTY
    // keeps the new terminal from becoming the controlling terminal of the test process. The
    // master is made non-blocking because drain() reads until nothing is left and would otherwise
    // hang on a quiet terminal.
    bool open()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return false;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // ptsname returns a pointer to storage that a later call may overwrite, or null on
        // failure. The name is therefore copied into a QString at once, and null becomes the empty
        // string that the last line reports as failure.
        const char *name = ::ptsname(m_master);
        m_slave = name ? QString::fromLocal8Bit(name) : QString();
        return !m_slave.isEmpty();
    }
    QString slave() const { return m_slave; }
    // What the program wrote to the terminal so far.
    QByteArray drain()
    {
        // The result is everything seen since open(), not just the new bytes, because m_seen keeps
        // growing. A caller has to come here regularly while the child runs: a terminal buffers a
        // limited amount, and a child writing to a full one would block.
        char buffer[4096];
        for (;;) {
            // Zero and errors both end the loop. With the non-blocking master, -1 is the normal
            // sign that no more output is waiting, so it is not treated as a failure.
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_seen.append(buffer, int(n));
        }
        return m_seen;
    }

private:
    int m_master = -1;
    QString m_slave;
    QByteArray m_seen;
};
// Six rows: mixed-case labels that tie without case, a row without label, a
// row without node ID, and two rows sharing node ID 000010. Their uuids are 1
// to 6 in this order.
bool fillTable(const QString &file)
{
    // The node ID and the label are variants because a row may lack them. An invalid variant here
    // stands for SQL NULL in the table, which differs from zero or an empty label.
    struct Row
    {
        QVariant nodeId;
        int type;
        QVariant label;
    };
    // Several expectations depend on this exact order, since a row's position gives its uuid.
    // "beta" is uuid 1 and "Beta" uuid 6, so the label tie has a visible uuid order; uuids 2 and 4
    // share 000010; uuid 3 has no node ID and uuid 5 no label. Inserting or moving a row shifts
    // the lists in listOrder_data() and the text in listTable().
    const Row rows[] = {
        {0x000030u, 4, QStringLiteral("beta")},  {0x000010u, 6, QStringLiteral("Alpha")},
        {QVariant(), 1, QStringLiteral("gamma")}, {0x000010u, 5, QStringLiteral("delta")},
        {0x000020u, 7, QVariant()},              {0x000005u, 4, QStringLiteral("Beta")},
    };
    bool ok = true;
    {
        // The connection and its query live in an inner block so that both are destroyed before
        // removeDatabase() is called. Qt warns that a connection is still in use when it is
        // removed while such objects exist.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("table"));
        db.setDatabaseName(file);
        ok = db.open();
        QSqlQuery insert(db);
        // The && keeps the statement from being prepared on a database that did not open, and the
        // loop below stops at the first failure. The function then still closes and removes the
        // connection before it reports false.
        ok = ok && insert.prepare(QStringLiteral("INSERT INTO Devices(uuid, nodeID, type, label) VALUES (?, ?, ?, ?)"));
        int uuid = 0;
        for (const Row &row : rows) {
            if (!ok)
                break;
            // Values are bound by position, so these four calls must follow the column order of
            // the INSERT. After exec() the position starts again at the first placeholder, which
            // lets one prepared statement serve all six rows.
            insert.addBindValue(++uuid);
            // An invalid variant is turned into a typed null, so the column receives NULL and not
            // a zero. Listing rows without a node ID first, with an occurrence count of 0, depends
            // on that difference.
            insert.addBindValue(row.nodeId.isNull() ? QVariant(QVariant::UInt) : row.nodeId);
            insert.addBindValue(row.type);
            insert.addBindValue(row.label.isNull() ? QVariant(QVariant::String) : row.label);
            ok = insert.exec();
            if (!ok)
                qWarning() << insert.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("table"));
    return ok;
}

// Keeps the order of the array, so comparing the result with an expected list checks the sort
// order as well as the contents. JSON numbers are read as doubles, which hold whole numbers of
// this size exactly.
QList<qint64> uuidsOf(const QJsonArray &devices)
{
    QList<qint64> uuids;
    for (const QJsonValue &device : devices)
        uuids.append(qint64(device.toObject().value(QStringLiteral("uuid")).toDouble()));
    return uuids;
}
} // namespace

// Qt Test runs initTestCase() first and then the slots in order of declaration; a slot ending in
// _data fills the table for the slot it is named after. The files built at the start are shared by
// the cases, so a case that has to change a database works on a copy, as
// listShowsLabelsBeyondLatin1() does. A change to m_registry or m_table would upset the row counts
// and orders other cases expect.
class TestCalvioCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Its first end is the serial port handed to the program wherever a bus has to open. Nothing
    // in these cases uses the other end, so the line stays silent.
    SocatPair m_pair;
    QString m_registry;    // a device database with two rows
    QString m_notDatabase; // a text file
    QString m_table;       // a registry of six rows for the device table
    Result m_emptyBus;     // discover on a line where nobody answers
    QByteArray m_terminal; // what that discover showed on its terminal

private Q_SLOTS:
    // Builds the shared files in a fixed order: discovery creates the database, a still empty copy
    // becomes the table, and then two rows go into the original. If any check here fails, Qt Test
    // skips the test functions, so none of them has to cope with a half-made fixture.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_pair.start(), qPrintable(m_pair.errorString()));

        // Discovery on a serial line where nobody answers, as a script runs it
        // (stdout to a pipe) from a terminal (stderr to a pseudo-terminal). It
        // also makes the device database the bad-input cases start from.
        m_registry = m_dir.filePath(QStringLiteral("registry.db"));
        // The terminal must outlive the child, because its destructor closes the master and writes
        // to the slave would fail from then on.
        Terminal terminal;
        QVERIFY(terminal.open());
        ChildProcess process;
        process.setProgram(CalvioRun::program());
        process.setArguments({QStringLiteral("discover"), QStringLiteral("--bus"),
                              QStringLiteral("serial:") + m_pair.first(), QStringLiteral("--db"), m_registry,
                              QStringLiteral("--json")});
        // Only stderr is redirected; stdout stays a pipe that the process object reads. This has
        // to be set before start(), as it takes effect when the child is launched.
        process.setStandardErrorFile(terminal.slave());
        process.start();
        QVERIFY(process.waitForStarted(10000));
        // Waiting in slices of 100 ms lets the loop empty the terminal between them, so a child
        // that draws a lot of progress does not stall on a full terminal buffer. The deadline of
        // three minutes ends the loop if the child hangs.
        QDeadlineTimer deadline(180000);
        while (!process.waitForFinished(100) && !deadline.hasExpired())
            terminal.drain();
        // The loop ends either because the child finished or because the deadline passed, so the
        // process state is asked afterwards to tell the two apart. A child still running then
        // fails the check on finished below.
        m_emptyBus = CalvioRun::collect(process, process.state() == QProcess::NotRunning);
        // One more drain after the loop picks up what the child wrote between the last slice and
        // its exit, which would otherwise be missing from the captured progress.
        m_terminal = terminal.drain();
        QVERIFY2(m_emptyBus.finished && m_emptyBus.exitCode == 0,
                 qPrintable(m_emptyBus.describe() + QString::fromLocal8Bit(m_terminal)));

        // An empty registry as discovery left it, filled with the rows the
        // device table cases sort.
        m_table = m_dir.filePath(QStringLiteral("table.db"));
        // The copy has to be taken before the two fixture rows are inserted below. Taken later,
        // the table would hold eight rows and listOrder(), which expects a count of 6, would fail.
        // QFile::copy() does not overwrite, so it also relies on the temporary directory being
        // fresh.
        QVERIFY(QFile::copy(m_registry, m_table));
        QVERIFY(fillTable(m_table));

        // Two devices in the registry, for the cases that must not touch it.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
            db.setDatabaseName(m_registry);
            QVERIFY(db.open());
            QSqlQuery insert(db);
            QVERIFY(
                insert.prepare(QStringLiteral("INSERT INTO Devices(nodeID, type, label) VALUES (?, ?, ?)")));
            // The uuid is left out, so the database assigns it. Other cases depend on these
            // values: 1A2B3C is the registered node that is paired with an unregistered one, and
            // as neither row is a Wren28, selecting that type finds nothing.
            for (const auto &row : {qMakePair(0x1A2B3Cu, 4), qMakePair(0x00BEEFu, 5)}) {
                insert.addBindValue(row.first);
                insert.addBindValue(row.second);
                insert.addBindValue(QStringLiteral("fixture"));
                QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
        // Establishes the count that the bad-input cases check again after each run, so a wrong
        // number there points at the run and not at the fixture.
        QCOMPARE(CalvioRun::deviceRows(m_registry), 2);

        m_notDatabase = m_dir.filePath(QStringLiteral("notes.txt"));
        QFile notes(m_notDatabase);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        // The line has 44 bytes, so the file has 8800. It must not be empty, because SQLite takes
        // an empty file for a new database and would accept it; this text is long enough to be
        // read as a header and rejected. The QFile destructor flushes and closes the file when the
        // function returns.
        notes.write(QByteArray("These are not the rows you are looking for.\n").repeated(200));
    }

    // Nobody answers: four discovery cycles, an empty result, progress on the
    // terminal and nothing but JSON on stdout.
    void emptyBus()
    {
        // Looks at the run stored by initTestCase() instead of starting another, since a complete
        // discovery on a silent line takes long.
        const QJsonObject json = m_emptyBus.json();
        QVERIFY2(!json.isEmpty(), m_emptyBus.out.constData());
        QVERIFY(json.value(QStringLiteral("bus")).toString().startsWith(QLatin1String("serial:")));
        QCOMPARE(json.value(QStringLiteral("database")).toString(), m_registry);
        QCOMPARE(json.value(QStringLiteral("cycles")).toInt(), 4);
        // The type is checked separately because toArray() returns an empty array for a missing
        // key too. The size check alone would pass if the program left "devices" out.
        QVERIFY(json.value(QStringLiteral("devices")).isArray());
        QCOMPARE(json.value(QStringLiteral("devices")).toArray().size(), 0);
        QVERIFY2(m_terminal.contains("Discovering:"), m_terminal.constData());
        // A carriage return followed by the escape sequence that erases to the end of the line is
        // how a progress line is redrawn in place. Its presence on the terminal and the absence of
        // any escape byte on stdout together show that the two streams are kept apart.
        QVERIFY(m_terminal.contains("\r\x1b[K"));
        QVERIFY(!m_emptyBus.out.contains('\x1b'));
    }

    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("stdoutHas"); // for code 0
        QTest::addColumn<QString>("stderrHas"); // for the others
        // Arguments as words; %PTY% is a serial port that opens.
        auto row = [](const char *name, const char *arguments, int code, const char *out, const char *err) {
            // Splitting at spaces and dropping empty parts turns "" into an empty list, which is
            // the call without any command. It also means that no single argument in these rows
            // can contain a space.
            QTest::newRow(name) << QString::fromLatin1(arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                << code << QString::fromLatin1(out) << QString::fromLatin1(err);
        };

        row("no command", "", 2, "", "Usage: calvio <command>");
        row("--help", "--help", 0, "Usage: calvio <command>", "");
        row("--version", "--version", 0, "calvio ", "");
        row("unknown command", "nosuch", 2, "", "unknown command 'nosuch'");
        row("help discover", "help discover", 0, "Usage: calvio discover [options]", "");
        row("sim --help", "sim --help", 0, "Usage: calvio sim [options]", "");
        row("discover --help", "discover --help", 0, "Usage: calvio discover [options]", "");
        row("demo --help", "demo --help", 0, "Usage: calvio demo [options]", "");
        row("list --help", "list --help", 0, "Usage: calvio list [options]", "");
        row("label --help", "label --help", 0, "Usage: calvio label [options] get | set <text>", "");
        row("groups --help", "groups --help", 0, "Usage: calvio groups [options] get | set <list>", "");
        row("sim unknown option", "sim --frobnicate", 2, "", "Unknown option 'frobnicate'");
        row("discover unknown option", "discover --frobnicate", 2, "", "Unknown option 'frobnicate'");
        row("demo unknown option", "demo --frobnicate", 2, "", "Unknown option 'frobnicate'");

        row("discover without bus", "discover", 2, "", "--bus is required");
        // The port in this row and in the similar ones below can be opened, so the flaw named in
        // the message is the sole reason for the refusal. With a dead port the run could fail with
        // code 1 for another reason.
        row("discover extra argument", "discover --bus serial:%PTY% extra", 2, "",
            "unexpected argument 'extra'");
        row("sim without bus", "sim", 2, "", "--bus is required");
        row("sim unknown type", "sim --bus serial:%PTY% --stub Pendant:12", 2, "",
            "unknown device type 'Pendant'");
        row("sim broadcast node id", "sim --bus serial:%PTY% --stub Corvo40:FFFFFF", 2, "",
            "'FFFFFF' is not a node ID");
        row("sim node id zero", "sim --bus serial:%PTY% --stub Corvo40:0", 2, "", "'0' is not a node ID");
        row("sim stub without id", "sim --bus serial:%PTY% --stub Corvo40", 2, "", "is not <type>:<node id>");
        // Both stubs name the same node in different spellings: 12 and 0x12 are read as
        // hexadecimal and become 000012. That the complaint is about the ID also shows that the
        // lower-case type name "altair" was accepted.
        row("sim node id twice", "sim --bus serial:%PTY% --stub Corvo40:12 --stub altair:0x12", 2, "",
            "node ID 000012 is given twice");
        row("sim negative random", "sim --bus serial:%PTY% --random -1", 2, "", "--random wants a number");
        row("sim nothing to simulate", "sim --bus serial:%PTY% --random 0", 2, "", "nothing to simulate");
        // 256 is the first value above the range, so the row pins the upper bound of 255.
        row("sim slots out of range", "sim --bus serial:%PTY% --slots 256", 2, "",
            "--slots wants a number from 1 to 255");
        // This command line is well formed and fails only when the port is opened, hence code 1.
        // The next row has an address that cannot be parsed at all, which counts as a bad command
        // line and gives code 2.
        row("sim port that does not open", "sim --bus serial:/nonexistent/ttyCALVIO", 1, "",
            "cannot open bus serial:/nonexistent/ttyCALVIO");
        row("sim uri without port", "sim --bus 239.255.0.1", 2, "",
            "Failed to parse MultiCast URI: 239.255.0.1");
        row("demo per-model zero", "demo --per-model 0", 2, "", "--per-model wants a number from 1");
        row("demo extra argument", "demo now", 2, "", "unexpected argument 'now'");
    }

    void exitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        // The placeholder is replaced inside each argument, so "serial:%PTY%" becomes the
        // identifier of the real port while the rest of the word stays.
        arguments.replaceInStrings(QStringLiteral("%PTY%"), m_pair.first());

        const Result result = CalvioRun::run(arguments, 60000);
        QVERIFY2(result.finished, qPrintable(result.describe()));
        // Checked before the exit code, because the code of a crashed process means nothing and
        // could match the expected number by chance.
        QCOMPARE(result.exitStatus, QProcess::NormalExit);
        QVERIFY2(result.exitCode == code, qPrintable(result.describe()));
        // The streams are checked in both directions. A successful call must leave stderr empty,
        // and a failed one must leave stdout empty, so output on the wrong stream fails the row
        // even when the text itself is right.
        if (code == 0) {
            QVERIFY2(result.outText().contains(stdoutHas), qPrintable(result.describe()));
            QVERIFY2(result.err.isEmpty(), qPrintable(result.describe()));
        } else {
            // Errors go to stderr only: a script reading stdout gets nothing.
            QVERIFY2(result.errText().contains(stderrHas), qPrintable(result.describe()));
            QVERIFY2(result.out.isEmpty(), qPrintable(result.describe()));
        }
    }

    void helpListsOptions_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("sim") << QStringLiteral("sim")
                             << QStringList{QStringLiteral("--bus"),    QStringLiteral("--stub"),
                                            QStringLiteral("--random"), QStringLiteral("--collisions"),
                                            QStringLiteral("--bind"),   QStringLiteral("--json"),
                                            QStringLiteral("--verbose")};
        QTest::newRow("discover") << QStringLiteral("discover")
                                  << QStringList{QStringLiteral("--bus"), QStringLiteral("--db"),
                                                 QStringLiteral("--bind"), QStringLiteral("--json"),
                                                 QStringLiteral("--verbose")};
        QTest::newRow("list") << QStringLiteral("list")
                              << QStringList{QStringLiteral("--db"), QStringLiteral("--sort"),
                                             QStringLiteral("--desc"), QStringLiteral("--json")};
        // Both commands select devices and reach the bus in the same way, so one list of options
        // serves them; an option added to this list is demanded from both.
        for (const char *command : {"label", "groups"})
            QTest::newRow(command) << QString::fromLatin1(command)
                                   << QStringList{QStringLiteral("--bus"),  QStringLiteral("--db"),
                                                  QStringLiteral("--node"), QStringLiteral("--type"),
                                                  QStringLiteral("--all"),  QStringLiteral("--bind"),
                                                  QStringLiteral("--json")};
        QTest::newRow("demo") << QStringLiteral("demo")
                              << QStringList{QStringLiteral("--per-model"), QStringLiteral("--json"),
                                             QStringLiteral("--verbose")};
    }

    void helpListsOptions()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, options);
        const Result result = CalvioRun::run({command, QStringLiteral("--help")}, 30000);
        QCOMPARE(result.exitCode, 0);
        // The help text is printed along with a missing option, since the option's name alone
        // would not show what the program wrote instead.
        for (const QString &option : options)
            QVERIFY2(result.outText().contains(option),
                     qPrintable(option + QLatin1Char('\n') + result.outText()));
    }

    // The node types --broadcast takes are listed in the help and in the error
    // for an unknown one, each once.
    void controlNamesEachNodeTypeOnce_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("before");
        QTest::newRow("help") << QStringList{QStringLiteral("control"), QStringLiteral("--help")}
                              << QStringLiteral("Node types: ");
        QTest::newRow("unknown type") << QStringList{QStringLiteral("control"), QStringLiteral("stop"),
                                                     QStringLiteral("--broadcast"), QStringLiteral("toaster")}
                                      << QStringLiteral("is not a node type (");
    }

    void controlNamesEachNodeTypeOnce()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, before);
        const Result result = CalvioRun::run(arguments, 30000);
        // The help arrives on stdout and the error on stderr. Joining them lets the same search
        // serve both rows, whichever stream carried the list.
        const QString text = result.outText() + result.errText();
        const int at = text.indexOf(before);
        QVERIFY2(at >= 0, qPrintable(result.describe()));
        const int start = at + before.size();
        // The list runs from the end of the marker to the first full stop or closing bracket,
        // which covers the sentence in the help and the brackets in the error. From "is not a node
        // type (all, corvo40)" it would cut out "all, corvo40" and split it into two names.
        const int end = text.indexOf(QRegularExpression(QStringLiteral("[.)]")), start);
        // Covers two failures at once: no closing character gives -1, and an empty list gives an
        // end equal to start.
        QVERIFY2(end > start, qPrintable(result.describe()));
        const QStringList names = text.mid(start, end - start).split(QStringLiteral(", "));
        // Two known names must be present before duplicates are counted. Without this check, a
        // wrongly cut piece of text with no repeated part would pass the comparison below.
        QVERIFY2(names.contains(QStringLiteral("all")) && names.contains(QStringLiteral("corvo40")),
                 qPrintable(result.describe()));
        // A set drops repeats, so its size equals that of the list exactly when no name occurs
        // twice.
        QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), names.size());
    }

    // Bad input is refused with a message naming what was wrong, and the device
    // database is left exactly as it was (not even opened for a bad command line).
    void badInputLeavesDatabase_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("textFile"); // the --db file is not a database
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        auto row = [](const char *name, const QString &bus, const QStringList &extra, bool textFile, int code,
                      const QString &message) {
            QTest::newRow(name) << bus << extra << textFile << code << message;
        };

        row("unknown bus identifier", QStringLiteral("usb:ttyUSB0"), {}, false, 2,
            QStringLiteral("unknown bus identifier 'usb:ttyUSB0'"));
        row("multicast uri without port", QStringLiteral("239.255.0.1"), {}, false, 2,
            QStringLiteral("Failed to parse MultiCast URI: 239.255.0.1"));
        row("multicast uri with empty port", QStringLiteral("239.255.0.1:"), {}, false, 2,
            QStringLiteral("Failed to parse MultiCast URI: 239.255.0.1:"));
        // 99999 is above 65535, the highest port number, so the address is fine and the message
        // must name the port.
        row("multicast uri with bad port", QStringLiteral("239.255.0.1:99999"), {}, false, 2,
            QStringLiteral("bad port '99999'"));
        row("multicast identifier without bind part", QStringLiteral("mcast:239.255.0.1:45000"), {}, false, 2,
            QStringLiteral("'mcast:239.255.0.1:45000' is not a multicast bus identifier"));
        row("group that is not multicast", QStringLiteral("10.1.2.3:45000"), {}, false, 2,
            QStringLiteral("10.1.2.3 is not a multicast group address"));
        row("bind address that is no address", QStringLiteral("239.255.0.1:45000"),
            {QStringLiteral("--bind"), QStringLiteral("somewhere")}, false, 2,
            QStringLiteral("'somewhere' is not a bind address"));
        row("serial identifier without port", QStringLiteral("serial:"), {}, false, 2,
            QStringLiteral("names no serial port"));
        row("serial port that does not open", QStringLiteral("serial:/nonexistent/ttyCALVIO"), {}, false, 1,
            QStringLiteral("cannot open bus serial:/nonexistent/ttyCALVIO"));
        // The bus opens here, so the database is the one thing that can fail. The command line
        // itself is well formed, which is why code 1 is expected and not 2.
        row("database file that is no database", QStringLiteral("serial:%PTY%"), {}, true, 1,
            QStringLiteral("cannot be used"));
    }

    void badInputLeavesDatabase()
    {
        QFETCH(QString, bus);
        QFETCH(QStringList, extra);
        QFETCH(bool, textFile);
        QFETCH(int, code);
        QFETCH(QString, message);
        bus.replace(QStringLiteral("%PTY%"), m_pair.first());
        // The chosen file is both the one passed to --db and the one compared afterwards, so each
        // row guards the very file its run could have changed.
        const QString db = textFile ? m_notDatabase : m_registry;
        const QByteArray before = fileBytes(db);

        // The extra arguments are appended after --json, so a row can add an option such as --bind
        // without repeating the rest of the command line.
        const Result result =
            CalvioRun::run(QStringList{QStringLiteral("discover"), QStringLiteral("--bus"), bus,
                                       QStringLiteral("--db"), db, QStringLiteral("--json")} +
                               extra,
                           60000);
        QVERIFY2(result.finished && result.exitCode == code, qPrintable(result.describe()));
        QVERIFY2(result.errText().contains(message), qPrintable(result.describe()));
        // Asked for JSON, a script gets the error as one object on stdout.
        const QJsonObject json = result.json();
        QCOMPARE(json.value(QStringLiteral("command")).toString(), QStringLiteral("discover"));
        // A missing key reads as 0, and no row here expects 0, so an error object without an exit
        // code fails too.
        QCOMPARE(json.value(QStringLiteral("exitCode")).toInt(), code);
        QVERIFY2(json.value(QStringLiteral("error")).toString().contains(message), qPrintable(result.describe()));
        QCOMPARE(fileBytes(db), before);
        // Rows can be counted only in a real database. For the text file, the byte comparison
        // above is the whole check.
        if (!textFile)
            QCOMPARE(CalvioRun::deviceRows(db), 2);
    }

    // The commands that work on registered devices refuse bad input with a
    // message naming it: a bad command line (2) before anything is opened, a
    // selection the registry cannot satisfy (1) before any job runs. The
    // registry file stays byte for byte as it was, and a missing one is not made.
    void deviceCommandsRefuseBadInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // Arguments as words; %PTY% is a serial port that opens, %DB% the
        // registry of two devices (Corvo40 1A2B3C, Merlin45 00BEEF).
        auto row = [](const char *name, const char *arguments, int code, const char *message) {
            QTest::newRow(name) << QString::fromLatin1(arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                << code << QString::fromLatin1(message);
        };
        const char *common = " --bus serial:%PTY% --db %DB%";
        // Puts the bus and the database between the command and the rest, so "label put" with the
        // tail "--all" becomes "label put --bus serial:%PTY% --db %DB% --all". A value for set
        // therefore comes after these options and not directly behind the action. An empty tail
        // leaves a trailing space, which the split in row drops. The byte array is kept in a
        // variable because row receives a pointer into it.
        auto rowOn = [&row, common](const char *name, const char *command, const char *tail, int code,
                                    const char *message) {
            const QByteArray arguments = QByteArray(command) + common + ' ' + tail;
            row(name, arguments.constData(), code, message);
        };

        row("list unknown column", "list --db %DB% --sort colour", 2,
            "unknown column 'colour' (known: uuid, nodeid, type, label)");
        row("list extra argument", "list --db %DB% now", 2, "unexpected argument 'now'");
        row("list missing database", "list --db %DIR%/missing.db", 1, "no device database %DIR%/missing.db");
        row("list database that is no database", "list --db %TEXT%", 1, "cannot be used");

        rowOn("label without action", "label", "--all", 2, "say what to do: get, set or import");
        rowOn("label unknown action", "label put", "--all", 2, "unknown action 'put' (get, set or import)");
        rowOn("label set without text", "label set", "--all", 2, "label set wants the value to write");
        rowOn("label get with a value", "label get", "now --all", 2, "unexpected argument 'now'");
        // A registry that remembers no bus: the file does not exist.
        row("label without bus", "label get --db %DIR%/missing.db --all", 2, "--bus is required");
        // The same command line as in the row above. Each row looks for one piece of text, so the
        // two halves of the message take two rows.
        row("label without bus names the missing registry", "label get --db %DIR%/missing.db --all", 2,
            "; there is no registry file %DIR%/missing.db");
        row("label without database", "label get --bus serial:%PTY% --all", 2, "--db is required");
        rowOn("label node not hex", "label get", "--node 12G4", 2, "'12G4' is not a node ID");
        rowOn("label node broadcast", "label get", "--node FFFFFF", 2, "'FFFFFF' is not a node ID");
        // Qt's own hexadecimal reading takes a 0x of its own and a sign: only digits may follow ours.
        rowOn("label node prefix twice", "label get", "--node 0x0x1A", 2, "'0x0x1A' is not a node ID");
        rowOn("label node signed", "label get", "--node +1A", 2, "'+1A' is not a node ID");
        rowOn("label unknown type", "label get", "--type Corvo41", 2, "unknown device type 'Corvo41'");
        // 1A2B3C is in the registry, so the refusal is about combining the two ways of selecting
        // and not about an unknown node.
        rowOn("label all with node", "label get", "--all --node 1A2B3C", 2, "--all selects every device");
        rowOn("label without selection", "label get", "", 2, "no device named");
        // The text has ten digits and seven letters, 17 bytes, one more than fits.
        rowOn("label set too long", "label set", "0123456789ABCDEFG --all", 2,
              "a label holds at most 16 bytes; '0123456789ABCDEFG' is 17 bytes");
        // A1 is a good address, so the message has to single out the faulty entry and not quote
        // the whole list.
        rowOn("groups set bad address", "groups set", "A1,XYZ --all", 2, "'XYZ' is not a group address");
        // Read as hexadecimal, 1000000 is one more than FFFFFF, the largest value that fits in six
        // digits.
        rowOn("groups set address too wide", "groups set", "1000000 --all", 2,
              "'1000000' is not a group address");
        // 1 to 9 and A to F make 15 addresses, and 10 and 11 bring them to 17, all different. The
        // count passes the limit of 16 by one without relying on repeated entries.
        rowOn("groups set seventeen addresses", "groups set", "1,2,3,4,5,6,7,8,9,A,B,C,D,E,F,10,11 --all", 2,
              "a device has 16 group slots; 17 addresses given");

        rowOn("label node not in registry", "label get", "--node 123456", 1,
              "no device with node ID 123456 in the registry");
        // One of the two nodes exists, yet the whole command is refused. Labelling 1A2B3C and then
        // failing on 0BAD01 would leave the job half done.
        rowOn("label one node of two not in registry", "label set", "hall --node 1A2B3C --node 0BAD01", 1,
              "no device with node ID 0BAD01 in the registry");
        // The type is typed in lower case but reported as Wren28, so it was recognised as a known
        // type. That makes this an unmet selection with code 1, unlike Corvo41 above, which is no
        // type at all and gives code 2.
        rowOn("groups type not in registry", "groups get", "--type wren28", 1, "no Wren28 device in the registry");
        // With --bus given, the missing file is a failed operation and gives code 1. Without
        // --bus, in the rows further up, the same missing file leaves the bus unknown, which
        // counts as a bad command line and gives code 2.
        row("label missing database", "label get --bus serial:%PTY% --db %DIR%/missing.db --all", 1,
            "no device database %DIR%/missing.db");
        row("groups database that is no database", "groups get --bus serial:%PTY% --db %TEXT% --all", 1,
            "cannot be used");
        row("label bus that does not open", "label get --bus serial:/nonexistent/ttyCALVIO --db %DB% --all", 1,
            "cannot open bus serial:/nonexistent/ttyCALVIO");
    }

    void deviceCommandsRefuseBadInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, message);
        // Takes its text by value because replace() changes the string in place. The expected
        // message goes through it as well as the arguments, since some messages quote a path under
        // %DIR%.
        const auto fill = [this](QString text) {
            return text.replace(QStringLiteral("%PTY%"), m_pair.first())
                .replace(QStringLiteral("%DB%"), m_registry)
                .replace(QStringLiteral("%TEXT%"), m_notDatabase)
                .replace(QStringLiteral("%DIR%"), m_dir.path());
        };
        for (QString &argument : arguments)
            argument = fill(argument);
        message = fill(message);
        // Both files are read before and compared after each run, whichever of them the row names,
        // so a write to the other one is noticed too.
        const QByteArray registry = fileBytes(m_registry);
        const QByteArray notes = fileBytes(m_notDatabase);

        const Result result = CalvioRun::run(arguments, 60000);
        QVERIFY2(result.finished && result.exitCode == code, qPrintable(result.describe()));
        QVERIFY2(result.errText().contains(message), qPrintable(result.describe()));
        // These rows do not pass --json, so an error leaves stdout empty. With --json, as in
        // badInputLeavesDatabase(), the error is also written there as an object.
        QVERIFY2(result.out.isEmpty(), qPrintable(result.describe()));
        QCOMPARE(fileBytes(m_registry), registry);
        QCOMPARE(fileBytes(m_notDatabase), notes);
        QCOMPARE(CalvioRun::deviceRows(m_registry), 2);
        // SQLite creates a missing file when it opens one for writing, so a command that opened
        // the path without looking first would leave a file behind. The rows share this directory,
        // and such a file would also spoil later rows that need it to be missing.
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("missing.db"))));
    }

    // The device table in every sort column and order, the column named in any
    // case: labels without regard to case, rows without a value first, ties by
    // uuid; descending is the exact reverse. Rows sharing a node ID count each
    // other; a row without node ID counts none.
    void listOrder_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QList<qint64>>("ascending");
        QTest::newRow("uuid") << QStringLiteral("UUID") << QList<qint64>{1, 2, 3, 4, 5, 6};
        // uuid 3 has no node ID and comes first, followed by 000005 (6), 000010 (2 and 4, tied and
        // so ordered by uuid), 000020 (5) and 000030 (1).
        QTest::newRow("node id") << QStringLiteral("NodeID") << QList<qint64>{3, 6, 2, 4, 5, 1};
        // By name: Altair, Corvo40, DtsStd, Merlin45, Wren28.
        QTest::newRow("type") << QStringLiteral("type") << QList<qint64>{5, 1, 6, 3, 4, 2};
        // uuid 5 has no label and leads, then Alpha (2), the tie of beta (1) and Beta (6), delta
        // (4) and gamma (3). A comparison that respects case would put Beta before beta and swap 1
        // and 6.
        QTest::newRow("label") << QStringLiteral("LaBeL") << QList<qint64>{5, 2, 1, 6, 4, 3};
    }

    void listOrder()
    {
        QFETCH(QString, column);
        QFETCH(QList<qint64>, ascending);
        // Reversing the whole list also reverses the ties: by label, uuid 6 comes before uuid 1
        // when descending. A program that kept ties in ascending uuid order there would fail.
        QList<qint64> descending = ascending;
        std::reverse(descending.begin(), descending.end());
        const QByteArray before = fileBytes(m_table);

        for (const bool desc : {false, true}) {
            QStringList arguments{QStringLiteral("list"), QStringLiteral("--db"), m_table,
                                  QStringLiteral("--sort"), column, QStringLiteral("--json")};
            if (desc)
                arguments.append(QStringLiteral("--desc"));
            const Result result = CalvioRun::run(arguments, 60000);
            QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
            QVERIFY2(result.err.isEmpty(), qPrintable(result.describe()));
            const QJsonObject json = result.json();
            QCOMPARE(json.value(QStringLiteral("count")).toInt(), 6);
            // Both sides are lowered because the column is typed in mixed case and this case does
            // not fix the spelling in which it is reported.
            QCOMPARE(json.value(QStringLiteral("sortBy")).toString().toLower(), column.toLower());
            QCOMPARE(json.value(QStringLiteral("order")).toString(),
                     desc ? QStringLiteral("descending") : QStringLiteral("ascending"));
            const QJsonArray devices = json.value(QStringLiteral("devices")).toArray();
            QCOMPARE(uuidsOf(devices), desc ? descending : ascending);
            for (const QJsonValue &value : devices) {
                const QJsonObject device = value.toObject();
                const qint64 uuid = qint64(device.value(QStringLiteral("uuid")).toDouble());
                // uuid 3 has no node ID and counts 0, uuids 2 and 4 share 000010 and count 2 each,
                // and the rest count themselves, 1.
                QCOMPARE(device.value(QStringLiteral("nbOccur")).toInt(), uuid == 3 ? 0 : (uuid == 2 || uuid == 4) ? 2 : 1);
                // isNull() is false for a missing key, so the row without a node ID has to carry
                // the key with an explicit null.
                QCOMPARE(device.value(QStringLiteral("nodeID")).isNull(), uuid == 3);
            }
        }
        // Reading the table writes nothing.
        QCOMPARE(fileBytes(m_table), before);
    }

    // The table as a person reads it, and the JSON fields of one row.
    void listTable()
    {
        const Result result = CalvioRun::run(
            {QStringLiteral("list"), QStringLiteral("--db"), m_table, QStringLiteral("--sort"),
             QStringLiteral("label"), QStringLiteral("--desc")},
            60000);
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
        // Empty parts are dropped, so blank lines around the summary do not matter. Everything
        // else is compared character for character, including the column widths.
        const QStringList lines = result.outText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The row of uuid 5 ends directly after its count: a missing label leaves no trailing
        // spaces. A missing node ID is shown as a dash so that the column is not left blank.
        const QStringList expected{
            QStringLiteral("UUID  NODE ID  TYPE      OCCURS  LABEL"),
            QStringLiteral("3     -        DtsStd    0       gamma"),
            QStringLiteral("4     000010   Merlin45  2       delta"),
            QStringLiteral("6     000005   Corvo40   1       Beta"),
            QStringLiteral("1     000030   Corvo40   1       beta"),
            QStringLiteral("2     000010   Wren28    2       Alpha"),
            QStringLiteral("5     000020   Altair    1"),
            QStringLiteral("6 devices, by label descending."),
        };
        QCOMPARE(lines, expected);

        // Run without --sort to check the default column, which has to be the node ID.
        const Result json =
            CalvioRun::run({QStringLiteral("list"), QStringLiteral("--db"), m_table, QStringLiteral("--json")}, 60000);
        QVERIFY2(json.finished && json.exitCode == 0, qPrintable(json.describe()));
        const QJsonArray devices = json.json().value(QStringLiteral("devices")).toArray();
        QCOMPARE(json.json().value(QStringLiteral("sortBy")).toString(), QStringLiteral("nodeid"));
        QCOMPARE(json.json().value(QStringLiteral("command")).toString(), QStringLiteral("list"));
        // Index 1 is uuid 6, because the row without a node ID comes first and 000005 is the
        // lowest value. Comparing whole objects also fails on an additional field, not just on a
        // missing one. The outer brackets are needed because the commas inside the braces would
        // otherwise split the macro's arguments.
        QCOMPARE(devices.at(1).toObject(), (QJsonObject{{QStringLiteral("uuid"), 6},
                                                        {QStringLiteral("nodeID"), QStringLiteral("000005")},
                                                        {QStringLiteral("type"), QStringLiteral("Corvo40")},
                                                        {QStringLiteral("label"), QStringLiteral("Beta")},
                                                        {QStringLiteral("nbOccur"), 1}}));
    }

    // Labels beyond Latin-1, as the registry keeps a device's UTF-8 bytes and
    // as text stored as text: both listed as written, never as '?'.
    void listShowsLabelsBeyondLatin1()
    {
        const QString file = m_dir.filePath(QStringLiteral("labels.db"));
        // Works on a copy because the labels of uuids 1 and 2 are overwritten below, while
        // listOrder() and listTable() rely on the originals.
        QVERIFY(QFile::copy(m_table, file));
        const QString tokyo = QStringLiteral("\u6771\u4eac");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("labels"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery update(db);
            QVERIFY(update.prepare(QStringLiteral("UPDATE Devices SET label = ? WHERE uuid = ?")));
            // Each UTF-8 byte becomes one Latin-1 character. The two Japanese characters take
            // three bytes each, so with " 1" the stored string has eight characters, and the
            // program has to turn them back into four. The second update stores the text itself,
            // which must come out without such a conversion.
            update.addBindValue(QString::fromLatin1((tokyo + QStringLiteral(" 1")).toUtf8()));
            update.addBindValue(1);
            QVERIFY(update.exec());
            update.addBindValue(tokyo + QStringLiteral(" 2"));
            update.addBindValue(2);
            QVERIFY(update.exec());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("labels"));
        const Result json =
            CalvioRun::run({QStringLiteral("list"), QStringLiteral("--db"), file, QStringLiteral("--json")}, 60000);
        QVERIFY2(json.finished && json.exitCode == 0, qPrintable(json.describe()));
        // Looked up by uuid, so the check does not depend on the order in which the table is
        // listed.
        QHash<int, QString> labels;
        for (const QJsonValue &device : json.json().value(QStringLiteral("devices")).toArray())
            labels.insert(device.toObject().value(QStringLiteral("uuid")).toInt(),
                          device.toObject().value(QStringLiteral("label")).toString());
        QCOMPARE(labels.value(1), tokyo + QStringLiteral(" 1"));
        QCOMPARE(labels.value(2), tokyo + QStringLiteral(" 2"));
    }

    // The simulation ends, with an error, when its serial line goes away
    // instead of serving a dead port for ever.
    void simEndsWhenItsLineGoesAway()
    {
        // Has a pair of its own, since stopping the shared one would take away the port that other
        // cases open.
        SocatPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"),
                           QStringLiteral("serial:") + pair.first(), QStringLiteral("--random"),
                           QStringLiteral("2"), QStringLiteral("--json")}));
        // Waiting for the first line of output makes sure the simulation is up before its line is
        // removed. Stopped earlier, the pair could vanish before the port was opened, and the run
        // would fail with a different error.
        const QByteArray line = sim.firstLine();
        QVERIFY2(line.startsWith('{'), (line + sim.standardError()).constData());
        pair.stop();
        // The program needs some time to notice the loss, so its state is polled for up to 30
        // seconds. A simulation that kept serving the dead port would run into this limit.
        QTRY_VERIFY_WITH_TIMEOUT(!sim.isRunning(), 30000);
        QCOMPARE(sim.exitCode(), 1);
        QVERIFY2(sim.standardError().contains("stopped working"), sim.standardError().constData());
    }

    // The library's debug lines reach the terminal only when asked for twice:
    // once shows the engine's warnings, the second time its progress too.
    void verboseShowsDebugLines_data()
    {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("debug");
        // The flag is counted: one occurrence is not enough for debug lines, two are, whether
        // written apart as "-v -v" or together as "-vv".
        QTest::newRow("quiet") << QStringList() << false;
        QTest::newRow("--verbose") << QStringList{QStringLiteral("--verbose")} << false;
        QTest::newRow("-v -v") << QStringList{QStringLiteral("-v"), QStringLiteral("-v")} << true;
        QTest::newRow("-vv") << QStringList{QStringLiteral("-vv")} << true;
    }

    void verboseShowsDebugLines()
    {
        QFETCH(QStringList, flags);
        QFETCH(bool, debug);
        // A port that does not exist makes the run end quickly and gives the library a failure to
        // log, so no device or working line is needed. The exit code is 1 whatever the flags are.
        const QStringList arguments{QStringLiteral("discover"), QStringLiteral("--bus"),
                                    QStringLiteral("serial:/nonexistent/ttyCALVIO")};
        const Result result = CalvioRun::run(arguments + flags, 30000);
        QCOMPARE(result.exitCode, 1);
        // Comparing with the expected flag tests both directions: the line has to be there with
        // two flags and has to be absent with fewer.
        QVERIFY2(result.err.contains("[BusFactory]: error") == debug, result.err.constData());
    }

    // The demo as a script reads it: every step done, every simulated device
    // found and entered with its model's class.
    void demoJson()
    {
        // Two devices for each of four models make the eight that the counts below expect. The
        // seed is fixed so that each run simulates the same site.
        const Result result =
            CalvioRun::run({QStringLiteral("demo"), QStringLiteral("--json"), QStringLiteral("--per-model"),
                            QStringLiteral("2"), QStringLiteral("--seed"), QStringLiteral("11")});
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
        // Not a terminal: no progress, and no debug lines without --verbose.
        QVERIFY2(result.err.isEmpty(), qPrintable(result.describe()));
        const QJsonObject json = result.json();
        // This loop would pass on an empty list. The comparison of the ten step names that follows
        // rules that out and fixes their order as well.
        for (const QJsonValue &step : json.value(QStringLiteral("steps")).toArray())
            QVERIFY2(step.toObject().value(QStringLiteral("ok")).toBool(), qPrintable(result.describe()));
        QStringList steps;
        for (const QJsonValue &step : json.value(QStringLiteral("steps")).toArray())
            steps.append(step.toObject().value(QStringLiteral("name")).toString());
        QCOMPARE(steps, (QStringList{QStringLiteral("site"), QStringLiteral("discover"), QStringLiteral("check"),
                                     QStringLiteral("labels"), QStringLiteral("groups"),
                                     QStringLiteral("readback"), QStringLiteral("motors"), QStringLiteral("table"),
                                     QStringLiteral("firmware"), QStringLiteral("update")}));
        // The firmware step: the Merlin45s run an older version than the package
        // made for them, the Corvo40s and Wren28s are up to date.
        const QJsonArray checked =
            json.value(QStringLiteral("firmware")).toObject().value(QStringLiteral("devices")).toArray();
        // Six and not eight: three of the four models have a package, with two devices each.
        QCOMPARE(checked.size(), 6);
        for (const QJsonValue &value : checked) {
            const QJsonObject device = value.toObject();
            QCOMPARE(device.value(QStringLiteral("result")).toString(),
                     device.value(QStringLiteral("type")).toString() == QLatin1String("Merlin45")
                         ? QStringLiteral("outdated")
                         : QStringLiteral("up to date"));
        }
        // The update step: both Merlin45s brought to the package's version
        // through their simulated bootloader.
        const QJsonObject update = json.value(QStringLiteral("update")).toObject();
        QCOMPARE(update.value(QStringLiteral("updated")).toInt(), 2);
        for (const QJsonValue &value : update.value(QStringLiteral("devices")).toArray()) {
            const QJsonObject device = value.toObject();
            QCOMPARE(device.value(QStringLiteral("type")).toString(), QStringLiteral("Merlin45"));
            QCOMPARE(device.value(QStringLiteral("state")).toString(), QStringLiteral("updated"));
            QCOMPARE(device.value(QStringLiteral("newVersion")).toString(),
                     device.value(QStringLiteral("packageVersion")).toString());
        }

        // Keyed by node ID, so two devices with the same ID would collapse into one entry and the
        // size of 8 proves the IDs distinct. The models are counted separately for each array
        // entry.
        QMap<QString, QString> site;
        QMap<QString, int> perModel;
        for (const QJsonValue &value : json.value(QStringLiteral("site")).toArray()) {
            const QJsonObject stub = value.toObject();
            site.insert(stub.value(QStringLiteral("nodeID")).toString(),
                        stub.value(QStringLiteral("type")).toString());
            ++perModel[stub.value(QStringLiteral("type")).toString()];
        }
        QCOMPARE(site.size(), 8);
        QCOMPARE(perModel, (QMap<QString, int>{{QStringLiteral("Altair"), 2},
                                               {QStringLiteral("Corvo40"), 2},
                                               {QStringLiteral("Merlin45"), 2},
                                               {QStringLiteral("Wren28"), 2}}));

        // Collected in the same form as the simulated site, node ID to type, so that one
        // comparison catches a missing device, an invented one and a wrong type.
        QMap<QString, QString> found;
        QSet<qint64> uuids;
        for (const QJsonValue &value : json.value(QStringLiteral("devices")).toArray()) {
            const QJsonObject device = value.toObject();
            QCOMPARE(device.value(QStringLiteral("registry")).toString(), QStringLiteral("new"));
            uuids.insert(qint64(device.value(QStringLiteral("uuid")).toDouble()));
            found.insert(device.value(QStringLiteral("nodeID")).toString(),
                         device.value(QStringLiteral("type")).toString());
        }
        QCOMPARE(found, site);
        // Eight different uuids mean that no two devices share a registry entry. A missing uuid
        // would be read as 0, which the next check excludes.
        QCOMPARE(uuids.size(), 8);
        QVERIFY(!uuids.contains(0));

        // Every device labelled after its model and number, one result each.
        QMap<qint64, QString> labels;
        QSet<QString> labelTexts;
        for (const QJsonValue &value : json.value(QStringLiteral("labels")).toArray()) {
            const QJsonObject device = value.toObject();
            QVERIFY2(device.value(QStringLiteral("ok")).toBool(), qPrintable(result.describe()));
            const QString label = device.value(QStringLiteral("label")).toString();
            // A Corvo40 has to be labelled Corvo40-1 or Corvo40-2. Four models with two numbers
            // allow eight texts, so the count of eight different labels below means that each was
            // given exactly once.
            QVERIFY2(QRegularExpression(QStringLiteral("^%1-[12]$").arg(device.value(QStringLiteral("type")).toString()))
                         .match(label)
                         .hasMatch(),
                     qPrintable(label));
            labels.insert(qint64(device.value(QStringLiteral("uuid")).toDouble()), label);
            labelTexts.insert(label);
        }
        QCOMPARE(labels.size(), 8);
        QCOMPARE(labelTexts.size(), 8);

        // The groups went to exactly the Corvo40 devices, in one job.
        const QJsonObject groups = json.value(QStringLiteral("groups")).toObject();
        // The addresses as the demo reports them; the comparison with the slots read back from the
        // devices uses them, so no address is fixed in the test.
        const QJsonArray written = groups.value(QStringLiteral("written")).toArray();
        QCOMPARE(written.size(), 2);
        QCOMPARE(groups.value(QStringLiteral("devices")).toArray().size(), 2);
        for (const QJsonValue &value : groups.value(QStringLiteral("devices")).toArray()) {
            const QJsonObject device = value.toObject();
            QCOMPARE(device.value(QStringLiteral("type")).toString(), QStringLiteral("Corvo40"));
            QVERIFY(device.value(QStringLiteral("ok")).toBool());
        }

        // Read back from the devices: the labels written, the groups on the
        // Corvo40 devices only.
        const QJsonArray readBack = json.value(QStringLiteral("readBack")).toArray();
        QCOMPARE(readBack.size(), 8);
        for (const QJsonValue &value : readBack) {
            const QJsonObject device = value.toObject();
            const qint64 uuid = qint64(device.value(QStringLiteral("uuid")).toDouble());
            QCOMPARE(device.value(QStringLiteral("label")).toString(), labels.value(uuid));
            const QJsonArray slotList = device.value(QStringLiteral("groups")).toArray();
            QCOMPARE(slotList.size(), 16);
            const bool grouped = device.value(QStringLiteral("type")).toString() == QLatin1String("Corvo40");
            // Compared with grouped and not just verified, so it works both ways: a Corvo40 must
            // hold the two addresses in its first two slots, and a device of another model must
            // not.
            QCOMPARE(slotList.at(0) == written.at(0) && slotList.at(1) == written.at(1), grouped);
        }

        // The device table by label, every device once.
        const QJsonObject table = json.value(QStringLiteral("table")).toObject();
        QCOMPARE(table.value(QStringLiteral("sortBy")).toString(), QStringLiteral("label"));
        QStringList tableLabels;
        for (const QJsonValue &value : table.value(QStringLiteral("devices")).toArray())
            tableLabels.append(value.toObject().value(QStringLiteral("label")).toString());
        QStringList sorted = labels.values();
        // Repeats the program's rule of comparing labels without regard to case. The labels differ
        // even then, so there are no ties and the expected order is unambiguous.
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
        QCOMPARE(tableLabels, sorted);
    }

    // A site whose first device, the one winked, is also a member of the group
    // moved next (seed 3): the move waits for the wink, so every member gets there.
    void demoWinkedMotorInTheGroup()
    {
        const Result result =
            CalvioRun::run({QStringLiteral("demo"), QStringLiteral("--json"), QStringLiteral("--per-model"),
                            QStringLiteral("1"), QStringLiteral("--seed"), QStringLiteral("3")});
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
        const QJsonObject json = result.json();
        // The winked device is reported by node ID but the positions by uuid, so this map links
        // the two.
        QHash<QString, qint64> uuidOf;
        for (const QJsonValue &value : json.value(QStringLiteral("devices")).toArray())
            uuidOf.insert(value.toObject().value(QStringLiteral("nodeID")).toString(),
                          qint64(value.toObject().value(QStringLiteral("uuid")).toDouble()));
        const QJsonObject motors = json.value(QStringLiteral("motors")).toObject();
        QVERIFY(motors.value(QStringLiteral("winkSeen")).toBool());
        // The fallback of -1 stands for a node ID that was not found. It differs from the uuid 0
        // that a missing field yields, so a gap in the report cannot be taken for a match.
        const qint64 winked = uuidOf.value(motors.value(QStringLiteral("winked")).toString(), -1);
        bool winkedIsMember = false;
        for (const QJsonValue &value : motors.value(QStringLiteral("positions")).toArray()) {
            const QJsonObject position = value.toObject();
            if (qint64(position.value(QStringLiteral("uuid")).toDouble()) == winked)
                winkedIsMember = position.value(QStringLiteral("member")).toBool();
        }
        // Guards the premise of the case; the exit code above is what tells whether the move
        // succeeded. If the simulated site for this seed changes and its first device is no longer
        // in the group, this check fails and another seed is needed.
        QVERIFY2(winkedIsMember, qPrintable(result.describe()));
    }

    // The demo as a person reads it: its steps and a device table, and no
    // terminal control characters when the output is not a terminal.
    void demoTable()
    {
        const Result result =
            CalvioRun::run({QStringLiteral("demo"), QStringLiteral("--per-model"), QStringLiteral("1")});
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
        // Empty lines are kept here, unlike in listTable(), because a blank line marks the end of
        // each table in the loops below.
        const QStringList lines = result.outText().split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("== Step 1/10: Simulated site ==")));
        QVERIFY(lines.contains(QStringLiteral("== Step 2/10: Bus discovery ==")));
        QVERIFY(lines.contains(QStringLiteral("== Step 8/10: Device table by label ==")));
        QVERIFY(lines.contains(QStringLiteral("== Step 9/10: Firmware packages and the version check ==")));
        QVERIFY(lines.contains(QStringLiteral("== Step 10/10: Firmware update of the outdated devices ==")));
        const int header =
            lines.indexOf(QRegularExpression(QStringLiteral("^UUID +NODE ID +TYPE +LABEL +REGISTRY$")));
        QVERIFY2(header >= 0, qPrintable(result.outText()));
        int rows = 0;
        for (int i = header + 1; i < lines.size() && !lines.at(i).isEmpty(); ++i) {
            // The header has a LABEL column, but the pattern allows nothing except spaces between
            // the type and "new": at discovery the devices have no label yet.
            QVERIFY2(QRegularExpression(
                         QStringLiteral("^\\d+ +[0-9A-F]{6} +(Corvo40|Merlin45|Wren28|Altair) +new$"))
                         .match(lines.at(i))
                         .hasMatch(),
                     qPrintable(lines.at(i)));
            ++rows;
        }
        // One device for each of the four models. The count also catches a table that ends at
        // once, in which case the loop would have checked nothing.
        QCOMPARE(rows, 4);

        // The last table: by label, each device under its model's name.
        const int byLabel = lines.indexOf(QStringLiteral("The device table, sorted by label:"));
        QVERIFY2(byLabel >= 0, qPrintable(result.outText()));
        // value() returns an empty string past the end of the list, so output that stops after the
        // title fails the match instead of asserting on the index.
        QVERIFY2(QRegularExpression(QStringLiteral("^UUID +NODE ID +TYPE +OCCURS +LABEL$")).match(lines.value(byLabel + 1)).hasMatch(),
                 qPrintable(result.outText()));
        QStringList labels;
        for (int i = byLabel + 2; i < lines.size() && !lines.at(i).isEmpty(); ++i) {
            // Captures the type and the model part of the label, which have to be equal, as in a
            // Corvo40 labelled Corvo40-1. The rows begin two lines below the title because the
            // header comes between, and each count is 1 since the node IDs differ.
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("^\\d+ +[0-9A-F]{6} +(\\w+) +1 +(\\w+)-1$")).match(lines.at(i));
            QVERIFY2(match.hasMatch() && match.captured(1) == match.captured(2), qPrintable(lines.at(i)));
            labels.append(match.captured(2));
        }
        QCOMPARE(labels, (QStringList{QStringLiteral("Altair"), QStringLiteral("Corvo40"), QStringLiteral("Merlin45"),
                                      QStringLiteral("Wren28")}));
        QVERIFY(!result.out.contains('\r') && !result.out.contains('\x1b'));
        QVERIFY2(result.err.isEmpty(), qPrintable(result.describe()));
    }
};

// Creates a QCoreApplication, so the tests run without a display. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and its generated code needs the
// full definition.
QTEST_GUILESS_MAIN(TestCalvioCli)
#include "tst_calvio_cli.moc"
