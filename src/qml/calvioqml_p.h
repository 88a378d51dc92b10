#pragma once

// The pieces of CalvioQml::load, apart so that the search can be checked with
// folders of one's own.

#include "calvio_export.h"

#include <QStringList>

class QQmlEngine;

namespace CalvioQmlPrivate {

// The plug-in's file name, as the platform names libraries.
CALVIO_EXPORT QString pluginFileName();
// The folders searched for the plug-in, in order.
CALVIO_EXPORT QStringList pluginSearchDirs();
// CalvioQml::load with the given folders.
CALVIO_EXPORT bool load(QQmlEngine *engine, const QStringList &searchDirs);

} // namespace CalvioQmlPrivate
