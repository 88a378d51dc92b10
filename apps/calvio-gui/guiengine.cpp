/*
 * Brings the application up and takes it down around one QML engine. The two SQLite connections
 * are opened first, the engine then loads the main window, and the shutdown destroys the factories
 * before it closes the connections. No state is kept here: the databases are shared through Qt's
 * connection names, so opening and closing must agree on them. Failures come back as false with a
 * text in the caller's error string.
 */
#include "guiengine.h"

#include "guisession.h"
#include "reorderingproxy.h"

#include <busfactory.h>
#include <calvioqml.h>
#include <groupfactory.h>
#include <jobloom.h>
#include <objectfactory.h>
#include <settings.h>
#include <stubsfactory.h>

#include <QImage>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QQmlContext>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

bool GuiEngine::openDatabases(const QString &registryFile, QString &error)
{
    QSqlDatabase registry = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    // SQLite's ":memory:" database lives only as long as its connection, so a registry opened with
    // an empty name is gone after shutDown().
    registry.setDatabaseName(registryFile.isEmpty() ? QStringLiteral(":memory:") : registryFile);
    if (!registry.open()) {
        error = QStringLiteral("cannot open the registry %1: %2")
                    .arg(registry.databaseName(), registry.lastError().text());
        return false;
    }
    QSqlDatabase log = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ZVKListener"));
    log.setDatabaseName(QStringLiteral(":memory:"));
    if (!log.open()) {
        error = QStringLiteral("cannot open the traffic log: %1").arg(log.lastError().text());
        return false;
    }
    return true;
}

QUrl GuiEngine::mainDocument()
{
    return QUrl(QStringLiteral("qrc:/calvio-gui/Main.qml"));
}

bool GuiEngine::load(QQmlApplicationEngine &engine, GuiSession *session, QString &error)
{
    if (!CalvioQml::load(&engine)) {
        error = QStringLiteral("the Calvio QML module cannot be loaded (its plug-in was not found)");
        return false;
    }
    if (!Jobloom::load(&engine)) {
        error = QStringLiteral("the Worker QML module cannot be loaded (its plug-in was not found)");
        return false;
    }
    engine.rootContext()->setContextProperty(QStringLiteral("session"), session);
    // The static runs the registration once per process, however many engines are loaded: QML
    // types are registered for the process, not for one engine.
    static const int proxyType = qmlRegisterType<ReorderingProxy>("CalvioGui", 1, 0, "ReorderingProxy");
    Q_UNUSED(proxyType)
    // Only the warnings of this load are collected: the engine warns again
    // later (a binding that fails while the window runs), and this list is
    // gone by then.
    QStringList problems;
    const QMetaObject::Connection collecting =
        QObject::connect(&engine, &QQmlApplicationEngine::warnings, &engine,
                         [&problems](const QList<QQmlError> &warnings) {
                             for (const QQmlError &warning : warnings)
                                 problems.append(warning.toString());
                         });
    engine.load(mainDocument());
    QObject::disconnect(collecting);
    // load() has no result to test. A qrc document loads synchronously, so a missing root object
    // at this point means that it failed.
    if (engine.rootObjects().isEmpty()) {
        error = QStringLiteral("the main window did not load: %1").arg(problems.join(QStringLiteral("; ")));
        return false;
    }
    return true;
}

QImage GuiEngine::capture(QQuickWindow *window)
{
    if (!window)
        return QImage();
    QImage image = window->grabWindow();
    if (image.isNull() && window->screen())
        image = window->screen()->grabWindow(window->winId()).toImage();
    return image;
}

void GuiEngine::shutDown()
{
    StubsFactory::destroy();
    GroupFactory::destroy();
    ObjectFactory::destroy();
    BusFactory::destroy();
    Settings::destroy();
    for (const QString &connection : {QString::fromLatin1(QSqlDatabase::defaultConnection),
                                      QStringLiteral("ZVKListener")}) {
        // A start that failed half-way may have added only the first connection, so each name is
        // looked up before it is closed.
        if (QSqlDatabase::contains(connection)) {
            // The false keeps database() from opening a closed connection again. The handle is a
            // temporary that is gone after this statement, because removeDatabase() warns about a
            // connection still in use.
            QSqlDatabase::database(connection, false).close();
            QSqlDatabase::removeDatabase(connection);
        }
    }
}
