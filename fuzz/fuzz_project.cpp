// Any bytes as a project file a user opens: the JSON list (fuzz_projectjson)
// or the Hubline XML export (fuzz_projectxml). The reader must end, without
// reading outside what it was given, and only ever make stubs on node IDs a
// device can have.

#include <qmlstub.h>
#include <stubsfactory.h>
#include <stubsloader.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifndef FUZZ_PROJECT_TYPE
#error "FUZZ_PROJECT_TYPE names the format: CONFIGTOOL or HUBLINEIP"
#endif

#include "qtjsonleak.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Stubs are QObjects with timers: they want an application object.
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncalvio.*.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    StubsLoader loader;
    const bool loaded =
        loader.loadData(QByteArray(reinterpret_cast<const char *>(data), int(size)), StubsLoader::FUZZ_PROJECT_TYPE);
    if (loaded != loader.errorString().isEmpty())
        std::abort();
    StubsFactory *stubs = StubsFactory::instance();
    for (uint nodeId : stubs->stubs()) {
        if (nodeId == 0 || nodeId > 0xFFFFFD || !stubs->get(nodeId))
            std::abort();
        stubs->deleteStub(nodeId);
    }
    return 0;
}
