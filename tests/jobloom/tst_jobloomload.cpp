// Jobloom::load: where it looks for the plug-in, what it adds to an engine
// (once), its failures, the module resources, and a QML document that imports
// the module and runs a job end to end.

#include "jobloom.h"
#include "jobloom_p.h"
#include "qmljob.h"
#include "qmlworker.h"

#include <workerregistry.h>

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>

// Exercises the loader through two entry points: Jobloom::load, which finds the plug-in folders by
// itself, and JobloomPrivate::load, which takes the folder list as an argument, so the choice of
// folder can be tried on a temporary tree. Tests that need an engine create their own, because a
// successful load changes the engine's path lists. The last test then follows a job from an
// imported document through the worker to its result. Tests that call Jobloom::load on an engine
// need the built plug-in in the first search folder.
class tst_JobloomLoad : public QObject
{
    Q_OBJECT

private:
    // Makes an empty file, and first its parent folders, since QFile::open does not create them.
    // QVERIFY returns from this helper alone: a failed open marks the test as failed, but the
    // calling test goes on.
    static void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private Q_SLOTS:
    void nullEngine()
    {
        // Each ignoreMessage accounts for one warning, so it is repeated before the second call. A
        // warning that is announced but never arrives fails the test.
        QTest::ignoreMessage(QtWarningMsg, "[Jobloom]: can't initialize module on a null engine");
        QVERIFY(!Jobloom::load(nullptr));
        // The search folders do not matter: nothing is looked up.
        QTest::ignoreMessage(QtWarningMsg, "[Jobloom]: can't initialize module on a null engine");
        QVERIFY(!JobloomPrivate::load(nullptr, QStringList()));
        // The registry is still available after both refused loads.
        QVERIFY(WorkerRegistry::instance());
    }

