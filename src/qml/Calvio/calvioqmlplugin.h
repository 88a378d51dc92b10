#pragma once

#include <QQmlExtensionPlugin>

// The plug-in of the QML module "Calvio" 1.0: registers the engine's meta-types,
// singletons and QML types when a document first imports the module.
class CalvioQmlPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "CalvioQmlPlugin")

public:
    explicit CalvioQmlPlugin(QObject *parent = nullptr);
    void registerTypes(const char *uri) override;
};
