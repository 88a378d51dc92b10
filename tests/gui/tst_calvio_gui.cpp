// The main window of calvio-gui on a simulated site: the rehearsal line as the
// bus, discovery from its button, the table sorted by its headers, a selection
// made with clicks, a label written and read back through the jobs panel and
// the table, a bad input refused where it was typed, and a screenshot.

#include <guiengine.h>
#include <guisession.h>

#include "../calvio/firmware/packagefixtures.h"

#include <aescrypto.h>
#include <firmwarekeys.h>
#include <firmwareloader.h>
#include <flasqdevice.h>
#include <simfirmwarehost.h>

#include <objectquerymodel.h>
#include <objectselectionmodel.h>
#include <zvklistenermodel.h>
#include <zvklistenerviewmodel.h>
#include <zvkmessage.h>
#include <zvkobject.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Drives the real QML window through its own objects: properties are set, signals emitted and QML
// functions called by name, and the results are read back from labels, lists and the job's result
// rows. The tests form one sequence and share the window, session and bus. Discovery fills the
// table that sorting, selection, labels, groups and motors work on, and the monitor shows traffic
// those steps caused. Commands run as jobs while the event loop turns, so a test starts one, waits
// for it and only then reads the results.
constexpr int kPerModel = 2;
// addSimulatedSite(kPerModel) must report this many devices, and discovery must find as many.
constexpr int kDevices = kPerModel * 4;
// Discovery ends after four quiet cycles; a loaded machine gets time.
constexpr int kDiscoveryTimeoutMs = 90000;
// An upper bound only: the wait ends as soon as the job stops running.
constexpr int kJobTimeoutMs = 60000;
} // namespace

class tst_CalvioGui : public QObject
{
    Q_OBJECT

private:
    QQmlApplicationEngine *m_engine = nullptr;
    QTemporaryDir m_packages;
    QString m_key;
    GuiSession *m_session = nullptr;
    QQuickWindow *m_window = nullptr;

