// Project files through the calvio program: calvio project show on the
// example site in both formats and on broken files, calvio ports, and a site
// hosted from a project by calvio sim in one process, discovered, read,
// labelled and grouped by others, and saved when the simulation ends.

#include "calviorun.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using CalvioRun::Result;

namespace {
// CALVIO_EXAMPLES has to be defined by the build as a quoted string, since QStringLiteral accepts
// nothing but a literal.
const QString kExamples = QStringLiteral(CALVIO_EXAMPLES);

QString example(const char *name)
{
    return kExamples + QLatin1Char('/') + QLatin1String(name);
}

// node ID -> the device's entry, from a "devices" array.
QMap<QString, QJsonObject> byNode(const QJsonObject &document)
{
    // A QMap sorts its keys, so two documents can be compared through keys() whatever the order of
    // their arrays. A repeated node ID keeps the last entry, and a document without "devices"
    // gives an empty map.
    QMap<QString, QJsonObject> devices;
    for (const QJsonValue &value : document.value(QStringLiteral("devices")).toArray())
        devices.insert(value.toObject().value(QStringLiteral("nodeID")).toString(), value.toObject());
    return devices;
}

// Group slots as text, up to the last one in use.
QStringList usedSlots(const QJsonArray &slotList)
{
    QStringList used;
    for (const QJsonValue &value : slotList)
        used.append(value.toString());
    // Only free slots at the end go; those between used ones stay, so that an index still names
    // the slot. "0A0201", "000000", "0D0001", "000000" becomes the first three, and a list of
    // nothing but free slots becomes empty. The isEmpty test must come first, as last() needs an
    // element.
    while (!used.isEmpty() && used.last() == QLatin1String("000000"))
        used.removeLast();
    return used;
}

// Takes the array as it is, free slots at the end included, unlike usedSlots. It serves the group
// lists of a project, which are expected to stop at the last slot in use.
QStringList strings(const QJsonArray &array)
{
    QStringList list;
    for (const QJsonValue &value : array)
        list.append(value.toString());
    return list;
}

// Needs neither a bus nor a registry: the result depends on the project file alone. It is returned
// unchecked, so that callers can use it for files that must fail as well.
Result show(const QString &file)
{
    return CalvioRun::run({QStringLiteral("project"), QStringLiteral("show"), file, QStringLiteral("--json")});
}
} // namespace

// The tests work on the example site, which they only read, and on files of their own in m_dir,
// which is removed together with the test object. The simulated site has a multicast group and
// port different from those in the usage rows, so a simulation started by one cannot answer the
// other.
class TestCalvioProject : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns the full path, or an empty string if the file could not be opened or was written
    // only in part. The file is closed on return, so another process can read the whole content as
    // soon as the caller has the path.
    QString write(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return QString();
        return file.fileName();
    }

