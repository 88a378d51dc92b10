// calvio-gui: the desktop application of the engine.
//
//   calvio-gui [--db <registry file>] [--rehearse <devices per model>]
//              [--screenshot <png> [--quit]]

#include "guiengine.h"
#include "guisession.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

#ifndef CALVIO_VERSION
// Used when the build defines no version, so that --version still has something to print.
#define CALVIO_VERSION "0"
#endif

namespace {
void fail(const QString &text)
{
    std::fprintf(stderr, "calvio-gui: %s\n", qPrintable(text));
}
} // namespace

// The exit code is 2 for a bad --rehearse value, 1 when the databases or the window cannot be
// opened, and otherwise that of the event loop. The options are checked before a database is
// touched, and the databases are open before the session and the engine exist.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("calvio-gui"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CALVIO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Commissioning of ZVK device networks."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("The device registry file (made when missing); in memory without it."),
                                QStringLiteral("file"));
    const QCommandLineOption rehearse(QStringLiteral("rehearse"),
                                      QStringLiteral("Start on a simulated site of N devices of every model."),
                                      QStringLiteral("N"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Write the window to a PNG file once it is shown."),
                                        QStringLiteral("png"));
    const QCommandLineOption quit(QStringLiteral("quit"), QStringLiteral("Quit after the screenshot."));
    const QCommandLineOption discover(QStringLiteral("discover"),
                                      QStringLiteral("Discover the bus's devices once the window is shown."));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Show the engine's debug lines."));
    parser.addOptions({db, rehearse, screenshot, quit, discover, verbose});
    // process() ends the program itself for --help, --version and unknown options, so nothing that
    // needs shutDown() may be set up before it.
    parser.process(app);
    // The engine's debug lines are for developers; QT_LOGGING_RULES still wins.
    if (!parser.isSet(verbose))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    // Zero means that no simulated site was asked for; an explicit --rehearse 0 is refused below.
    int perModel = 0;
    if (parser.isSet(rehearse)) {
        bool ok = false;
        perModel = parser.value(rehearse).toInt(&ok);
        if (!ok || perModel < 1 || perModel > 1000) {
            fail(QStringLiteral("--rehearse takes a number of devices per model from 1 to 1000, not '%1'")
                     .arg(parser.value(rehearse)));
            return 2;
        }
    }

    QString error;
    if (!GuiEngine::openDatabases(parser.isSet(db) ? parser.value(db) : QString(), error)) {
        fail(error);
        return 1;
    }

    int code = 0;
    {
        // The inner scope ends both objects before shutDown() destroys the singletons they use.
        // The session is declared first so that it outlives the engine, whose QML refers to it.
        GuiSession session;
        QQmlApplicationEngine engine;
        if (!GuiEngine::load(engine, &session, error)) {
            fail(error);
            code = 1;
        } else {
            // The 4 is the number of models in simulatedTypes(). A shortfall is reported, but the
            // window still opens with the devices that were made.
            if (perModel > 0 && session.addSimulatedSite(perModel) != perModel * 4)
                fail(session.lastError());
            // Queued, so the window's discover function runs once exec() has started the event
            // loop.
            if (parser.isSet(discover))
                QMetaObject::invokeMethod(engine.rootObjects().constFirst(), "discover", Qt::QueuedConnection);
            if (parser.isSet(screenshot)) {
                auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
                const QString file = parser.value(screenshot);
                const bool quitAfter = parser.isSet(quit);
                // Long enough for a discovery asked for at start to fill the table.
                const int delayMs = parser.isSet(discover) ? 15000 : 1500;
                // The file name and the flag are captured by value because this block ends before
                // the timer fires. With the window as context, the call is dropped if the window
                // is destroyed first.
                QTimer::singleShot(delayMs, window, [window, file, quitAfter]() {
                    const QImage image = GuiEngine::capture(window);
                    if (image.isNull())
                        fail(QStringLiteral("the window could not be captured"));
                    else if (!image.save(file))
                        fail(QStringLiteral("cannot write the screenshot %1").arg(file));
                    // Quits after a failed capture or write too, so a scripted run does not hang.
                    if (quitAfter)
                        QCoreApplication::quit();
                });
            }
            code = app.exec();
        }
    }
    // Also reached when the window failed to load, because the databases are open by then.
    GuiEngine::shutDown();
    return code;
}
