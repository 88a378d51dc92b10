// The commissioning workflow as a technician runs it on a site: simulated
// devices at one end of a serial line, calvio at the other. The bus and the
// registry are named once (the registry remembers its bus, the environment
// names either), devices are chosen as people know them (uuid, label, a base
// type), labels come in bulk from a file, replaced devices are forgotten, and
// what a device or a file says reaches the terminal only escaped.

#include "calviorun.h"

#include <socatpair.h>

#include <QJsonArray>
#include <QSet>
#include <QSqlError>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using CalvioRun::Result;
using Labels = QMap<QString, QString>; // node ID -> label

namespace {
// Gives a marker instead of no bytes on failure, so that an unreadable file is not mistaken for an
// empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces what the file held, which matters for the lists of labels: their data rows write to the
// same name one after the other. Fewer bytes written than asked for counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs statements on a registry file from outside, as another tool would.
bool execSql(const QString &file, const QStringList &statements, const QVariantList &values = {})
{
    // Declared outside the inner block because the result is still needed after the connection is
    // gone.
    bool ok = true;
    {
        // The block ends the life of db and of the queries before removeDatabase() is called; Qt
        // warns about a connection that is still in use and leaves such queries unusable. The
        // helpers use different connection names ("edit", "lock", "read"), so that one can be open
        // while another one works.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
        db.setDatabaseName(file);
        ok = db.open();
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            ok = ok && query.prepare(statement);
            // Statements with a placeholder get the values bound from the first one on, and
            // statements without one get none. Several statements with placeholders would
            // therefore all receive the same values.
            for (const QVariant &value : values) {
                if (statement.count(QLatin1Char('?')) > 0)
                    query.addBindValue(value);
            }
            ok = ok && query.exec();
            // A failed open() lands here as well: ok is false before the first statement,
            // prepare() and exec() are skipped, and the loop ends with the warning. Later
            // statements do not run after a failure.
            if (!ok) {
                qWarning() << statement << query.lastError().text();
                break;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("edit"));
    return ok;
}

// Another process's write lock on a registry file, held while it lives.
class WriteLock
{
public:
    // BEGIN EXCLUSIVE takes SQLite's lock at once and not at the first write, so no table has to
    // be touched. The lock may fail to come about, hence isHeld(), which a test checks before it
    // relies on being in the way of calvio.
    explicit WriteLock(const QString &file)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
        m_db.setDatabaseName(file);
        QSqlQuery query(m_db);
        m_held = m_db.open() && query.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    // Ends the transaction before closing. Nothing was written in it, so the rollback just gives
    // the lock back and the file stays as it was.
    ~WriteLock()
    {
        if (m_db.isOpen()) {
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
            m_db.close();
        }
        // The member is itself a handle on the connection and would outlive this body, so it is
        // emptied before the connection is removed.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("lock"));
    }
    bool isHeld() const { return m_held; }

private:
    QSqlDatabase m_db;
    // Stays false if the file cannot be opened or the transaction does not start.
    bool m_held = false;
};

// uuid -> label of every row, "<null>" for none.
QMap<qint64, QString> labelsIn(const QString &file)
{
    // Lies outside the block for the same reason as in execSql(): the connection can be removed
    // only when db and query are gone. A file that does not open gives an empty map.
    QMap<qint64, QString> labels;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("read"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT uuid, label FROM Devices"));
            // The label column holds the UTF-8 bytes of a label, one character per byte. For "ü"
            // that is U+00C3 U+00BC; toLatin1() turns them back into the bytes C3 BC, and
            // fromUtf8() reads those as "ü". A NULL is kept apart from an empty label.
            while (query.next())
                labels.insert(query.value(0).toLongLong(), query.value(1).isNull()
                                                               ? QStringLiteral("<null>")
                                                               : QString::fromUtf8(query.value(1).toString().toLatin1()));
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("read"));
    return labels;
}

// Sorted, so that results can be compared with a list of node IDs in ascending order, whatever
// order the command used.
QStringList nodesOf(const QJsonObject &json)
{
    QStringList nodes;
    for (const QJsonValue &device : json.value(QStringLiteral("devices")).toArray())
        nodes.append(device.toObject().value(QStringLiteral("nodeID")).toString());
    nodes.sort();
    return nodes;
}

// Starts from the environment of the test run, since the program may need the rest of it, but
// drops both calvio variables: a value set in the developer's shell would otherwise choose the bus
// or registry. The wanted ones go in afterwards, or they would be removed again.
QProcessEnvironment environment(const QMap<QString, QString> &set)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CALVIO_BUS"));
    env.remove(QStringLiteral("CALVIO_DB"));
    for (auto it = set.cbegin(); it != set.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}
} // namespace

// The simulator sits at one end of the serial pair and the calvio commands at the other.
// initTestCase() fills m_site once through discovery, and tests that write to a registry work on a
// copy of it, so they do not depend on each other's rows. The copies also carry the remembered
// bus, which is why most commands pass no --bus. The simulated devices are shared, however: labels
// and groups written to them stay for the tests that follow.
class TestCalvioWorkflow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The simulator opens first() and calvio second(). Declared before m_sim, so that it is
    // destroyed after it and the line outlives the process using it.
    SocatPair m_pair;
    CalvioRun::Background m_sim;
    QString m_site; // the registry discovery filled, labels set from outside
    // uuids are known only once discovery has given them out, so the test data writes %U and the
    // node ID, and the tests look the number up here.
    QMap<QString, qint64> m_uuidOf; // node ID -> uuid
    // Taken from the answer of discovery and not put together from the port's path, because later
    // commands are expected to report the bus in just this form.
    QString m_bus; // the bus as discovery named it

