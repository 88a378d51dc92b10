// The desktop application's device table on a large site: the window of
// calvio-gui over 100,000 devices, its table scrolled from the top to the bottom
// a page per frame, a few rows per frame, re-sorted by its headers and jumped
// about, each frame timed from the change to the frame on screen (offscreen
// platform, software renderer). Prints the distribution of frame times beside
// the goal (worst frame under 16 ms), where each frame's time went (the model,
// the delegates, the render loop's phases), and how much of it the thread spent
// off its CPU, which on a shared machine is the load of others.

#include <guiengine.h>
#include <guisession.h>

#include <objectfactory.h>
#include <objectquerymodel.h>
#include <zvkobject.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <cstdio>

#include <time.h>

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

qint64 wallNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// CPU time of this thread: everything a frame costs runs on it (the software
// renderer renders on the GUI thread), so wall time beyond it was spent waiting,
// for the platform's update timer or for a CPU on a loaded machine.
qint64 cpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The window's table model, timed: how long its data() takes (page loads
// included) and how often it is asked. Two clock readings per call are all it adds.
class TimedQueryModel : public ObjectQueryModel
{
public:
    explicit TimedQueryModel(QObject *parent) : ObjectQueryModel(ObjectFactory::instance()->database(), parent)
    {
        // As the application's table does.
        setProperty("sortsWhenReady", true);
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const qint64 start = wallNs();
        QVariant value = ObjectQueryModel::data(index, role);
        const qint64 spent = wallNs() - start;
        spentNs += spent;
        ++calls;
        // A read from the page in memory takes well under a microsecond.
        if (spent > 50000)
            ++loads;
        return value;
    }

    mutable qint64 spentNs = 0;
    mutable int calls = 0;
    mutable int loads = 0;
};

// One frame, from the change that asks for it to the frame on screen, in
// milliseconds. The phases follow the render loop: the change itself (a
// ListView refills as soon as it moves, making and binding delegates there),
// the wait for the platform's update request, polish, sync, render, and the
// copy to the screen.
struct Frame
{
    double total = 0;
    double change = 0;
    double wait = 0;
    double polish = 0;
    double sync = 0;
    double render = 0;
    double swap = 0;
    double cpu = 0;   // this thread's CPU time over the frame
    double model = 0; // time in the model: its data(), and the switch of order when sorting
    int reads = 0;    // data() calls
    int loads = 0;    // of which loaded a page
    bool shown = false;

    // Wall time the frame's work took beyond its CPU time: the thread was
    // runnable but another process had the CPU.
    double offCpu() const { return std::max(0.0, total - wait - cpu); }
};

class FrameClock : public QObject
{
public:
    FrameClock(QQuickWindow *window, TimedQueryModel *model) : m_window(window)
    {
        window->installEventFilter(this);
        m_timeout.setSingleShot(true);
        m_timeout.setInterval(5000);
        connect(&m_timeout, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        connect(window, &QQuickWindow::afterAnimating, this, [this] { m_polished = wallNs(); }, Qt::DirectConnection);
        connect(window, &QQuickWindow::beforeSynchronizing, this, [this] { m_syncStart = wallNs(); }, Qt::DirectConnection);
        connect(window, &QQuickWindow::afterSynchronizing, this, [this] { m_synced = wallNs(); }, Qt::DirectConnection);
        connect(window, &QQuickWindow::beforeRendering, this, [this] { m_renderStart = wallNs(); }, Qt::DirectConnection);
        connect(window, &QQuickWindow::afterRendering, this, [this] { m_rendered = wallNs(); }, Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            m_swapped = wallNs();
            m_swappedCpu = cpuNs();
            m_loop.quit();
        }, Qt::DirectConnection);
        watch(model);
    }

