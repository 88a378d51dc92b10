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
const QString kUri = QStringLiteral("239.255.43.37:45237");
const QString kCorvo = QStringLiteral("1A2B3C");
const QString kMerlin = QStringLiteral("00AB01");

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
        out << QStringLiteral("%1 %2 %3")
                   .arg(d.value(QStringLiteral("nodeID")).toString(), d.value(QStringLiteral("setting")).toString(),
                        d.value(QStringLiteral("what")).toString())
                   .simplified();
    }
    out.sort();
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestCalvioSnapshot : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    CalvioRun::Background m_sim;
    QString m_db;

    Result calvio(QStringList arguments)
    {
        arguments << QStringLiteral("--db") << m_db;
        return CalvioRun::run(arguments);
    }
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_db = m_dir.filePath(QStringLiteral("site.db"));
        QVERIFY(m_sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), kUri, QStringLiteral("--stub"),
                             QStringLiteral("Corvo40:") + kCorvo, QStringLiteral("--stub"),
                             QStringLiteral("Merlin45:") + kMerlin, QStringLiteral("--json")}));
        QVERIFY(!m_sim.firstLine().isEmpty());
        const Result found = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), kUri,
                                             QStringLiteral("--db"), m_db, QStringLiteral("--json")});
        QVERIFY2(found.exitCode == 0, qPrintable(found.describe()));
        QCOMPARE(found.json().value(QStringLiteral("devices")).toArray().size(), 2);
    }

    void cleanupTestCase() { QVERIFY(m_sim.stop()); }

    // Save, change settings with other commands, the live diff shows exactly
    // those changes, a file-to-file diff the same; equal files exit 0.
    void saveAndDiff()
    {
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
            const bool dc = v.toObject().value(QStringLiteral("nodeID")).toString() == kMerlin;
            for (const char *name : {"label", "groups", "version", "direction", "limits", "ips"})
                QVERIFY2(s.contains(QLatin1String(name)), name);
            QCOMPARE(s.contains(QStringLiteral("speeds")), dc);
            QCOMPARE(s.contains(QStringLiteral("ramps")), dc);
            QVERIFY(v.toObject().value(QStringLiteral("failed")).toObject().isEmpty());
        }

        r = calvio(words(QStringLiteral("snapshot diff %1 --live --all --json").arg(path("a.json"))));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        QVERIFY(r.json().value(QStringLiteral("equal")).toBool());

        QVERIFY(calvio(words(QStringLiteral("label set Kitchen --node ") + kCorvo)).exitCode == 0);
        QVERIFY(calvio(words(QStringLiteral("direction set reversed --node ") + kMerlin)).exitCode == 0);
        QVERIFY(calvio(words(QStringLiteral("ips set 2 pulse 400 --node ") + kCorvo)).exitCode == 0);
        QVERIFY(calvio(words(QStringLiteral("speed set 30 31 9 --node ") + kMerlin)).exitCode == 0);

        const QStringList expected = {QStringLiteral("00AB01 direction changed"),
                                      QStringLiteral("00AB01 speeds.down changed"),
                                      QStringLiteral("00AB01 speeds.slow changed"),
                                      QStringLiteral("00AB01 speeds.up changed"),
                                      QStringLiteral("1A2B3C ips.2 changed"), QStringLiteral("1A2B3C label changed")};
        r = calvio(words(QStringLiteral("snapshot diff %1 --live --all --json").arg(path("a.json"))));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(differences(r), expected);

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
        QCOMPARE(differences(r), expected.mid(4));
    }

    // A device in one file only is missing or new.
    void missingAndNew()
    {
        QJsonObject doc = QJsonDocument::fromJson(readFile(path("b.json"))).object();
        QJsonArray devices = doc.value(QStringLiteral("devices")).toArray();
        // Discovery order decides which row is which.
        const int merlin = devices.at(0).toObject().value(QStringLiteral("nodeID")).toString() == kMerlin ? 0 : 1;
        QJsonObject extra = devices.at(1 - merlin).toObject();
        extra.insert(QStringLiteral("uuid"), QStringLiteral("987654"));
        extra.insert(QStringLiteral("nodeID"), QStringLiteral("0C0C0C"));
        devices.removeAt(merlin);
        devices.append(extra);
        doc.insert(QStringLiteral("devices"), devices);
        QVERIFY(writeFile(path("c.json"), QJsonDocument(doc).toJson()));
        const Result r =
            CalvioRun::run(words(QStringLiteral("snapshot diff %1 %2 --json").arg(path("b.json"), path("c.json"))));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(differences(r), (QStringList{QStringLiteral("00AB01 missing"), QStringLiteral("0C0C0C new")}));
    }

    // A file that cannot be used is exit 2 with the reason, and nothing is read.
    void badFiles_data()
    {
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
    }
    void badFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QVERIFY(writeFile(path("bad.json"), content));
        const Result r = CalvioRun::run(words(QStringLiteral("snapshot diff %1 %1").arg(path("bad.json"))));
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.errText().contains(reason), qPrintable(r.describe()));
    }
};

QTEST_GUILESS_MAIN(TestCalvioSnapshot)
#include "tst_calvio_snapshot.moc"
