// CalvioQml::load (where it looks for the plug-in, what it adds to an engine and
// only once, its failures) and the module as a document sees it: singletons
// shared with the library, enumerations, creatable and uncreatable types.

#include "calvioqml.h"
#include "calvioqml_p.h"

#include <bcastcontrol.h>
#include <busfactory.h>
#include <firmwareloader.h>
#include <groupcontrol.h>
#include <objectfactory.h>
#include <qmlconfigdata.h>
#include <qmlselection.h>
#include <stubsfactory.h>
#include <zvkobject.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

class tst_CalvioQml : public QObject
{
    Q_OBJECT

private:
    // Makes an empty file together with the folders above it. That is enough for the folder
    // search, which is tested on the file's presence; these files could not be loaded as plug-ins.
    static void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // Loads a document that imports the module; null with the errors printed.
    static QObject *create(QQmlEngine &engine, const QByteArray &body)
    {
        // The component is local and gone on return, while the created object lives on and belongs
        // to the caller.
        QQmlComponent component(&engine);
        // The import lines come first, so the line numbers in printed errors count from them and
        // not from the body.
        component.setData("import QtQml 2.15\nimport Calvio 1.0\n" + body, QUrl());
        QObject *object = component.create();
        if (!object)
            qWarning() << component.errors();
        return object;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Added without a name, this becomes the default connection, the one found by code that
        // asks for a database without naming it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        db.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(db.open());
    }

    void nullEngine()
    {
        // The text has to match exactly and be set before the call.
        QTest::ignoreMessage(QtWarningMsg, "[CalvioQml]:can't initialize module on a null engine");
        QVERIFY(!CalvioQml::load(nullptr));
    }

    void withoutResources()
    {
        // Takes the module's compiled-in resources away for this one call, to bring about the
        // failure.
        Q_CLEANUP_RESOURCE(calvioqml);
        QQmlEngine engine;
        const QStringList pluginPaths = engine.pluginPathList();
        const QStringList importPaths = engine.importPathList();
        QTest::ignoreMessage(QtWarningMsg, "[CalvioQml]: resources not available");
        const bool loaded = CalvioQml::load(&engine);
        // Registered again before the first check: a failing check returns at once and would leave
        // all later tests without the resources.
        Q_INIT_RESOURCE(calvioqml);
        QVERIFY(!loaded);
        // Compared with the copies taken before the call: a load that fails must leave the
        // engine's search paths as they were.
        QCOMPARE(engine.pluginPathList(), pluginPaths);
        QCOMPARE(engine.importPathList(), importPaths);
    }

