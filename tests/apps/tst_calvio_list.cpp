// calvio list against the device table model it mirrors: on a registry file of
// some thousand rows whose values exercise every ordering rule (NULL and shared
// node IDs, labels that tie without case, empty, missing, stored as blobs or
// outside ASCII, missing and unknown types), the command gives the model's rows
// in the model's order for every sort column and direction, as JSON and as a
// table. A registry that cannot be read, or a table that cannot be written, is
// a failure and says so.

#include "calviorun.h"

#include <objectfactory.h>
#include <objectquerymodel.h>
#include <zvk.h>
#include <zvkobject.h>

#include <QJsonArray>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <algorithm>

using CalvioRun::Result;

namespace {
const int kRows = 1501; // with the one below zero

// What the command shows of a label: its bytes up to a NUL, as UTF-8 when they
// are valid UTF-8, else one Latin-1 character per byte.
QString shownLabel(const QVariant &stored)
{
    QByteArray bytes = stored.toString().toLatin1();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars > 0 || state.remainingChars > 0 ? QString::fromLatin1(bytes) : text;
}

// The rows of the fixture, inserted with SQL as any writer of the file could.
bool fill(QSqlDatabase db)
{
    static const QVariant types[] = {int(ZVKObject::Corvo40), int(ZVKObject::Merlin45), int(ZVKObject::Wren28),
                                     int(ZVKObject::Altair),  int(ZVKObject::DtsStd),   int(ZVKObject::Pendant),
                                     QVariant(QVariant::Int), 42};
    static const char *const words[] = {"Motor", "motor", "MOTOR", "Zoë", "Ã©tage", "tab\there", "bell\a", "end "};
    if (!db.transaction())
        return false;
    QSqlQuery insert(db);
    if (!insert.prepare(QStringLiteral("INSERT INTO Devices(nodeID, type, label) VALUES (?, ?, ?)")))
        return false;
    for (int i = 0; i < kRows - 1; ++i) {
        // About three rows a node ID, some without one, some at the top of the range.
        insert.addBindValue(i % 37 == 0 ? QVariant(QVariant::UInt)
                                        : QVariant(uint((qint64(i) * 7919) % 500 + (i % 11 == 0 ? 0xFFFE00 : 0))));
        insert.addBindValue(types[i % 8]);
        QVariant label;
        switch (i % 13) {
        case 0: label = QVariant(QVariant::String); break;
        case 1: label = QString(); break;
        case 2: label = QByteArray("blob ") + QByteArray::number(i % 50); break;
        case 3: label = QByteArray("blob \xC3\xA9 ") + QByteArray::number(i % 50); break;
        default:
            label = QString::fromUtf8(words[i % 8]) + QLatin1Char(' ') + QString::number((i * 31) % 200);
        }
        insert.addBindValue(label);
        if (!insert.exec()) {
            qWarning() << insert.lastError().text();
            return false;
        }
    }
    // A uuid below zero, written by hand, alone of its type: the type's rows
    // are found from it.
    QSqlQuery negative(db);
    if (!negative.exec(QStringLiteral("INSERT INTO Devices(uuid, nodeID, type, label) VALUES (-5, 7, %1, 'below zero')")
                           .arg(int(ZVKObject::DtsMotor)))) {
        qWarning() << negative.lastError().text();
        return false;
    }
    return db.commit();
}

QJsonObject rowObject(const QModelIndex &index)
{
    const QAbstractItemModel *model = index.model();
    const QVariant nodeId = model->data(index, ObjectQueryModel::NodeIDRole);
    return QJsonObject{
        // A uuid is the device's 32 bits, as the registry hands it out.
        {QStringLiteral("uuid"), qint64(ZVKObject::UUID(model->data(index, ObjectQueryModel::UuidRole).toLongLong()))},
        {QStringLiteral("nodeID"), nodeId.isNull() ? QJsonValue() : QJsonValue(ZVK::toString(nodeId.toUInt()))},
        {QStringLiteral("type"),
         ZVKObject::typeToString(ZVKObject::Type(model->data(index, ObjectQueryModel::TypeRole).toInt()))},
        {QStringLiteral("label"), shownLabel(model->data(index, ObjectQueryModel::LabelRole))},
        {QStringLiteral("nbOccur"), model->data(index, ObjectQueryModel::NbOccurRole).toInt()},
    };
}

QList<qint64> uuidsOf(const QJsonArray &devices)
{
    QList<qint64> uuids;
    for (const QJsonValue &device : devices)
        uuids.append(device.toObject().value(QStringLiteral("uuid")).toVariant().toLongLong());
    return uuids;
}

// calvio with its stdout into a file (a full disk is /dev/full).
Result runInto(const QStringList &arguments, const QString &outFile)
{
    ChildProcess process;
    process.setProgram(CalvioRun::program());
    process.setArguments(arguments);
    process.setStandardOutputFile(outFile);
    process.start();
    if (!process.waitForStarted(10000))
        return Result();
    return CalvioRun::collect(process, process.waitForFinished(120000));
}
} // namespace