    // Items made by repeaters and views are children of their visual parent
    // only, so the search walks the item tree as well as the object tree.
    static QObject *findIn(QObject *root, const QString &name)
    {
        if (root->objectName() == name)
            return root;
        QObjectList next = root->children();
        if (auto *item = qobject_cast<QQuickItem *>(root)) {
            for (QQuickItem *child : item->childItems())
                next.append(child);
        }
        if (auto *window = qobject_cast<QQuickWindow *>(root))
            next.append(window->contentItem());
        for (QObject *child : qAsConst(next)) {
            if (QObject *found = findIn(child, name))
                return found;
        }
        return nullptr;
    }
    QObject *find(const char *name) const
    {
        QObject *object = findIn(m_window, QLatin1String(name));
        if (!object)
            qWarning() << "no item named" << name;
        return object;
    }
    QObject *part(const char *property) const
    {
        return m_window->property(property).value<QObject *>();
    }
    ObjectQueryModel *table() const
    {
        return qobject_cast<ObjectQueryModel *>(m_window->property("table").value<QObject *>());
    }
    // The uuids the device list's delegates show for its first rows, and the
    // table's own for the same rows: a re-sort keeps the delegates and gives
    // them their new rows.
    QPair<QList<uint>, QList<uint>> shownRows(int rows) const
    {
        QPair<QList<uint>, QList<uint>> shown;
        QObject *list = find("deviceList");
        for (int row = 0; list && row < qMin(rows, table()->rowCount()); ++row) {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
            shown.first << (item ? item->property("uuid").toUInt() : 0u);
            shown.second << table()->get(row).value(QStringLiteral("uuid")).toUInt();
        }
        return shown;
    }
    // What a click on a button does: its clicked() signal with its handlers.
    static bool click(QObject *button)
    {
        return button && QMetaObject::invokeMethod(button, "clicked");
    }
    // Into build/tests/artifacts (or the temporary folder outside the build).
    static bool saveArtifact(const QImage &image, const QString &name)
    {
        const QString dir = qEnvironmentVariable("CALVIO_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/tests/artifacts");
        return !image.isNull() && QDir().mkpath(dir) && image.save(dir + QLatin1Char('/') + name);
    }
    bool waitForJob() const
    {
        QObject *job = part("groupJob");
        return QTest::qWaitFor([job] { return !job->property("running").toBool(); }, kJobTimeoutMs);
    }
    // The results panel's rows: state and text per node ID.
    QHash<QString, QPair<QString, QString>> results() const
    {
        QHash<QString, QPair<QString, QString>> rows;
        QObject *job = part("groupJob");
        QObject *model = job->property("results").value<QObject *>();
        const int count = model->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QVariant returned;
            if (!QMetaObject::invokeMethod(job, "rowAt", Q_RETURN_ARG(QVariant, returned), Q_ARG(QVariant, i)))
                qWarning() << "no result row" << i;
            const QVariantMap row = returned.toMap();
            rows.insert(row.value(QStringLiteral("nodeID")).toString(),
                        {row.value(QStringLiteral("outcome")).toString(), row.value(QStringLiteral("text")).toString()});
        }
        return rows;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Packages of this run only: a key of its own, unsigned packages allowed.
        QVERIFY(m_packages.isValid());
        m_key = AesCrypto::generateKey();
        qputenv(FirmwareKeys::AesKeyEnv, m_key.toLatin1());
        qputenv(FirmwareKeys::AllowUnsignedEnv, "1");
        QString error;
        QVERIFY2(GuiEngine::openDatabases(QString(), error), qPrintable(error));
        m_session = new GuiSession(this);
        m_engine = new QQmlApplicationEngine(this);
        QVERIFY2(GuiEngine::load(*m_engine, m_session, error), qPrintable(error));
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QCOMPARE(find("busLabel")->property("text").toString(), QStringLiteral("No bus open"));
    }

    void badInputIsRefusedWhereItWasTyped()
    {
        // No bus yet: opening an unknown port says so beside the bus controls.
        QObject *bar = part("busBar");
        QVERIFY(QMetaObject::invokeMethod(bar, "openSerial", Q_ARG(QVariant, QStringLiteral("/dev/calvio-no-such-port"))));
        QVERIFY(find("busError")->property("text").toString().contains(QStringLiteral("did not open")));
        // A malformed node ID for a simulated device is refused and nothing is made.
        QObject *rehearsal = part("rehearsal");
        QVariant made;
        QVERIFY(QMetaObject::invokeMethod(rehearsal, "addStub", Q_RETURN_ARG(QVariant, made),
                                          Q_ARG(QVariant, QStringLiteral("Corvo40")), Q_ARG(QVariant, QStringLiteral("XYZ"))));
        QVERIFY(!made.toBool());
        QVERIFY(rehearsal->property("error").toString().contains(QStringLiteral("XYZ")));
        // The refused device must not have started a rehearsal either; the next test relies on
        // starting without one.
        QCOMPARE(m_session->isRehearsing(), false);
    }

    void discoverTheSimulatedSite()
    {
        // Makes the simulated devices and puts the session on the rehearsal line; the label
        // follows a little later and is waited for.
        QCOMPARE(m_session->addSimulatedSite(kPerModel), kDevices);
        QVERIFY(m_session->isRehearsing());
        QTRY_COMPARE(find("busLabel")->property("text").toString(), QStringLiteral("Bus: simulated site (rehearsal)"));
        QVERIFY(click(find("discoverButton")));
        QObject *discovery = part("discovery");
        // Checked right after the click, since the wait below would also pass if discovery had
        // never started.
        QVERIFY(discovery->property("running").toBool());
        QVERIFY(QTest::qWaitFor([discovery] { return !discovery->property("running").toBool(); },
                                kDiscoveryTimeoutMs));
        QVERIFY2(find("discoveryStatus")->property("text").toString().contains(QStringLiteral("found %1 devices").arg(kDevices)),
                 qPrintable(find("discoveryStatus")->property("text").toString()));
        // The list is filled from the table, so it may lag behind the status text.
        QTRY_COMPARE(find("deviceList")->property("count").toInt(), kDevices);
    }

    void sortByClickingTheHeaders()
    {
        ObjectQueryModel *model = table();
        QVERIFY(model);
        // The window would rather keep its frames on time than switch at once.
        QVERIFY(model->sortsWhenReady());
        QVERIFY(click(find("sortHeader2")));
        QCOMPARE(model->sortBy(), ObjectQueryModel::TypeRole);
        QCOMPARE(model->sortOrder(), Qt::AscendingOrder);
        int previous = -1;
        for (int row = 0; row < model->rowCount(); ++row) {
            const int type = model->get(row).value(QStringLiteral("type")).toInt();
            QVERIFY(type >= previous);
            previous = type;
        }
        const QList<uint> ascending = shownRows(kDevices).second;
        QTRY_COMPARE(shownRows(kDevices).first, ascending);
        QVERIFY(click(find("sortHeader2")));
        QCOMPARE(model->sortOrder(), Qt::DescendingOrder);
        const int first = model->get(0).value(QStringLiteral("type")).toInt();
        const int last = model->get(model->rowCount() - 1).value(QStringLiteral("type")).toInt();
        QVERIFY(first > last);
        QTRY_COMPARE(shownRows(kDevices).first, shownRows(kDevices).second);
        QVERIFY(shownRows(kDevices).first != ascending);
        // By label: another column, the same rows in another order on screen.
        QVERIFY(click(find("sortHeader4")));
        QCOMPARE(model->sortBy(), ObjectQueryModel::LabelRole);
        QTRY_COMPARE(shownRows(kDevices).first, shownRows(kDevices).second);
        // Back to node ID order for the rest.
        QVERIFY(click(find("sortHeader1")));
        QCOMPARE(model->sortBy(), ObjectQueryModel::NodeIDRole);
    }

    void selectWithClicksAndWriteALabel()
    {
        QObject *tableView = part("deviceTable");
        // A click on row 1, then Shift+click on row 3: rows 1 to 3.
        QVERIFY(QMetaObject::invokeMethod(tableView, "clicked", Q_ARG(QVariant, 1), Q_ARG(QVariant, 0)));
        QVERIFY(QMetaObject::invokeMethod(tableView, "clicked", Q_ARG(QVariant, 3), Q_ARG(QVariant, int(Qt::ShiftModifier))));
        ObjectQueryModel *model = table();
        QCOMPARE(model->selectionModel()->count(), 3u);
        QSet<QString> picked;
        for (int row = 1; row <= 3; ++row)
            picked.insert(m_session->hexId(model->get(row).value(QStringLiteral("nodeID"))));

        find("labelField")->setProperty("text", QStringLiteral("Hall A"));
        QVERIFY(click(find("setLabelButton")));
        QVERIFY(part("groupJob")->property("running").toBool());
        QVERIFY(waitForJob());
        auto rows = results();
        QCOMPARE(rows.size(), 3);
        for (const QString &node : picked)
            QCOMPARE(rows.value(node).first, QStringLiteral("ok"));

        // Read back from the devices, and seen in the table.
        QVERIFY(click(find("getLabelButton")));
        QVERIFY(waitForJob());
        rows = results();
        for (const QString &node : picked) {
            QCOMPARE(rows.value(node), qMakePair(QStringLiteral("ok"), QStringLiteral("Hall A")));
            QCOMPARE(rows.value(node).second, QStringLiteral("Hall A"));
        }
        for (int row = 0; row < model->rowCount(); ++row) {
            const QVariantMap device = model->get(row);
            const QString label = m_session->labelText(device.value(QStringLiteral("label")));
            const bool selected = picked.contains(m_session->hexId(device.value(QStringLiteral("nodeID"))));
            QCOMPARE(label, selected ? QStringLiteral("Hall A") : QString());
        }
    }

    // Labels as the command line shows them: the registry's text of a label's
    // bytes decoded as UTF-8, bytes that are no UTF-8 as Latin-1, text stored
    // as text as it is, and never a control character.
    void labelTextAsTheCommandLineShowsIt_data()
    {
        QTest::addColumn<QVariant>("label");
        QTest::addColumn<QString>("shown");
        const QString tokyo = QStringLiteral("\u6771\u4eac 1");
        QTest::addRow("registry text of UTF-8") << QVariant(QString::fromLatin1(tokyo.toUtf8())) << tokyo;
        QTest::addRow("device bytes") << QVariant(tokyo.toUtf8()) << tokyo;
        QTest::addRow("stored as text") << QVariant(tokyo) << tokyo;
        QTest::addRow("Latin-1 bytes") << QVariant(QByteArray("\xe9t\xe9")) << QStringLiteral("\u00e9t\u00e9");
        QTest::addRow("cut in a character") << QVariant(QString::fromLatin1(QByteArray("ab\xe6\x9d")))
                                            << QStringLiteral("ab\u00e6\u009d").replace(QChar(0x9d), QChar(0xFFFD));
        QTest::addRow("up to the first NUL") << QVariant(QByteArray("Hall\0junk", 9)) << QStringLiteral("Hall");
        QTest::addRow("control characters") << QVariant(QStringLiteral("A\x1b[2J\u6771")) << QStringLiteral("A\ufffd[2J\u6771");
        QTest::addRow("none") << QVariant() << QString();
    }

    void labelTextAsTheCommandLineShowsIt()
    {
        QFETCH(QVariant, label);
        QFETCH(QString, shown);
        QCOMPARE(m_session->labelText(label), shown);
    }

    // A label beyond Latin-1 written from the window is shown as written in
    // the table and in the results of reading it back.
    void labelBeyondLatin1ShownAsWritten()
    {
        // Cyrillic: beyond Latin-1, and drawn by the fonts the machine has, for
        // the screenshot taken later.
        const QString hall = QStringLiteral("\u0417\u0430\u043b 1");
        QObject *tableView = part("deviceTable");
        QVERIFY(QMetaObject::invokeMethod(tableView, "clicked", Q_ARG(QVariant, 0), Q_ARG(QVariant, 0)));
        ObjectQueryModel *model = table();
        QCOMPARE(model->selectionModel()->count(), 1u);
        const uint uuid = model->get(0).value(QStringLiteral("uuid")).toUInt();
        const QString node = m_session->hexId(model->get(0).value(QStringLiteral("nodeID")));
        find("labelField")->setProperty("text", hall);
        QVERIFY(click(find("setLabelButton")));
        QVERIFY(waitForJob());
        QCOMPARE(results().value(node).first, QStringLiteral("ok"));
        QVERIFY(click(find("getLabelButton")));
        QVERIFY(waitForJob());
        QCOMPARE(results().value(node), qMakePair(QStringLiteral("ok"), hall));
        QCOMPARE(m_session->deviceInfo(uuid).value(QStringLiteral("label")).toString(), hall);
        // The row on screen.
        const int row = model->indexOf(uuid);
        QObject *list = find("deviceList");
        QQuickItem *item = nullptr;
        QTRY_VERIFY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row)) &&
                    item && item->property("uuid").toUInt() == uuid);
        QObject *cell = findIn(item, QStringLiteral("labelCell"));
        QVERIFY(cell);
        QTRY_COMPARE(cell->property("text").toString(), hall);
        // Nothing stays selected for what follows.
        find("labelField")->setProperty("text", QString());
        model->selectionModel()->clear();
    }

    void groupsOverATypeSelection()
    {
        QObject *tableView = part("deviceTable");
        QVERIFY(QMetaObject::invokeMethod(tableView, "selectType", Q_ARG(QVariant, int(ZVKObject::Corvo40))));
        // Choosing a type replaces the selection: the three rows picked before are gone and only
        // the two of this type remain.
        QCOMPARE(table()->selectionModel()->count(), unsigned(kPerModel));

        // A malformed address is refused beside the field; no job starts.
        find("groupsField")->setProperty("text", QStringLiteral("A001, XYZ"));
        // Still the total of the earlier job. It is read before the click so that the comparison
        // below shows the job was left alone.
        const int before = part("groupJob")->property("total").toInt();
        QVERIFY(click(find("setGroupsButton")));
        QVERIFY(find("deviceError")->property("text").toString().contains(QStringLiteral("XYZ")));
        QCOMPARE(part("groupJob")->property("total").toInt(), before);

        find("groupsField")->setProperty("text", QStringLiteral("A001, C040"));
        QVERIFY(click(find("setGroupsButton")));
        QVERIFY(waitForJob());
        QVERIFY(click(find("getGroupsButton")));
        QVERIFY(waitForJob());
        const auto rows = results();
        QCOMPARE(rows.size(), kPerModel);
        for (const auto &row : rows) {
            QCOMPARE(row.first, QStringLiteral("ok"));
            // Only the beginning is compared, since the answer may list more after the two
            // addresses that were set.
            QVERIFY2(row.second.startsWith(QStringLiteral("A001, C040")), qPrintable(row.second));
        }
    }

    void motorsFromTheMotorTab()
    {
        QObject *tableView = part("deviceTable");
        QVERIFY(QMetaObject::invokeMethod(tableView, "selectType", Q_ARG(QVariant, int(ZVKObject::Wren28))));
        QCOMPARE(table()->selectionModel()->count(), unsigned(kPerModel));
        // A position out of range is refused beside the field; nothing is sent.
        find("percentField")->setProperty("text", QStringLiteral("140"));
        const int before = part("groupJob")->property("total").toInt();
        QVERIFY(click(find("moveToButton")));
        QVERIFY(find("motorError")->property("text").toString().contains(QStringLiteral("140")));
        QCOMPARE(part("groupJob")->property("total").toInt(), before);

        // The refused position does not block the panel: the next command runs on the same
        // selection.
        QVERIFY(click(find("winkButton")));
        QVERIFY(waitForJob());
        auto rows = results();
        QCOMPARE(rows.size(), kPerModel);
        for (const auto &row : rows)
            QCOMPARE(row.first, QStringLiteral("ok"));

        // A setting read back shows what the device answered.
        QVERIFY(click(find("readDirectionButton")));
        QVERIFY(waitForJob());
        rows = results();
        for (const auto &row : rows) {
            QCOMPARE(row.first, QStringLiteral("ok"));
            // No direction was set here, so either answer is good; what counts is that the row
            // carries a decoded setting.
            QVERIFY2(row.second == QLatin1String("standard") || row.second == QLatin1String("reversed"),
                     qPrintable(row.second));
        }
    }

    // Every control of the bus bar lies inside the window at its width of
    // 1280 px, so none is cut off.
    void busBarFitsTheWindow()
    {
        QCOMPARE(m_window->width(), 1280);
        for (const char *name : {"portBox", "openSerialButton", "multicastField", "bindField",
                                 "openMulticastButton", "discoverButton", "reopenButton", "closeButton"}) {
            auto *item = qobject_cast<QQuickItem *>(find(name));
            QVERIFY2(item, name);
            const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            QVERIFY2(box.left() >= 0 && box.right() <= m_window->width(), name);
        }
    }

    void motorSettingsWrittenAndReadBack()
    {
        QObject *tableView = part("deviceTable");
        QObject *job = part("groupJob");
        QVERIFY(QMetaObject::invokeMethod(tableView, "selectType", Q_ARG(QVariant, int(ZVKObject::DtsDcMotor))));
        QCOMPARE(table()->selectionModel()->count(), unsigned(2 * kPerModel));

        // A speed out of range is refused beside its field; no job starts.
        find("upSpeed")->setProperty("text", QStringLiteral("300"));
        find("downSpeed")->setProperty("text", QStringLiteral("25"));
        find("slowSpeed")->setProperty("text", QStringLiteral("10"));
        const int before = job->property("total").toInt();
        QVERIFY(click(find("setSpeedsButton")));
        QVERIFY(find("speedError")->property("text").toString().contains(QStringLiteral("'300'")));
        QCOMPARE(job->property("total").toInt(), before);
        QCOMPARE(job->property("running").toBool(), false);

        // A device that refuses a speed fails alone: a Wren28 runs up to 28 rpm,
        // a Merlin45 up to 32; only those that took it are read back.
        find("upSpeed")->setProperty("text", QStringLiteral("30"));
        QVERIFY(click(find("setSpeedsButton")));
        QVERIFY(waitForJob());
        int refused = 0;
        for (const auto &row : results()) {
            if (row.first == QLatin1String("failed")) {
                ++refused;
                QVERIFY2(row.second.startsWith(QStringLiteral("Nack(")), qPrintable(row.second));
            } else {
                QCOMPARE(row, qMakePair(QStringLiteral("ok"), QStringLiteral("up 30, down 25, slow 10")));
            }
        }
        QCOMPARE(refused, kPerModel);
        QCOMPARE(part("groupJob")->property("failed").toInt(), kPerModel);

        // A read-back that differs from what was written is a failure,
        // whatever the write reported.
        QQmlExpression mismatch(m_engine->rootContext(), m_window,
                                QStringLiteral("runJob('SetSpeedJob', {'upSpeed': 20, 'downSpeed': 25, 'slowSpeed': 10}, "
                                               "'speeds', {'job': 'GetSpeedJob', 'expect': function(info) "
                                               "{ return 'other ' + info.speeds }})"));
        QVERIFY(mismatch.evaluate().toBool());
        QVERIFY(waitForJob());
        for (const auto &row : results()) {
            QCOMPARE(row.first, QStringLiteral("failed"));
            QCOMPARE(row.second, QStringLiteral("written, but the device holds other up 20, down 25, slow 10"));
        }

        // Written, then read back from every device that took it.
        find("upSpeed")->setProperty("text", QStringLiteral("20"));
        QVERIFY(click(find("setSpeedsButton")));
        QCOMPARE(find("speedError")->property("text").toString(), QString());
        QVERIFY(waitForJob());
        QCOMPARE(job->property("jobName").toString(), QStringLiteral("GetSpeedJob"));
        auto rows = results();
        QCOMPARE(rows.size(), 2 * kPerModel);
        for (const auto &row : rows)
            QCOMPARE(row, qMakePair(QStringLiteral("ok"), QStringLiteral("up 20, down 25, slow 10")));

        // Ramps: the task does not look at the replies, so only the read-back
        // tells; the stop ramp follows the start ramp.
        find("softStartOn")->setProperty("checked", true);
        find("softStartValue")->setProperty("text", QStringLiteral("5"));
        QVERIFY(click(find("setRampsButton")));
        QVERIFY(waitForJob());
        rows = results();
        for (const auto &row : rows)
            QCOMPARE(row, qMakePair(QStringLiteral("ok"), QStringLiteral("start 5 (on), stop 5 (on)")));

        // The devices keep them: a plain read says the same.
        QVERIFY(click(find("readSpeedsButton")));
        QVERIFY(waitForJob());
        for (const auto &row : results())
            QCOMPARE(row, qMakePair(QStringLiteral("ok"), QStringLiteral("up 20, down 25, slow 10")));

        // Stopped once a device took the write: no read-back starts, and what
        // was written says it was not read back.
        QVERIFY(click(find("setSpeedsButton")));
        QVERIFY(QTest::qWaitFor([this] {
            for (const auto &row : results()) {
                if (row.first == QLatin1String("written"))
                    return true;
            }
            return false;
        }, kJobTimeoutMs));
        QVERIFY(QMetaObject::invokeMethod(job, "abort"));
        QVERIFY(waitForJob());
        // Every device ends read back, written and not read back, or not tried.
        for (const auto &row : results()) {
            QVERIFY2(row.first == QLatin1String("ok") || row.first == QLatin1String("failed")
                         || row.first == QLatin1String("waiting")
                         || row.second == QLatin1String("written; not read back, the job was stopped"),
                     qPrintable(row.first + QLatin1String(": ") + row.second));
        }
    }

    void limitsAndIntermediatePositionsWritten()
    {
        QObject *tableView = part("deviceTable");
        QVERIFY(QMetaObject::invokeMethod(tableView, "selectType", Q_ARG(QVariant, int(ZVKObject::Corvo40))));
        QCOMPARE(table()->selectionModel()->count(), unsigned(kPerModel));

        // A malformed adjustment and an IP number out of range are refused.
        find("limitAction")->setProperty("currentIndex", 2);
        find("limitDelta")->setProperty("text", QStringLiteral("-1e2"));
        QVERIFY(click(find("setLimitButton")));
        QVERIFY(find("limitError")->property("text").toString().contains(QStringLiteral("-1e2")));
        find("ipNumber")->setProperty("text", QStringLiteral("17"));
        QVERIFY(click(find("setIpButton")));
        QVERIFY(find("ipError")->property("text").toString().contains(QStringLiteral("'17'")));
        QCOMPARE(part("groupJob")->property("running").toBool(), false);

        // The down limit of a simulated Corvo40 lies at its travel of 1200.
        find("limitBox")->setProperty("currentIndex", 0);
        find("limitDelta")->setProperty("text", QStringLiteral("-100"));
        QVERIFY(click(find("setLimitButton")));
        QVERIFY(waitForJob());
        auto rows = results();
        QCOMPARE(rows.size(), kPerModel);
        for (const auto &row : rows)
            QCOMPARE(row, qMakePair(QStringLiteral("ok"), QStringLiteral("up 0, down 1100")));

        find("ipNumber")->setProperty("text", QStringLiteral("3"));
        find("ipHow")->setProperty("currentIndex", 3);
        find("ipValue")->setProperty("text", QStringLiteral("50"));
        QVERIFY(click(find("setIpButton")));
        QVERIFY(waitForJob());
        for (const auto &row : results()) {
            QCOMPARE(row.first, QStringLiteral("ok"));
            QVERIFY2(row.second.contains(QStringLiteral("IP3 50 %")), qPrintable(row.second));
        }
    }

    void monitorShowsTheTraffic()
    {
        // Everything the window did went over the bus the listener follows.
        QTRY_VERIFY(find("monitorList")->property("count").toInt() > 0);
    }

    // A frame picked in the log is edited as the log allows: a decoded field
    // rewrites the stored frame with its checksum, a raw frame is decoded
    // again, and one that does not decode is kept as typed.
    void monitorFramesEdited()
    {
        QObject *monitor = part("monitorPanel");
        auto *log = qobject_cast<ZVKListenerViewModel *>(monitor->property("listener").value<QObject *>());
        QVERIFY(log);
        QVERIFY(log->rowCount() >= 2);
        // Recording stops, so that no frame arrives while the test edits.
        find("monitorEnabled")->setProperty("checked", false);
        log->setEnabled(false);
        const auto raw = [log](int row) {
            return log->listenerModel()->data(log->listenerModel()->index(row, ZVKListenerModel::RawColumn)).toByteArray();
        };
        const auto shown = [log](int row, int role) { return log->data(log->index(row, 0), role).toString(); };
        const auto apply = [this](int field, const QString &text) {
            find("frameFieldBox")->setProperty("currentIndex", field);
            find("frameValue")->setProperty("text", text);
            return click(find("frameApply"));
        };
        QVERIFY(QMetaObject::invokeMethod(monitor, "pick", Q_ARG(QVariant, 0)));
        QCOMPARE(find("monitorFollow")->property("checked").toBool(), false);
        const QByteArray before = raw(0);
        QVERIFY(ZVKMessage(before).isValid());

        // Malformed input changes nothing and says why beside the field.
        QVERIFY(apply(0, QStringLiteral("1G")));
        QVERIFY(find("frameError")->property("text").toString().contains(QStringLiteral("'1G'")));
        QCOMPARE(raw(0), before);
        QVERIFY(apply(4, QStringLiteral("01 F")));
        QVERIFY(find("frameError")->property("text").toString().contains(QStringLiteral("'01 F'")));
        QCOMPARE(raw(0), before);

        // The command byte: the stored frame carries it, checksum and all.
        QVERIFY(apply(0, QStringLiteral("0A")));
        QCOMPARE(monitor->property("error").toString(), QString());
        QCOMPARE(shown(0, ZVKListenerViewModel::CmdRole), QStringLiteral("UNKNOWN(0a)"));
        ZVKMessage edited(raw(0));
        QVERIFY(edited.isValid());
        QCOMPARE(edited.cmd(), quint8(0x0A));
        QCOMPARE(edited.srcAddr(), ZVKMessage(before).srcAddr());
        QCOMPARE(find("frameValue")->property("text").toString(), QStringLiteral("0A"));

        // The payload: the frame grows to hold it.
        QVERIFY(apply(4, QStringLiteral("01 FF")));
        edited = ZVKMessage(raw(0));
        QVERIFY(edited.isValid());
        QCOMPARE(edited.payload(), QByteArray::fromHex("01FF"));
        QCOMPARE(log->data(log->index(0, 0), ZVKListenerViewModel::FrameDataRole).toByteArray(), QByteArray("01FF"));

        // Another frame's raw bytes: command and addresses follow them.
        const QByteArray second = raw(1);
        QVERIFY(apply(5, QString::fromLatin1(second.toHex(' '))));
        QCOMPARE(raw(0), second);
        QCOMPARE(shown(0, ZVKListenerViewModel::CmdRole), shown(1, ZVKListenerViewModel::CmdRole));
        QCOMPARE(shown(0, ZVKListenerViewModel::DestRole), shown(1, ZVKListenerViewModel::DestRole));

        // Bytes that are no frame are kept as typed, and the window says so.
        QVERIFY(apply(5, QStringLiteral("01 02 03")));
        QCOMPARE(raw(0), QByteArray::fromHex("010203"));
        QVERIFY(find("frameError")->property("text").toString().startsWith(QStringLiteral("Kept as typed")));
        QCOMPARE(shown(0, ZVKListenerViewModel::CmdRole), shown(1, ZVKListenerViewModel::CmdRole));
        log->setEnabled(true);
    }

    // An outdated simulated motor brought up to date from the firmware tab:
    // the rehearsal hosts its bootloader on the line's far end; the jobs panel
    // shows the device's step and bytes written while it runs, and the version
    // the device reports afterwards.
    void firmwareUpdatedFromTheWindow()
    {
        // A Corvo40 image up to its validity mark, with the version text the
        // simulated bootloader starts the application with. The test's
        // bootloaders take applications from kAppStart on (the family's from
        // 0): the update does the same over a serial line's pace in a fraction
        // of the time.
        constexpr quint32 kAppStart = 0xDC00;
        QByteArray image = PackageFixtures::image(0xE000 - kAppStart, 3);
        image.replace(0xDFFE - kAppStart, 2, "UU");
        image.replace(0xDFD0 - kAppStart, 16, QByteArray("5122040-E01").leftJustified(16, ' '));
        QVERIFY(PackageFixtures::pack(m_packages.filePath(QStringLiteral("corvo40.fwz")),
                                      FirmwareLoader::typeToHWID(ZVKObject::Corvo40), QStringLiteral("5122040-E01"),
                                      m_key, QByteArray(), image));
        QObject *firmware = part("firmwarePanel");
        QObject *catalogue = firmware->property("loader").value<QObject *>();
        catalogue->setProperty("path", m_packages.path());
        QTRY_COMPARE(catalogue->property("count").toInt(), 1);

        // Every simulated motor has its life cycle; the test's bootloaders
        // write without the family's pacing and hold a smaller application.
        const QList<SimFirmwareHost *> hosts = m_session->firmwareHosts();
        QCOMPARE(hosts.size(), kDevices);
        for (SimFirmwareHost *host : hosts) {
            host->setBootTime(20);
            connect(host, &SimFirmwareHost::bootloaderEntered, this, [host] {
                Flasq::Identity id = host->bootloader()->identity();
                id.data()->writingTempo = 0;
                id.data()->startAddr = kAppStart;
                host->bootloader()->setIdentity(id);
            });
        }

        // Both Corvo40s (the simulated ones run 5122040-D03): the first by the
        // standard procedure, offered first, the second by the bootloader alone;
        // the read-back on as the tab starts.
        ObjectQueryModel *model = table();
        QList<int> corvos;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->get(row).value(QStringLiteral("type")).toInt() == ZVKObject::Corvo40)
                corvos.append(row);
        }
        QCOMPARE(corvos.size(), kPerModel);
        QCOMPARE(find("updateProcedure")->property("currentIndex").toInt(), 0);
        QCOMPARE(find("updateVerify")->property("checked").toBool(), true);
        QObject *job = part("groupJob");
        const QString total = QStringLiteral(" of %1 bytes").arg(image.size());
        for (int procedure = 0; procedure < 2; ++procedure) {
            const int corvo = corvos.at(procedure);
            const QString node = m_session->hexId(model->get(corvo).value(QStringLiteral("nodeID")));
            QVERIFY(QMetaObject::invokeMethod(part("deviceTable"), "clicked", Q_ARG(QVariant, corvo), Q_ARG(QVariant, 0)));
            QCOMPARE(model->selectionModel()->count(), 1u);
            QVERIFY(click(find("checkFirmwareButton")));
            QVERIFY(waitForJob());
            QCOMPARE(results().value(node), qMakePair(QStringLiteral("ok"), QStringLiteral("outdated")));

            find("updateProcedure")->setProperty("currentIndex", procedure);
            QVERIFY(click(find("updateFirmwareButton")));
            QCOMPARE(find("firmwareError")->property("text").toString(), QString());
            QCOMPARE(job->property("jobName").toString(),
                     procedure ? QStringLiteral("DirectUpdateFwJob") : QStringLiteral("UpdateFwJob"));
            QVERIFY(job->property("running").toBool());
            // Progress while it writes: the step, and bytes written of the image's.
            QVERIFY(QTest::qWaitFor([&] {
                QVariant returned;
                QMetaObject::invokeMethod(job, "rowAt", Q_RETURN_ARG(QVariant, returned), Q_ARG(QVariant, 0));
                const QVariantMap row = returned.toMap();
                return row.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("writing: "))
                    && row.value(QStringLiteral("text")).toString().contains(total)
                    && row.value(QStringLiteral("progress")).toDouble() > 0;
            }, kJobTimeoutMs));
            // The window as it shows an update, for the README.
            if (procedure == 0)
                QVERIFY(saveArtifact(GuiEngine::capture(m_window), QStringLiteral("calvio-gui-update.png")));
            QVERIFY(waitForJob());
            // Checked again afterwards: the device runs the package's version.
            QCOMPARE(job->property("jobName").toString(), QStringLiteral("CheckFwJob"));
            QCOMPARE(results().value(node), qMakePair(QStringLiteral("ok"), QStringLiteral("up to date")));
            QCOMPARE(job->property("failed").toInt(), 0);

            // The device bus is back, and the motor answers on it.
            QVERIFY(m_session->isRehearsing());
            QVERIFY(click(find("getLabelButton")));
            QVERIFY(waitForJob());
            QCOMPARE(results().value(node).first, QStringLiteral("ok"));
        }

        // The standard procedure leaves a device that is up to date as it is.
        find("updateProcedure")->setProperty("currentIndex", 0);
        QVERIFY(click(find("updateFirmwareButton")));
        QVERIFY(waitForJob());
        const QString last = m_session->hexId(model->get(corvos.last()).value(QStringLiteral("nodeID")));
        QCOMPARE(results().value(last), qMakePair(QStringLiteral("ok"), QStringLiteral("up to date, not updated")));
    }

    void screenshotIsNotBlank()
    {
        QImage image = GuiEngine::capture(m_window);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() >= 800 && image.height() >= 600);
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        }
        QVERIFY2(colours.size() > 8, "the window shows more than a flat background");
        QVERIFY(saveArtifact(image, QStringLiteral("calvio-gui.png")));
    }

    // The engine warns while the window runs as it does while loading (a
    // binding that fails); nothing of the load may still be listening, for
    // what it collected into is gone (under the sanitizers a use after return).
    void warningsAfterLoadingAreHarmless()
    {
        QQmlError error;
        error.setDescription(QStringLiteral("a binding failed"));
        emit m_engine->warnings({error});
        QVERIFY(m_window->isVisible());
    }

    void cleanupTestCase()
    {
        // The engine takes its window and everything in it along.
        const QPointer<QQuickWindow> window(m_window);
        delete m_engine;
        m_engine = nullptr;
        GuiEngine::shutDown();
        QVERIFY(window.isNull());
    }
};

int main(int argc, char *argv[])
{
    // The software renderer draws without a GPU on the offscreen platform.
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window remembers its bus and firmware folder in the user's settings:
    // run by hand, outside the test runner's private home, the suite would
    // leave its temporary folders there for the real application to find.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QGuiApplication app(argc, argv);
    // As the application runs: the engine's debug lines are for developers
    // (QT_LOGGING_RULES still wins). Thousands of them made up most of the
    // suite's time under the sanitizers.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    tst_CalvioGui test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_calvio_gui.moc"