    // QFile::copy() does not overwrite, so a copy left by an earlier data row is removed first.
    // The result is empty if the copying fails.
    QString copyOfSite(const QString &name)
    {
        const QString copy = m_dir.filePath(name);
        QFile::remove(copy);
        return QFile::copy(m_site, copy) ? copy : QString();
    }

    // Goes through environment() even when env is empty, so that no command picks up a bus or
    // registry the test did not name.
    Result calvio(const QStringList &arguments, const QMap<QString, QString> &env = {})
    {
        return CalvioRun::run(arguments, 120000, environment(env));
    }

private Q_SLOTS:
    // The order matters: the serial pair must exist before sim opens it, sim must be ready before
    // discovery asks, and discovery must have made the rows before their labels can be changed.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_pair.start(), qPrintable(m_pair.errorString()));
        QVERIFY(m_sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), QStringLiteral("serial:") + m_pair.first(),
                             QStringLiteral("--stub"), QStringLiteral("Corvo40:000101"), QStringLiteral("--stub"),
                             QStringLiteral("Merlin45:000102"), QStringLiteral("--stub"),
                             QStringLiteral("Wren28:000103"), QStringLiteral("--stub"),
                             QStringLiteral("Altair:000104"), QStringLiteral("--json")}));
        // With --json the first line is an object that says sim is ready. Anything else is shown
        // together with what sim wrote to standard error, which is where a failed start explains
        // itself.
        const QByteArray ready = m_sim.firstLine();
        QVERIFY2(ready.startsWith('{'), (ready + m_sim.standardError()).constData());
        QCOMPARE(QJsonDocument::fromJson(ready).object().value(QStringLiteral("command")).toString(),
                 QStringLiteral("sim"));

        m_site = m_dir.filePath(QStringLiteral("site.db"));
        // Names the bus explicitly, as the registry does not exist yet and has none to remember.
        const Result found = calvio({QStringLiteral("discover"), QStringLiteral("--bus"),
                                     QStringLiteral("serial:") + m_pair.second(), QStringLiteral("--db"), m_site,
                                     QStringLiteral("--json")});
        QVERIFY2(found.finished && found.exitCode == 0, qPrintable(found.describe()));
        m_bus = found.json().value(QStringLiteral("bus")).toString();
        for (const QJsonValue &value : found.json().value(QStringLiteral("devices")).toArray()) {
            const QJsonObject device = value.toObject();
            // JSON numbers arrive as doubles, which hold whole numbers exactly up to 2^53, well
            // beyond a 32-bit value.
            m_uuidOf.insert(device.value(QStringLiteral("nodeID")).toString(),
                            qint64(device.value(QStringLiteral("uuid")).toDouble()));
        }
        // A map merges repeated keys, so four entries also mean four different node IDs. The
        // registry stores a node ID as a number: the rows below are 257 = 0x101 to 260 = 0x104.
        QCOMPARE(m_uuidOf.size(), 4);
        // Labels as a site would carry them; the devices themselves keep theirs.
        QVERIFY(execSql(m_site, {QStringLiteral("UPDATE Devices SET label = 'Hall A' WHERE nodeID = 257"),
                                 QStringLiteral("UPDATE Devices SET label = 'hall b' WHERE nodeID = 258"),
                                 QStringLiteral("UPDATE Devices SET label = 'Roof' WHERE nodeID = 259"),
                                 QStringLiteral("UPDATE Devices SET label = 'Box [2]' WHERE nodeID = 260")}));
    }

    void cleanupTestCase() { m_sim.stop(); }

    // Devices as people know them; the probe reads the groups, which leaves
    // the registry's labels alone. No --bus: the registry remembers it.
    void selection_data()
    {
        // %U000103 stands for the uuid of node 000103 and is filled in by selection(). The
        // expected nodes are in ascending order, as nodesOf() returns them.
        QTest::addColumn<QStringList>("criteria");
        QTest::addColumn<QStringList>("nodes");
        const QStringList all{QStringLiteral("000101"), QStringLiteral("000102"), QStringLiteral("000103"),
                              QStringLiteral("000104")};
        QTest::newRow("all") << QStringList{QStringLiteral("--all")} << all;
        QTest::newRow("uuid") << QStringList{QStringLiteral("--uuid"), QStringLiteral("%U000103")}
                              << QStringList{QStringLiteral("000103")};
        // Several uuids add up. They are given in descending order of node ID, which makes no
        // difference to the sorted result.
        QTest::newRow("two uuids") << QStringList{QStringLiteral("--uuid"), QStringLiteral("%U000103"),
                                                  QStringLiteral("--uuid"), QStringLiteral("%U000101")}
                                   << QStringList{QStringLiteral("000101"), QStringLiteral("000103")};
        QTest::newRow("exact label") << QStringList{QStringLiteral("--label"), QStringLiteral("Hall A")}
                                     << QStringList{QStringLiteral("000101")};
        // Patterns ignore case, so HALL* finds both "Hall A" and "hall b". A label without
        // wildcards must match exactly; selectionRefused_data() has "hall a" for that.
        QTest::newRow("label pattern, any case") << QStringList{QStringLiteral("--label"), QStringLiteral("HALL*")}
                                                 << QStringList{QStringLiteral("000101"), QStringLiteral("000102")};
        // One character for each question mark: R, two of any kind, f fits "Roof".
        QTest::newRow("label pattern with ?") << QStringList{QStringLiteral("--label"), QStringLiteral("R??f")}
                                              << QStringList{QStringLiteral("000103")};
        // Without * or ? the text is taken literally. Read as a pattern, [2] would be a set of
        // characters and would fit "Box 2", not the label that is there.
        QTest::newRow("label with brackets, as it is")
            << QStringList{QStringLiteral("--label"), QStringLiteral("Box [2]")} << QStringList{QStringLiteral("000104")};
        // The star makes this a pattern, and now the bracket needs care: [[] is a set that holds
        // just "[", so the pattern fits "Box [2]".
        QTest::newRow("brackets as a pattern") << QStringList{QStringLiteral("--label"), QStringLiteral("Box [[]*")}
                                               << QStringList{QStringLiteral("000104")};
        // Corvo40 and Altair derive from DtsMotor, Merlin45 and Wren28 from
        // DtsDcMotor, which derives from DtsMotor.
        QTest::newRow("base type DtsMotor") << QStringList{QStringLiteral("--type"), QStringLiteral("DtsMotor")} << all;
        // Written in lower case to show that type names are matched without regard to case.
        QTest::newRow("base type DtsDcMotor")
            << QStringList{QStringLiteral("--type"), QStringLiteral("dtsdcmotor")}
            << QStringList{QStringLiteral("000102"), QStringLiteral("000103")};
        QTest::newRow("base type DtsStd") << QStringList{QStringLiteral("--type"), QStringLiteral("DtsStd")} << all;
        QTest::newRow("model") << QStringList{QStringLiteral("--type"), QStringLiteral("Altair")}
                               << QStringList{QStringLiteral("000104")};
        // The criteria form a union: the type gives 000101, the label 000103 and the node 000104.
        // Were they to narrow each other down, nothing would be left. The node ID may be given
        // without its leading zeros.
        QTest::newRow("criteria add up")
            << QStringList{QStringLiteral("--type"), QStringLiteral("Corvo40"), QStringLiteral("--label"),
                           QStringLiteral("Roof"), QStringLiteral("--node"), QStringLiteral("104")}
            << QStringList{QStringLiteral("000101"), QStringLiteral("000103"), QStringLiteral("000104")};
    }

    void selection()
    {
        QFETCH(QStringList, criteria);
        QFETCH(QStringList, nodes);
        // Replaces the placeholders in the fetched copy. mid(2) cuts off "%U"; a node that
        // discovery did not find would give 0, which the command refuses as a uuid.
        for (QString &argument : criteria) {
            if (argument.startsWith(QLatin1String("%U")))
                argument = QString::number(m_uuidOf.value(argument.mid(2)));
        }
        const Result result =
            calvio(QStringList{QStringLiteral("groups"), QStringLiteral("get"), QStringLiteral("--db"), m_site,
                               QStringLiteral("--json")} +
                   criteria);
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
        QCOMPARE(nodesOf(result.json()), nodes);
        // No --bus was given, so the name in the result must have come from the registry.
        QCOMPARE(result.json().value(QStringLiteral("bus")).toString(), m_bus);
    }

    void selectionRefused_data()
    {
        QTest::addColumn<QStringList>("criteria");
        // 2 stands for a command line that is wrong in itself, whatever the registry holds; 1 for
        // a valid request that finds no device in it.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        auto row = [](const char *name, const QStringList &criteria, int code, const char *message) {
            QTest::newRow(name) << criteria << code << QString::fromLatin1(message);
        };
        row("uuid not a number", {QStringLiteral("--uuid"), QStringLiteral("1A")}, 2, "'1A' is not a uuid");
        row("uuid zero", {QStringLiteral("--uuid"), QStringLiteral("0")}, 2, "'0' is not a uuid");
        // The type exists as a base of the others but would select everything, so it is treated
        // like an unknown name.
        row("base of every type", {QStringLiteral("--type"), QStringLiteral("ZVKObj")}, 2,
            "unknown device type 'ZVKObj'");
        // The argument contains a real tab. The message shows it as a backslash and a t, hence the
        // doubled backslash in this literal.
        row("label with a tab", {QStringLiteral("--label"), QStringLiteral("a\tb")}, 2,
            "a label holds no control characters; 'a\\tb' has one");
        row("all with a label", {QStringLiteral("--all"), QStringLiteral("--label"), QStringLiteral("Roof")}, 2,
            "--all selects every device");
        row("uuid not in registry", {QStringLiteral("--uuid"), QStringLiteral("99")}, 1,
            "no device with uuid 99 in the registry");
        // The registry has "Hall A". The spelling differs in case only, and that is enough to miss
        // when the label is not a pattern.
        row("label not in registry", {QStringLiteral("--label"), QStringLiteral("hall a")}, 1,
            "no device labelled 'hall a' in the registry");
        row("pattern matching nothing", {QStringLiteral("--label"), QStringLiteral("Cellar*")}, 1,
            "no device with a label matching 'Cellar*' in the registry");
        // A type calvio knows but the site does not have: code 1, unlike the unknown type above
        // with 2.
        row("type without devices", {QStringLiteral("--type"), QStringLiteral("Pendant")}, 1,
            "no Pendant device in the registry");
    }

    void selectionRefused()
    {
        QFETCH(QStringList, criteria);
        QFETCH(int, code);
        QFETCH(QString, message);
        // "label set" would write to the chosen devices and the registry, so equal bytes before
        // and after show that the refusal came before any change to the file.
        const QByteArray before = fileBytes(m_site);
        const Result result = calvio(QStringList{QStringLiteral("label"), QStringLiteral("set"), QStringLiteral("x"),
                                                 QStringLiteral("--db"), m_site} +
                                     criteria);
        QVERIFY2(result.finished && result.exitCode == code, qPrintable(result.describe()));
        QVERIFY2(result.errText().contains(message), qPrintable(result.describe()));
        // The reason belongs on standard error; a script that reads standard output gets nothing
        // it could take for a result.
        QVERIFY(result.out.isEmpty());
        QCOMPARE(fileBytes(m_site), before);
    }

    // The help offers the types that can select something, base types too.
    void helpListsDeviceTypes()
    {
        const Result result = calvio({QStringLiteral("groups"), QStringLiteral("--help")});
        QCOMPARE(result.exitCode, 0);
        // Help text is wrapped into lines. simplified() turns the breaks and indents into single
        // spaces, so that the long list of types can be searched for as one string.
        const QString help = result.outText().simplified();
        for (const char *option : {"--uuid", "--label", "--node", "--type", "--all"})
            QVERIFY2(help.contains(QLatin1String(option)), qPrintable(help));
        QVERIFY2(help.contains(QLatin1String("DtsStd, DtsMotor, DtsDcMotor, Corvo40, Merlin45, Wren28, Altair, Pendant")),
                 qPrintable(help));
        QVERIFY(!help.contains(QLatin1String("ZVKObj")));
    }

    // The command line wins over the environment, which wins over what the
    // registry remembers.
    void busAndRegistryGivenOnce_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment"); // NAME=value
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("bus"); // the error's text
        // The placeholders in % signs stand for the second end of the serial pair, the site
        // registry and the temporary directory; fill() in the test puts in the real paths.
        const QString line = QStringLiteral("serial:%SECOND%");
        QTest::newRow("registry remembers") << QStringList{QStringLiteral("--db"), QStringLiteral("%SITE%")}
                                            << QStringList() << 0 << line;
        QTest::newRow("registry from the environment")
            << QStringList() << QStringList{QStringLiteral("CALVIO_DB=%SITE%")} << 0 << line;
        // The registry knows a working bus, so an error that quotes the nonexistent port shows
        // that the environment was asked first.
        QTest::newRow("environment beats the registry")
            << QStringList{QStringLiteral("--db"), QStringLiteral("%SITE%")}
            << QStringList{QStringLiteral("CALVIO_BUS=serial:/nonexistent/ttyCALVIO")} << 1
            << QStringLiteral("cannot open bus serial:/nonexistent/ttyCALVIO");
        // The counterpart: with the same unusable value in the environment the command succeeds,
        // which it can do only by using --bus.
        QTest::newRow("command line beats the environment")
            << QStringList{QStringLiteral("--bus"), line}
            << QStringList{QStringLiteral("CALVIO_BUS=serial:/nonexistent/ttyCALVIO"),
                           QStringLiteral("CALVIO_DB=%SITE%")}
            << 0 << line;
        // An identifier of an unknown kind is an error in the input and gives 2, while the
        // well-formed port that cannot be opened above gives 1.
        QTest::newRow("a bad bus from the environment")
            << QStringList() << QStringList{QStringLiteral("CALVIO_BUS=usb:1"), QStringLiteral("CALVIO_DB=%SITE%")}
            << 2 << QStringLiteral("unknown bus identifier 'usb:1'");
        // The file named by --db does not exist and so remembers no bus. Had the command turned to
        // CALVIO_DB instead, the site registry would have supplied one and the complaint about
        // --bus would not appear.
        QTest::newRow("--db beats the environment")
            << QStringList{QStringLiteral("--db"), QStringLiteral("%DIR%/missing.db")}
            << QStringList{QStringLiteral("CALVIO_DB=%SITE%")} << 2 << QStringLiteral("--bus is required");
    }

    void busAndRegistryGivenOnce()
    {
        QFETCH(QStringList, arguments);
        // Hides the helper function of the same name inside this test; calvio() still passes env
        // through that function.
        QFETCH(QStringList, environment);
        QFETCH(int, code);
        QFETCH(QString, bus);
        // Takes the text by value, as replace() changes the string it is called on.
        const auto fill = [this](QString text) {
            return text.replace(QStringLiteral("%SECOND%"), m_pair.second())
                .replace(QStringLiteral("%SITE%"), m_site)
                .replace(QStringLiteral("%DIR%"), m_dir.path());
        };
        // Each assignment is cut at its first "=": section 0 is the name, and everything from
        // section 1 on is the value, which may therefore contain further equal signs.
        QMap<QString, QString> env;
        for (const QString &assignment : environment)
            env.insert(assignment.section(QLatin1Char('='), 0, 0), fill(assignment.section(QLatin1Char('='), 1)));
        for (QString &argument : arguments)
            argument = fill(argument);
        bus = fill(bus);
        const Result result =
            calvio(QStringList{QStringLiteral("groups"), QStringLiteral("get"), QStringLiteral("--node"),
                               QStringLiteral("000101"), QStringLiteral("--json")} +
                       arguments,
                   env);
        QVERIFY2(result.finished && result.exitCode == code, qPrintable(result.describe()));
        if (code == 0) {
            QCOMPARE(result.json().value(QStringLiteral("bus")).toString(), m_bus);
            // The result names the registry it used, which tells whether --db or CALVIO_DB took
            // effect.
            QCOMPARE(result.json().value(QStringLiteral("database")).toString(), m_site);
        } else {
            QVERIFY2(result.errText().contains(bus), qPrintable(result.describe()));
            // Under --json an error is also reported as an object, and its code must agree with
            // that of the process.
            QCOMPARE(result.json().value(QStringLiteral("exitCode")).toInt(), code);
        }
    }

    // What a device or another tool put in a label reaches the terminal escaped;
    // JSON carries it as it is.
    void labelsEscapedInTables()
    {
        const QString copy = copyOfSite(QStringLiteral("hostile.db"));
        QVERIFY(!copy.isEmpty());
        // An escape sequence, a bell, a line break, a tab and U+202E, which reverses the direction
        // of the text after it. Printed as they are, they would act on the terminal or break up
        // the table.
        const QString hostile = QStringLiteral("\x1b]0;pwned\x07\nx\t\u202E");
        // Stored the way labelsIn() reads labels, one character per UTF-8 byte: U+202E is E2 80 AE
        // in UTF-8 and goes in as three characters.
        QVERIFY(execSql(copy, {QStringLiteral("UPDATE Devices SET label = ? WHERE nodeID = 260")},
                        {QString::fromLatin1(hostile.toUtf8())}));

        const Result table = calvio({QStringLiteral("list"), QStringLiteral("--db"), copy});
        QVERIFY2(table.finished && table.exitCode == 0, qPrintable(table.describe()));
        QVERIFY2(!table.out.contains('\x1b') && !table.out.contains('\x07') && !table.out.contains('\t'),
                 table.out.constData());
        QVERIFY2(table.outText().contains(QStringLiteral("\\x1B]0;pwned\\x07\\nx\\t\\u202E")), table.out.constData());
        // A line break that got through from the label would make it seven.
        QCOMPARE(table.outText().count(QLatin1Char('\n')), 6); // header, four rows, summary

        const Result json = calvio({QStringLiteral("list"), QStringLiteral("--db"), copy, QStringLiteral("--json")});
        QVERIFY2(json.finished && json.exitCode == 0, qPrintable(json.describe()));
        QStringList labels;
        for (const QJsonValue &device : json.json().value(QStringLiteral("devices")).toArray())
            labels.append(device.toObject().value(QStringLiteral("label")).toString());
        // After parsing, the JSON must give back exactly the original text: escaping is for the
        // terminal, and a script needs the real label.
        QVERIFY(labels.contains(hostile));

        // And an error that quotes a file's text.
        const Result refused =
            calvio({QStringLiteral("groups"), QStringLiteral("get"), QStringLiteral("--db"), copy,
                    QStringLiteral("--label"), QStringLiteral("\x1b]0;x*")});
        // The label goes on with "pwned" where the pattern has x, so nothing matches and the error
        // has to quote the pattern, escape character included.
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(!refused.err.contains('\x1b'), refused.err.constData());
    }

    // list: without a registry file an empty registry; a file that is no
    // registry is named and left as it was, and no command writes a schema
    // into an empty file.
    void listAndEmptyFiles()
    {
        const Result empty = calvio({QStringLiteral("list")});
        QVERIFY2(empty.finished && empty.exitCode == 0, qPrintable(empty.describe()));
        QCOMPARE(empty.outText().trimmed(), QStringLiteral("The registry holds no device."));
        const Result emptyJson = calvio({QStringLiteral("list"), QStringLiteral("--json")});
        QCOMPARE(emptyJson.json().value(QStringLiteral("count")).toInt(), 0);

        const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(text, "no rows here\n"));
        const Result notDb = calvio({QStringLiteral("list"), QStringLiteral("--db"), text});
        QCOMPARE(notDb.exitCode, 1);
        // ":memory:" is SQLite's name for a database without a file. The user gave a path, and the
        // message has to name that path.
        QVERIFY2(notDb.errText().contains(text) && !notDb.errText().contains(QLatin1String(":memory:")),
                 qPrintable(notDb.describe()));

        const QString blank = m_dir.filePath(QStringLiteral("blank.db"));
        // To SQLite a file of length zero is a valid database without tables. Opening it succeeds,
        // so calvio itself has to notice that it is no registry.
        QVERIFY(writeFile(blank, QByteArray()));
        // One command that needs just the registry and one that also gets a bus, since both must
        // refuse the file before they create tables in it.
        for (const QStringList &arguments :
             {QStringList{QStringLiteral("list"), QStringLiteral("--db"), blank},
              QStringList{QStringLiteral("label"), QStringLiteral("get"), QStringLiteral("--all"),
                          QStringLiteral("--bus"), QStringLiteral("serial:") + m_pair.second(), QStringLiteral("--db"),
                          blank}}) {
            const Result result = calvio(arguments);
            QCOMPARE(result.exitCode, 1);
            QVERIFY2(result.errText().contains(QStringLiteral("%1 is not a device registry").arg(blank)),
                     qPrintable(result.describe()));
            // A schema written into the file would show as a size above zero.
            QCOMPARE(QFileInfo(blank).size(), 0);
        }
    }

    // A file of labels, each device its own: quoted fields, a header keying
    // the lines by uuid or by node ID, every label on its device afterwards.
    void labelImport_data()
    {
        QTest::addColumn<QString>("csv"); // %U<node> is that device's uuid
        QTest::addColumn<Labels>("labels"); // afterwards
        // Mixes what exported files contain: both kinds of line ending, a comma inside quotes, an
        // empty line, a comment and a node ID without leading zeros. A doubled quote inside a
        // quoted field stands for one, so "say ""hi""" becomes say "hi". Without a header the
        // first field is a node ID.
        QTest::newRow("by node ID, no header")
            << QStringLiteral("000101,Hall A\r\n000102,\"Roof, north\"\r\n\r\n# the stairs\n103,\"say \"\"hi\"\"\"\n")
            << Labels{{QStringLiteral("000101"), QStringLiteral("Hall A")},
                                      {QStringLiteral("000102"), QStringLiteral("Roof, north")},
                                      {QStringLiteral("000103"), QStringLiteral("say \"hi\"")}};
        // The byte order mark in front must not keep the first line from being recognised as a
        // header, which is accepted here in capitals. The line with nothing after the comma clears
        // the label, and an empty QString compares equal to that.
        QTest::newRow("by uuid, header, UTF-8")
            << QStringLiteral("\uFEFFUUID,Label\n%U000104,Küche 2\n%U000101,\n")
            << Labels{{QStringLiteral("000104"), QStringLiteral("Küche 2")},
                                      {QStringLiteral("000101"), QString()}};
    }

    void labelImport()
    {
        QFETCH(QString, csv);
        QFETCH(Labels, labels);
        // Rows that are keyed by node ID contain no placeholder and pass through unchanged.
        for (auto it = m_uuidOf.cbegin(); it != m_uuidOf.cend(); ++it)
            csv.replace(QStringLiteral("%U") + it.key(), QString::number(it.value()));
        const QString file = m_dir.filePath(QStringLiteral("labels.csv"));
        QVERIFY(writeFile(file, csv.toUtf8()));
        const QString copy = copyOfSite(QStringLiteral("import.db"));
        const Result result =
            calvio({QStringLiteral("label"), QStringLiteral("import"), file, QStringLiteral("--db"), copy,
                    QStringLiteral("--json")});
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
        const QJsonArray devices = result.json().value(QStringLiteral("devices")).toArray();
        // One entry per device named in the file; header, empty line and comment add none.
        QCOMPARE(devices.size(), labels.size());
        for (const QJsonValue &value : devices) {
            const QJsonObject device = value.toObject();
            QVERIFY(device.value(QStringLiteral("ok")).toBool());
            // The results carry the node ID even when the file was keyed by uuid, so the expected
            // labels can be looked up the same way for both rows.
            QCOMPARE(device.value(QStringLiteral("label")).toString(),
                     labels.value(device.value(QStringLiteral("nodeID")).toString()));
        }
        // What the devices hold now, read back from them.
        const Result read = calvio({QStringLiteral("label"), QStringLiteral("get"), QStringLiteral("--all"),
                                    QStringLiteral("--db"), copy, QStringLiteral("--json")});
        QVERIFY2(read.exitCode == 0, qPrintable(read.describe()));
        for (const QJsonValue &value : read.json().value(QStringLiteral("devices")).toArray()) {
            const QJsonObject device = value.toObject();
            const QString node = device.value(QStringLiteral("nodeID")).toString();
            // Devices the file did not name are passed over: they keep whatever an earlier row or
            // test wrote to them, which is not known here.
            if (labels.contains(node))
                QCOMPARE(device.value(QStringLiteral("label")).toString(), labels.value(node));
        }
    }

    // "-" reads the list from a pipe, as from a spreadsheet export script.
    void labelImportFromStdin()
    {
        // Runs the process by hand, because the list has to be written to its standard input after
        // it has started.
        const QString copy = copyOfSite(QStringLiteral("stdin.db"));
        ChildProcess process;
        process.setProcessEnvironment(environment({}));
        process.setProgram(CalvioRun::program());
        process.setArguments({QStringLiteral("label"), QStringLiteral("import"), QStringLiteral("-"),
                              QStringLiteral("--db"), copy, QStringLiteral("--json")});
        process.start();
        QVERIFY(process.waitForStarted(10000));
        process.write("nodeid,label\n000102,Piped\n");
        // Tells calvio that the list is complete. With the channel left open it would go on
        // waiting for more lines, and the wait below would run out.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(120000));
        // Kept in a variable, as reading empties the buffer and the output is needed both for the
        // message and for parsing.
        const QByteArray out = process.readAllStandardOutput();
        QVERIFY2(process.exitCode() == 0, (out + process.readAllStandardError()).constData());
        const QJsonArray devices = QJsonDocument::fromJson(out).object().value(QStringLiteral("devices")).toArray();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.at(0).toObject().value(QStringLiteral("label")).toString(), QStringLiteral("Piped"));
        // The result speaks for the command; this looks into the registry file itself to see that
        // the label arrived there too.
        QCOMPARE(labelsIn(copy).value(m_uuidOf.value(QStringLiteral("000102"))), QStringLiteral("Piped"));
    }

    // One bad line and nothing is written: every problem is named with its line.
    void labelImportRefused_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("problems");
        QTest::newRow("malformed lines")
            << QStringLiteral("000101,Fine\n12G4,x\n000102,\"open\n000103,a\tb\n000104\n000101,0123456789ABCDEFG\n")
            << 2
            << QStringList{QStringLiteral(":2: '12G4' is not a node ID"),
                           QStringLiteral(":3: a quoted field is not closed"),
                           QStringLiteral(":4: a label holds no control characters"),
                           QStringLiteral(":5: expected two fields, node ID and label; found 1"),
                           QStringLiteral(":6: a label holds at most 16 bytes")};
        QTest::newRow("devices the registry does not hold")
            << QStringLiteral("uuid,label\n99,x\n%U000101,a\n%U000101,b\n") << 1
            << QStringList{QStringLiteral(":2: no device with uuid 99 in the registry"),
                           QStringLiteral(":4: device %U000101 is named again (first on line 3)")};
        QTest::newRow("empty file") << QStringLiteral("# nothing\n") << 2 << QStringList{QStringLiteral("names no device")};
    }

    void labelImportRefused()
    {
        QFETCH(QString, csv);
        QFETCH(int, code);
        QFETCH(QStringList, problems);
        // The expected messages quote the uuid, so they need the same replacement as the file.
        for (auto it = m_uuidOf.cbegin(); it != m_uuidOf.cend(); ++it) {
            csv.replace(QStringLiteral("%U") + it.key(), QString::number(it.value()));
            problems.replaceInStrings(QStringLiteral("%U") + it.key(), QString::number(it.value()));
        }
        const QString file = m_dir.filePath(QStringLiteral("bad.csv"));
        QVERIFY(writeFile(file, csv.toUtf8()));
        const QString copy = copyOfSite(QStringLiteral("refused.db"));
        const QByteArray before = fileBytes(copy);
        const Result result = calvio({QStringLiteral("label"), QStringLiteral("import"), file,
                                      QStringLiteral("--db"), copy, QStringLiteral("--json")});
        QVERIFY2(result.finished && result.exitCode == code, qPrintable(result.describe()));
        for (const QString &problem : problems)
            QVERIFY2(result.errText().contains(problem), qPrintable(problem + QLatin1Char('\n') + result.describe()));
        // Exactly as many errors as expected: a valid line must not be reported, nor a bad one
        // twice.
        QCOMPARE(result.json().value(QStringLiteral("errors")).toArray().size(), problems.size());
        QCOMPARE(result.json().value(QStringLiteral("exitCode")).toInt(), code);
        QVERIFY(result.errText().contains(QLatin1String("no label was written")));
        // Byte for byte as before, so the valid lines of the list were not entered either.
        QCOMPARE(fileBytes(copy), before);
    }

    // A replaced device leaves the registry; all of the chosen ones, or none
    // while another process holds the file's write lock.
    void forget()
    {
        const QString copy = copyOfSite(QStringLiteral("forget.db"));
        const qint64 wren = m_uuidOf.value(QStringLiteral("000103"));
        const qint64 altair = m_uuidOf.value(QStringLiteral("000104"));
        {
            // The block limits the life of the lock: it is released at the closing brace, before
            // the rows are counted and the next command needs to write.
            WriteLock lock(copy);
            QVERIFY(lock.isHeld());
            const Result locked = calvio({QStringLiteral("forget"), QStringLiteral("--db"), copy,
                                          QStringLiteral("--type"), QStringLiteral("dtsdcmotor")});
            QVERIFY2(locked.finished && locked.exitCode == 1, qPrintable(locked.describe()));
            QVERIFY2(locked.errText().contains(QLatin1String("2 devices not forgotten")) &&
                         locked.errText().contains(QLatin1String("lock")),
                     qPrintable(locked.describe()));
        }
        // The type selects two devices; finding all four shows that neither was removed.
        QCOMPARE(CalvioRun::deviceRows(copy), 4);

        // The uuid and the pattern Ro* (for "Roof") both lead to 000103, which must count once.
        // Together with node 104 that makes two devices forgotten.
        const Result result = calvio({QStringLiteral("forget"), QStringLiteral("--db"), copy, QStringLiteral("--uuid"),
                                      QString::number(wren), QStringLiteral("--label"), QStringLiteral("Ro*"),
                                      QStringLiteral("--node"), QStringLiteral("104"), QStringLiteral("--json")});
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
        QCOMPARE(result.json().value(QStringLiteral("forgotten")).toInt(), 2);
        QMap<uint, int> rows;
        QCOMPARE(CalvioRun::deviceRows(copy, &rows), 2);
        // The count alone would not tell which rows went, so the map is asked for the two node
        // IDs, given here as numbers.
        QVERIFY(!rows.contains(0x103) && !rows.contains(0x104));
        // Forgetting a device a second time is an error and not a silent success, because its uuid
        // no longer stands in the registry.
        const Result again = calvio({QStringLiteral("forget"), QStringLiteral("--db"), copy, QStringLiteral("--uuid"),
                                     QString::number(altair)});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.errText().contains(QStringLiteral("no device with uuid %1").arg(altair)), qPrintable(again.describe()));
    }

    // A label the registry cannot take fails its device with the reason,
    // although the device has it now.
    void labelSetOnLockedRegistry()
    {
        const QString copy = copyOfSite(QStringLiteral("locked.db"));
        const QMap<qint64, QString> before = labelsIn(copy);
        // Held until the end of the function, so the command and the closing comparison both take
        // place under the lock.
        WriteLock lock(copy);
        QVERIFY(lock.isHeld());
        const Result result = calvio({QStringLiteral("label"), QStringLiteral("set"), QStringLiteral("Locked"),
                                      QStringLiteral("--node"), QStringLiteral("101"), QStringLiteral("--db"), copy,
                                      QStringLiteral("--json")});
        QVERIFY2(result.finished && result.exitCode == 1, qPrintable(result.describe()));
        const QJsonObject device = result.json().value(QStringLiteral("devices")).toArray().at(0).toObject();
        QCOMPARE(device.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        // SQLite's own explanation has to reach the user; "lock" is the part of it that is looked
        // for.
        QVERIFY2(device.value(QStringLiteral("error")).toString().contains(QLatin1String("lock")),
                 qPrintable(result.describe()));
        QVERIFY2(result.errText().contains(QLatin1String("1 of 1 device failed")), qPrintable(result.describe()));
        // The failure must leave the old label in the registry, in agreement with the device being
        // reported as failed.
        QCOMPARE(labelsIn(copy), before);
    }

    // Ctrl+C while the groups are read back: the devices that took them but
    // were not read back yet are neither ok nor failed, and the command exits
    // as interrupted.
    void interruptedGroupsWrite()
    {
        // Four devices have to be written and then read back, which leaves a stretch of time in
        // which some are written but not yet checked. The interrupt is aimed at that stretch.
        const QString copy = copyOfSite(QStringLiteral("interrupted.db"));
        ChildProcess process;
        QProcessEnvironment env = environment({});
        // The frames sent, to know when the reading back has begun.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zvk.lowlevel.debug=true"));
        process.setProcessEnvironment(env);
        process.setProgram(CalvioRun::program());
        process.setArguments({QStringLiteral("groups"), QStringLiteral("set"), QStringLiteral("A001,A002"),
                              QStringLiteral("--all"), QStringLiteral("--db"), copy, QStringLiteral("--json")});
        process.start();
        QVERIFY(process.waitForStarted(10000));
        QByteArray err;
        // The loop ends when the expected frame is logged, when calvio ends early or after two
        // minutes. The check that follows tells these apart and prints the log collected so far.
        QDeadlineTimer deadline(120000);
        while (!err.contains("[ZVKBus]: tx 41") && process.state() == QProcess::Running && !deadline.hasExpired()) {
            // A wait of at most 100 ms, so that standard error is collected and the other two
            // conditions are looked at again frequently.
            process.waitForReadyRead(100);
            // Appended and not replaced, since the text searched for may arrive split over two
            // reads.
            err += process.readAllStandardError();
        }
        QVERIFY2(err.contains("[ZVKBus]: tx 41"), err.constData());
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(60000));
        // The program has to handle the signal and end by itself; a process killed by SIGINT would
        // be reported as crashed.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // The shell's convention for an interrupted command: 128 plus the number of the signal,
        // and SIGINT is 2.
        QCOMPARE(process.exitCode(), 130);

        // The output must still be a complete JSON document after the interrupt, so that a script
        // learns how far the command came.
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        QCOMPARE(json.value(QStringLiteral("exitCode")).toInt(), 130);
        int unverified = 0;
        for (const QJsonValue &value : json.value(QStringLiteral("devices")).toArray()) {
            const QJsonObject device = value.toObject();
            const QString result = device.value(QStringLiteral("result")).toString();
            // Nothing went wrong with a device that was merely not reached, so none may be called
            // failed.
            QVERIFY2(result != QLatin1String("failed"), qPrintable(QJsonDocument(device).toJson()));
            if (result == QLatin1String("unverified")) {
                ++unverified;
                // Not ok either: the device took the groups, but nobody has seen them there, and
                // the text of the error has to say so.
                QVERIFY(!device.value(QStringLiteral("ok")).toBool());
                QVERIFY(device.value(QStringLiteral("error")).toString().startsWith(QLatin1String("written, not verified")));
            }
        }
        // Without such a device the interrupt came too late or too early, and the test would have
        // shown nothing.
        QVERIFY2(unverified > 0, qPrintable(QJsonDocument(json).toJson()));
        // The summary must agree with the number of devices counted one by one.
        QCOMPARE(json.value(QStringLiteral("unverified")).toInt(), unverified);
    }
};

// Needs no display, as the tests work with processes and files. The .moc file follows because the
// test class is defined in this source file.
QTEST_GUILESS_MAIN(TestCalvioWorkflow)
#include "tst_calvio_workflow.moc"
