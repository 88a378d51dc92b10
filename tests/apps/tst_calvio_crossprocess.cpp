// calvio discover in one process finds every device that calvio sim hosts in
// another: over a multicast group on the loopback interface, and over a serial
// line (a socat pseudo-terminal pair) paced at the line rate with colliding
// answers. The registry kept in a --db file is what a later command sees:
// labels and groups written and read back across processes, one result per
// device, and a registered device that nobody hosts failing on its own.

#include "calviorun.h"

#include <socatpair.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using CalvioRun::Result;

namespace {
// The registry's device types of the simulated models.
int registryType(const QString &model)
{
    static const QMap<QString, int> types{{QStringLiteral("Corvo40"), 4},
                                          {QStringLiteral("Merlin45"), 5},
                                          {QStringLiteral("Wren28"), 6},
                                          {QStringLiteral("Altair"), 7}};
    return types.value(model, -1);
}

// node ID -> model, from what calvio sim --json printed.
QMap<QString, QString> hostedDevices(const QJsonObject &sim)
{
    QMap<QString, QString> devices;
    for (const QJsonValue &value : sim.value(QStringLiteral("devices")).toArray())
        devices.insert(value.toObject().value(QStringLiteral("nodeID")).toString(),
                       value.toObject().value(QStringLiteral("type")).toString());
    return devices;
}

// node ID -> type (and the registry state of each) from calvio discover --json.
QMap<QString, QString> foundDevices(const QJsonObject &discover, QMap<QString, QString> *registry = nullptr,
                                    QMap<QString, qint64> *uuids = nullptr)
{
    QMap<QString, QString> devices;
    for (const QJsonValue &value : discover.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject device = value.toObject();
        const QString node = device.value(QStringLiteral("nodeID")).toString();
        devices.insert(node, device.value(QStringLiteral("type")).toString());
        if (registry)
            registry->insert(node, device.value(QStringLiteral("registry")).toString());
        if (uuids)
            uuids->insert(node, qint64(device.value(QStringLiteral("uuid")).toDouble()));
    }
    return devices;
}

// node ID -> the device's entry, from the result of calvio label or groups.
QMap<QString, QJsonObject> resultsByNode(const QJsonObject &result)
{
    QMap<QString, QJsonObject> devices;
    for (const QJsonValue &value : result.value(QStringLiteral("devices")).toArray())
        devices.insert(value.toObject().value(QStringLiteral("nodeID")).toString(), value.toObject());
    return devices;
}

QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}
} // namespace

