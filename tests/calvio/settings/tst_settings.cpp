/*
 * Tests the application's settings singleton: an INI file in the user's configuration directory,
 * with a change signal and a revision counter on top of QSettings. Writes are checked through the
 * signals, through the counter and, once the singleton has been destroyed and made again, through
 * the file. The configuration location is redirected before the first settings object is made.
 * Each test leaves no file behind, so every counter begins at 1 and every key is absent at its
 * start.
 */
#include "settings.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Every test starts from a configuration directory of its own, so the file is
// absent at the start of each one and the user's own settings are never touched.
class tst_Settings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_config;

    // The layout QSettings uses for the INI format in user scope: a directory named after the
    // organization, then the application name with .ini.
    QString expectedFile() const { return m_config.path() + QStringLiteral("/Norvane/Calvio.ini"); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // QSettings reads the location once per process, before the first object.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void cleanup()
    {
        // Destroyed before the file is removed, since the destructor writes pending changes and
        // would create it again.
        Settings::destroy();
        QFile::remove(expectedFile());
    }

    void singleton()
    {
        Settings *s = Settings::instance();
        QVERIFY(s);
        QCOMPARE(Settings::instance(), s);
        QCOMPARE(s->format(), QSettings::IniFormat);
        QCOMPARE(s->scope(), QSettings::UserScope);
        QCOMPARE(s->organizationName(), QStringLiteral("Norvane"));
        QCOMPARE(s->applicationName(), QStringLiteral("Calvio"));
        // Compared as absolute paths, so that a difference in spelling alone does not count.
        QCOMPARE(QFileInfo(s->fileName()).absoluteFilePath(), QFileInfo(expectedFile()).absoluteFilePath());
    }

    void freshMachineReadsDefaults()
    {
        Settings *s = Settings::instance();
        QVERIFY(!QFile::exists(expectedFile()));
        QCOMPARE(s->watch(), 1);
        // The same absent key is read with both defaults, which shows that the default is returned
        // and not a fixed false.
        QCOMPARE(s->boolValue(QStringLiteral("minimized"), false), false);
        QCOMPARE(s->boolValue(QStringLiteral("minimized"), true), true);
        QVERIFY(!s->value(QStringLiteral("lastBusUUID")).isValid());
        QCOMPARE(s->value(QStringLiteral("firmwarePath"), QStringLiteral("/opt/fw")).toString(),
                 QStringLiteral("/opt/fw"));
        // Nothing is written at start.
        s->initToDefaults();
        // Forces out anything still pending, so a missing file afterwards means that there was
        // nothing to write.
        s->sync();
        QVERIFY(!QFile::exists(expectedFile()));
        QVERIFY(s->allKeys().isEmpty());
    }

    // One write gives one settingChanged with the key and one watchChanged with the new count: 1
    // becomes 2, then 3.
    void setValueAnnouncesAndCounts()
    {
        Settings *s = Settings::instance();
        QSignalSpy changed(s, &Settings::settingChanged);
        QSignalSpy watch(s, &Settings::watchChanged);

        s->setValue(QStringLiteral("lastBusUUID"), QStringLiteral("serial:ttyS0"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("lastBusUUID"));
        QCOMPARE(watch.count(), 1);
        QCOMPARE(watch.at(0).at(0).toInt(), 2);
        QCOMPARE(s->watch(), 2);
        QCOMPARE(s->value(QStringLiteral("lastBusUUID")).toString(), QStringLiteral("serial:ttyS0"));

        // The same value again still counts: the counter is a revision, not a diff.
        s->setValue(QStringLiteral("lastBusUUID"), QStringLiteral("serial:ttyS0"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(watch.count(), 2);
        QCOMPARE(watch.at(1).at(0).toInt(), 3);
        QCOMPARE(s->watch(), 3);
    }

    void setValueIfNotSet()
    {
        Settings *s = Settings::instance();
        QSignalSpy changed(s, &Settings::settingChanged);
        QSignalSpy watch(s, &Settings::watchChanged);

        // The key is absent, so this acts as a full setValue(), with its signal and its count.
        s->setValueIfNotSet(QStringLiteral("firmwarePath"), QStringLiteral("/first"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("firmwarePath"));
        QCOMPARE(s->watch(), 2);
        QCOMPARE(s->value(QStringLiteral("firmwarePath")).toString(), QStringLiteral("/first"));

        // The key exists now. The value stays "/first", and neither a signal nor the counter tells
        // of the attempt.
        s->setValueIfNotSet(QStringLiteral("firmwarePath"), QStringLiteral("/second"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(watch.count(), 1);
        QCOMPARE(s->watch(), 2);
        QCOMPARE(s->value(QStringLiteral("firmwarePath")).toString(), QStringLiteral("/first"));
    }

    void plainQSettingsWritesAreSilent()
    {
        Settings *s = Settings::instance();
        QSignalSpy changed(s, &Settings::settingChanged);
        QSignalSpy watch(s, &Settings::watchChanged);
        // setValue() is not virtual in QSettings, so the call through the base class stores the
        // value without passing the code that announces and counts.
        static_cast<QSettings *>(s)->setValue(QStringLiteral("minimized"), true);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(watch.count(), 0);
        QCOMPARE(s->watch(), 1);
        QCOMPARE(s->boolValue(QStringLiteral("minimized"), false), true);
    }

    // In each row the default is the opposite of the expected result, so a stored value that was
    // ignored in favour of the default would fail the test.
    void boolValue_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QVariant(true) << false << true;
        QTest::newRow("false") << QVariant(false) << true << false;
        QTest::newRow("text true") << QVariant(QStringLiteral("true")) << false << true;
        QTest::newRow("text false") << QVariant(QStringLiteral("false")) << true << false;
        QTest::newRow("one") << QVariant(1) << false << true;
        QTest::newRow("zero") << QVariant(0) << true << false;
    }

    // Reads each value twice: as the QVariant just stored, then as the text the INI file gives
    // back, where true has become "true" and 1 has become "1".
    void boolValue()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, defaultValue);
        QFETCH(bool, expected);
        Settings *s = Settings::instance();
        s->setValue(QStringLiteral("flag"), stored);
        QCOMPARE(s->boolValue(QStringLiteral("flag"), defaultValue), expected);
        // And after a round trip through the file, where everything is text.
        Settings::destroy();
        QCOMPARE(Settings::instance()->boolValue(QStringLiteral("flag"), defaultValue), expected);
    }

    void writtenAndReadBack()
    {
        Settings *s = Settings::instance();
        s->setValue(QStringLiteral("lastBusUUID"), QStringLiteral("mcast:239.1.2.3:4000:lo"));
        s->setValue(QStringLiteral("firmwarePath"), QStringLiteral("/srv/firmware"));
        s->setValue(QStringLiteral("minimized"), true);
        // Three writes on top of the initial 1.
        QCOMPARE(s->watch(), 4);
        Settings::destroy();

        // The file is a plain INI file that any reader understands.
        QVERIFY(QFile::exists(expectedFile()));
        // Opened after destroy() has written the file. It is a plain QSettings on the path, so it
        // shows what is stored without help from the Settings class.
        QSettings raw(expectedFile(), QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("lastBusUUID")).toString(), QStringLiteral("mcast:239.1.2.3:4000:lo"));
        QCOMPARE(raw.value(QStringLiteral("firmwarePath")).toString(), QStringLiteral("/srv/firmware"));
        QCOMPARE(raw.value(QStringLiteral("minimized")).toBool(), true);

        // A new object reads them back and starts its own counter afresh.
        s = Settings::instance();
        // The counter is not stored: it went from 4 back to 1, while the values stayed.
        QCOMPARE(s->watch(), 1);
        QCOMPARE(s->value(QStringLiteral("lastBusUUID")).toString(), QStringLiteral("mcast:239.1.2.3:4000:lo"));
        QCOMPARE(s->value(QStringLiteral("firmwarePath")).toString(), QStringLiteral("/srv/firmware"));
        QCOMPARE(s->boolValue(QStringLiteral("minimized"), false), true);
    }

    // QML depends on these names and signatures at run time, where a mismatch would not stop the
    // build, so they are checked through the meta-object.
    void watchIsANotifyingProperty()
    {
        Settings *s = Settings::instance();
        const QMetaObject *mo = s->metaObject();
        const QMetaProperty watch = mo->property(mo->indexOfProperty("watch"));
        QVERIFY(watch.isValid());
        // QML can bind to the counter but not set it. The notify signal is what makes such
        // bindings evaluate again.
        QVERIFY(!watch.isWritable());
        QVERIFY(watch.hasNotifySignal());
        QCOMPARE(watch.notifySignal().name(), QByteArray("watchChanged"));
        // indexOfMethod() wants the normalized signature, without const and references, and
        // returns -1 when nothing matches.
        QVERIFY(mo->indexOfMethod("setValue(QString,QVariant)") >= 0);
        QVERIFY(mo->indexOfMethod("setValueIfNotSet(QString,QVariant)") >= 0);
        QVERIFY(mo->indexOfMethod("value(QString,QVariant)") >= 0);
        // A default argument appears in the meta-object as a second, shorter signature, so both
        // forms of value() are looked up.
        QVERIFY(mo->indexOfMethod("value(QString)") >= 0);
        QVERIFY(mo->indexOfMethod("boolValue(QString,bool)") >= 0);
        QVERIFY(mo->indexOfMethod("initToDefaults()") >= 0);

        // Through the meta-object, as QML calls it.
        QVERIFY(QMetaObject::invokeMethod(s, "setValue", Q_ARG(QString, QStringLiteral("k")), Q_ARG(QVariant, QVariant(7))));
        // A count of 2 shows that the call by name reached the counting setValue() and not the
        // plain one of the base class.
        QCOMPARE(watch.read(s).toInt(), 2);
    }
};

// Settings need no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
