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

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using CalvioRun::Result;

namespace {
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A pseudo-terminal whose slave side stands for the user's terminal.
class Terminal
{
public:
    ~Terminal()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    bool open()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return false;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        const char *name = ::ptsname(m_master);
        m_slave = name ? QString::fromLocal8Bit(name) : QString();
        return !m_slave.isEmpty();
    }
    QString slave() const { return m_slave; }
    // What the program wrote to the terminal so far.
    QByteArray drain()
    {
        char buffer[4096];
        for (;;) {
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
} // namespace

class TestCalvioCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    SocatPair m_pair;
    QString m_registry;    // a device database with two rows
    QString m_notDatabase; // a text file
    Result m_emptyBus;     // discover on a line where nobody answers
    QByteArray m_terminal; // what that discover showed on its terminal

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_pair.start(), qPrintable(m_pair.errorString()));

        // Discovery on a serial line where nobody answers, as a script runs it
        // (stdout to a pipe) from a terminal (stderr to a pseudo-terminal). It
        // also makes the device database the bad-input cases start from.
        m_registry = m_dir.filePath(QStringLiteral("registry.db"));
        Terminal terminal;
        QVERIFY(terminal.open());
        QProcess process;
        process.setProgram(CalvioRun::program());
        process.setArguments({QStringLiteral("discover"), QStringLiteral("--bus"),
                              QStringLiteral("serial:") + m_pair.first(), QStringLiteral("--db"), m_registry,
                              QStringLiteral("--json")});
        process.setStandardErrorFile(terminal.slave());
        process.start();
        QVERIFY(process.waitForStarted(10000));
        QDeadlineTimer deadline(180000);
        while (!process.waitForFinished(100) && !deadline.hasExpired())
            terminal.drain();
        m_emptyBus.finished = process.state() == QProcess::NotRunning;
        if (!m_emptyBus.finished)
            CalvioRun::stopByPid(process);
        m_emptyBus.exitCode = process.exitCode();
        m_emptyBus.exitStatus = process.exitStatus();
        m_emptyBus.out = process.readAllStandardOutput();
        m_terminal = terminal.drain();
        QVERIFY2(m_emptyBus.finished && m_emptyBus.exitCode == 0,
                 qPrintable(m_emptyBus.describe() + QString::fromLocal8Bit(m_terminal)));

        // Two devices in the registry, for the cases that must not touch it.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
            db.setDatabaseName(m_registry);
            QVERIFY(db.open());
            QSqlQuery insert(db);
            QVERIFY(
                insert.prepare(QStringLiteral("INSERT INTO Devices(nodeID, type, label) VALUES (?, ?, ?)")));
            for (const auto &row : {qMakePair(0x1A2B3Cu, 4), qMakePair(0x00BEEFu, 5)}) {
                insert.addBindValue(row.first);
                insert.addBindValue(row.second);
                insert.addBindValue(QStringLiteral("fixture"));
                QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
        QCOMPARE(CalvioRun::deviceRows(m_registry), 2);

        m_notDatabase = m_dir.filePath(QStringLiteral("notes.txt"));
        QFile notes(m_notDatabase);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write(QByteArray("These are not the rows you are looking for.\n").repeated(200));
    }

    // Nobody answers: four discovery cycles, an empty result, progress on the
    // terminal and nothing but JSON on stdout.
    void emptyBus()
    {
        const QJsonObject json = m_emptyBus.json();
        QVERIFY2(!json.isEmpty(), m_emptyBus.out.constData());
        QVERIFY(json.value(QStringLiteral("bus")).toString().startsWith(QLatin1String("serial:")));
        QCOMPARE(json.value(QStringLiteral("database")).toString(), m_registry);
        QCOMPARE(json.value(QStringLiteral("cycles")).toInt(), 4);
        QVERIFY(json.value(QStringLiteral("devices")).isArray());
        QCOMPARE(json.value(QStringLiteral("devices")).toArray().size(), 0);
        QVERIFY2(m_terminal.contains("Discovering:"), m_terminal.constData());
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
        row("sim unknown option", "sim --frobnicate", 2, "", "Unknown option 'frobnicate'");
        row("discover unknown option", "discover --frobnicate", 2, "", "Unknown option 'frobnicate'");
        row("demo unknown option", "demo --frobnicate", 2, "", "Unknown option 'frobnicate'");

        row("discover without bus", "discover", 2, "", "--bus is required");
        row("discover extra argument", "discover --bus serial:%PTY% extra", 2, "",
            "unexpected argument 'extra'");
        row("sim without bus", "sim", 2, "", "--bus is required");
        row("sim unknown type", "sim --bus serial:%PTY% --stub Pendant:12", 2, "",
            "unknown device type 'Pendant'");
        row("sim broadcast node id", "sim --bus serial:%PTY% --stub Corvo40:FFFFFF", 2, "",
            "'FFFFFF' is not a node ID");
        row("sim node id zero", "sim --bus serial:%PTY% --stub Corvo40:0", 2, "", "'0' is not a node ID");
        row("sim stub without id", "sim --bus serial:%PTY% --stub Corvo40", 2, "", "is not <type>:<node id>");
        row("sim node id twice", "sim --bus serial:%PTY% --stub Corvo40:12 --stub altair:0x12", 2, "",
            "node ID 000012 is given twice");
        row("sim negative random", "sim --bus serial:%PTY% --random -1", 2, "", "--random wants a number");
        row("sim nothing to simulate", "sim --bus serial:%PTY% --random 0", 2, "", "nothing to simulate");
        row("sim slots out of range", "sim --bus serial:%PTY% --slots 255", 2, "",
            "--slots wants a number from 1 to 254");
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
        arguments.replaceInStrings(QStringLiteral("%PTY%"), m_pair.first());

        const Result result = CalvioRun::run(arguments, 60000);
        QVERIFY2(result.finished, qPrintable(result.describe()));
        QCOMPARE(result.exitStatus, QProcess::NormalExit);
        QVERIFY2(result.exitCode == code, qPrintable(result.describe()));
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
        for (const QString &option : options)
            QVERIFY2(result.outText().contains(option),
                     qPrintable(option + QLatin1Char('\n') + result.outText()));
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
        const QString db = textFile ? m_notDatabase : m_registry;
        const QByteArray before = fileBytes(db);

        const Result result =
            CalvioRun::run(QStringList{QStringLiteral("discover"), QStringLiteral("--bus"), bus,
                                       QStringLiteral("--db"), db, QStringLiteral("--json")} +
                               extra,
                           60000);
        QVERIFY2(result.finished && result.exitCode == code, qPrintable(result.describe()));
        QVERIFY2(result.errText().contains(message), qPrintable(result.describe()));
        QVERIFY2(result.out.isEmpty(), qPrintable(result.describe()));
        QCOMPARE(fileBytes(db), before);
        if (!textFile)
            QCOMPARE(CalvioRun::deviceRows(db), 2);
    }