    // The model whose time is counted. The switch of order is the model's own
    // work: from the announcement of the reset to the reset itself (connected
    // before the view is given the model, so before the view rebuilds its
    // delegates on the reset).
    void watch(TimedQueryModel *model)
    {
        if (m_model)
            disconnect(m_model, nullptr, this, nullptr);
        m_model = model;
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_resetStart = wallNs(); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { m_resetNs += wallNs() - m_resetStart; });
    }

    // Runs `change` and waits (in the event loop, not spinning) for the frame that shows it.
    Frame time(const std::function<void()> &change)
    {
        m_update = m_polished = m_syncStart = m_synced = m_renderStart = m_rendered = m_swapped = 0;
        m_resetNs = 0;
        const qint64 modelNs = m_model->spentNs;
        const int calls = m_model->calls;
        const int loads = m_model->loads;
        const qint64 cpu = cpuNs();
        const qint64 start = wallNs();
        change();
        const qint64 changed = wallNs();
        m_window->update();
        if (!m_swapped) {
            m_timeout.start();
            m_loop.exec();
            m_timeout.stop();
        }
        Frame f;
        f.shown = m_swapped != 0;
        const qint64 end = f.shown ? m_swapped : wallNs();
        auto ms = [](qint64 from, qint64 to) { return from && to && to > from ? (to - from) / 1e6 : 0.0; };
        f.total = (end - start) / 1e6;
        f.change = (changed - start) / 1e6;
        f.wait = ms(changed, m_update);
        f.polish = ms(m_update, m_polished);
        f.sync = ms(m_syncStart, m_synced);
        f.render = ms(m_renderStart, m_rendered);
        f.swap = ms(m_rendered, m_swapped);
        // Up to the frame on screen, as the wall time: not what the event
        // loop goes on to do before it returns here.
        f.cpu = ((f.shown ? m_swappedCpu : cpuNs()) - cpu) / 1e6;
        f.model = (m_model->spentNs - modelNs + m_resetNs) / 1e6;
        f.reads = m_model->calls - calls;
        f.loads = m_model->loads - loads;
        return f;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::UpdateRequest && !m_update)
            m_update = wallNs();
        return false;
    }

private:
    QQuickWindow *m_window;
    TimedQueryModel *m_model = nullptr;
    QEventLoop m_loop;
    QTimer m_timeout;
    qint64 m_update = 0, m_polished = 0, m_syncStart = 0, m_synced = 0, m_renderStart = 0, m_rendered = 0,
           m_swapped = 0, m_swappedCpu = 0, m_resetStart = 0, m_resetNs = 0;
};

double percentile(QVector<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(qMin(values.size() - 1, int(values.size() * p)));
}

template<typename Field>
QVector<double> column(const QVector<Frame> &frames, Field field)
{
    QVector<double> values;
    values.reserve(frames.size());
    for (const Frame &f : frames)
        values << field(f);
    return values;
}

const char *verdict(double worst)
{
    return worst < kGoalMs ? "met" : "not met";
}

