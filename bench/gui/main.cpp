// The desktop application's device table on a large site: the window of
// calvio-gui over 100,000 devices, its table scrolled from the top to the bottom
// a page per frame and re-sorted by its headers, each frame timed from the
// change to the frame on screen (offscreen platform, software renderer).
// Prints the median, the 99th percentile and the worst frame beside the goal.

#include <guiengine.h>
#include <guisession.h>

#include <objectfactory.h>
#include <objectquerymodel.h>
#include <zvkobject.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <cstdio>

namespace {
constexpr int kDevices = 100000;
constexpr double kGoalMs = 16.0;

// A site in one transaction straight into the registry's table: six types,
// node IDs mostly distinct, labels on most devices.
bool fillSite(int n)
{
    QSqlDatabase db = ObjectFactory::instance()->database();
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO Devices(nodeID, type, label) VALUES (?, ?, ?)"));
    static const ZVKObject::Type types[] = {ZVKObject::Corvo40, ZVKObject::Merlin45, ZVKObject::Wren28,
                                            ZVKObject::Altair, ZVKObject::DtsMotor, ZVKObject::DtsStd};
    for (int i = 0; i < n; ++i) {
        q.addBindValue(1 + (qint64(i) * 40503) % 0xFFFFF0);
        q.addBindValue(int(types[i % 6]));
        q.addBindValue(i % 10 == 0 ? QVariant(QVariant::String)
                                   : QVariant(QStringLiteral("Motor %1").arg((qint64(i) * 7919) % n)));
        if (!q.exec()) {
            std::fprintf(stderr, "insert failed: %s\n", qPrintable(q.lastError().text()));
            return false;
        }
    }
    return db.commit();
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Runs `change` and waits for the frame that shows it; milliseconds.
double timedFrame(QQuickWindow *window, const std::function<void()> &change)
{
    bool swapped = false;
    const QMetaObject::Connection c =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; });
    QElapsedTimer clock;
    clock.start();
    change();
    window->update();
    while (!swapped && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = clock.nsecsElapsed() / 1e6;
    QObject::disconnect(c);
    return ms;
}

struct Summary
{
    int frames = 0;
    double median = 0, p99 = 0, worst = 0;
};

Summary summarise(QVector<double> samples)
{
    Summary s;
    if (samples.isEmpty())
        return s;
    std::sort(samples.begin(), samples.end());
    s.frames = samples.size();
    s.median = samples.at(samples.size() / 2);
    s.p99 = samples.at(qMin(samples.size() - 1, int(samples.size() * 0.99)));
    s.worst = samples.last();
    return s;
}

void print(const char *what, const Summary &s)
{
    std::printf("%-40s %6d frames  median %7.2f ms  p99 %7.2f ms  worst %7.2f ms  (goal: worst < %.0f ms) %s\n",
                what, s.frames, s.median, s.p99, s.worst, kGoalMs, s.worst < kGoalMs ? "met" : "NOT MET");
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // The site's size can be given for a quicker look: bench_gui [devices].
    const int devices = argc > 1 ? qMax(100, QString::fromLocal8Bit(argv[1]).toInt()) : kDevices;
    QString error;
    if (!GuiEngine::openDatabases(QString(), error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer fill;
    fill.start();
    if (!fillSite(devices))
        return 1;
    std::printf("site of %d devices made in %.0f ms (one transaction)\n", devices, fill.nsecsElapsed() / 1e6);

    int code = 0;
    {
        GuiSession session;
        QQmlApplicationEngine engine;
        if (!GuiEngine::load(engine, &session, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        auto *table = qobject_cast<ObjectQueryModel *>(window->property("table").value<QObject *>());
        QQuickItem *list = findItem(window->contentItem(), QStringLiteral("deviceList"));
        if (!table || !list) {
            std::fprintf(stderr, "the window has no device table\n");
            return 1;
        }
        // Let the first frame and the first page settle.
        timedFrame(window, [] {});
        const int rows = list->property("count").toInt();
        std::printf("window %dx%d, table of %d rows, view %d px high\n", window->width(), window->height(), rows,
                    int(list->height()));

        // From `from` (a fraction of the table) in steps of `stepPx`, for at most
        // `maxFrames` frames or to the bottom.
        auto scroll = [&](double from, int stepPx, int maxFrames) {
            QVector<double> frames;
            const double end = list->property("contentHeight").toDouble() - list->height();
            const double start = end * from;
            timedFrame(window, [&] { list->setProperty("contentY", start); });
            for (double y = start + stepPx; frames.size() < maxFrames; y += stepPx) {
                const double target = qMin(y, end);
                frames << timedFrame(window, [&] { list->setProperty("contentY", target); });
                if (target >= end)
                    break;
            }
            return summarise(frames);
        };
        const int rowPx = 28;
        print("scroll top to bottom, a page a frame", scroll(0.0, int(list->height()), 1 << 30));
        print("scroll 3 rows a frame, from the middle", scroll(0.5, 3 * rowPx, 2000));

        QVector<double> sorts;
        const QList<ObjectQueryModel::Role> roles = {ObjectQueryModel::TypeRole, ObjectQueryModel::LabelRole,
                                                     ObjectQueryModel::UuidRole, ObjectQueryModel::NodeIDRole};
        for (ObjectQueryModel::Role role : roles) {
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                list->setProperty("contentY", 0);
                sorts << timedFrame(window, [&] { table->setSort(role, order); });
            }
        }
        print("re-sort (type, label, uuid, node ID)", summarise(sorts));
    }
    GuiEngine::shutDown();
    return code;
}
