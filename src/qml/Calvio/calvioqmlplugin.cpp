/*
 * Makes the library's C++ types known to the QML engine under the module's URI, version 1.0.
 * registerTypes() works in four groups: value types for the meta-type system, process-wide
 * singletons, types QML can name but not create, and types QML documents may create themselves.
 * The small templates hold the common form of the middle two. Registering a type makes no object
 * of it.
 */
#include "calvioqmlplugin.h"

#include <bcastcontrol.h>
#include <busfactory.h>
#include <configdata.h>
#include <configtoolguisettings.h>
#include <firmwareinfo.h>
#include <firmwareloader.h>
#include <groupcontrol.h>
#include <groupfactory.h>
#include <grouptaskresultmodel.h>
#include <objectfactory.h>
#include <objectquerymodel.h>
#include <objectselectionmodel.h>
#include <qmlconfigdata.h>
#include <qmlgrouptaskresult.h>
#include <qmlselection.h>
#include <qmlsharedobject.h>
#include <settings.h>
#include <stubsfactory.h>
#include <zvk.h>
#include <zvkbus.h>
#include <zvklistenerviewmodel.h>
#include <zvkobject.h>

#include <QQmlEngine>
#include <qqml.h>

namespace {

// QML and library code share the one process-wide instance. The engine would
// otherwise take the object returned by a provider as its own and delete it
// with itself, leaving the singleton's static pointer dangling.
template<class T>
QObject *provideSingleton(QQmlEngine *, QJSEngine *)
{
    // Runs when QML first uses the singleton, once per engine, so several engines are handed the
    // same object.
    T *object = T::instance();
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

template<class T>
void registerSingleton(const char *uri, const char *name)
{
    qmlRegisterSingletonType<T>(uri, 1, 0, name, provideSingleton<T>);
}

// For types whose objects come from C++: QML can use their properties and enums but cannot
// instantiate them.
template<class T>
void registerUncreatable(const char *uri, const char *name)
{
    qmlRegisterUncreatableType<T>(uri, 1, 0, name, QString());
}

} // namespace

CalvioQmlPlugin::CalvioQmlPlugin(QObject *parent)
    : QQmlExtensionPlugin(parent)
{
}

void CalvioQmlPlugin::registerTypes(const char *uri)
{
    // Queued connections look argument types up by name, so the strings have to match the spelling
    // used in signal signatures.
    qRegisterMetaType<ZVKObject::UUID>("ZVKObject::UUID");
    qRegisterMetaType<ZVK::Addr>("ZVK::Addr");
    qRegisterMetaType<ZVK::NodeType>("ZVK::NodeType");
    qRegisterMetaType<FirmwareInfoMap>("FirmwareInfoMap");
    qRegisterMetaType<ConfigData>("ConfigData");
    qRegisterMetaType<StdConfigData>("StdConfigData");
    qRegisterMetaType<MotorConfigData>("MotorConfigData");
    qRegisterMetaType<DCMotorConfigData>("DCMotorConfigData");

    registerSingleton<ConfigToolGuiSettings>(uri, "ConfigToolGuiSettings");
    registerSingleton<ObjectFactory>(uri, "ObjectFactory");
    registerSingleton<BusFactory>(uri, "BusFactory");
    registerSingleton<Settings>(uri, "Settings");
    registerSingleton<GroupFactory>(uri, "GroupFactory");
    registerSingleton<GroupControl>(uri, "GroupControl");
    registerSingleton<BCastControl>(uri, "BCastControl");
    registerSingleton<StubsFactory>(uri, "StubsFactory");

    // Only the enums of ZVK reach QML here; there is no object behind the name.
    qmlRegisterUncreatableMetaObject(ZVK::staticMetaObject, uri, 1, 0, "ZVK", QString());
    registerUncreatable<ZVKBus>(uri, "ZVKBus");
    registerUncreatable<ZVKObject>(uri, "ZVKObject");
    registerUncreatable<ObjectQueryModel>(uri, "ObjectQueryModel");
    registerUncreatable<ObjectSelectionModel>(uri, "ObjectSelectionModel");
    registerUncreatable<QmlSharedObject>(uri, "QmlSharedObject");
    // Uncreatable although its constructor has defaults; QML still gets at its Role enum, for
    // example ZVKListenerViewModel.TimeRole.
    registerUncreatable<ZVKListenerViewModel>(uri, "ZVKListenerViewModel");
    registerUncreatable<GroupTaskResultModel>(uri, "GroupTaskResultModel");

    // The engine creates these itself, so each needs a constructor that can be called without
    // arguments. The strings are what documents write: QmlSelection, for instance, appears as
    // Selection, and changing a string breaks the documents that use it.
    qmlRegisterType<QmlGroupTaskResult>(uri, 1, 0, "GroupTaskResult");
    qmlRegisterType<QmlRuntimeData>(uri, 1, 0, "QmlRuntimeData");
    qmlRegisterType<QmlConfigData>(uri, 1, 0, "QmlConfigData");
    qmlRegisterType<QmlStdConfigData>(uri, 1, 0, "QmlStdConfigData");
    qmlRegisterType<QmlMotorConfigData>(uri, 1, 0, "QmlMotorConfigData");
    qmlRegisterType<QmlDCMotorConfigData>(uri, 1, 0, "QmlDCMotorConfigData");
    qmlRegisterType<FirmwareLoader>(uri, 1, 0, "FirmwareLoader");
    qmlRegisterType<QmlSelection>(uri, 1, 0, "Selection");
}