class TestCalvioCrossProcess : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void multicast()
    {
        const QString uri = QStringLiteral("239.255.43.17:45217");
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), uri, QStringLiteral("--random"),
                           QStringLiteral("6"), QStringLiteral("--seed"), QStringLiteral("17"),
                           QStringLiteral("--json")}));
        const QByteArray line = sim.firstLine();
        const QJsonObject hosted = QJsonDocument::fromJson(line).object();
        QVERIFY2(!hosted.isEmpty(), (line + sim.standardError()).constData());
        // Bound to the loopback address unless told otherwise.
        QCOMPARE(hosted.value(QStringLiteral("bus")).toString(),
                 QStringLiteral("mcast:239.255.43.17:45217:127.0.0.1"));
        const QMap<QString, QString> site = hostedDevices(hosted);
        QCOMPARE(site.size(), 6);

        // First discovery, by URI: every device is new.
        const QString db = m_dir.filePath(QStringLiteral("site.db"));
        const Result first = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), uri,
                                             QStringLiteral("--db"), db, QStringLiteral("--json")});
        QVERIFY2(first.finished && first.exitCode == 0, qPrintable(first.describe()));
        const QJsonObject found = first.json();
        QCOMPARE(found.value(QStringLiteral("bus")).toString(),
                 QStringLiteral("mcast:239.255.43.17:45217:127.0.0.1"));
        QMap<QString, QString> registry;
        QMap<QString, qint64> uuids;
        QCOMPARE(foundDevices(found, &registry, &uuids), site);
        for (const QString &state : registry)
            QCOMPARE(state, QStringLiteral("new"));

        // The registry file holds them with their types.
        QMap<uint, int> rows;
        QCOMPARE(CalvioRun::deviceRows(db, &rows), 6);
        for (auto it = site.cbegin(); it != site.cend(); ++it)
            QCOMPARE(rows.value(it.key().toUInt(nullptr, 16), -1), registryType(it.value()));

        // A later run on the same file, by identifier, sees the same devices
        // under the same uuids and adds no row.
        const Result second = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"),
                                              QStringLiteral("mcast:239.255.43.17:45217:127.0.0.1"),
                                              QStringLiteral("--db"), db, QStringLiteral("--json")});
        QVERIFY2(second.finished && second.exitCode == 0, qPrintable(second.describe()));
        QMap<QString, QString> registryAgain;
        QMap<QString, qint64> uuidsAgain;
        QCOMPARE(foundDevices(second.json(), &registryAgain, &uuidsAgain), site);
        for (const QString &state : registryAgain)
            QCOMPARE(state, QStringLiteral("known"));
        QCOMPARE(uuidsAgain, uuids);
        QCOMPARE(CalvioRun::deviceRows(db), 6);

        QVERIFY(sim.isRunning());
        int code = -1;
        QVERIFY(sim.stop(&code));
        QCOMPARE(code, 0);
        QVERIFY2(sim.standardError().contains("stopped"), sim.standardError().constData());
    }

    void serialWithCollisions()
    {
        SocatPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        // Few reply slots for the devices, so that answers of one cycle meet on
        // the line and garble each other; discovery has to find the rest later.
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"),
                           QStringLiteral("serial:") + pair.first(), QStringLiteral("--stub"),
                           QStringLiteral("Corvo40:1A2B3C"), QStringLiteral("--random"), QStringLiteral("7"),
                           QStringLiteral("--slots"), QStringLiteral("32"), QStringLiteral("--collisions"),
                           QStringLiteral("--json")}));
        const QByteArray line = sim.firstLine();
        const QJsonObject hosted = QJsonDocument::fromJson(line).object();
        QVERIFY2(!hosted.isEmpty(), (line + sim.standardError()).constData());
        QCOMPARE(hosted.value(QStringLiteral("paced")).toBool(), true);
        QCOMPARE(hosted.value(QStringLiteral("collisions")).toBool(), true);
        const QMap<QString, QString> site = hostedDevices(hosted);
        QCOMPARE(site.size(), 8);
        QCOMPARE(site.value(QStringLiteral("1A2B3C")), QStringLiteral("Corvo40"));

        const Result result =
            CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"),
                            QStringLiteral("serial:") + pair.second(), QStringLiteral("--json")});
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.describe()));
        QCOMPARE(foundDevices(result.json()), site);
        QVERIFY(result.json().value(QStringLiteral("cycles")).toInt() >= 5);

        int code = -1;
        QVERIFY(sim.stop(&code));
        QCOMPARE(code, 0);
        qInfo().noquote() << "sim:" << QString::fromLocal8Bit(sim.standardError()).trimmed();
    }

    // Labels and groups across processes: written by one calvio run, read back
    // from the devices by another, kept in the registry for the device table.
    void labelsAndGroups()
    {
        const QString uri = QStringLiteral("239.255.43.19:45219");
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), uri, QStringLiteral("--stub"),
                           QStringLiteral("Corvo40:00A001"), QStringLiteral("--stub"),
                           QStringLiteral("Corvo40:00A002"), QStringLiteral("--stub"),
                           QStringLiteral("Wren28:00B001"), QStringLiteral("--stub"),
                           QStringLiteral("Altair:00C001"), QStringLiteral("--json")}));
        const QByteArray line = sim.firstLine();
        QVERIFY2(line.startsWith('{'), (line + sim.standardError()).constData());

        const QString db = m_dir.filePath(QStringLiteral("labels.db"));
        const Result discovered = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), uri,
                                                  QStringLiteral("--db"), db, QStringLiteral("--json")});
        QVERIFY2(discovered.finished && discovered.exitCode == 0, qPrintable(discovered.describe()));
        QMap<QString, qint64> uuids;
        QCOMPARE(foundDevices(discovered.json(), nullptr, &uuids).size(), 4);

        const QStringList on{QStringLiteral("--bus"), uri, QStringLiteral("--db"), db, QStringLiteral("--json")};
        auto calvio = [&on](const QStringList &arguments) { return CalvioRun::run(arguments + on); };

        // A selection by type: the two Corvo40 devices, a label beyond ASCII.
        const QString hall = QStringLiteral("Halle Süd");
        const Result setHall = calvio(words("label set --type corvo40") << hall);
        QVERIFY2(setHall.finished && setHall.exitCode == 0, qPrintable(setHall.describe()));
        QMap<QString, QJsonObject> results = resultsByNode(setHall.json());
        QCOMPARE(results.keys(), (QStringList{QStringLiteral("00A001"), QStringLiteral("00A002")}));
        for (const QJsonObject &device : results) {
            QVERIFY(device.value(QStringLiteral("ok")).toBool());
            QCOMPARE(device.value(QStringLiteral("label")).toString(), hall);
        }
        QCOMPARE(setHall.json().value(QStringLiteral("failed")).toInt(), 0);

        // One device by node ID.
        const Result setWren = calvio(words("label set wren --node B001"));
        QVERIFY2(setWren.finished && setWren.exitCode == 0, qPrintable(setWren.describe()));
        QCOMPARE(resultsByNode(setWren.json()).keys(), QStringList{QStringLiteral("00B001")});

        // Another process reads the labels from the devices themselves.
        const Result read = calvio(words("label get --all"));
        QVERIFY2(read.finished && read.exitCode == 0, qPrintable(read.describe()));
        results = resultsByNode(read.json());
        QCOMPARE(results.size(), 4);
        QCOMPARE(results.value(QStringLiteral("00A001")).value(QStringLiteral("label")).toString(), hall);
        QCOMPARE(results.value(QStringLiteral("00A002")).value(QStringLiteral("label")).toString(), hall);
        QCOMPARE(results.value(QStringLiteral("00B001")).value(QStringLiteral("label")).toString(),
                 QStringLiteral("wren"));
        // Untouched: the label the simulated model starts with.
        QCOMPARE(results.value(QStringLiteral("00C001")).value(QStringLiteral("label")).toString(),
                 QStringLiteral("Altair"));

        // The registry kept them: the table by label, descending, ties by uuid.
        const Result list = CalvioRun::run({QStringLiteral("list"), QStringLiteral("--db"), db,
                                            QStringLiteral("--sort"), QStringLiteral("label"),
                                            QStringLiteral("--desc"), QStringLiteral("--json")});
        QVERIFY2(list.finished && list.exitCode == 0, qPrintable(list.describe()));
        QStringList order;
        QStringList labels;
        for (const QJsonValue &value : list.json().value(QStringLiteral("devices")).toArray()) {
            order.append(value.toObject().value(QStringLiteral("nodeID")).toString());
            labels.append(value.toObject().value(QStringLiteral("label")).toString());
        }
        const bool a001First = uuids.value(QStringLiteral("00A001")) > uuids.value(QStringLiteral("00A002"));
        QCOMPARE(order, (QStringList{QStringLiteral("00B001"),
                                    a001First ? QStringLiteral("00A001") : QStringLiteral("00A002"),
                                    a001First ? QStringLiteral("00A002") : QStringLiteral("00A001"),
                                    QStringLiteral("00C001")}));
        QCOMPARE(labels, (QStringList{QStringLiteral("wren"), hall, hall, QStringLiteral("Altair")}));

        // A Corvo40 the registry knows and nobody hosts: its own line carries
        // the error, the others succeed, and the exit code says one failed.
        {
            QSqlDatabase registry = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ghost"));
            registry.setDatabaseName(db);
            QVERIFY(registry.open());
            QSqlQuery insert(registry);
            QVERIFY(insert.exec(QStringLiteral("INSERT INTO Devices(nodeID, type, label) VALUES (2989, 4, 'ghost')")));
            registry.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("ghost"));
        const Result groups = calvio(words("groups set A1,0xB2 --type Corvo40"));
        QVERIFY2(groups.finished && groups.exitCode == 1, qPrintable(groups.describe()));
        results = resultsByNode(groups.json());
        QCOMPARE(results.keys(), (QStringList{QStringLiteral("000BAD"), QStringLiteral("00A001"),
                                              QStringLiteral("00A002")}));
        QCOMPARE(groups.json().value(QStringLiteral("failed")).toInt(), 1);
        QVERIFY(!results.value(QStringLiteral("000BAD")).value(QStringLiteral("ok")).toBool());
        QVERIFY2(results.value(QStringLiteral("000BAD")).value(QStringLiteral("error")).toString().contains(
                     QStringLiteral("Timeout error")),
                 qPrintable(groups.describe()));
        for (const QString &node : {QStringLiteral("00A001"), QStringLiteral("00A002")}) {
            const QJsonArray slotList = results.value(node).value(QStringLiteral("groups")).toArray();
            QVERIFY2(results.value(node).value(QStringLiteral("ok")).toBool(), qPrintable(groups.describe()));
            QCOMPARE(slotList.size(), 16);
            QCOMPARE(slotList.at(0).toString(), QStringLiteral("0000A1"));
            QCOMPARE(slotList.at(1).toString(), QStringLiteral("0000B2"));
        }
        QVERIFY2(groups.errText().contains(QStringLiteral("1 of 3 devices failed")), qPrintable(groups.describe()));

        // As a person reads it: one line per device, the failing one with its error.
        const Result people = CalvioRun::run(words("label get --node BAD --node A001 --bus") << uri
                                             << QStringLiteral("--db") << db);
        QVERIFY2(people.finished && people.exitCode == 1, qPrintable(people.describe()));
        const QStringList lines = people.outText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^\\d+ +00A001 +Corvo40 +ok +\"Halle Süd\"$"))).size() == 1,
                 qPrintable(people.describe()));
        QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^\\d+ +000BAD +Corvo40 +failed +Timeout error$"))).size() == 1,
                 qPrintable(people.describe()));

        // Another process reads the groups back; an empty list writes nothing.
        const Result empty = calvio({QStringLiteral("groups"), QStringLiteral("set"), QString(),
                                     QStringLiteral("--node"), QStringLiteral("A001")});
        QVERIFY2(empty.finished && empty.exitCode == 0, qPrintable(empty.describe()));
        QCOMPARE(empty.json().value(QStringLiteral("written")).toArray().size(), 0);
        const Result emptyTable = CalvioRun::run({QStringLiteral("groups"), QStringLiteral("set"), QString(),
                                                  QStringLiteral("--node"), QStringLiteral("A001"),
                                                  QStringLiteral("--bus"), uri, QStringLiteral("--db"), db});
        QVERIFY2(emptyTable.exitCode == 0 && emptyTable.outText().contains(QStringLiteral("nothing written"))
                     && !emptyTable.outText().contains(QStringLiteral("written on")),
                 qPrintable(emptyTable.describe()));
        const Result readGroups = calvio(words("groups get --node A001 --node B001"));
        QVERIFY2(readGroups.finished && readGroups.exitCode == 0, qPrintable(readGroups.describe()));
        results = resultsByNode(readGroups.json());
        const QJsonArray a001 = results.value(QStringLiteral("00A001")).value(QStringLiteral("groups")).toArray();
        QCOMPARE(a001.at(0).toString(), QStringLiteral("0000A1"));
        QCOMPARE(a001.at(1).toString(), QStringLiteral("0000B2"));
        for (const QJsonValue &slot : results.value(QStringLiteral("00B001")).value(QStringLiteral("groups")).toArray())
            QCOMPARE(slot.toString(), QStringLiteral("000000"));

        int code = -1;
        QVERIFY(sim.stop(&code));
        QCOMPARE(code, 0);
    }

    // A multicast bus that cannot be opened is a failed operation; the database
    // named stays untouched.
    void multicastThatDoesNotOpen()
    {
        const QString db = m_dir.filePath(QStringLiteral("untouched.db"));
        const Result result = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"),
                                              QStringLiteral("239.255.43.18:45218"), QStringLiteral("--bind"),
                                              QStringLiteral("192.0.2.77"), QStringLiteral("--db"), db},
                                             60000);
        QVERIFY2(result.finished && result.exitCode == 1, qPrintable(result.describe()));
        QVERIFY2(result.errText().contains(QStringLiteral("cannot open bus 239.255.43.18:45218")),
                 qPrintable(result.describe()));
        QVERIFY(!QFile::exists(db));
    }
};

QTEST_GUILESS_MAIN(TestCalvioCrossProcess)
#include "tst_calvio_crossprocess.moc"
