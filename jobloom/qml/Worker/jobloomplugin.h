#pragma once

#include <QQmlExtensionPlugin>

// The plug-in of the QML module "Worker": registers the job framework's QML types.
class JobloomPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

public:
    explicit JobloomPlugin(QObject *parent = nullptr);
    void registerTypes(const char *uri) override;
};
