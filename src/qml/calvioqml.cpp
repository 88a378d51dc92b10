/*
 * Supplies Calvio's own qmldir path, plug-in name, folder list and warning texts to
 * JobloomPrivate::loadModule, whose result is passed back unchanged to the caller.
 */
#include "calvioqml.h"

#include "calvioqml_p.h"

#include <jobloom_p.h>

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCalvioQml, "calvio.qml")

// Set by the build: the plug-in's folder in the build tree, its installed folder
// (absolute, under the installation prefix) and its file name.
#ifndef CALVIO_BUILD_PLUGIN_DIR
#error "CALVIO_BUILD_PLUGIN_DIR must be defined by the build"
#endif
#ifndef CALVIO_INSTALL_PLUGIN_DIR
#error "CALVIO_INSTALL_PLUGIN_DIR must be defined by the build"
#endif
#ifndef CALVIO_PLUGIN_FILE_NAME
#error "CALVIO_PLUGIN_FILE_NAME must be defined by the build"
#endif

QString CalvioQmlPrivate::pluginFileName()
{
    // The macro must expand to a quoted string, since QStringLiteral accepts only literals.
    return QStringLiteral(CALVIO_PLUGIN_FILE_NAME);
}

QStringList CalvioQmlPrivate::pluginSearchDirs()
{
    // Built afresh on each call, and applicationDirPath() needs an existing QCoreApplication. With
    // SYSROOT=/sr and an install folder of /usr/qml, the last entry is "/sr//usr/qml"; with
    // SYSROOT unset it is "//usr/qml".
    return QStringList{
        QStringLiteral(CALVIO_BUILD_PLUGIN_DIR),
        QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/qml/Calvio"),
        qEnvironmentVariable("SYSROOT") + QStringLiteral("/")
            + QStringLiteral(CALVIO_INSTALL_PLUGIN_DIR),
    };
}

bool CalvioQmlPrivate::load(QQmlEngine *engine, const QStringList &searchDirs)
{
    // These values are matched by position, so swapping two of the texts would still compile but
    // log the wrong reason.
    return JobloomPrivate::loadModule(engine, JobloomPrivate::ModuleSearch{
        QStringLiteral(":/qml/Calvio/qmldir"), pluginFileName(), searchDirs, lcCalvioQml(),
        "[CalvioQml]:can't initialize module on a null engine",
        "[CalvioQml]: resources not available",
        "[CalvioQml]: failed to find Calvio QML plugin"});
}

bool CalvioQml::load(QQmlEngine *engine)
{
    return CalvioQmlPrivate::load(engine, CalvioQmlPrivate::pluginSearchDirs());
}