// The figures of one run of frames: the distribution of frame times, where the
// time goes, and what the slowest frames spent it on.
void report(const char *what, const QVector<Frame> &frames)
{
    const QVector<double> total = column(frames, [](const Frame &f) { return f.total; });
    const QVector<double> cpu = column(frames, [](const Frame &f) { return f.cpu; });
    const double worst = percentile(total, 1.0);
    const double worstCpu = percentile(cpu, 1.0);
    int unshown = 0;
    for (const Frame &f : frames)
        unshown += f.shown ? 0 : 1;
    std::printf("\n%s: %d frames%s\n", what, int(frames.size()),
                unshown ? qPrintable(QStringLiteral(" (%1 never shown)").arg(unshown)) : "");
    std::printf("  frame time    median %6.2f  p99 %6.2f  p99.9 %6.2f  worst %6.2f ms  (goal: worst < %.0f ms: %s)\n",
                percentile(total, 0.5), percentile(total, 0.99), percentile(total, 0.999), worst, kGoalMs, verdict(worst));
    std::printf("  on CPU        median %6.2f  p99 %6.2f  p99.9 %6.2f  worst %6.2f ms  (goal: worst < %.0f ms: %s)\n",
                percentile(cpu, 0.5), percentile(cpu, 0.99), percentile(cpu, 0.999), worstCpu, kGoalMs,
                verdict(worstCpu));

    static const double edges[] = {4, 8, 12, 16, 24};
    int buckets[6] = {};
    int over = 0, overByLoad = 0;
    for (const Frame &f : frames) {
        int b = 0;
        while (b < 5 && f.total >= edges[b])
            ++b;
        ++buckets[b];
        if (f.total >= kGoalMs) {
            ++over;
            // Within the goal had the thread had its CPU (and the update timer fired on time).
            if (f.total - f.offCpu() - std::max(0.0, f.wait - 6.0) < kGoalMs)
                ++overByLoad;
        }
    }
    std::printf("  distribution  <4: %d  4-8: %d  8-12: %d  12-16: %d  16-24: %d  >=24: %d ms\n", buckets[0], buckets[1],
                buckets[2], buckets[3], buckets[4], buckets[5]);
    if (over) {
        std::printf("  %d frames over the goal, %d of them only through waiting for a CPU (off CPU while runnable)\n",
                    over, overByLoad);
    }
    auto med = [&](const std::function<double(const Frame &)> &field) { return percentile(column(frames, field), 0.5); };
    std::printf("  median phases change %.2f (model %.2f, %.0f reads), wait %.2f, polish %.2f, sync %.2f, render %.2f, "
                "swap %.2f, off CPU %.2f ms\n",
                med([](const Frame &f) { return f.change; }), med([](const Frame &f) { return f.model; }),
                med([](const Frame &f) { return double(f.reads); }), med([](const Frame &f) { return f.wait; }),
                med([](const Frame &f) { return f.polish; }), med([](const Frame &f) { return f.sync; }),
                med([](const Frame &f) { return f.render; }), med([](const Frame &f) { return f.swap; }),
                med([](const Frame &f) { return f.offCpu(); }));
    QVector<Frame> slowest = frames;
    std::sort(slowest.begin(), slowest.end(), [](const Frame &a, const Frame &b) { return a.total > b.total; });
    slowest.resize(qMin(5, slowest.size()));
    std::printf("  slowest:");
    for (const Frame &f : slowest) {
        std::printf("\n    %6.2f ms: change %.2f (model %.2f, %d reads, %d page loads), wait %.2f, polish %.2f, sync %.2f, "
                    "render %.2f, swap %.2f; CPU %.2f, off CPU %.2f",
                    f.total, f.change, f.model, f.reads, f.loads, f.wait, f.polish, f.sync, f.render, f.swap, f.cpu,
                    f.offCpu());
    }
    std::printf("\n");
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
    std::printf("site of %d devices made in %.0f ms (one transaction); load average %s, %d CPUs\n", devices,
                fill.nsecsElapsed() / 1e6, qPrintable(loadAverage()), QThread::idealThreadCount());

    {
        GuiSession session;
        QQmlApplicationEngine engine;
        if (!GuiEngine::load(engine, &session, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QQuickItem *list = window ? findItem(window->contentItem(), QStringLiteral("deviceList")) : nullptr;
        if (!list || !window->property("table").value<QObject *>()) {
            std::fprintf(stderr, "the window has no device table\n");
            return 1;
        }
        // The window's table, timed; the application's own model is an
        // ObjectQueryModel over the same registry.
        auto *table = new TimedQueryModel(window);
        FrameClock clock(window, table);
        window->setProperty("table", QVariant::fromValue<QObject *>(table));
        // Let the first frames and the first page settle.
        for (int i = 0; i < 3; ++i)
            clock.time([] {});
        const int rows = list->property("count").toInt();
        if (rows != devices) {
            std::fprintf(stderr, "the table shows %d rows of %d devices\n", rows, devices);
            return 1;
        }
        std::printf("window %dx%d, table of %d rows, view %d px high\n", window->width(), window->height(), rows,
                    int(list->height()));
        // The model prepares a large table (4,096 rows and more) in idle time
        // (the order's landmarks, then the duplicate counts): how long that
        // takes when nothing else runs.
        if (rows >= 4096) {
            QElapsedTimer ready;
            ready.start();
            bool done = false;
            while (!(done = table->isPrepared()) && ready.elapsed() < 10000) {
                QEventLoop idle;
                QTimer::singleShot(5, &idle, &QEventLoop::quit);
                idle.exec();
            }
            if (done)
                std::printf("landmarks and duplicate counts ready %lld ms after the table was made (in idle time)\n",
                            ready.elapsed());
            else
                std::printf("duplicate counts NOT ready %lld ms after the table was made\n", ready.elapsed());
        }

        // From `from` (a fraction of the table) in steps of `stepPx`, for at most
        // `maxFrames` frames or to the bottom.
        auto scroll = [&](double from, int stepPx, int maxFrames) {
            QVector<Frame> frames;
            const double end = list->property("contentHeight").toDouble() - list->height();
            const double start = end * from;
            clock.time([&] { list->setProperty("contentY", start); });
            for (double y = start + stepPx; frames.size() < maxFrames; y += stepPx) {
                const double target = qMin(y, end);
                frames << clock.time([&] { list->setProperty("contentY", target); });
                if (target >= end)
                    break;
            }
            return frames;
        };
        const int rowPx = 28;
        report("scroll top to bottom, a page a frame", scroll(0.0, int(list->height()), 1 << 30));
        report("scroll 3 rows a frame, from the middle", scroll(0.5, 3 * rowPx, 2000));

        QVector<Frame> sorts;
        const QList<ObjectQueryModel::Role> roles = {ObjectQueryModel::TypeRole, ObjectQueryModel::LabelRole,
                                                     ObjectQueryModel::UuidRole, ObjectQueryModel::NodeIDRole};
        for (int round = 0; round < 3; ++round) {
            for (ObjectQueryModel::Role role : roles) {
                for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                    clock.time([&] { list->setProperty("contentY", 0); });
                    sorts << clock.time([&] { table->setSort(role, order); });
                }
            }
        }
        report("re-sort by type, label, uuid, node ID both ways, 3 rounds", sorts);

        // Scrolling on right after a re-sort, while the model places the new
        // order's landmarks in idle time between frames.
        QVector<Frame> onward;
        for (ObjectQueryModel::Role role : {ObjectQueryModel::TypeRole, ObjectQueryModel::LabelRole}) {
            clock.time([&] { list->setProperty("contentY", 0); });
            clock.time([&] { table->setSort(role, Qt::AscendingOrder); });
            const double y = list->property("contentY").toDouble();
            for (int i = 1; i <= 100; ++i)
                onward << clock.time([&] { list->setProperty("contentY", y + i * 3 * rowPx); });
        }
        report("scroll 3 rows a frame right after a re-sort (by type, by label), 200 frames", onward);

        // The scroll bar dragged about right after a re-sort, before the new
        // order's landmarks are placed (they begin a few frames later).
        QVector<Frame> early;
        {
            quint32 seed = 777;
            for (ObjectQueryModel::Role role : roles) {
                for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                    clock.time([&] { list->setProperty("contentY", 0); });
                    clock.time([&] { table->setSort(role, order); });
                    const double end = list->property("contentHeight").toDouble() - list->height();
                    for (int i = 0; i < 10; ++i) {
                        seed = seed * 1664525u + 1013904223u;
                        const double y = end * (seed >> 8) / double(1 << 24);
                        early << clock.time([&] { list->setProperty("contentY", y); });
                    }
                }
            }
        }
        report("jump about the table right after a re-sort (8 re-sorts, 10 jumps each)", early);

        // The scroll bar dragged about after a re-sort: every frame a page
        // somewhere else. A person takes a moment to get from the header to
        // the scroll bar; the application idles meanwhile.
        const int idleMs = 250;
        QVector<Frame> jumps;
        clock.time([&] { table->setSort(ObjectQueryModel::UuidRole, Qt::DescendingOrder); });
        {
            QEventLoop idle;
            QTimer::singleShot(idleMs, &idle, &QEventLoop::quit);
            idle.exec();
        }
        {
            const double end = list->property("contentHeight").toDouble() - list->height();
            quint32 seed = 12345;
            for (int i = 0; i < 300; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const double y = end * (seed >> 8) / double(1 << 24);
                jumps << clock.time([&] { list->setProperty("contentY", y); });
            }
        }
        report(qPrintable(QStringLiteral("jump about the table %1 ms after a re-sort, 300 frames").arg(idleMs)), jumps);

        // The duplicate count is no column of the registry: sorting by it
        // counts every node ID's devices into a table of its own.
        QVector<Frame> byCount;
        for (int round = 0; round < 3; ++round) {
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                clock.time([&] {
                    table->setSort(ObjectQueryModel::UuidRole, Qt::AscendingOrder);
                    list->setProperty("contentY", 0);
                });
                byCount << clock.time([&] { table->setSort(ObjectQueryModel::NbOccurRole, order); });
            }
        }
        report("re-sort by the duplicate count, both ways, 3 rounds", byCount);

        // The same on a table just made, before its duplicate counts are
        // ready: a model that sorts when ready keeps its order and counts in
        // slices between frames, the table scrolling on 3 rows a frame; the
        // frames run from the click to a few frames after the switch.
        QVector<Frame> fresh;
        QVector<double> switchMs;
        for (int round = 0; round < 3; ++round) {
            auto *made = new TimedQueryModel(window);
            clock.watch(made);
            window->setProperty("table", QVariant::fromValue<QObject *>(made));
            for (int i = 0; i < 3; ++i)
                clock.time([&] { list->setProperty("contentY", 0); });
            QElapsedTimer sinceClick;
            sinceClick.start();
            const Qt::SortOrder order = round % 2 ? Qt::DescendingOrder : Qt::AscendingOrder;
            fresh << clock.time([&] { made->setSort(ObjectQueryModel::NbOccurRole, order); });
            int after = 0;
            for (int i = 1; i < 3000 && after < 5; ++i) {
                fresh << clock.time([&] { list->setProperty("contentY", i * 3 * rowPx); });
                if (made->sortBy() == ObjectQueryModel::NbOccurRole && !after++)
                    switchMs << sinceClick.nsecsElapsed() / 1e6;
            }
            if (made->sortBy() != ObjectQueryModel::NbOccurRole)
                std::printf("\nround %d: the table was NOT sorted by the duplicate count after 3000 frames\n", round + 1);
            window->setProperty("table", QVariant::fromValue<QObject *>(table));
            clock.watch(table);
            delete made;
        }
        report("re-sort by the duplicate count right after the table is made (3 new tables), scrolling on", fresh);
        std::printf("  from the click to the new order on screen:");
        for (double ms : switchMs)
            std::printf(" %.0f ms", ms);
        std::printf(" (counted between frames)\n");
        std::printf("\nload average %s at the end (%d CPUs)\n", qPrintable(loadAverage()), QThread::idealThreadCount());
    }
    GuiEngine::shutDown();
    return 0;
}