    void searchFolders()
    {
        // Set only around the call and removed before any check can return, so no later test sees
        // it.
        qputenv("SYSROOT", "/opt/target");
        const QStringList dirs = CalvioQmlPrivate::pluginSearchDirs();
        qunsetenv("SYSROOT");
        // The order is the order of the search: build folder, application folder, sysroot.
        QCOMPARE(dirs.size(), 3);
        // Checked only where the environment names the build folder. Canonical paths are compared,
        // so links and different spellings of the same folder do not matter.
        const QString buildDir = qEnvironmentVariable("CALVIO_BUILD_DIR");
        if (!buildDir.isEmpty())
            QCOMPARE(QDir(dirs.at(0)).canonicalPath(),
                     QDir(buildDir + QStringLiteral("/qml/Calvio")).canonicalPath());
        QCOMPARE(dirs.at(1), QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/qml/Calvio"));
        QVERIFY2(dirs.at(2).startsWith(QStringLiteral("/opt/target/"))
                     && dirs.at(2).endsWith(QStringLiteral("/bin/qml/Calvio")),
                 qPrintable(dirs.at(2)));
        QCOMPARE(CalvioQmlPrivate::pluginFileName(), QStringLiteral("libcalvioplugin.so"));
        // The only check here that touches the real plug-in file; the tests that load the module
        // into an engine need it to be found.
        QVERIFY2(QFileInfo::exists(dirs.at(0) + QStringLiteral("/libcalvioplugin.so")),
                 "the build puts the plug-in where load() looks first");
    }

    void firstFolderHoldingThePluginWins_data()
    {
        QTest::addColumn<bool>("inApp");
        QTest::addColumn<bool>("inSysroot");
        // The build folder never holds the plug-in in these cases, so index 0 does not occur as a
        // result.
        QTest::addColumn<int>("added"); // -1 none, else index into {build, app, sysroot}
        QTest::newRow("nowhere") << false << false << -1;
        QTest::newRow("sysroot only") << false << true << 2;
        QTest::newRow("application only") << true << false << 1;
        // Both folders qualify, and the earlier one in the list must win.
        QTest::newRow("application and sysroot") << true << true << 1;
    }

    void firstFolderHoldingThePluginWins()
    {
        QFETCH(bool, inApp);
        QFETCH(bool, inSysroot);
        QFETCH(int, added);
        QTemporaryDir tmp;
        const QStringList dirs{tmp.filePath(QStringLiteral("build")), tmp.filePath(QStringLiteral("app")),
                               tmp.filePath(QStringLiteral("sysroot"))};
        // All three folders exist in every case, so a folder can be chosen only for the file in
        // it.
        for (const QString &dir : dirs)
            QVERIFY(QDir().mkpath(dir));
        if (inApp)
            touch(dirs.at(1) + QLatin1Char('/') + CalvioQmlPrivate::pluginFileName());
        if (inSysroot)
            touch(dirs.at(2) + QLatin1Char('/') + CalvioQmlPrivate::pluginFileName());

        QQmlEngine engine;
        const QStringList importPaths = engine.importPathList();
        if (added < 0) {
            QTest::ignoreMessage(QtWarningMsg, "[CalvioQml]: failed to find Calvio QML plugin");
            QVERIFY(!CalvioQmlPrivate::load(&engine, dirs));
            // Finding no plug-in must also leave the import paths alone, not just return false.
            QCOMPARE(engine.importPathList(), importPaths);
            return;
        }
        QVERIFY(CalvioQmlPrivate::load(&engine, dirs));
        // The second call must succeed too and add nothing: the counts below expect each path
        // exactly once.
        QVERIFY(CalvioQmlPrivate::load(&engine, dirs));
        // The engine lists plug-in paths in canonical form, so the temporary folder's path is
        // brought into the same form before comparing.
        const QString chosen = QDir(dirs.at(added)).canonicalPath();
        QCOMPARE(engine.pluginPathList().count(chosen), 1);
        for (int i = 0; i < dirs.size(); ++i) {
            if (i != added)
                QVERIFY(!engine.pluginPathList().contains(QDir(dirs.at(i)).canonicalPath()));
        }
        QCOMPARE(engine.importPathList().count(QStringLiteral("qrc:/qml")), 1);
    }

    void documentSeesTheModule()
    {
        // The guarded pointer turns null if the object is deleted, which is how the end of this
        // test notices an engine that took ownership.
        QPointer<ObjectFactory> registry = ObjectFactory::instance();
        {
            QQmlEngine engine;
            QVERIFY(CalvioQml::load(&engine));
            // Declared after the engine, so the document is destroyed first, while its engine
            // still exists.
            QScopedPointer<QObject> doc(create(engine, R"(
QtObject {
    property var registry: ObjectFactory
    property var buses: BusFactory
    property var stubs: StubsFactory
    property var groupControl: GroupControl
    property var bcastControl: BCastControl
    property var firmware: FirmwareLoader {}
    property int corvo: ZVKObject.Corvo40
    property string typeName: ObjectFactory.typeToString(ZVKObject.Merlin45)
    property var selection: Selection {}
    property var config: QmlStdConfigData {}
    property var result: GroupTaskResult {}
    property var runtime: QmlRuntimeData {}
}
)"));
            QVERIFY(doc);
            // The same address on both sides: the document gets the library's own instance and not
            // a second one made for QML.
            QCOMPARE(doc->property("registry").value<QObject *>(), static_cast<QObject *>(registry.data()));
            QCOMPARE(doc->property("buses").value<QObject *>(), static_cast<QObject *>(BusFactory::instance()));
            QCOMPARE(doc->property("stubs").value<QObject *>(), static_cast<QObject *>(StubsFactory::instance()));
            QCOMPARE(doc->property("groupControl").value<QObject *>(), static_cast<QObject *>(GroupControl::instance()));
            QCOMPARE(doc->property("bcastControl").value<QObject *>(), static_cast<QObject *>(BCastControl::instance()));
            QVERIFY(qobject_cast<FirmwareLoader *>(doc->property("firmware").value<QObject *>()));
            // The enumeration value arrives in the document as the number it has in C++.
            QCOMPARE(doc->property("corvo").toInt(), int(ZVKObject::Corvo40));
            // The document called the method on the singleton; the text must equal what the C++
            // function returns for the same type.
            QCOMPARE(doc->property("typeName").toString(), ZVKObject::typeToString(ZVKObject::Merlin45));
            QVERIFY(qobject_cast<QmlSelection *>(doc->property("selection").value<QObject *>()));
            QVERIFY(qobject_cast<QmlStdConfigData *>(doc->property("config").value<QObject *>()));
            // These two are checked only for having been created, which is what sets them apart
            // from the types that refuse it.
            QVERIFY(doc->property("result").value<QObject *>());
            QVERIFY(doc->property("runtime").value<QObject *>());
        }
        // The engine is gone; the library's singletons are not.
        QVERIFY(registry);
        QCOMPARE(ObjectFactory::instance(), registry.data());
    }

    void uncreatableTypesRefuseCreation_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("ZVKBus") << QByteArray("ZVKBus {}");
        QTest::newRow("ZVKObject") << QByteArray("ZVKObject {}");
        QTest::newRow("ObjectQueryModel") << QByteArray("ObjectQueryModel {}");
        QTest::newRow("ObjectSelectionModel") << QByteArray("ObjectSelectionModel {}");
        QTest::newRow("QmlSharedObject") << QByteArray("QmlSharedObject {}");
        QTest::newRow("ZVKListenerViewModel") << QByteArray("ZVKListenerViewModel {}");
        QTest::newRow("GroupTaskResultModel") << QByteArray("GroupTaskResultModel {}");
    }

    void uncreatableTypesRefuseCreation()
    {
        QFETCH(QByteArray, body);
        // A new engine for each type, so no import or error is left over from the case before.
        QQmlEngine engine;
        QVERIFY(CalvioQml::load(&engine));
        QQmlComponent component(&engine);
        // Set up here rather than through create(), because the error text has to be examined and
        // create() returns only the object.
        component.setData("import Calvio 1.0\n" + body, QUrl());
        QScopedPointer<QObject> object(component.create());
        QVERIFY(!object);
        QVERIFY(component.isError());
        // Refused as a type that cannot be created, not as an unknown one.
        QVERIFY2(component.errorString().contains(QStringLiteral("not creatable")),
                 qPrintable(component.errorString()));
    }

    void cleanupTestCase()
    {
        // The singletons outlive every engine, so they are destroyed by hand here, while the
        // application object still exists.
        StubsFactory::destroy();
        GroupControl::destroy();
        BCastControl::destroy();
        BusFactory::destroy();
        ObjectFactory::destroy();
    }
};

// Unlike the guiless variant, this macro creates the fuller application object if the test is
// built with the GUI or widgets module.
QTEST_MAIN(tst_CalvioQml)
#include "tst_calvioqml.moc"