    // The simulation ends, with an error, when its serial line goes away
    // instead of serving a dead port for ever.
    void simEndsWhenItsLineGoesAway()
    {
        SocatPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"),
                           QStringLiteral("serial:") + pair.first(), QStringLiteral("--random"),
                           QStringLiteral("2"), QStringLiteral("--json")}));
        const QByteArray line = sim.firstLine();
        QVERIFY2(line.startsWith('{'), (line + sim.standardError()).constData());
        pair.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!sim.isRunning(), 30000);
        QCOMPARE(sim.exitCode(), 1);
        QVERIFY2(sim.standardError().contains("stopped working"), sim.standardError().constData());
    }

    // The library's debug lines reach the terminal only when asked for.
    void verboseShowsDebugLines()
    {
        const QStringList arguments{QStringLiteral("discover"), QStringLiteral("--bus"),
                                    QStringLiteral("serial:/nonexistent/ttyCALVIO")};
        const Result quiet = CalvioRun::run(arguments, 30000);
        QCOMPARE(quiet.exitCode, 1);
        QVERIFY2(!quiet.err.contains("[BusFactory]"), quiet.err.constData());
        const Result verbose = CalvioRun::run(arguments + QStringList{QStringLiteral("--verbose")}, 30000);
        QCOMPARE(verbose.exitCode, 1);
        QVERIFY2(verbose.err.contains("[BusFactory]: error"), verbose.err.constData());
    }

    // The demo as a script reads it: every step done, every simulated device
    // found and entered with its model's class.
    void demoJson()
    {
        const Result result =
            CalvioRun::run({QStringLiteral("demo"), QStringLiteral("--json"), QStringLiteral("--per-model"),
                            QStringLiteral("2"), QStringLiteral("--seed"), QStringLiteral("11")});
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
        // Not a terminal: no progress, and no debug lines without --verbose.
        QVERIFY2(result.err.isEmpty(), qPrintable(result.describe()));
        const QJsonObject json = result.json();
        for (const QJsonValue &step : json.value(QStringLiteral("steps")).toArray())
            QVERIFY2(step.toObject().value(QStringLiteral("ok")).toBool(), qPrintable(result.describe()));
        QCOMPARE(json.value(QStringLiteral("steps")).toArray().size(), 3);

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
        QCOMPARE(uuids.size(), 8);
        QVERIFY(!uuids.contains(0));
    }

    // The demo as a person reads it: its steps and a device table, and no
    // terminal control characters when the output is not a terminal.
    void demoTable()
    {
        const Result result =
            CalvioRun::run({QStringLiteral("demo"), QStringLiteral("--per-model"), QStringLiteral("1")});
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
        const QStringList lines = result.outText().split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("== Step 1/3: Simulated site ==")));
        QVERIFY(lines.contains(QStringLiteral("== Step 2/3: Bus discovery ==")));
        const int header =
            lines.indexOf(QRegularExpression(QStringLiteral("^UUID +NODE ID +TYPE +LABEL +REGISTRY$")));
        QVERIFY2(header >= 0, qPrintable(result.outText()));
        int rows = 0;
        for (int i = header + 1; i < lines.size() && !lines.at(i).isEmpty(); ++i) {
            QVERIFY2(QRegularExpression(
                         QStringLiteral("^\\d+ +[0-9A-F]{6} +(Corvo40|Merlin45|Wren28|Altair) +new$"))
                         .match(lines.at(i))
                         .hasMatch(),
                     qPrintable(lines.at(i)));
            ++rows;
        }
        QCOMPARE(rows, 4);
        QVERIFY(!result.out.contains('\r') && !result.out.contains('\x1b'));
        QVERIFY2(result.err.isEmpty(), qPrintable(result.describe()));
    }
};

QTEST_GUILESS_MAIN(TestCalvioCli)
#include "tst_calvio_cli.moc"
