// Site snapshots across processes: calvio sim hosts motors on a multicast group
// of the loopback interface, calvio discover enters them in a registry file,
// and calvio snapshot saves, compares and restores them from other processes,
// while other calvio commands change settings behind the snapshot's back.

#include "calviorun.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using CalvioRun::Result;

namespace {
// Given to both sim and discover. Later commands pass no --bus and reach the motors through the
// registry file alone.
const QString kUri = QStringLiteral("239.255.43.37:45237");
// Node IDs are written as the JSON results spell them, six digits in upper case, because the tests
// compare them as text. "00AB01" sorts before "1A2B3C", and the sorted expectations below are laid
// out in that order.
const QString kCorvo = QStringLiteral("1A2B3C");
const QString kMerlin = QStringLiteral("00AB01");

// Splits at spaces and knows no quoting, so no value or path put into the text may contain a space
// itself. Calls with a fixed list of arguments can pass the list directly instead.
QStringList words(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// "node setting" of every difference of a diff's --json result.
QStringList differences(const Result &r)
{
    QStringList out;
    for (const QJsonValue &v : r.json().value(QStringLiteral("differences")).toArray()) {
        const QJsonObject d = v.toObject();
        // A difference that concerns a whole device has no setting, which leaves two spaces in the
        // middle; simplified() closes the gap, so "0C0C0C" with what = "new" gives "0C0C0C new".
        out << QStringLiteral("%1 %2 %3")
                   .arg(d.value(QStringLiteral("nodeID")).toString(), d.value(QStringLiteral("setting")).toString(),
                        d.value(QStringLiteral("what")).toString())
                   .simplified();
    }
    // Sorted, so that the expected lists do not depend on the order in which the devices stand in
    // a snapshot.
    out.sort();
    return out;
}

// Opening with WriteOnly empties a file that exists, so a name can be used again for the next data
// row. A short write counts as failure. The file is closed when f goes out of scope, before the
// caller starts a process that reads it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives no bytes; parsed as JSON that becomes an empty object, and
// the caller's next comparison fails on it.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// The tests build on each other and on the order of their declaration, in which Qt Test runs them.
// saveAndDiff() leaves a.json (the first state), b.json (the changed state) and the motors
// changed; restoreWhatDiffers() brings the motors back to a.json; failedReadsAndOtherModels()
// derives failed.json, which the report test reads; missingAndNew() and deviceGone() use b.json. A
// test run alone lacks the files of the earlier ones, and a new test that changes a motor has to
// put it back or go last.
class TestCalvioSnapshot : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // One simulator serves the tests up to deviceGone(), which replaces it by one with a single
    // motor.
    CalvioRun::Background m_sim;
    // The registry file that discovery fills. It is set in initTestCase() before calvio() is first
    // called, since calvio() adds it to the arguments.
    QString m_db;

    // For commands that work with the registry or the motors. Comparing two files and writing a
    // report need neither, so those tests call CalvioRun::run() directly and thereby show that no
    // --db is asked for.
    Result calvio(QStringList arguments)
    {
        arguments << QStringLiteral("--db") << m_db;
        return CalvioRun::run(arguments);
    }
    // The same name gives the same path in each test, which is how one test finds the file another
    // one wrote.
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private Q_SLOTS:
    // Sets up in a fixed order: directory, registry path, simulator, discovery. If a check fails
    // here, Qt Test runs none of the test functions, so they can take the two registered motors
    // for granted.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_db = m_dir.filePath(QStringLiteral("site.db"));
        QVERIFY(m_sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), kUri, QStringLiteral("--stub"),
                             QStringLiteral("Corvo40:") + kCorvo, QStringLiteral("--stub"),
                             QStringLiteral("Merlin45:") + kMerlin, QStringLiteral("--json")}));
        // Output from sim shows that it is up. Discovery has to come after this, because it can
        // enter only motors that are there to answer.
        QVERIFY(!m_sim.firstLine().isEmpty());
        const Result found = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), kUri,
                                             QStringLiteral("--db"), m_db, QStringLiteral("--json")});
        QVERIFY2(found.exitCode == 0, qPrintable(found.describe()));
        // Exactly two, because later loops tell the devices apart by one node ID and treat the
        // other one as the remaining motor.
        QCOMPARE(found.json().value(QStringLiteral("devices")).toArray().size(), 2);
    }

    // Stops whichever simulator is current: the first one, or the one deviceGone() started in its
    // place.
    void cleanupTestCase() { QVERIFY(m_sim.stop()); }

    // Save, change settings with other commands, the live diff shows exactly
    // those changes, a file-to-file diff the same; equal files exit 0.
    void saveAndDiff()
    {
        // a.json records the motors before a setting is changed; this test and the next ones
        // measure against it.
        Result r = calvio({QStringLiteral("snapshot"), QStringLiteral("save"), QStringLiteral("--all"),
                           QStringLiteral("-o"), path("a.json")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        const QJsonObject doc = QJsonDocument::fromJson(readFile(path("a.json"))).object();
        QCOMPARE(doc.value(QStringLiteral("format")).toString(), QStringLiteral("calvio-snapshot"));
        QCOMPARE(doc.value(QStringLiteral("version")).toInt(), 1);
        const QJsonArray devices = doc.value(QStringLiteral("devices")).toArray();
        QCOMPARE(devices.size(), 2);
        for (const QJsonValue &v : devices) {
            const QJsonObject s = v.toObject().value(QStringLiteral("settings")).toObject();
            // True for the Merlin45, the one motor here that has speeds and ramps. For 1A2B3C it
            // is false, and the comparisons below then demand that both keys are absent, not just
            // empty.
            const bool dc = v.toObject().value(QStringLiteral("nodeID")).toString() == kMerlin;
            for (const char *name : {"label", "groups", "version", "direction", "limits", "ips"})
                QVERIFY2(s.contains(QLatin1String(name)), name);
            QCOMPARE(s.contains(QStringLiteral("speeds")), dc);
            QCOMPARE(s.contains(QStringLiteral("ramps")), dc);
            // A setting that could not be read would be listed here in place of a value under
            // settings.
            QVERIFY(v.toObject().value(QStringLiteral("failed")).toObject().isEmpty());
        }

        // The comparison before a change must find nothing; otherwise the differences counted
        // further down might have been there from the start.
        r = calvio(words(QStringLiteral("snapshot diff %1 --live --all --json").arg(path("a.json"))));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        QVERIFY(r.json().value(QStringLiteral("equal")).toBool());

        // Four commands make six differences: the label, the direction and entry 2 of the ips
        // count once each, while "speed set 30 31 9" changes speeds.up, speeds.down and
        // speeds.slow together.
        QVERIFY(calvio(words(QStringLiteral("label set Kitchen --node ") + kCorvo)).exitCode == 0);
        QVERIFY(calvio(words(QStringLiteral("direction set reversed --node ") + kMerlin)).exitCode == 0);
        QVERIFY(calvio(words(QStringLiteral("ips set 2 pulse 400 --node ") + kCorvo)).exitCode == 0);
        QVERIFY(calvio(words(QStringLiteral("speed set 30 31 9 --node ") + kMerlin)).exitCode == 0);

        // Sorted the way differences() sorts. Entries 0 to 3 belong to 00AB01 and 4 to 5 to
        // 1A2B3C; the check for a single device at the end cuts the list at that index, so it has
        // to move if a difference is added for 00AB01.
        const QStringList expected = {QStringLiteral("00AB01 direction changed"),
                                      QStringLiteral("00AB01 speeds.down changed"),
                                      QStringLiteral("00AB01 speeds.slow changed"),
                                      QStringLiteral("00AB01 speeds.up changed"),
                                      QStringLiteral("1A2B3C ips.2 changed"), QStringLiteral("1A2B3C label changed")};
        r = calvio(words(QStringLiteral("snapshot diff %1 --live --all --json").arg(path("a.json"))));
        // Exit code 1 says that the comparison worked and found differences; a file that cannot be
        // used gives 2, as badFiles() checks.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(differences(r), expected);

        // Records the changed state. The file outlives this test: missingAndNew() edits a copy of
        // it and deviceGone() restores from it.
        r = calvio({QStringLiteral("snapshot"), QStringLiteral("save"), QStringLiteral("--all"), QStringLiteral("-o"),
                    path("b.json")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        r = CalvioRun::run(words(QStringLiteral("snapshot diff %1 %2 --json").arg(path("a.json"), path("b.json"))));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(differences(r), expected);
        r = CalvioRun::run(words(QStringLiteral("snapshot diff %1 %2").arg(path("b.json"), path("b.json"))));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));

        // Only the chosen devices are compared.
        r = calvio(words(QStringLiteral("snapshot diff %1 --live --node %2 --json").arg(path("a.json"), kCorvo)));
        QCOMPARE(r.exitCode, 1);
        // mid(4) leaves "1A2B3C ips.2 changed" and "1A2B3C label changed". The four differences of
        // the other motor still exist on the bus but must not be reported.
        QCOMPARE(differences(r), expected.mid(4));
    }

    // The plan first (a dry run writes nothing), then only what differs is
    // written and read back; a second diff is empty.
    void restoreWhatDiffers()
    {
        // Starts from what saveAndDiff() left: the motors hold the changed values and a.json the
        // old ones. A dry run exits with 0 although there is something to write.
        Result r = calvio(words(QStringLiteral("snapshot restore %1 --all --dry-run --json").arg(path("a.json"))));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        // Flattens the plan into "node setting" lines over both devices, so that a single
        // comparison covers it.
        QStringList planned;
        for (const QJsonValue &d : r.json().value(QStringLiteral("devices")).toArray())
            for (const QJsonValue &w : d.toObject().value(QStringLiteral("writes")).toArray())
                planned << d.toObject().value(QStringLiteral("nodeID")).toString() + QLatin1Char(' ')
                               + w.toObject().value(QStringLiteral("setting")).toString();
        planned.sort();
        // Writes are coarser than differences: the three speeds go out as one "speeds" write, so
        // six differences shrink to four writes, while entry 2 of the ips is planned by itself.
        QCOMPARE(planned, (QStringList{QStringLiteral("00AB01 direction"), QStringLiteral("00AB01 speeds"),
                                       QStringLiteral("1A2B3C ips.2"), QStringLiteral("1A2B3C label")}));
        r = calvio(words(QStringLiteral("snapshot diff %1 --live --all").arg(path("a.json"))));
        QCOMPARE(r.exitCode, 1); // the dry run wrote nothing

        r = calvio(words(QStringLiteral("snapshot restore %1 --all").arg(path("a.json"))));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        // The count must agree with the four planned writes above.
        QVERIFY2(r.outText().contains(QStringLiteral("Restored 4 of 4 settings.")), qPrintable(r.describe()));
        r = calvio(words(QStringLiteral("snapshot diff %1 --live --all").arg(path("a.json"))));
        // The comparison reads the motors again, so it confirms the restore independently of what
        // the restore reported about itself.
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        // Nothing differs, nothing is written.
        r = calvio(words(QStringLiteral("snapshot restore %1 --all --json").arg(path("a.json"))));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
    }

    // A read that failed when the snapshot was saved is never written back,
    // and the restore says so (exit 1); a device of another model is skipped.
    void failedReadsAndOtherModels()
    {
        // Works on a copy in memory; a.json stays as it is, because the end of this test restores
        // from it.
        QJsonObject doc = QJsonDocument::fromJson(readFile(path("a.json"))).object();
        QJsonArray devices = doc.value(QStringLiteral("devices")).toArray();
        for (int i = 0; i < devices.size(); ++i) {
            QJsonObject d = devices.at(i).toObject();
            QJsonObject settings = d.value(QStringLiteral("settings")).toObject();
            if (d.value(QStringLiteral("nodeID")).toString() == kCorvo) {
                // The label has to leave settings when it enters failed: a file that holds a
                // setting in both places is refused, as badFiles_data() shows.
                settings.remove(QStringLiteral("label"));
                d.insert(QStringLiteral("failed"), QJsonObject{{QStringLiteral("label"), QStringLiteral("Timeout error")}});
                // The one value that will differ from the motor, which is set to standard further
                // down. It gives the restore exactly one write to do beside the label it has to
                // leave alone.
                settings.insert(QStringLiteral("direction"), QStringLiteral("reversed"));
            } else {
                // Only the model is altered. The uuid and node ID still match the registered
                // motor, so the restore finds the device and must turn it down for its model.
                d.insert(QStringLiteral("model"), QStringLiteral("Wren28"));
            }
            // Qt's JSON objects and arrays are handed out as copies, so each edit has to be stored
            // back: settings into d, d into devices, devices into doc. Leaving out one of these
            // steps would lose the change silently.
            d.insert(QStringLiteral("settings"), settings);
            devices[i] = d;
        }
        doc.insert(QStringLiteral("devices"), devices);
        QVERIFY(writeFile(path("failed.json"), QJsonDocument(doc).toJson()));
        // "Porch" stands in no snapshot. If the restore touched the label after all, this text
        // would be gone when it is read at the end.
        QVERIFY(calvio(words(QStringLiteral("label set Porch --node ") + kCorvo)).exitCode == 0);
        // Puts both motors on standard whatever they held before, so that "reversed" in
        // failed.json is certain to be a difference.
        QVERIFY(calvio(words(QStringLiteral("direction set standard --all"))).exitCode == 0);

        Result r = calvio(words(QStringLiteral("snapshot restore %1 --all --json").arg(path("failed.json"))));
        // The one possible write succeeds, yet the exit code is 1, because the snapshot could not
        // be restored in full.
        QCOMPARE(r.exitCode, 1);
        for (const QJsonValue &v : r.json().value(QStringLiteral("devices")).toArray()) {
            const QJsonObject d = v.toObject();
            if (d.value(QStringLiteral("nodeID")).toString() == kCorvo) {
                const QJsonArray writes = d.value(QStringLiteral("writes")).toArray();
                QCOMPARE(writes.size(), 1);
                QCOMPARE(writes.at(0).toObject().value(QStringLiteral("setting")).toString(), QStringLiteral("direction"));
                QCOMPARE(writes.at(0).toObject().value(QStringLiteral("result")).toString(), QStringLiteral("restored"));
                QVERIFY2(d.value(QStringLiteral("notRestored")).toArray().at(0).toString().startsWith(
                             QStringLiteral("label: its read failed")),
                         qPrintable(r.describe()));
            } else {
                // The reason names both models, the motor's own first and the snapshot's second,
                // and nothing is written to such a device.
                QCOMPARE(d.value(QStringLiteral("skipped")).toString(),
                         QStringLiteral("the device is a Merlin45, the snapshot's a Wren28"));
                QVERIFY(d.value(QStringLiteral("writes")).toArray().isEmpty());
            }
        }
        r = calvio(words(QStringLiteral("label get --node %1 --json").arg(kCorvo)));
        QVERIFY2(r.outText().contains(QStringLiteral("Porch")), qPrintable(r.describe()));
        // Undoes "Porch" and "reversed", so that the following tests find the motors as a.json
        // describes them.
        QVERIFY(calvio(words(QStringLiteral("snapshot restore %1 --all").arg(path("a.json")))).exitCode == 0);
    }

    // The report is one well-formed HTML page (read by Python's HTML parser,
    // every element closed in order), with no script or outside reference,
    // holding every device, the group matrix and the failed read.
    void reportIsWellFormed()
    {
        // Works from the file alone, without registry or motors. failed.json is used because it
        // has a failed read to show.
        const Result r = CalvioRun::run(
            words(QStringLiteral("report %1 -o %2").arg(path("failed.json"), path("site.html"))));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        // The parser keeps a stack of open elements and expects each end tag to match the top;
        // elements without an end tag are not pushed. For "<b><i></b>" the stack is [b, i] when
        // </b> comes, so an error is noted, the stack stays as it is, and the end adds "unclosed
        // b,i". Text in a cell of class "node" is collected piece by piece, since the parser may
        // deliver it in several parts.
        static const char *checker = R"(
import html.parser, json, sys
VOID = {"meta", "br", "hr", "img", "link", "input"}
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.stack, self.errors, self.nodes, self.tables, self.outside = [], [], [], [], []
        self.cell = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ("script", "link", "img", "iframe") or "src" in a or "href" in a:
            self.outside.append(tag)
        if tag == "table": self.tables.append(a.get("id"))
        if tag == "td" and a.get("class") == "node": self.cell = ""
        if tag not in VOID: self.stack.append(tag)
    def handle_startendtag(self, tag, attrs):
        pass
    def handle_endtag(self, tag):
        if tag in VOID: return
        if not self.stack or self.stack[-1] != tag:
            self.errors.append("unexpected </%s>" % tag)
        else:
            self.stack.pop()
        if tag == "td" and self.cell is not None:
            self.nodes.append(self.cell); self.cell = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
p = P()
p.feed(open(sys.argv[1], encoding="utf-8").read()); p.close()
if p.stack: p.errors.append("unclosed " + ",".join(p.stack))
print(json.dumps({"errors": p.errors, "nodes": p.nodes, "tables": p.tables, "outside": p.outside}))
)";
        // Written into the temporary directory and closed before Python starts, so that no part of
        // the script is still in the file's buffer. The test needs python3 on the PATH.
        QFile script(path("check.py"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(checker);
        script.close();
        ChildProcess python;
        python.start(QStringLiteral("python3"), {path("check.py"), path("site.html")});
        QVERIFY(python.waitForFinished(60000));
        // Has to be checked before the lists: an exception in the script would print no JSON, and
        // missing keys read as empty arrays, just what the next two comparisons expect.
        QCOMPARE(python.exitCode(), 0);
        const QJsonObject parsed = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        QCOMPARE(parsed.value(QStringLiteral("errors")).toArray(), QJsonArray());
        QCOMPARE(parsed.value(QStringLiteral("outside")).toArray(), QJsonArray());
        QStringList nodes;
        for (const QJsonValue &v : parsed.value(QStringLiteral("nodes")).toArray())
            nodes << v.toString();
        nodes.sort();
        // Both devices must appear, and once each. The list is in sorted order, "00AB01" before
        // "1A2B3C".
        QCOMPARE(nodes, (QStringList{kMerlin, kCorvo}));
        QVERIFY(parsed.value(QStringLiteral("tables")).toArray().contains(QStringLiteral("failures")));
        const QByteArray html = readFile(path("site.html"));
        // The text that failedReadsAndOtherModels() entered as the reason for the label.
        QVERIFY(html.contains("Timeout error"));

        // A member of a group shows in the matrix: a column per address.
        QVERIFY(calvio(words(QStringLiteral("groups set 00A001 --node ") + kCorvo)).exitCode == 0);
        // The report shows what a file holds, so the new group membership needs a new snapshot
        // first.
        QVERIFY(calvio({QStringLiteral("snapshot"), QStringLiteral("save"), QStringLiteral("--all"), QStringLiteral("-o"),
                        path("g.json")})
                    .exitCode == 0);
        QVERIFY(CalvioRun::run(words(QStringLiteral("report %1 -o %2").arg(path("g.json"), path("g.html")))).exitCode == 0);
        // Compared byte for byte, line break included. As the row ends right after 00A001, a
        // further group column would fail the test too.
        QVERIFY(readFile(path("g.html")).contains("<table id=\"groups\">\n<tr><th>Node</th><th>Label</th><th>00A001</th></tr>"));

        // A snapshot that does not exist must not leave an output file behind that could pass for
        // a report.
        const Result newer = CalvioRun::run(words(QStringLiteral("report %1 -o %2").arg(path("nope.json"), path("x.html"))));
        QCOMPARE(newer.exitCode, 1);
        QVERIFY(!QFile::exists(path("x.html")));
    }

    // A device in one file only is missing or new.
    void missingAndNew()
    {
        QJsonObject doc = QJsonDocument::fromJson(readFile(path("b.json"))).object();
        QJsonArray devices = doc.value(QStringLiteral("devices")).toArray();
        // Discovery order decides which row is which.
        const int merlin = devices.at(0).toObject().value(QStringLiteral("nodeID")).toString() == kMerlin ? 0 : 1;
        // A copy of the other motor's entry, taken before removeAt() shifts the indexes. With
        // merlin = 0 it is entry 1, with merlin = 1 it is entry 0.
        QJsonObject extra = devices.at(1 - merlin).toObject();
        // The original entry stays in c.json, so the copy needs a uuid of its own: a file that
        // names one twice is refused.
        extra.insert(QStringLiteral("uuid"), QStringLiteral("987654"));
        extra.insert(QStringLiteral("nodeID"), QStringLiteral("0C0C0C"));
        devices.removeAt(merlin);
        devices.append(extra);
        doc.insert(QStringLiteral("devices"), devices);
        QVERIFY(writeFile(path("c.json"), QJsonDocument(doc).toJson()));
        const Result r =
            CalvioRun::run(words(QStringLiteral("snapshot diff %1 %2 --json").arg(path("b.json"), path("c.json"))));
        QCOMPARE(r.exitCode, 1);
        // What stands only in the first file is missing, what stands only in the second is new.
        // 1A2B3C is the same in both and is not listed.
        QCOMPARE(differences(r), (QStringList{QStringLiteral("00AB01 missing"), QStringLiteral("0C0C0C new")}));
    }

    // A device that no longer answers is skipped with the reason; the others
    // are restored.
    void deviceGone()
    {
        // The first simulator must be gone before the next one starts, as it would go on answering
        // for the Merlin45.
        QVERIFY(m_sim.stop());
        QVERIFY(m_sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), kUri, QStringLiteral("--stub"),
                             QStringLiteral("Corvo40:") + kCorvo, QStringLiteral("--json")}));
        QVERIFY(!m_sim.firstLine().isEmpty());
        const Result r = calvio(words(QStringLiteral("snapshot restore %1 --all --json").arg(path("b.json"))));
        // One skipped device is enough for exit code 1, although the other one was restored.
        QCOMPARE(r.exitCode, 1);
        // Without this flag the loop would also pass if the result left the silent motor out
        // altogether.
        bool sawMerlin = false;
        for (const QJsonValue &v : r.json().value(QStringLiteral("devices")).toArray()) {
            const QJsonObject d = v.toObject();
            if (d.value(QStringLiteral("nodeID")).toString() == kMerlin) {
                sawMerlin = true;
                QVERIFY2(d.value(QStringLiteral("skipped")).toString().startsWith(QStringLiteral("does not answer")),
                         qPrintable(r.describe()));
            } else {
                // Checked first, because the loop below would find nothing wrong with an empty
                // list.
                QVERIFY(!d.value(QStringLiteral("writes")).toArray().isEmpty());
                for (const QJsonValue &w : d.value(QStringLiteral("writes")).toArray())
                    QCOMPARE(w.toObject().value(QStringLiteral("result")).toString(), QStringLiteral("restored"));
            }
        }
        QVERIFY(sawMerlin);
    }

    // A file that cannot be used is exit 2 with the reason, and nothing is read.
    void badFiles_data()
    {
        // Each row spoils one thing in an otherwise short file, and the reason is a part of the
        // expected message. Devices are counted from 1 there, so the first entry of the array is
        // "device 1". Among the uuid rows, 4294967297 is 2^32 + 1, one value past what wraps to 0
        // in 32 bits.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("newer version") << QByteArray(R"({"format":"calvio-snapshot","version":2,"devices":[]})")
                                       << QStringLiteral("format version 2; this calvio reads versions up to 1");
        QTest::newRow("no version") << QByteArray(R"({"format":"calvio-snapshot","devices":[]})")
                                    << QStringLiteral("no valid version");
        QTest::newRow("not a snapshot") << QByteArray(R"({"version":1,"devices":[]})")
                                        << QStringLiteral("not a calvio snapshot");
        QTest::newRow("not JSON") << QByteArray("{\"format\":") << QStringLiteral("is not a JSON document");
        QTest::newRow("label not text")
            << QByteArray(R"({"format":"calvio-snapshot","version":1,"devices":[{"uuid":"1","settings":{"label":5},"failed":{}}]})")
            << QStringLiteral("device 1 of the snapshot: a setting has the wrong type");
        QTest::newRow("value and failure")
            << QByteArray(R"({"format":"calvio-snapshot","version":1,"devices":[{"uuid":"1","settings":{"label":"x"},"failed":{"label":"Timeout error"}}]})")
            << QStringLiteral("label is both a value and a failed read");
        QTest::newRow("uuid twice")
            << QByteArray(R"({"format":"calvio-snapshot","version":1,"devices":[{"uuid":"1","settings":{},"failed":{}},{"uuid":"1","settings":{},"failed":{}}]})")
            << QStringLiteral("uuid 1 appears twice");
        // A restore takes the number as a registry uuid: 4294967297 would wrap onto 1.
        for (const char *uuid : {"0", " 12", "012", "4294967297", "-1", "1e3"})
            QTest::addRow("uuid '%s'", uuid)
                << QByteArray(R"({"format":"calvio-snapshot","version":1,"devices":[{"uuid":")") + uuid
                       + QByteArray(R"(","settings":{},"failed":{}}]})")
                << QStringLiteral("device 1 of the snapshot: no valid uuid");
    }
    void badFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QVERIFY(writeFile(path("bad.json"), content));
        // %1 stands twice, so the file is compared with itself. If it were accepted the result
        // would be equal and the exit code 0; a 2 can therefore come only from reading it.
        const Result r = CalvioRun::run(words(QStringLiteral("snapshot diff %1 %1").arg(path("bad.json"))));
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.errText().contains(reason), qPrintable(r.describe()));
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCalvioSnapshot)
#include "tst_calvio_snapshot.moc"
