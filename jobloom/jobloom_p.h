#pragma once

// The pieces of Jobloom::load, apart so that the search can be checked with
// folders of one's own. Not installed.

#include "jobloom_export.h"

#include <QStringList>

class QLoggingCategory;
class QQmlEngine;

namespace JobloomPrivate {

// How a QML module whose qmldir is a resource and whose types come from a
// plug-in file is made ready on an engine; the core library's module loads the
// same way with its own names and texts.
struct ModuleSearch
{
    QString qmldirResource;       // e.g. ":/qml/Worker/qmldir"
    QString pluginFileName;       // the plug-in's file name in a folder
    QStringList searchDirs;       // the first folder holding the file wins
    const QLoggingCategory &category;
    const char *nullEngineWarning;
    const char *noResourcesWarning;
    const char *noPluginWarning;
};

// False with the matching warning for a null engine, a missing qmldir resource or
// no folder holding the plug-in (the engine untouched); otherwise adds the
// plug-in's folder and "qrc:/qml" to the engine, each only when missing.
JOBLOOM_EXPORT bool loadModule(QQmlEngine *engine, const ModuleSearch &search);

// The file name of the plug-in, as the platform names libraries.
JOBLOOM_EXPORT QString pluginFileName();
// The folders searched for the plug-in, in order.
JOBLOOM_EXPORT QStringList pluginSearchDirs();
// Jobloom::load with the given folders.
JOBLOOM_EXPORT bool load(QQmlEngine *engine, const QStringList &searchDirs);

} // namespace JobloomPrivate
