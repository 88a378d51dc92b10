/*
 * Makes a QML engine able to import the module, by giving it the folder of the plug-in file and
 * the resource import path. Jobloom::load() creates the worker registry, then hands the standard
 * folders to JobloomPrivate::load(), which adds this module's names and texts and calls
 * loadModule(). All checks there come before the first change to the engine, so a failed load
 * leaves its paths as they were.
 */
#include "jobloom.h"

#include "jobloom_p.h"
#include "jobloomlogging.h"

#include <workerregistry.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcJobloom, "jobloom")

// Set by the build: where the plug-in is built, where it is installed
// (relative to the installation prefix), and its file name.
#ifndef JOBLOOM_BUILD_PLUGIN_DIR
#error "JOBLOOM_BUILD_PLUGIN_DIR must be defined by the build"
#endif
#ifndef JOBLOOM_INSTALL_PLUGIN_SUBDIR
#error "JOBLOOM_INSTALL_PLUGIN_SUBDIR must be defined by the build"
#endif
#ifndef JOBLOOM_PLUGIN_FILE_NAME
#error "JOBLOOM_PLUGIN_FILE_NAME must be defined by the build"
#endif

namespace {
// One resource tree in two spellings: a file path for QFile and a URL for the engine, which looks
// for the qmldir in the Worker folder below it.
const QString kQmldirResource = QStringLiteral(":/qml/Worker/qmldir");
const QString kImportPath = QStringLiteral("qrc:/qml");
} // namespace

QString JobloomPrivate::pluginFileName()
{
    return QStringLiteral(JOBLOOM_PLUGIN_FILE_NAME);
}

QStringList JobloomPrivate::pluginSearchDirs()
{
    const QString installed = QStringLiteral(JOBLOOM_INSTALL_PLUGIN_SUBDIR);
    // The order is the priority, so a plug-in in the build folder hides an installed one. The
    // application object must exist by now, for applicationDirPath(): with a program in
    // /opt/app/bin the second folder lies below /opt/app.
    return QStringList{
        QStringLiteral(JOBLOOM_BUILD_PLUGIN_DIR),
        QCoreApplication::applicationDirPath() + QStringLiteral("/../") + installed,
        qEnvironmentVariable("SYSROOT") + QStringLiteral("//libworker/") + installed,
    };
}

bool JobloomPrivate::loadModule(QQmlEngine *engine, const ModuleSearch &search)
{
    if (!engine) {
        qCWarning(search.category).noquote() << search.nullEngineWarning;
        return false;
    }
    if (!QFile::exists(search.qmldirResource)) {
        qCWarning(search.category).noquote() << search.noResourcesWarning;
        return false;
    }
    QString found;
    for (const QString &dir : search.searchDirs) {
        // Only the file's presence is tested; a plug-in that cannot be loaded shows up later, at
        // the import.
        if (QFileInfo::exists(dir + QLatin1Char('/') + search.pluginFileName)) {
            found = dir;
            break;
        }
    }
    if (found.isEmpty()) {
        qCWarning(search.category).noquote() << search.noPluginWarning;
        return false;
    }
    // The engine keeps plug-in folders in canonical form, so compare both forms.
    const QStringList pluginPaths = engine->pluginPathList();
    if (!pluginPaths.contains(found) && !pluginPaths.contains(QDir(found).canonicalPath()))
        engine->addPluginPath(found);
    if (!engine->importPathList().contains(kImportPath))
        engine->addImportPath(kImportPath);
    return true;
}

bool JobloomPrivate::load(QQmlEngine *engine, const QStringList &searchDirs)
{
    // ModuleSearch keeps a reference to the category, not a copy; lcJobloom() returns one that
    // outlives this call.
    return loadModule(engine, ModuleSearch{
        kQmldirResource, pluginFileName(), searchDirs, lcJobloom(),
        "[Jobloom]: can't initialize module on a null engine",
        "[Jobloom]: resources not available",
        "[Jobloom]: failed to find worker QML plugin"});
}

bool Jobloom::load(QQmlEngine *engine)
{
    // Made now, before any QML asks for it.
    WorkerRegistry::instance();
    return JobloomPrivate::load(engine, JobloomPrivate::pluginSearchDirs());
}
