#pragma once

#include "jobloom_export.h"

class QQmlEngine;

// Prepares a QML engine for `import Worker`: the module's qmldir and documents
// are resources of this library; the types are registered by the plug-in
// jobloomplugin, which load() finds and puts on the engine's plug-in path.
class JOBLOOM_EXPORT Jobloom
{
public:
    // Looks for the plug-in in the build tree, then in the installed folder next
    // to the application, then under $SYSROOT; adds the first folder holding it
    // to the plug-in path and "qrc:/qml" to the import path, each only once.
    // False with a warning for a null engine, missing resources or no plug-in.
    static bool load(QQmlEngine *engine);
};
