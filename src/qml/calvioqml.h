#pragma once

#include "calvio_export.h"

class QQmlEngine;

// Prepares a QML engine for `import Calvio 1.0`. The module's qmldir (declaring
// the module "Calvio" and its plug-in calvioplugin) and its documents are the
// application's resources, at ":/qml/Calvio/"; the types are registered by the
// plug-in, which load() finds and puts on the engine's plug-in path.
class CALVIO_EXPORT CalvioQml
{
public:
    // Looks for the plug-in in the build tree, then next to the application in
    // "../bin/qml/Calvio", then in the installed folder under $SYSROOT; adds the
    // first folder holding it to the plug-in path and "qrc:/qml" to the import
    // path, each only once. False with a warning for a null engine, missing
    // resources or no plug-in, the engine left as it was.
    static bool load(QQmlEngine *engine);
};
