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

namespace {
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Runs statements on a registry file from outside, as another tool would.
bool execSql(const QString &file, const QStringList &statements, const QVariantList &values = {})
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
        db.setDatabaseName(file);
        ok = db.open();
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            ok = ok && query.prepare(statement);
            for (const QVariant &value : values) {
                if (statement.count(QLatin1Char('?')) > 0)
                    query.addBindValue(value);
            }
            ok = ok && query.exec();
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

QStringList nodesOf(const QJsonObject &json)
{
    QStringList nodes;
    for (const QJsonValue &device : json.value(QStringLiteral("devices")).toArray())
        nodes.append(device.toObject().value(QStringLiteral("nodeID")).toString());
    nodes.sort();
    return nodes;
}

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

class TestCalvioWorkflow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    SocatPair m_pair;
    CalvioRun::Background m_sim;
    QString m_site; // the registry discovery filled, labels set from outside
    QMap<QString, qint64> m_uuidOf; // node ID -> uuid
    QString m_bus; // the bus as discovery named it

    QString copyOfSite(const QString &name)
    {
        const QString copy = m_dir.filePath(name);
        QFile::remove(copy);
        return QFile::copy(m_site, copy) ? copy : QString();
    }

    Result calvio(const QStringList &arguments, const QMap<QString, QString> &env = {})
    {
        return CalvioRun::run(arguments, 120000, environment(env));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_pair.start(), qPrintable(m_pair.errorString()));
        QVERIFY(m_sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), QStringLiteral("serial:") + m_pair.first(),
                             QStringLiteral("--stub"), QStringLiteral("Corvo40:000101"), QStringLiteral("--stub"),
                             QStringLiteral("Merlin45:000102"), QStringLiteral("--stub"),
                             QStringLiteral("Wren28:000103"), QStringLiteral("--stub"),
                             QStringLiteral("Altair:000104"), QStringLiteral("--json")}));
        const QByteArray ready = m_sim.firstLine();
        QVERIFY2(ready.startsWith('{'), (ready + m_sim.standardError()).constData());
        QCOMPARE(QJsonDocument::fromJson(ready).object().value(QStringLiteral("command")).toString(),
                 QStringLiteral("sim"));

        m_site = m_dir.filePath(QStringLiteral("site.db"));
        const Result found = calvio({QStringLiteral("discover"), QStringLiteral("--bus"),
                                     QStringLiteral("serial:") + m_pair.second(), QStringLiteral("--db"), m_site,
                                     QStringLiteral("--json")});
        QVERIFY2(found.finished && found.exitCode == 0, qPrintable(found.describe()));
        m_bus = found.json().value(QStringLiteral("bus")).toString();
        for (const QJsonValue &value : found.json().value(QStringLiteral("devices")).toArray()) {
            const QJsonObject device = value.toObject();
            m_uuidOf.insert(device.value(QStringLiteral("nodeID")).toString(),
                            qint64(device.value(QStringLiteral("uuid")).toDouble()));
        }
        QCOMPARE(m_uuidOf.size(), 4);
        // Labels as a site would carry them; the devices themselves keep theirs.
        QVERIFY(execSql(m_site, {QStringLiteral("UPDATE Devices SET label = 'Hall A' WHERE nodeID = 257"),
                                 QStringLiteral("UPDATE Devices SET label = 'hall b' WHERE nodeID = 258"),
                                 QStringLiteral("UPDATE Devices SET label = 'Roof' WHERE nodeID = 259")}));
    }

    void cleanupTestCase() { m_sim.stop(); }

    // Devices as people know them; the probe reads the groups, which leaves
    // the registry's labels alone. No --bus: the registry remembers it.
    void selection_data()
    {
        QTest::addColumn<QStringList>("criteria");
        QTest::addColumn<QStringList>("nodes");
        const QStringList all{QStringLiteral("000101"), QStringLiteral("000102"), QStringLiteral("000103"),
                              QStringLiteral("000104")};
        QTest::newRow("all") << QStringList{QStringLiteral("--all")} << all;
        QTest::newRow("uuid") << QStringList{QStringLiteral("--uuid"), QStringLiteral("%U000103")}
                              << QStringList{QStringLiteral("000103")};
        QTest::newRow("two uuids") << QStringList{QStringLiteral("--uuid"), QStringLiteral("%U000103"),
                                                  QStringLiteral("--uuid"), QStringLiteral("%U000101")}
                                   << QStringList{QStringLiteral("000101"), QStringLiteral("000103")};
        QTest::newRow("exact label") << QStringList{QStringLiteral("--label"), QStringLiteral("Hall A")}
                                     << QStringList{QStringLiteral("000101")};
        QTest::newRow("label pattern, any case") << QStringList{QStringLiteral("--label"), QStringLiteral("HALL*")}
                                                 << QStringList{QStringLiteral("000101"), QStringLiteral("000102")};
        QTest::newRow("label pattern with ?") << QStringList{QStringLiteral("--label"), QStringLiteral("R??f")}
                                              << QStringList{QStringLiteral("000103")};
        // Corvo40 and Altair derive from DtsMotor, Merlin45 and Wren28 from
        // DtsDcMotor, which derives from DtsMotor.
        QTest::newRow("base type DtsMotor") << QStringList{QStringLiteral("--type"), QStringLiteral("DtsMotor")} << all;
        QTest::newRow("base type DtsDcMotor")
            << QStringList{QStringLiteral("--type"), QStringLiteral("dtsdcmotor")}
            << QStringList{QStringLiteral("000102"), QStringLiteral("000103")};
        QTest::newRow("base type DtsStd") << QStringList{QStringLiteral("--type"), QStringLiteral("DtsStd")} << all;
        QTest::newRow("model") << QStringList{QStringLiteral("--type"), QStringLiteral("Altair")}
                               << QStringList{QStringLiteral("000104")};
        QTest::newRow("criteria add up")
            << QStringList{QStringLiteral("--type"), QStringLiteral("Corvo40"), QStringLiteral("--label"),
                           QStringLiteral("Roof"), QStringLiteral("--node"), QStringLiteral("104")}
            << QStringList{QStringLiteral("000101"), QStringLiteral("000103"), QStringLiteral("000104")};
    }

    void selection()
    {
        QFETCH(QStringList, criteria);
        QFETCH(QStringList, nodes);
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
        QCOMPARE(result.json().value(QStringLiteral("bus")).toString(), m_bus);
    }

    void selectionRefused_data()
    {
        QTest::addColumn<QStringList>("criteria");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        auto row = [](const char *name, const QStringList &criteria, int code, const char *message) {
            QTest::newRow(name) << criteria << code << QString::fromLatin1(message);
        };
        row("uuid not a number", {QStringLiteral("--uuid"), QStringLiteral("1A")}, 2, "'1A' is not a uuid");
        row("uuid zero", {QStringLiteral("--uuid"), QStringLiteral("0")}, 2, "'0' is not a uuid");
        row("base of every type", {QStringLiteral("--type"), QStringLiteral("ZVKObj")}, 2,
            "unknown device type 'ZVKObj'");
        row("label with a tab", {QStringLiteral("--label"), QStringLiteral("a\tb")}, 2,
            "a label holds no control characters; 'a\\tb' has one");
        row("all with a label", {QStringLiteral("--all"), QStringLiteral("--label"), QStringLiteral("Roof")}, 2,
            "--all selects every device");
        row("uuid not in registry", {QStringLiteral("--uuid"), QStringLiteral("99")}, 1,
            "no device with uuid 99 in the registry");
        row("label not in registry", {QStringLiteral("--label"), QStringLiteral("hall a")}, 1,
            "no device labelled 'hall a' in the registry");
        row("pattern matching nothing", {QStringLiteral("--label"), QStringLiteral("Cellar*")}, 1,
            "no device with a label matching 'Cellar*' in the registry");
        row("type without devices", {QStringLiteral("--type"), QStringLiteral("Pendant")}, 1,
            "no Pendant device in the registry");
    }

    void selectionRefused()
    {
        QFETCH(QStringList, criteria);
        QFETCH(int, code);
        QFETCH(QString, message);
        const QByteArray before = fileBytes(m_site);
        const Result result = calvio(QStringList{QStringLiteral("label"), QStringLiteral("set"), QStringLiteral("x"),
                                                 QStringLiteral("--db"), m_site} +
                                     criteria);
        QVERIFY2(result.finished && result.exitCode == code, qPrintable(result.describe()));
        QVERIFY2(result.errText().contains(message), qPrintable(result.describe()));
        QVERIFY(result.out.isEmpty());
        QCOMPARE(fileBytes(m_site), before);
    }

    // The help offers the types that can select something, base types too.
    void helpListsDeviceTypes()
    {
        const Result result = calvio({QStringLiteral("groups"), QStringLiteral("--help")});
        QCOMPARE(result.exitCode, 0);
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
        const QString line = QStringLiteral("serial:%SECOND%");
        QTest::newRow("registry remembers") << QStringList{QStringLiteral("--db"), QStringLiteral("%SITE%")}
                                            << QStringList() << 0 << line;
        QTest::newRow("registry from the environment")
            << QStringList() << QStringList{QStringLiteral("CALVIO_DB=%SITE%")} << 0 << line;
        QTest::newRow("environment beats the registry")
            << QStringList{QStringLiteral("--db"), QStringLiteral("%SITE%")}
            << QStringList{QStringLiteral("CALVIO_BUS=serial:/nonexistent/ttyCALVIO")} << 1
            << QStringLiteral("cannot open bus serial:/nonexistent/ttyCALVIO");
        QTest::newRow("command line beats the environment")
            << QStringList{QStringLiteral("--bus"), line}
            << QStringList{QStringLiteral("CALVIO_BUS=serial:/nonexistent/ttyCALVIO"),
                           QStringLiteral("CALVIO_DB=%SITE%")}
            << 0 << line;
        QTest::newRow("a bad bus from the environment")
            << QStringList() << QStringList{QStringLiteral("CALVIO_BUS=usb:1"), QStringLiteral("CALVIO_DB=%SITE%")}
            << 2 << QStringLiteral("unknown bus identifier 'usb:1'");
        QTest::newRow("--db beats the environment")
            << QStringList{QStringLiteral("--db"), QStringLiteral("%DIR%/missing.db")}
            << QStringList{QStringLiteral("CALVIO_DB=%SITE%")} << 2 << QStringLiteral("--bus is required");
    }

    void busAndRegistryGivenOnce()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(int, code);
        QFETCH(QString, bus);
        const auto fill = [this](QString text) {
            return text.replace(QStringLiteral("%SECOND%"), m_pair.second())
                .replace(QStringLiteral("%SITE%"), m_site)
                .replace(QStringLiteral("%DIR%"), m_dir.path());
        };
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
            QCOMPARE(result.json().value(QStringLiteral("database")).toString(), m_site);
        } else {
            QVERIFY2(result.errText().contains(bus), qPrintable(result.describe()));
            QCOMPARE(result.json().value(QStringLiteral("exitCode")).toInt(), code);
        }
    }

    // What a device or another tool put in a label reaches the terminal escaped;
    // JSON carries it as it is.
    void labelsEscapedInTables()
    {
        const QString copy = copyOfSite(QStringLiteral("hostile.db"));
        QVERIFY(!copy.isEmpty());
        const QString hostile = QStringLiteral("\x1b]0;pwned\x07\nx\t\u202E");
        QVERIFY(execSql(copy, {QStringLiteral("UPDATE Devices SET label = ? WHERE nodeID = 260")},
                        {QString::fromLatin1(hostile.toUtf8())}));

        const Result table = calvio({QStringLiteral("list"), QStringLiteral("--db"), copy});
        QVERIFY2(table.finished && table.exitCode == 0, qPrintable(table.describe()));
        QVERIFY2(!table.out.contains('\x1b') && !table.out.contains('\x07') && !table.out.contains('\t'),
                 table.out.constData());
        QVERIFY2(table.outText().contains(QStringLiteral("\\x1B]0;pwned\\x07\\nx\\t\\u202E")), table.out.constData());
        QCOMPARE(table.outText().count(QLatin1Char('\n')), 6); // header, four rows, summary

        const Result json = calvio({QStringLiteral("list"), QStringLiteral("--db"), copy, QStringLiteral("--json")});
        QVERIFY2(json.finished && json.exitCode == 0, qPrintable(json.describe()));
        QStringList labels;
        for (const QJsonValue &device : json.json().value(QStringLiteral("devices")).toArray())
            labels.append(device.toObject().value(QStringLiteral("label")).toString());
        QVERIFY(labels.contains(hostile));

        // And an error that quotes a file's text.
        const Result refused =
            calvio({QStringLiteral("groups"), QStringLiteral("get"), QStringLiteral("--db"), copy,
                    QStringLiteral("--label"), QStringLiteral("\x1b]0;x*")});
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
        {
            QFile file(text);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("no rows here\n");
        }
        const Result notDb = calvio({QStringLiteral("list"), QStringLiteral("--db"), text});
        QCOMPARE(notDb.exitCode, 1);
        QVERIFY2(notDb.errText().contains(text) && !notDb.errText().contains(QLatin1String(":memory:")),
                 qPrintable(notDb.describe()));

        const QString blank = m_dir.filePath(QStringLiteral("blank.db"));
        {
            QFile file(blank);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        for (const QStringList &arguments :
             {QStringList{QStringLiteral("list"), QStringLiteral("--db"), blank},
              QStringList{QStringLiteral("label"), QStringLiteral("get"), QStringLiteral("--all"),
                          QStringLiteral("--bus"), QStringLiteral("serial:") + m_pair.second(), QStringLiteral("--db"),
                          blank}}) {
            const Result result = calvio(arguments);
            QCOMPARE(result.exitCode, 1);
            QVERIFY2(result.errText().contains(QStringLiteral("%1 is not a device registry").arg(blank)),
                     qPrintable(result.describe()));
            QCOMPARE(QFileInfo(blank).size(), 0);
        }
    }

    // Ctrl+C while the groups are read back: the devices that took them but
    // were not read back yet are neither ok nor failed, and the command exits
    // as interrupted.
    void interruptedGroupsWrite()
    {
        const QString copy = copyOfSite(QStringLiteral("interrupted.db"));
        QProcess process;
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
        QDeadlineTimer deadline(120000);
        while (!err.contains("[ZVKBus]: tx 41") && process.state() == QProcess::Running && !deadline.hasExpired()) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        QVERIFY2(err.contains("[ZVKBus]: tx 41"), err.constData());
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 130);

        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        QCOMPARE(json.value(QStringLiteral("exitCode")).toInt(), 130);
        int unverified = 0;
        for (const QJsonValue &value : json.value(QStringLiteral("devices")).toArray()) {
            const QJsonObject device = value.toObject();
            const QString result = device.value(QStringLiteral("result")).toString();
            QVERIFY2(result != QLatin1String("failed"), qPrintable(QJsonDocument(device).toJson()));
            if (result == QLatin1String("unverified")) {
                ++unverified;
                QVERIFY(!device.value(QStringLiteral("ok")).toBool());
                QVERIFY(device.value(QStringLiteral("error")).toString().startsWith(QLatin1String("written, not verified")));
            }
        }
        QVERIFY2(unverified > 0, qPrintable(QJsonDocument(json).toJson()));
        QCOMPARE(json.value(QStringLiteral("unverified")).toInt(), unverified);
    }
};

QTEST_GUILESS_MAIN(TestCalvioWorkflow)
#include "tst_calvio_workflow.moc"
