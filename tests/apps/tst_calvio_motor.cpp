// The motor commands of calvio across processes: calvio sim hosts motors on a
// multicast group of the loopback interface, calvio discover enters them in a
// registry file, and calvio run, the short verbs and calvio control act on
// them from other processes; what they do shows in the motors' positions as
// the motors report them. Values a job cannot carry are usage errors before
// anything is opened or sent.

#include "calviorun.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using CalvioRun::Result;

namespace {
const QString kUri = QStringLiteral("239.255.43.29:45229");
const QString kCorvo = QStringLiteral("1A2B3C");
const QString kMerlin = QStringLiteral("00AB01");

QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// node ID -> the values the job stored, from a command's --json result.
QMap<QString, QJsonObject> valuesByNode(const QJsonObject &result)
{
    QMap<QString, QJsonObject> values;
    for (const QJsonValue &value : result.value(QStringLiteral("devices")).toArray())
        values.insert(value.toObject().value(QStringLiteral("nodeID")).toString(),
                      value.toObject().value(QStringLiteral("values")).toObject());
    return values;
}
} // namespace

class TestCalvioMotor : public QObject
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

    // The position of one motor as it reports it, in percent; -1 on failure.
    int percentOf(const QString &node)
    {
        const Result result = calvio({QStringLiteral("position"), QStringLiteral("--node"), node, QStringLiteral("--json")});
        if (result.exitCode != 0)
            return -1;
        return valuesByNode(result.json()).value(node).value(QStringLiteral("percent")).toInt(-1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_db = m_dir.filePath(QStringLiteral("site.db"));
        // Motors that travel 20 times faster than real ones.
        QVERIFY(m_sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), kUri, QStringLiteral("--stub"),
                             QStringLiteral("Corvo40:") + kCorvo, QStringLiteral("--stub"),
                             QStringLiteral("Merlin45:") + kMerlin, QStringLiteral("--time-scale"),
                             QStringLiteral("20"), QStringLiteral("--json")}));
        QVERIFY(!m_sim.firstLine().isEmpty());
        const Result found = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), kUri,
                                             QStringLiteral("--db"), m_db, QStringLiteral("--json")});
        QVERIFY2(found.exitCode == 0, qPrintable(found.describe()));
        QCOMPARE(found.json().value(QStringLiteral("devices")).toArray().size(), 2);
    }

    void cleanupTestCase() { QVERIFY(m_sim.stop()); }

    // A move started by one calvio is seen in the motor's position by another.
    void moveSeenInTheMotorsPosition()
    {
        const Result moved = calvio({QStringLiteral("move"), QStringLiteral("to"), QStringLiteral("percent"),
                                     QStringLiteral("50"), QStringLiteral("--node"), kCorvo});
        QVERIFY2(moved.exitCode == 0, qPrintable(moved.describe()));
        QVERIFY2(moved.outText().contains(QRegularExpression(QStringLiteral("1A2B3C +Corvo40 +ok +done"))),
                 qPrintable(moved.describe()));
        QTRY_COMPARE_WITH_TIMEOUT(percentOf(kCorvo), 50, 30000);
        QCOMPARE(percentOf(kMerlin), 0);

        // The same through run, by the job's own name and parameters.
        const Result run = calvio({QStringLiteral("run"), QStringLiteral("MotorControlJob"), QStringLiteral("command=1"),
                                   QStringLiteral("--node"), kCorvo, QStringLiteral("--json")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(run.json().value(QStringLiteral("job")).toString(), QStringLiteral("MotorControlJob"));
        QTRY_COMPARE_WITH_TIMEOUT(percentOf(kCorvo), 0, 30000);
    }

    // Settings written by one run are what the next run reads; a DC motor job
    // on a motor without the DC drive fails that device alone.
    void settingsReadBackAcrossRuns()
    {
        Result r = calvio(words("direction set reversed --all"));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        r = calvio(words("run GetDirectionJob --all --json"));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        QCOMPARE(valuesByNode(r.json()).value(kCorvo).value(QStringLiteral("direction")).toString(),
                 QStringLiteral("reversed"));

        r = calvio({QStringLiteral("ips"), QStringLiteral("set"), QStringLiteral("3"), QStringLiteral("percent"),
                    QStringLiteral("25"), QStringLiteral("--node"), kCorvo, QStringLiteral("--json")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        const QJsonObject ip = valuesByNode(r.json()).value(kCorvo);
        QCOMPARE(ip.value(QStringLiteral("ip")).toInt(), 3);
        QCOMPARE(ip.value(QStringLiteral("pulses")).toInt(), 300);

        r = calvio(words("speed set 20 22 8 --all --json"));
        QCOMPARE(r.exitCode, 1);
        const QJsonArray devices = r.json().value(QStringLiteral("devices")).toArray();
        QCOMPARE(devices.size(), 2);
        for (const QJsonValue &device : devices) {
            const QJsonObject d = device.toObject();
            const bool dc = d.value(QStringLiteral("nodeID")).toString() == kMerlin;
            QCOMPARE(d.value(QStringLiteral("ok")).toBool(), dc);
            if (dc)
                QCOMPARE(d.value(QStringLiteral("values")).toObject().value(QStringLiteral("down")).toInt(), 22);
            else // the models that have speeds, named for the one that has none
                QVERIFY2(d.value(QStringLiteral("error")).toString().endsWith(
                             QStringLiteral("SetSpeedJob runs only on Merlin45, Wren28")),
                         qPrintable(r.describe()));
        }

        r = calvio(words("factory-reset direction --all"));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        r = calvio(words("direction get --all --json"));
        QCOMPARE(valuesByNode(r.json()).value(kMerlin).value(QStringLiteral("direction")).toString(),
                 QStringLiteral("standard"));
    }

    // One table for many devices: a row per device, a column per counter.
    void statsTable()
    {
        Result r = calvio(words("stats reset --all"));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        r = calvio(words("stats --all"));
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        const QStringList lines = r.outText().split(QLatin1Char('\n'));
        const QStringList header = lines.value(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const char *column : {"frameSent", "frameReceived", "collisions", "crcError", "msgLengthError"})
            QVERIFY2(header.contains(QLatin1String(column)), qPrintable(lines.value(0)));
        for (const char *row : {"^\\d+ +00AB01 +Merlin45 +ok +\\d", "^\\d+ +1A2B3C +Corvo40 +ok +\\d"})
            QVERIFY2(std::any_of(lines.cbegin() + 1, lines.cend(),
                                 [row](const QString &line) { return line.contains(QRegularExpression(QLatin1String(row))); }),
                     qPrintable(r.outText()));
        // Since the reset: the error reset that followed it, the table's two
        // reads (statistics, error statistics) and this one.
        r = calvio(words("stats get --node 1A2B3C --json"));
        QCOMPARE(valuesByNode(r.json()).value(kCorvo).value(QStringLiteral("frameReceived")).toInt(), 4);
    }

    // One frame moves every member of a node type; nobody answers it.
    void broadcastMovesOnlyItsType()
    {
        Result r = CalvioRun::run({QStringLiteral("control"), QStringLiteral("to"), QStringLiteral("percent"),
                                   QStringLiteral("30"), QStringLiteral("--broadcast"), QStringLiteral("merlin45"),
                                   QStringLiteral("--bus"), kUri, QStringLiteral("--json")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        QCOMPARE(r.json().value(QStringLiteral("sent")).toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(percentOf(kMerlin), 30, 30000);
        QCOMPARE(percentOf(kCorvo), 0);
        r = CalvioRun::run({QStringLiteral("control"), QStringLiteral("stop"), QStringLiteral("--broadcast"),
                            QStringLiteral("all"), QStringLiteral("--bus"), kUri});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
    }

    // A value a job cannot carry is a usage error naming it, found before the
    // registry file is even looked at (this one does not exist).
    void badValuesAreUsageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");
        QTest::newRow("percent above 100") << words("move to percent 150 --all") << "'150'";
        QTest::newRow("duration above a byte") << words("run MotorCtrlMoveJob command=0 duration=300 --all")
                                               << "duration=300";
        QTest::newRow("move for too long") << words("move down --for 30 --all") << "'30'";
        QTest::newRow("unknown command") << words("run MotorControlJob command=7 --all") << "command=7";
        QTest::newRow("command without value") << words("run MotorControlJob command=3 --all") << "value";
        QTest::newRow("unknown parameter") << words("run GetPositionJob speed=3 --all") << "takes no parameters";
        QTest::newRow("not a number") << words("run SetMotorIpJob ipIndex=two --all") << "ipIndex=two";
        QTest::newRow("position 17") << words("ips set 17 here --all") << "'17'";
        QTest::newRow("unknown job") << words("run FlyJob --all") << "'FlyJob'";
        QTest::newRow("bus job") << words("run BusDiscoverJob --all") << "'BusDiscoverJob'";
        QTest::newRow("unknown factory part") << words("factory-reset wheels --all") << "'wheels'";
        QTest::newRow("speed zero") << words("speed set 0 20 8 --all") << "'0'";
        QTest::newRow("ramp above a byte") << words("ramp set 300 --all") << "'300'";
        QTest::newRow("control without target") << words("control stop") << "--group";
        QTest::newRow("control bad group") << words("control stop --group XYZ") << "'XYZ'";
        QTest::newRow("control unknown type") << words("control stop --broadcast toaster") << "'toaster'";
    }

    void badValuesAreUsageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        const QString missing = m_dir.filePath(QStringLiteral("nowhere.db"));
        const Result r = CalvioRun::run(arguments + QStringList{QStringLiteral("--db"), missing, QStringLiteral("--bus"), kUri});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.errText().contains(named), qPrintable(r.describe()));
        QVERIFY(!QFile::exists(missing));
    }
};

QTEST_GUILESS_MAIN(TestCalvioMotor)
#include "tst_calvio_motor.moc"
