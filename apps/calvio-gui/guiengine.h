#pragma once

#include <QString>
#include <QUrl>

class GuiSession;
class QImage;
class QQmlApplicationEngine;
class QQuickWindow;

namespace GuiEngine {

// The registry on the default connection (a file, made when missing, or in
// memory for an empty name) and the traffic log on its own "ZVKListener"
// connection, in memory: both before the window first reads them. False with
// the reason when either does not open.
bool openDatabases(const QString &registryFile, QString &error);

// The main window's document.
QUrl mainDocument();

// Prepares the engine as the application runs it (both QML modules, the
// session as context property "session") and loads the main window. False with
// the reason, the engine's errors included, when the window did not load.
bool load(QQmlApplicationEngine &engine, GuiSession *session, QString &error);

// The window as it is on screen. The software renderer on the offscreen
// platform grabs nothing itself, while the platform's screen holds the image.
QImage capture(QQuickWindow *window);

// The singletons go in the reverse order of their use: simulated devices and
// device objects before the bus they are attached to, the registry while its
// database is still open.
void shutDown();

} // namespace GuiEngine