class TestCalvioList : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("site.db"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        db.setDatabaseName(m_file);
        QVERIFY(db.open());
        ObjectFactory *registry = ObjectFactory::instance();
        QVERIFY2(registry->isUsable(), qPrintable(registry->lastError()));
        QVERIFY(fill(db));
    }

    void cleanupTestCase()
    {
        ObjectFactory::destroy();
    }

    void sameRowsAsModel_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("descending");
        const QList<QPair<QString, ObjectQueryModel::Role>> columns{
            {QStringLiteral("uuid"), ObjectQueryModel::UuidRole},
            {QStringLiteral("nodeid"), ObjectQueryModel::NodeIDRole},
            {QStringLiteral("type"), ObjectQueryModel::TypeRole},
            {QStringLiteral("label"), ObjectQueryModel::LabelRole},
        };
        for (const auto &column : columns) {
            for (const bool descending : {false, true})
                QTest::newRow(qPrintable(column.first + (descending ? QStringLiteral(" desc") : QStringLiteral(" asc"))))
                    << column.first << int(column.second) << descending;
        }
    }

    // Every row as the model shows it, in the model's order; by type the model
    // orders by the stored number, the command by name, keeping the model's
    // order within a type; descending is the exact reverse.
    void sameRowsAsModel()
    {
        QFETCH(QString, column);
        QFETCH(int, role);
        QFETCH(bool, descending);

        QScopedPointer<ObjectQueryModel> model(ObjectFactory::instance()->createQueryModel());
        const bool byType = role == ObjectQueryModel::TypeRole;
        model->setSort(ObjectQueryModel::Role(role),
                       descending && !byType ? Qt::DescendingOrder : Qt::AscendingOrder);
        QCOMPARE(model->rowCount(), kRows);
        QList<QJsonObject> expected;
        for (int row = 0; row < model->rowCount(); ++row)
            expected.append(rowObject(model->index(row, 0)));
        if (byType) {
            std::stable_sort(expected.begin(), expected.end(), [](const QJsonObject &a, const QJsonObject &b) {
                return QString::compare(a.value(QStringLiteral("type")).toString(),
                                        b.value(QStringLiteral("type")).toString(), Qt::CaseInsensitive) < 0;
            });
            if (descending)
                std::reverse(expected.begin(), expected.end());
        }

        QStringList arguments{QStringLiteral("list"), QStringLiteral("--db"), m_file, QStringLiteral("--sort"), column};
        if (descending)
            arguments.append(QStringLiteral("--desc"));
        const Result json = CalvioRun::run(arguments + QStringList{QStringLiteral("--json")}, 120000);
        QVERIFY2(json.finished && json.exitCode == 0, qPrintable(json.describe()));
        const QJsonArray devices = json.json().value(QStringLiteral("devices")).toArray();
        QCOMPARE(json.json().value(QStringLiteral("count")).toInt(), kRows);
        QCOMPARE(devices.size(), kRows);
        for (int i = 0; i < kRows; ++i)
            QVERIFY2(devices.at(i).toObject() == expected.at(i),
                     qPrintable(QStringLiteral("row %1: %2 instead of %3")
                                    .arg(i)
                                    .arg(QString::fromUtf8(QJsonDocument(devices.at(i).toObject()).toJson(QJsonDocument::Compact)),
                                         QString::fromUtf8(QJsonDocument(expected.at(i)).toJson(QJsonDocument::Compact)))));

        // The table: the same uuids in the same order, one line each.
        const Result table = CalvioRun::run(arguments, 120000);
        QVERIFY2(table.finished && table.exitCode == 0, qPrintable(table.describe()));
        QStringList lines = table.outText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), kRows + 2);
        QVERIFY(lines.first().startsWith(QLatin1String("UUID")));
        QCOMPARE(lines.last(), QStringLiteral("%1 devices, by %2 %3.")
                                   .arg(kRows)
                                   .arg(column, descending ? QStringLiteral("descending") : QStringLiteral("ascending")));
        QList<qint64> shown;
        for (int i = 1; i <= kRows; ++i)
            shown.append(lines.at(i).section(QLatin1Char(' '), 0, 0).toLongLong());
        QCOMPARE(shown, uuidsOf(devices));
    }

    // Control characters of a label never reach the terminal as they are.
    void tableEscapesLabels()
    {
        const Result table = CalvioRun::run({QStringLiteral("list"), QStringLiteral("--db"), m_file}, 120000);
        QVERIFY2(table.finished && table.exitCode == 0, qPrintable(table.describe()));
        QVERIFY(table.out.contains("tab\\there"));
        QVERIFY(table.out.contains("bell\\x07"));
        QVERIFY(!table.out.contains('\t'));
        QVERIFY(!table.out.contains('\a'));
    }

    // A registry file damaged inside its device table: the rows cannot all be
    // read, and the command says so instead of printing part of a table (or
    // rows twice) as a success.
    void damagedRegistryFails()
    {
        const QString damaged = m_dir.filePath(QStringLiteral("damaged.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damaged"));
            db.setDatabaseName(damaged);
            QVERIFY(db.open());
            // The registry's own schema, as the site's file has it.
            QSqlQuery schema(ObjectFactory::instance()->database());
            QVERIFY(schema.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid")));
            QSqlQuery query(db);
            while (schema.next())
                QVERIFY2(query.exec(schema.value(0).toString()), qPrintable(query.lastError().text()));
            QVERIFY(query.exec(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO "
                "Devices(nodeID, type, label) SELECT i, 4, printf('label %04d %s', i, hex(zeroblob(40))) FROM n")));
            // A leaf of the table in its middle; the count is answered by an index.
            QVERIFY2(query.exec(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'Devices' AND pagetype = 'leaf' "
                                               "ORDER BY pageno LIMIT 1 OFFSET 20")) && query.next(),
                     qPrintable(query.lastError().text()));
            const qint64 page = query.value(0).toLongLong();
            QVERIFY(query.exec(QStringLiteral("PRAGMA page_size")) && query.next());
            const qint64 pageSize = query.value(0).toLongLong();
            query.finish();
            db.close();
            QFile file(damaged);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek((page - 1) * pageSize));
            QCOMPARE(file.write(QByteArray(int(pageSize), '\xFF')), pageSize);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("damaged"));

        const Result table = CalvioRun::run({QStringLiteral("list"), QStringLiteral("--db"), damaged}, 120000);
        QVERIFY2(table.finished && table.exitCode == 1, qPrintable(table.describe()));
        QVERIFY2(table.errText().contains(QLatin1String("malformed")), qPrintable(table.describe()));
        QVERIFY2(!table.outText().contains(QLatin1String("devices, by")), qPrintable(table.describe()));

        const Result json =
            CalvioRun::run({QStringLiteral("list"), QStringLiteral("--db"), damaged, QStringLiteral("--json")}, 120000);
        QVERIFY2(json.finished && json.exitCode == 1, qPrintable(json.describe()));
        QCOMPARE(json.json().value(QStringLiteral("exitCode")).toInt(), 1);
        QVERIFY2(json.json().value(QStringLiteral("error")).toString().contains(QLatin1String("malformed")),
                 qPrintable(json.describe()));
        QVERIFY(!json.json().contains(QStringLiteral("devices")));
    }

    // A table that cannot be written (a full disk) is no table printed.
    void unwritableOutputFails_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("table") << QStringList();
        QTest::newRow("json") << QStringList{QStringLiteral("--json")};
    }

    void unwritableOutputFails()
    {
        QFETCH(QStringList, options);
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        const Result result =
            runInto(QStringList{QStringLiteral("list"), QStringLiteral("--db"), m_file} + options, QStringLiteral("/dev/full"));
        QVERIFY2(result.finished && result.exitCode == 1, qPrintable(result.describe()));
        QVERIFY2(result.errText().contains(QLatin1String("cannot write the table")), qPrintable(result.describe()));
    }
};

QTEST_GUILESS_MAIN(TestCalvioList)
#include "tst_calvio_list.moc"