private Q_SLOTS:
    // When this fails Qt Test skips the other tests, so they can build paths in m_dir without
    // checking it again.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Both examples hold the same site, device by device; the JSON one also
    // carries the labels a technician gave.
    void showExamples()
    {
        const Result json = show(example("lindenhof.json"));
        QVERIFY2(json.finished && json.exitCode == 0, qPrintable(json.describe()));
        const Result xml = show(example("lindenhof.buco"));
        QVERIFY2(xml.finished && xml.exitCode == 0, qPrintable(xml.describe()));
        QCOMPARE(json.json().value(QStringLiteral("format")).toString(), QStringLiteral("CONFIGTOOL"));
        QCOMPARE(xml.json().value(QStringLiteral("format")).toString(), QStringLiteral("HUBLINEIP"));
        QCOMPARE(xml.json().value(QStringLiteral("problems")).toInt(), 0);

        const QMap<QString, QJsonObject> saved = byNode(json.json());
        const QMap<QString, QJsonObject> exported = byNode(xml.json());
        QCOMPARE(saved.size(), 58);
        // Compared before the loop, because value() returns an empty object for an unknown node;
        // with equal keys each lookup below finds a real entry on both sides.
        QCOMPARE(saved.keys(), exported.keys());
        for (const QString &node : saved.keys()) {
            QJsonObject a = saved.value(node);
            QJsonObject b = exported.value(node);
            QVERIFY(!a.value(QStringLiteral("label")).toString().isEmpty());
            // The export has no labels: the devices show their model's.
            QCOMPARE(b.value(QStringLiteral("label")), b.value(QStringLiteral("type")));
            // The label is the one field in which the two files may differ. With it removed from
            // the copies the objects are compared whole, so a difference in any other field fails,
            // even in one this test does not name.
            a.remove(QStringLiteral("label"));
            b.remove(QStringLiteral("label"));
            QCOMPARE(a, b);
        }
        QCOMPARE(json.json().value(QStringLiteral("groups")), xml.json().value(QStringLiteral("groups")));
        QCOMPARE(json.json().value(QStringLiteral("groups")).toArray().size(), 12);
        const QJsonObject lobby = saved.value(QStringLiteral("26D9D6"));
        QCOMPARE(lobby.value(QStringLiteral("type")).toString(), QStringLiteral("Corvo40"));
        QCOMPARE(lobby.value(QStringLiteral("downLimit")).toInt(), 2390);
        // The parentheses around the expected list are needed: the preprocessor does not treat
        // braces as grouping, and the commas inside would split the list into several macro
        // arguments.
        QCOMPARE(strings(lobby.value(QStringLiteral("groups")).toArray()),
                 (QStringList{"0A0001", "0B0001", "0C0001"}));

        // For people: a header line, the device table and the group table.
        const Result people = CalvioRun::run({QStringLiteral("project"), QStringLiteral("show"),
                                              example("lindenhof.buco")});
        QVERIFY2(people.finished && people.exitCode == 0, qPrintable(people.describe()));
        QVERIFY2(people.outText().contains(QStringLiteral("(Hubline export): 58 devices in 12 groups")),
                 qPrintable(people.outText()));
        // The leading newline ties the match to the start of a row, and " +" accepts any padding,
        // so the column widths may change without breaking the test. 2390 is the down limit
        // already seen in the JSON.
        QVERIFY(people.outText().contains(QRegularExpression(QStringLiteral("\n26D9D6 +Corvo40 +2390 "))));
        QVERIFY(people.outText().contains(QRegularExpression(QStringLiteral("\n0C0001 +32 "))));
    }

    void showBroken_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("devices"); // -1: no output

        // The empty content stands for no file at all: showBroken then writes nothing and passes
        // on a path that does not exist.
        QTest::newRow("missing") << QStringLiteral("missing.json") << QByteArray() << 1
                                 << QStringLiteral("No such file or directory") << -1;
        QTest::newRow("malformed") << QStringLiteral("bad.json") << QByteArray("[{\"nodeID\": ") << 1
                                   << QStringLiteral("Failed to parse json") << -1;
        // Well-formed JSON, but with an object at the top where a project has an array.
        QTest::newRow("object") << QStringLiteral("object.json") << QByteArray("{\"nodeID\": \"A1\"}") << 1
                                << QStringLiteral("not a list of stubs") << -1;
        // The name is what gets refused here: the expected message is about lower case, not about
        // the content.
        QTest::newRow("upper-case BUCO")
            << QStringLiteral("site.BUCO") << QByteArray("<p><actuator actuator_id=\"A1\" zvk_nodetype=\"7\"/></p>")
            << 1 << QStringLiteral("in lower case") << -1;
        // Entity b would expand to only 4 * 4 = 16 characters, so the refusal has to come from the
        // declaration itself and not from the size of the result.
        QTest::newRow("entities")
            << QStringLiteral("bomb.buco")
            << QByteArray("<!DOCTYPE p [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><p>&b;</p>") << 1
            << QStringLiteral("declares entities") << -1;
        // What can be read is shown; the entries that cannot are named.
        QTest::newRow("a bad entry")
            << QStringLiteral("entry.json")
            << QByteArray("[{\"nodeID\": \"A1\", \"nodeType\": 7}, {\"nodeID\": \"XYZ\", \"nodeType\": 7},"
                          " {\"nodeID\": \"A1\", \"nodeType\": 8}]")
            << 1 << QStringLiteral("entry 2: '") << 1;
    }

    void showBroken()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(int, devices);
        const QString path = content.isEmpty() ? m_dir.filePath(name) : write(name, content);
        QVERIFY(!path.isEmpty());
        const Result result = show(path);
        // A crash is ruled out before the exit code is compared, since QProcess gives no valid
        // exit code for a process that crashed.
        QVERIFY2(result.finished && result.exitStatus == QProcess::NormalExit, qPrintable(result.describe()));
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.errText().contains(error), qPrintable(result.describe()));
        // The message must carry the full path as it was given, so that a user with several files
        // knows which one is meant.
        QVERIFY2(result.errText().contains(path), qPrintable(result.describe()));
        if (devices < 0) {
            // A script asking for JSON gets the error as JSON, and no devices.
            QCOMPARE(result.json().value(QStringLiteral("exitCode")).toInt(), exitCode);
            QVERIFY(result.json().value(QStringLiteral("error")).toString().contains(error));
            QVERIFY(!result.json().contains(QStringLiteral("devices")));
        } else {
            // Of the three entries the first is good, the second has a node ID that is not
            // hexadecimal and the third repeats A1. That leaves one device and two problems, and
            // the exit code is still 1 although devices are shown.
            QCOMPARE(result.json().value(QStringLiteral("devices")).toArray().size(), devices);
            QCOMPARE(result.json().value(QStringLiteral("problems")).toInt(), 2);
        }
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // 2 stands for a command line that is wrong in itself, 1 for one that is well formed but
        // cannot be carried out, such as a project that is missing or has no motor to host. A stub
        // whose node the project already holds counts as the first kind, as two arguments
        // contradict each other.
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no action") << QStringList{"project"} << 2;
        QTest::newRow("no file") << QStringList{"project", "show"} << 2;
        QTest::newRow("unknown action") << QStringList{"project", "load", "x.json"} << 2;
        QTest::newRow("two files") << QStringList{"project", "show", "a.json", "b.json"} << 2;
        QTest::newRow("ports with an argument") << QStringList{"ports", "ttyS0"} << 2;
        QTest::newRow("sim, node in the project")
            << QStringList{"sim", "--bus", "239.255.43.31:45231", "--project", example("lindenhof.json"), "--stub",
                           "Corvo40:26D9D6"}
            << 2;
        QTest::newRow("sim, project missing")
            << QStringList{"sim", "--bus", "239.255.43.31:45231", "--project", "/no/such/site.json"} << 1;
        // The file is written while the rows are built, which is after initTestCase, so m_dir is
        // known to be valid. Its single device has node type 3, which sim is expected not to host
        // as a motor.
        QTest::newRow("sim, project without motors")
            << QStringList{"sim", "--bus", "239.255.43.31:45231", "--project",
                           write(QStringLiteral("sensors.buco"), "<p><actuator actuator_id=\"A1\" zvk_nodetype=\"3\"/></p>")}
            << 1;
        // Refused before anything is hosted, not after the work.
        QTest::newRow("sim, nowhere to save")
            << QStringList{"sim", "--bus", "239.255.43.31:45231", "--project", example("lindenhof.json"), "--save",
                           "/no/such/folder/site.json"}
            << 1;
    }

    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        // A sim that wrongly accepted its arguments would go on hosting instead of returning. The
        // 30 s limit turns that into a failed check of finished below.
        const Result result = CalvioRun::run(arguments, 30000);
        QVERIFY2(result.finished && result.exitStatus == QProcess::NormalExit, qPrintable(result.describe()));
        QCOMPARE(result.exitCode, exitCode);
        // Only that something was said on standard error is checked; the wording is left free.
        QVERIFY(!result.err.isEmpty());
    }

    // The ports depend on the machine that runs the test, so nothing is assumed about which exist.
    // Only the shape of the answer is checked, and an empty list passes.
    void ports()
    {
        const Result json = CalvioRun::run({QStringLiteral("ports"), QStringLiteral("--json")});
        QVERIFY2(json.finished && json.exitCode == 0, qPrintable(json.describe()));
        const QJsonArray list = json.json().value(QStringLiteral("ports")).toArray();
        QCOMPARE(json.json().value(QStringLiteral("count")).toInt(), list.size());
        for (const QJsonValue &value : list) {
            const QJsonObject port = value.toObject();
            // Has to come before the check of the description: every string contains the empty
            // one, so a missing name would make that check pass.
            QVERIFY(!port.value(QStringLiteral("name")).toString().isEmpty());
            QVERIFY(port.value(QStringLiteral("description")).toString().contains(
                port.value(QStringLiteral("name")).toString()));
            // The key has to be there even if its value is empty.
            QVERIFY(port.contains(QStringLiteral("devicePath")));
        }
        const Result people = CalvioRun::run({QStringLiteral("ports")});
        QVERIFY2(people.finished && people.exitCode == 0, qPrintable(people.describe()));
        // The JSON run decides which opening is expected here, so both runs have to see the same
        // ports: the sentence for an empty list, otherwise the table's heading.
        QVERIFY(people.outText().startsWith(list.isEmpty() ? QStringLiteral("No serial port found.")
                                                           : QStringLiteral("NAME")));
    }

    // The demo on the example site: every device found, labelled, the
    // Corvo40s regrouped, and the other devices' groups read back as the
    // project has them.
    void demo()
    {
        const Result result = CalvioRun::run({QStringLiteral("demo"), QStringLiteral("--project"),
                                              example("lindenhof.buco"), QStringLiteral("--json")});
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
        const QJsonObject report = result.json();
        QCOMPARE(report.value(QStringLiteral("site")).toArray().size(), 58);
        // Each step must have succeeded by itself; the exit code alone would not show which one
        // went wrong.
        for (const QJsonValue &step : report.value(QStringLiteral("steps")).toArray())
            QVERIFY2(step.toObject().value(QStringLiteral("ok")).toBool(), qPrintable(result.describe()));
        // byNode looks for its array under "devices", so the list read back is wrapped in an
        // object with that key.
        const QMap<QString, QJsonObject> read = byNode(QJsonObject{
            {QStringLiteral("devices"), report.value(QStringLiteral("readBack"))}});
        QCOMPARE(read.size(), 58);
        // The read-back lists the free slots as well, and usedSlots cuts them off at the end. This
        // device is not a Corvo40, so its one group must be the project's.
        QCOMPARE(usedSlots(read.value(QStringLiteral("2EDBD6")).value(QStringLiteral("groups")).toArray()),
                 QStringList{QStringLiteral("0A0201")});
        // This one is a Corvo40, whose groups the demo changes. mid(2) skips the first two slots;
        // from the third on the project's 0C0001 must be left, with nothing after it.
        QCOMPARE(usedSlots(read.value(QStringLiteral("26D9D6")).value(QStringLiteral("groups")).toArray()).mid(2),
                 QStringList{QStringLiteral("0C0001")});

        const Result broken = CalvioRun::run({QStringLiteral("demo"), QStringLiteral("--project"),
                                              m_dir.filePath(QStringLiteral("none.json"))});
        QCOMPARE(broken.exitCode, 1);
        QVERIFY2(broken.errText().contains(QStringLiteral("No such file")), qPrintable(broken.describe()));
    }

    // The building's export hosted by calvio sim, discovered by another
    // process with every device and its groups; labels and groups written by
    // the tool are in the project that sim saves when it ends, and a second
    // simulation of that project answers with them.
    void simulatedSite()
    {
        // What show reads from the export is the reference for the whole test: the hosted, the
        // discovered and the saved site are each compared with it.
        const QJsonObject project = show(example("lindenhof.buco")).json();
        const QMap<QString, QJsonObject> planned = byNode(project);
        QCOMPARE(planned.size(), 58);

        const QString uri = QStringLiteral("239.255.43.33:45233");
        const QString saved = m_dir.filePath(QStringLiteral("rehearsed.json"));
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), uri, QStringLiteral("--project"),
                           example("lindenhof.buco"), QStringLiteral("--save"), saved, QStringLiteral("--json")}));
        // Waiting for this line keeps discover from starting before the simulation has reported
        // its devices. If it is not JSON, the check below prints it together with sim's standard
        // error.
        const QByteArray line = sim.firstLine();
        const QJsonObject hosted = QJsonDocument::fromJson(line).object();
        QVERIFY2(!hosted.isEmpty(), (line + sim.standardError()).constData());
        QCOMPARE(byNode(hosted).keys(), planned.keys());

        // discover fills this registry file, and the commands after it find their devices there,
        // so discovery has to come first.
        const QString db = m_dir.filePath(QStringLiteral("site.db"));
        const Result found = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), uri,
                                             QStringLiteral("--db"), db, QStringLiteral("--json")});
        QVERIFY2(found.finished && found.exitCode == 0, qPrintable(found.describe()));
        const QMap<QString, QJsonObject> discovered = byNode(found.json());
        QCOMPARE(discovered.keys(), planned.keys());
        for (const QString &node : planned.keys())
            QCOMPARE(discovered.value(node).value(QStringLiteral("type")).toString(),
                     planned.value(node).value(QStringLiteral("type")).toString());

        // The common end of the commands that follow: they must share the bus and the registry
        // file, and answer in JSON for byNode to read.
        const QStringList on{QStringLiteral("--bus"), uri, QStringLiteral("--db"), db, QStringLiteral("--json")};
        const Result groups = CalvioRun::run(QStringList{QStringLiteral("groups"), QStringLiteral("get"),
                                                         QStringLiteral("--all")} + on);
        QVERIFY2(groups.finished && groups.exitCode == 0, qPrintable(groups.describe()));
        const QMap<QString, QJsonObject> read = byNode(groups.json());
        QCOMPARE(read.keys(), planned.keys());
        // The devices report their free slots and the project's lists stop at the last used one,
        // so only the reported side is trimmed. A device without groups gives an empty list on
        // both sides.
        for (const QString &node : planned.keys())
            QCOMPARE(usedSlots(read.value(node).value(QStringLiteral("groups")).toArray()),
                     strings(planned.value(node).value(QStringLiteral("groups")).toArray()));

        // A rehearsal: the awnings get a label, one blind a group in slot 5.
        const Result label = CalvioRun::run(QStringList{QStringLiteral("label"), QStringLiteral("set"),
                                                        QStringLiteral("Awning"), QStringLiteral("--type"),
                                                        QStringLiteral("Merlin45")} + on);
        QVERIFY2(label.finished && label.exitCode == 0, qPrintable(label.describe()));
        // The six values fill slots 0 to 5 in order, and a 0 leaves a slot free. The first repeats
        // the group the device already has; after four free slots, 0D0001 lands in slot 5.
        const Result regroup = CalvioRun::run(QStringList{QStringLiteral("groups"), QStringLiteral("set"),
                                                          QStringLiteral("0A0201,0,0,0,0,0D0001"),
                                                          QStringLiteral("--node"), QStringLiteral("2EDBD6")} + on);
        QVERIFY2(regroup.finished && regroup.exitCode == 0, qPrintable(regroup.describe()));

        // Starts at -1 so that the check for 0 passes only if stop really stored an exit code. The
        // simulation has to end before the file is read, because that is when it saves the
        // project.
        int code = -1;
        QVERIFY(sim.stop(&code));
        QCOMPARE(code, 0);
        // The note for people goes to standard error, apart from the JSON on standard output.
        QVERIFY2(sim.standardError().contains("58 devices saved to"), sim.standardError().constData());

        // The saved project: the site as it was, with the rehearsal's changes.
        const Result after = show(saved);
        QVERIFY2(after.finished && after.exitCode == 0, qPrintable(after.describe()));
        const QMap<QString, QJsonObject> rehearsed = byNode(after.json());
        QCOMPARE(rehearsed.keys(), planned.keys());
        for (const QString &node : planned.keys()) {
            // Starts from the planned entry and puts in only what the rehearsal changed. The whole
            // objects are compared, so a device that was touched by mistake, or a field lost in
            // saving, fails too. The other devices keep their model's name as label, as the export
            // gave them none.
            QJsonObject expected = planned.value(node);
            if (expected.value(QStringLiteral("type")).toString() == QLatin1String("Merlin45"))
                expected.insert(QStringLiteral("label"), QStringLiteral("Awning"));
            // The four free slots in the middle have to be saved as well; without them 0D0001
            // would move from slot 5 to slot 1.
            if (node == QLatin1String("2EDBD6"))
                expected.insert(QStringLiteral("groups"),
                                QJsonArray{"0A0201", "000000", "000000", "000000", "000000", "0D0001"});
            QCOMPARE(rehearsed.value(node), expected);
        }

        // The saved site hosted again answers with what was rehearsed.
        CalvioRun::Background again;
        // Uses the same group and port, which works only because the first simulation has been
        // stopped; with both running, each device would exist twice. The registry from the earlier
        // discovery still fits, since the node IDs are the same.
        QVERIFY(again.start({QStringLiteral("sim"), QStringLiteral("--bus"), uri, QStringLiteral("--project"), saved,
                             QStringLiteral("--json")}));
        const QByteArray againLine = again.firstLine();
        QVERIFY2(againLine.startsWith('{'), (againLine + again.standardError()).constData());
        const Result labels = CalvioRun::run(QStringList{QStringLiteral("label"), QStringLiteral("get"),
                                                         QStringLiteral("--type"), QStringLiteral("Merlin45")} + on);
        QVERIFY2(labels.finished && labels.exitCode == 0, qPrintable(labels.describe()));
        const QMap<QString, QJsonObject> awnings = byNode(labels.json());
        // The count keeps the loop below from passing on an empty answer.
        QCOMPARE(awnings.size(), 12);
        for (const QJsonObject &device : awnings)
            QCOMPARE(device.value(QStringLiteral("label")).toString(), QStringLiteral("Awning"));
        const Result slot5 = CalvioRun::run(QStringList{QStringLiteral("groups"), QStringLiteral("get"),
                                                        QStringLiteral("--node"), QStringLiteral("2EDBD6")} + on);
        QVERIFY2(slot5.finished && slot5.exitCode == 0, qPrintable(slot5.describe()));
        // The gap must survive the way through the file and back into a device: usedSlots trims
        // only the end, so all six slots are compared. The parentheses keep the commas from
        // splitting the macro's arguments.
        QCOMPARE(usedSlots(byNode(slot5.json()).value(QStringLiteral("2EDBD6")).value(QStringLiteral("groups")).toArray()),
                 (QStringList{"0A0201", "000000", "000000", "000000", "000000", "0D0001"}));
        QVERIFY(again.stop(&code));
        QCOMPARE(code, 0);
    }
};

// Creates an application without a GUI, so the test runs on a machine without a display. The class
// is declared in this source file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestCalvioProject)
#include "tst_calvio_project.moc"
