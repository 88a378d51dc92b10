/*
 * Checks that the minimized flag is a thin layer over the shared Settings object, which holds the
 * value, counts the writes and stores them in a file. Writes go in through the setter or the Qt
 * property and are then observed on both singletons. The tests share one configuration directory,
 * set before any settings object exists. After each test both singletons are destroyed and the
 * file is removed, so the next one starts without a stored value.
 */
#include "configtoolguisettings.h"
#include "settings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class tst_ConfigToolGuiSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_config;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Qt takes the location from the environment when settings are first used, so it must be
        // set before any test touches a singleton.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void cleanup()
    {
        ConfigToolGuiSettings::destroy();
        // The file name has to be read while the object exists. Removal waits until after
        // destroy(), because a QSettings writes pending changes when it is destroyed and would
        // bring the file back.
        const QString file = Settings::instance()->fileName();
        Settings::destroy();
        QFile::remove(file);
    }

    void singleton()
    {
        ConfigToolGuiSettings *g = ConfigToolGuiSettings::instance();
        QVERIFY(g);
        QCOMPARE(ConfigToolGuiSettings::instance(), g);
    }

    void absentReadsFalse()
    {
        QCOMPARE(ConfigToolGuiSettings::instance()->minimized(), false);
        QCOMPARE(ConfigToolGuiSettings::instance()->property("minimized").toBool(), false);
    }

    void writeGoesThroughSettings()
    {
        ConfigToolGuiSettings *g = ConfigToolGuiSettings::instance();
        Settings *s = Settings::instance();
        QSignalSpy minimized(g, &ConfigToolGuiSettings::minimizedChanged);
        QSignalSpy changed(s, &Settings::settingChanged);

        g->setMinimized(true);
        QCOMPARE(minimized.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("minimized"));
        // The counter starts at 1, so one write makes it 2.
        QCOMPARE(s->watch(), 2);
        QCOMPARE(s->boolValue(QStringLiteral("minimized"), false), true);
        QCOMPARE(g->minimized(), true);

        // Writing the current value still announces it.
        g->setMinimized(true);
        QCOMPARE(minimized.count(), 2);
        QCOMPARE(s->watch(), 3);

        // Through the property, as QML writes it.
        QVERIFY(g->setProperty("minimized", false));
        QCOMPARE(minimized.count(), 3);
        QCOMPARE(g->minimized(), false);
    }

    void readsAfreshEveryTime()
    {
        ConfigToolGuiSettings *g = ConfigToolGuiSettings::instance();
        QCOMPARE(g->minimized(), false);
        // setValue() is not virtual in QSettings, so the cast bypasses the announcing version. The
        // flag must change all the same, which rules out a cached copy.
        static_cast<QSettings *>(Settings::instance())->setValue(QStringLiteral("minimized"), true);
        QCOMPARE(g->minimized(), true);
    }

    void persistsAcrossInstances()
    {
        ConfigToolGuiSettings::instance()->setMinimized(true);
        // With both objects gone, the value read next can only come from the file.
        ConfigToolGuiSettings::destroy();
        Settings::destroy();
        QCOMPARE(ConfigToolGuiSettings::instance()->minimized(), true);
    }
};

QTEST_GUILESS_MAIN(tst_ConfigToolGuiSettings)
#include "tst_configtoolguisettings.moc"
