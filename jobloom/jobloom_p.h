#pragma once

// The pieces of Jobloom::load, apart so that the search can be checked with
// folders of one's own. Not installed.

#include "jobloom_export.h"

#include <QStringList>

class QQmlEngine;

namespace JobloomPrivate {

// The file name of the plug-in, as the platform names libraries.
JOBLOOM_EXPORT QString pluginFileName();
// The folders searched for the plug-in, in order.
JOBLOOM_EXPORT QStringList pluginSearchDirs();
// Jobloom::load with the given folders.
JOBLOOM_EXPORT bool load(QQmlEngine *engine, const QStringList &searchDirs);

} // namespace JobloomPrivate