    void searchFolders()
    {
        // The variable is set just around the call and removed before the first check, because a
        // failing QCOMPARE returns at once and would leave it set for the tests that follow.
        qputenv("SYSROOT", "/opt/target");
        const QStringList dirs = JobloomPrivate::pluginSearchDirs();
        qunsetenv("SYSROOT");
        QCOMPARE(dirs.size(), 3);
        // The build folder is compared only if the environment names it. canonicalPath() gives an
        // empty string for a folder that does not exist, so two absent folders would compare
        // equal; the check for the plug-in file at the end rules that out.
        const QString buildDir = qEnvironmentVariable("CALVIO_BUILD_DIR");
        if (!buildDir.isEmpty())
            QCOMPARE(QDir(dirs.at(0)).canonicalPath(), QDir(buildDir + QStringLiteral("/qml/Worker")).canonicalPath());
        QCOMPARE(dirs.at(1), QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/qml/Worker"));
        // These are text comparisons, so the double slash after the SYSROOT value and the ".." in
        // the line above have to match as written.
        QCOMPARE(dirs.at(2), QStringLiteral("/opt/target//libworker/bin/qml/Worker"));
        QCOMPARE(JobloomPrivate::pluginFileName(), QStringLiteral("libjobloomplugin.so"));
        QVERIFY2(QFileInfo::exists(dirs.at(0) + QStringLiteral("/libjobloomplugin.so")),
                 "the build puts the plug-in where load() looks first");
    }

    void addsPathsOnce()
    {
        QQmlEngine engine;
        // A new engine already has plug-in paths of its own, so the test measures growth: two
        // loads may add one entry in total.
        const int pluginPaths = engine.pluginPathList().size();
        QVERIFY(Jobloom::load(&engine));
        QVERIFY(Jobloom::load(&engine));
        // The engine's list holds the canonical form of the folder, not the string from
        // pluginSearchDirs(), so the path is converted before it is counted.
        const QString pluginDir = QDir(JobloomPrivate::pluginSearchDirs().at(0)).canonicalPath();
        QCOMPARE(engine.pluginPathList().count(pluginDir), 1);
        QCOMPARE(engine.pluginPathList().size(), pluginPaths + 1);
        QCOMPARE(engine.importPathList().count(QStringLiteral("qrc:/qml")), 1);
    }

    void firstFolderWithThePlugin_data()
    {
        // The first two columns say which folders hold the plug-in file. The third names the
        // folder that must win, and an empty value means the load must fail.
        QTest::addColumn<bool>("inApp");
        QTest::addColumn<bool>("inSysroot");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << true << true << "app";
        QTest::newRow("sysroot-only") << false << true << "sysroot";
        QTest::newRow("app-only") << true << false << "app";
        QTest::newRow("none") << false << false << "";
    }

    void firstFolderWithThePlugin()
    {
        QFETCH(bool, inApp);
        QFETCH(bool, inSysroot);
        QFETCH(QString, expected);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString missing = tmp.filePath(QStringLiteral("build/qml/Worker"));
        // The ".." and the double slash imitate the forms that pluginSearchDirs() returns.
        const QString app = tmp.filePath(QStringLiteral("app/bin/../bin/qml/Worker"));
        const QString sysroot = tmp.filePath(QStringLiteral("sys//libworker/bin/qml/Worker"));
        // Both folders exist in every row, so it is the plug-in file, not the presence of a
        // folder, that decides.
        QDir().mkpath(app);
        QDir().mkpath(sysroot);
        if (inApp)
            touch(app + QLatin1Char('/') + JobloomPrivate::pluginFileName());
        if (inSysroot)
            touch(sysroot + QLatin1Char('/') + JobloomPrivate::pluginFileName());
        // A file of another name is not the plug-in.
        touch(missing + QStringLiteral("/jobloomplugin.dll"));

        QQmlEngine engine;
        const QStringList before = engine.pluginPathList();
        // The first folder holds just a file of the wrong name, so the search has to move on past
        // it.
        const QStringList dirs{missing, app, sysroot};
        if (expected.isEmpty()) {
            // A failed search must leave the engine as it was, with neither the plug-in path nor
            // the import path added.
            QTest::ignoreMessage(QtWarningMsg, "[Jobloom]: failed to find worker QML plugin");
            QVERIFY(!JobloomPrivate::load(&engine, dirs));
            QCOMPARE(engine.pluginPathList(), before);
            QVERIFY(!engine.importPathList().contains(QStringLiteral("qrc:/qml")));
            return;
        }
        QVERIFY(JobloomPrivate::load(&engine, dirs));
        // The repeated load must succeed without adding a second entry. In the "both" row the app
        // folder is then counted once, the sysroot folder not at all, and the list is one longer
        // than before.
        QVERIFY(JobloomPrivate::load(&engine, dirs));
        const QString appCanonical = QDir(app).canonicalPath();
        const QString sysCanonical = QDir(sysroot).canonicalPath();
        const QStringList paths = engine.pluginPathList();
        QCOMPARE(paths.count(appCanonical), expected == QLatin1String("app") ? 1 : 0);
        QCOMPARE(paths.count(sysCanonical), expected == QLatin1String("sysroot") ? 1 : 0);
        QCOMPARE(paths.size(), before.size() + 1);
    }

    void resources()
    {
        QFile qmldir(QStringLiteral(":/qml/Worker/qmldir"));
        QVERIFY(qmldir.open(QIODevice::ReadOnly));
        // Compared byte for byte, carriage returns and the blank last line included. Opening the
        // file with QIODevice::Text would turn each CRLF into LF and break the match.
        QCOMPARE(qmldir.readAll(), QByteArray("module Worker\r\nplugin jobloomplugin\r\nclassname JobloomPlugin\r\n"
                                              "typeinfo plugins.qmltype\r\n\r\n"));
        for (const QString &name : {QStringLiteral("qmldir"), QStringLiteral("WorkQueueView.qml"),
                                    QStringLiteral("WorkerView.qml")}) {
            const QResource resource(QStringLiteral(":/qml/Worker/") + name);
            QVERIFY2(resource.isValid(), qPrintable(name));
            QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        }
    }

    void importAndRunAJob()
    {
        QQmlEngine engine;
        QVERIFY(Jobloom::load(&engine));
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQml 2.0
import Worker 1.0

QtObject {
    property QmlWorker worker: QmlWorker { name: "EndToEndWorker" }
    property QmlTaskLoader loader: QmlTaskLoader {
        workerName: "EndToEndWorker"
        jobName: "EndToEndJob"
        QmlTask {
            onStarted: finish(jobName + " on " + worker.name)
        }
    }
    property QmlJob job: QmlJob { name: "EndToEndJob" }
    function known() { return QmlWorkerRegistry.containsTask("EndToEndWorker", "EndToEndJob") }
}
)", QUrl(QStringLiteral("file:///endtoend.qml")));
        // Declared after the engine and the component, so the object tree is destroyed before
        // either of them.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QVariant known;
        // A QML function without a declared return type hands back a QVariant, which is why the
        // result is not read as a bool directly.
        QVERIFY(QMetaObject::invokeMethod(root.get(), "known", Q_RETURN_ARG(QVariant, known)));
        QVERIFY2(known.toBool(), "the loader registered its task when the document was complete");
        auto *worker = qobject_cast<QmlWorker *>(root->property("worker").value<QObject *>());
        auto *job = qobject_cast<QmlJob *>(root->property("job").value<QObject *>());
        QVERIFY(worker);
        QVERIFY(job);
        QVERIFY(worker->enqueue(job));
        // The job completes through the event loop, which QTRY_COMPARE keeps turning while it
        // waits.
        QTRY_COMPARE(job->state(), Job::Finished);
        QCOMPARE(job->error(), Job::NoError);
        // The handler finds jobName and worker on the task itself before it looks at the document
        // root, so this text shows that the task received both.
        QCOMPARE(job->result().toString(), QStringLiteral("EndToEndJob on EndToEndWorker"));
    }
};

QTEST_GUILESS_MAIN(tst_JobloomLoad)
#include "tst_jobloomload.moc"
