// calvio discover in one process finds every device that calvio sim hosts in
// another: over a multicast group on the loopback interface, and over a serial
// line (a socat pseudo-terminal pair) paced at the line rate with colliding
// answers. The registry kept in a --db file is what a later command sees.

#include "calviorun.h"

#include <socatpair.h>

#include <QJsonArray>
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
