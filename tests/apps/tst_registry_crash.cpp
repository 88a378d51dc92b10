// A discovery into a registry file killed with SIGKILL halfway: the file is
// intact, holds what was committed before the kill (and nothing invented), and
// the next discovery on it completes with every device, keeping the rows the
// killed run entered.

#include "calviorun.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>

using CalvioRun::Result;

namespace {
// The rows of the file as another process reads them: node ID -> (uuid, type);
// integrity is "ok" for an intact file.
struct FileState
{
    QString integrity;
    int rows = -1;
    QMap<uint, QPair<qint64, int>> devices;
};

FileState readFile(const QString &file)
{
    FileState state;
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next())
                state.integrity = query.value(0).toString();
            if (query.exec(QStringLiteral("SELECT uuid, nodeID, type FROM Devices"))) {
                state.rows = 0;
                while (query.next()) {
                    ++state.rows;
                    state.devices.insert(query.value(1).toUInt(),
                                         {query.value(0).toLongLong(), query.value(2).toInt()});
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return state;
}

int registryType(const QString &model)
{
    static const QMap<QString, int> types{{QStringLiteral("Corvo40"), 4},
                                          {QStringLiteral("Merlin45"), 5},
                                          {QStringLiteral("Wren28"), 6},
                                          {QStringLiteral("Altair"), 7}};
    return types.value(model, -1);
}
} // namespace

class TestRegistryCrash : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void killedDuringDiscovery_data()
    {
        QTest::addColumn<bool>("afterFirstRows");
        QTest::newRow("once rows are committed") << true;
        QTest::newRow("before the first answers") << false;
    }

    void killedDuringDiscovery()
    {
        QFETCH(bool, afterFirstRows);
        static quint16 port = 45317;
        const QString uri = QStringLiteral("239.255.43.18:%1").arg(++port);
        CalvioRun::Background sim;
        QVERIFY(sim.start({QStringLiteral("sim"), QStringLiteral("--bus"), uri, QStringLiteral("--random"),
                           QStringLiteral("40"), QStringLiteral("--seed"), QStringLiteral("23"),
                           QStringLiteral("--json")}));
        const QJsonObject hosted = QJsonDocument::fromJson(sim.firstLine()).object();
        QVERIFY2(!hosted.isEmpty(), sim.standardError().constData());
        QMap<uint, int> site;
        for (const QJsonValue &value : hosted.value(QStringLiteral("devices")).toArray())
            site.insert(value.toObject().value(QStringLiteral("nodeID")).toString().toUInt(nullptr, 16),
                        registryType(value.toObject().value(QStringLiteral("type")).toString()));
        QCOMPARE(site.size(), 40);

        const QString db = m_dir.filePath(QStringLiteral("killed%1.db").arg(port));
        ChildProcess discover;
        discover.setProgram(CalvioRun::program());
        discover.setArguments({QStringLiteral("discover"), QStringLiteral("--bus"), uri, QStringLiteral("--db"), db});
        discover.start();
        QVERIFY(discover.waitForStarted(10000));
        QDeadlineTimer deadline(60000);
        if (afterFirstRows) {
            // As soon as another process sees committed rows.
            while (!deadline.hasExpired() && discover.state() == QProcess::Running && readFile(db).rows <= 0)
                QTest::qWait(5);
        } else {
            QTest::qWait(150);
        }
        QVERIFY2(discover.state() == QProcess::Running, "discovery ended before it could be killed");
        const FileState seen = readFile(db);
        ::kill(pid_t(discover.processId()), SIGKILL);
        QVERIFY(discover.waitForFinished(10000));
        QCOMPARE(discover.exitStatus(), QProcess::CrashExit);

        // Intact, with at least what was visible before the kill, and only
        // devices of the site with their types.
        const FileState killed = readFile(db);
        if (killed.rows >= 0 || afterFirstRows) {
            QCOMPARE(killed.integrity, QStringLiteral("ok"));
            QVERIFY(killed.rows >= seen.rows);
            QCOMPARE(killed.devices.size(), killed.rows); // no node entered twice
            for (auto it = killed.devices.cbegin(); it != killed.devices.cend(); ++it)
                QCOMPARE(it.value().second, site.value(it.key(), -1));
        }
        if (afterFirstRows)
            QVERIFY(killed.rows > 0);

        // The next discovery on the file finds every device and keeps the rows
        // the killed run entered.
        const Result again = CalvioRun::run({QStringLiteral("discover"), QStringLiteral("--bus"), uri,
                                             QStringLiteral("--db"), db, QStringLiteral("--json")});
        QVERIFY2(again.finished && again.exitCode == 0, qPrintable(again.describe()));
        const FileState after = readFile(db);
        QCOMPARE(after.integrity, QStringLiteral("ok"));
        QCOMPARE(after.rows, site.size());
        for (auto it = site.cbegin(); it != site.cend(); ++it)
            QCOMPARE(after.devices.value(it.key()).second, it.value());
        for (auto it = killed.devices.cbegin(); it != killed.devices.cend(); ++it)
            QCOMPARE(after.devices.value(it.key()).first, it.value().first);
        QVERIFY(sim.stop());
    }
};

QTEST_GUILESS_MAIN(TestRegistryCrash)
#include "tst_registry_crash.moc"
