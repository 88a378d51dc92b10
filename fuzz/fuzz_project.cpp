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

// Qt 5.15's own JSON parser leaks the first value of a key given twice in one
// object when that value is an array ({"g": [1], "g": [2]}, 80 bytes a time).
// Not ours to mend; leaks of our code have none of Qt Core's frames on top.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt5Core.so\n";
}

extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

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
