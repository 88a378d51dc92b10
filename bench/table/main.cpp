// Device table figures at 1k, 10k and 100k devices: reading a page at the top
// and in the middle of every sort order, finding a device's position, creating
// a device with its row insertion (and the registry's creation alone), removing
// one, and selecting every device of one type; with the registry in memory and
// in a SQLite file. Then `calvio list` on a 100k-device file as a whole process
// in several orders and as JSON, each beside the sqlite3 shell printing the
// same rows in the same order, the two run in turns: wall time and peak
// memory. Prints figures next to the goals; passes or fails nothing. The file
// goes in the folder given as the first argument (default: a temporary one).

#include "benchregistry.h"

#include <objectfactory.h>
#include <objectquerymodel.h>
#include <objectselectionmodel.h>
#include <zvkobject.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {
const int kReps = 9;
const int kPositionSamples = 25;

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double timed(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return msSince(t);
}

// A site in one transaction: node IDs mostly distinct with a few shared and a
// few missing, six types, mixed-case labels in shuffled order with some
// missing, serial numbers on most devices.
void fillSite(int n)
{
    QSqlDatabase db = ObjectFactory::instance()->database();
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO Devices(nodeID, type, label, serialNumber) VALUES (?, ?, ?, ?)"));
    static const ZVKObject::Type types[] = {ZVKObject::Corvo40, ZVKObject::Merlin45, ZVKObject::Wren28,
                                            ZVKObject::Altair,  ZVKObject::DtsMotor, ZVKObject::DtsStd};
    for (int i = 0; i < n; ++i) {
        const int node = (i % 100 == 1 ? i - 1 : i);
        q.addBindValue(i % 50 == 0 ? QVariant(QVariant::Int) : QVariant(1 + (qint64(node) * 40503) % 0xFFFFF0));
        q.addBindValue(int(types[i % 6]));
        q.addBindValue(i % 10 == 0 ? QVariant(QVariant::String)
                                   : QVariant(QString::fromLatin1(i % 2 ? "Motor %1" : "motor %1")
                                                  .arg((qint64(i) * 7919) % n)));
        q.addBindValue(i % 4 == 0 ? QVariant(QVariant::ByteArray) : QVariant(QByteArray::number(qint64(i) * 2654435761u, 16)));
        if (!q.exec())
            fprintf(stderr, "insert failed: %s\n", qPrintable(q.lastError().text()));
    }
    db.commit();
}

struct SortFigures
{
    double change = 0;  // ms to switch to this order (a new view and a page)
    double middleAtOnce = 0; // ms for the page at the middle row right after the switch
    double prepared = 0; // ms of idle time until the model has prepared the order (landmarks, counts)
    double top = 0;     // ms for the page at model row 0, the order prepared
    double middle = 0;  // ms for the page at the middle row, the order prepared
    double position = 0;    // median ms of indexOf over the order
    double positionMax = 0; // worst of the samples
};

struct Figures
{
    int n = 0;
    double fill = 0;
    double model = 0;
    QVector<QPair<QString, SortFigures>> sorts; // "Label asc", ...
    double create = 0;      // median ms, createObject with the model following
    double createAlone = 0; // median ms, createObject without any model
    double destroy = 0;     // median ms, destroyObject with the model following
    double selectType = 0;  // ms, setItems(TypeColumn, Corvo40) on the model's selection
    unsigned selected = 0;
};

// The page around `row`, read while the page is elsewhere.
double pageAt(ObjectQueryModel *model, int row, int elsewhere)
{
    QVector<double> times;
    for (int i = 0; i < kReps; ++i) {
        model->data(model->index(elsewhere, 0), ObjectQueryModel::UuidRole);
        times << timed([&] { model->data(model->index(row, 0), ObjectQueryModel::UuidRole); });
    }
    return median(times);
}

// Runs the event loop until the model has prepared its order in idle time.
void prepare(ObjectQueryModel *model)
{
    QElapsedTimer t;
    t.start();
    while (!model->isPrepared() && t.elapsed() < 60000) {
        QEventLoop idle;
        QTimer::singleShot(1, &idle, &QEventLoop::quit);
        idle.exec();
    }
    if (!model->isPrepared())
        fprintf(stderr, "the model did not prepare its order within a minute\n");
}

Figures measure(int n, const QString &file)
{
    Figures fig;
    fig.n = n;
    freshRegistry(file);
    ObjectFactory *f = ObjectFactory::instance();
    fig.fill = timed([&] { fillSite(n); });

    std::unique_ptr<ObjectQueryModel> model;
    fig.model = timed([&] { model.reset(f->createQueryModel()); });

    const QMetaEnum roles = QMetaEnum::fromType<ObjectQueryModel::Role>();
    for (int r = 0; r < roles.keyCount(); ++r) {
        const auto role = ObjectQueryModel::Role(roles.value(r));
        QString name = QString::fromLatin1(roles.key(r));
        name.chop(4); // "Role"
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            SortFigures s;
            s.change = timed([&] { model->setSort(role, order); });
            // Before any idle time: far pages are counted from the nearest place known.
            s.middleAtOnce = timed([&] { model->data(model->index(n / 2, 0), ObjectQueryModel::UuidRole); });
            // A window gives the model idle time between frames; here nothing else runs.
            s.prepared = timed([&] { prepare(model.get()); });
            s.top = pageAt(model.get(), 0, n / 2);
            s.middle = pageAt(model.get(), n / 2, 0);
            if (order == Qt::AscendingOrder) {
                const QList<ZVKObject::UUID> view = model->toList();
                QVector<double> times;
                for (int i = 0; i < kPositionSamples; ++i) {
                    const ZVKObject::UUID uuid = view.at(int(qint64(view.size() - 1) * i / (kPositionSamples - 1)));
                    int position = -1;
                    times << timed([&] { position = model->indexOf(uuid); });
                    if (position != view.indexOf(uuid))
                        fprintf(stderr, "unexpected: position %d of uuid %u in %s\n", position, uuid, qPrintable(name));
                }
                s.position = median(times);
                s.positionMax = *std::max_element(times.begin(), times.end());
            }
            fig.sorts << qMakePair(name + (order == Qt::AscendingOrder ? QStringLiteral(" asc") : QStringLiteral(" desc")), s);
        }
    }

    // Creations land all over the label order, the hardest to count.
    model->setSort(ObjectQueryModel::LabelRole, Qt::AscendingOrder);
    QVector<double> creates, destroys, alone;
    QList<ZVKObject::UUID> created;
    for (int i = 0; i < kReps; ++i) {
        QSharedPointer<ZVKObject> object;
        creates << timed([&] { object = f->createObject(ZVKObject::Corvo40, 0xFFFFF1 + unsigned(i), false); });
        created << object->uuid();
    }
    for (ZVKObject::UUID uuid : created)
        destroys << timed([&] { f->destroyObject(uuid); });

    fig.selectType = timed([&] { model->selectionModel()->setItems(ObjectFactory::TypeColumn, int(ZVKObject::Corvo40)); });
    fig.selected = model->selectionModel()->count();

    model.reset();
    created.clear();
    for (int i = 0; i < kReps; ++i) {
        QSharedPointer<ZVKObject> object;
        alone << timed([&] { object = f->createObject(ZVKObject::Corvo40, 0xFFFFF1 + unsigned(i), false); });
        created << object->uuid();
    }
    for (ZVKObject::UUID uuid : created)
        f->destroyObject(uuid);
    fig.create = median(creates);
    fig.destroy = median(destroys);
    fig.createAlone = median(alone);
    return fig;
}

QString ms(double value)
{
    return QString::number(value, 'f', value < 10 ? 3 : 1);
}

// The in-process figures of one storage, in memory (`file` empty) or in a file.
QVector<Figures> report(QTextStream &out, const QString &file)
{
    out << "\ndevice table, registry " << (file.isEmpty() ? QStringLiteral("in memory") : QStringLiteral("in a file (") + file + ")")
        << "; ms, median of " << kReps << " unless noted\n"
        << "(switch: the new order's view and page; middle now: the middle page read right after it; prepared in:\n"
        << " the idle time the model takes to place the order's landmarks (and once, the duplicate counts); the\n"
        << " pages and positions after it are read with the order prepared, as a window's model is a moment later)\n";

    QVector<Figures> all;
    for (int n : {1000, 10000, 100000}) {
        const Figures fig = measure(n, file);
        all << fig;
        out << "\n" << fig.n << " devices: filled in " << ms(fig.fill) << ", model ready in " << ms(fig.model) << "\n";
        out << qSetFieldWidth(18) << Qt::left << "order" << qSetFieldWidth(12) << Qt::right << "switch"
            << "middle now" << "prepared in" << "page top" << "page middle" << "position" << "worst pos."
            << qSetFieldWidth(0) << "\n";
        for (const auto &sort : fig.sorts) {
            const SortFigures &s = sort.second;
            const bool asc = sort.first.endsWith(QLatin1String("asc"));
            out << qSetFieldWidth(18) << Qt::left << sort.first << qSetFieldWidth(12) << Qt::right << ms(s.change)
                << ms(s.middleAtOnce) << ms(s.prepared) << ms(s.top) << ms(s.middle) << (asc ? ms(s.position) : QStringLiteral("")) << (asc ? ms(s.positionMax) : QStringLiteral(""))
                << qSetFieldWidth(0) << "\n";
        }
        out << "create with row insertion " << ms(fig.create) << ", registry create alone " << ms(fig.createAlone)
            << ", destroy with row removal " << ms(fig.destroy) << ", select all Corvo40 (" << fig.selected << ") "
            << ms(fig.selectType) << "\n";
        out.flush();
    }

    const Figures &small = all.first();
    const Figures &large = all.last();
    double worstTopRatio = 0, worstMiddleRatio = 0, worstMiddle = 0, worstPosition = 0;
    QString topAt, middleAt, positionAt;
    for (int i = 0; i < large.sorts.size(); ++i) {
        const SortFigures &l = large.sorts.at(i).second;
        const SortFigures &s = small.sorts.at(i).second;
        const double ratio = l.top / std::max(1e-6, s.top);
        if (ratio > worstTopRatio) {
            worstTopRatio = ratio;
            topAt = large.sorts.at(i).first;
        }
        worstMiddleRatio = std::max(worstMiddleRatio, l.middle / std::max(1e-6, s.middle));
        if (l.middle > worstMiddle) {
            worstMiddle = l.middle;
            middleAt = large.sorts.at(i).first;
        }
        if (l.positionMax > worstPosition) {
            worstPosition = l.positionMax;
            positionAt = large.sorts.at(i).first;
        }
    }
    auto verdict = [](bool met) { return met ? QStringLiteral("met") : QStringLiteral("MISSED"); };
    out << "\ngoals (" << (file.isEmpty() ? "memory" : "file")
        << "), 100k against 1k devices, worst sort order of all 12, each order prepared in idle time first:\n";
    out << "  a page at 100k within 3x of the same page at 1k: top page " << QString::number(worstTopRatio, 'f', 2)
        << "x (" << topAt << ") " << verdict(worstTopRatio <= 3) << "; middle page "
        << QString::number(worstMiddleRatio, 'f', 2) << "x " << verdict(worstMiddleRatio <= 3) << "\n";
    out << "  a middle page at 100k under 10 ms: " << ms(worstMiddle) << " ms (" << middleAt << ") "
        << verdict(worstMiddle < 10) << "\n";
    out << "  a position lookup at 100k under 5 ms: worst of " << kPositionSamples << " per order " << ms(worstPosition)
        << " ms (" << positionAt << ") " << verdict(worstPosition < 5) << "\n";
    ObjectFactory::destroy();
    return all;
}

// ---- whole processes ----------------------------------------------------------

struct ProcessFigures
{
    bool ran = false;
    double wallMs = 0;
    long maxRssKb = 0;
};

// The peak resident memory of a running process so far (its VmHWM), in KB.
// Read from /proc while it runs: the kernel's own account for a child
// (wait4's ru_maxrss) starts from the parent's size when the child is spawned.
long peakKb(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// One run of the program with stdout into /dev/null, as a user's redirected
// `calvio list` runs: its wall time in ms (negative when it failed) and its
// peak resident memory (sampled every millisecond) into `peakKb`.
double runOnce(const QVector<QByteArray> &arguments, long &peak)
{
    QVector<QByteArray> bytes = arguments;
    QVector<char *> argv;
    for (QByteArray &argument : bytes)
        argv << argument.data();
    argv << nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    QElapsedTimer t;
    t.start();
    const int spawned = posix_spawn(&pid, argv.at(0), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0)
            return -1;
        peak = std::max(peak, peakKb(pid));
        usleep(1000);
    }
    const double ms = msSince(t);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed (status %d)\n", argv.at(0), status);
        return -1;
    }
    return ms;
}

QVector<QByteArray> local8Bit(const QStringList &arguments)
{
    QVector<QByteArray> bytes;
    for (const QString &argument : arguments)
        bytes << argument.toLocal8Bit();
    return bytes;
}

// The programs run in turns, `reps` times each, so that a change of the
// machine's load meets all of them alike: the median wall time of each and its
// worst peak memory.
QVector<ProcessFigures> runInTurns(const QList<QStringList> &programs, int reps)
{
    QVector<QVector<double>> times(programs.size());
    QVector<ProcessFigures> figures(programs.size());
    QVector<bool> failed(programs.size(), false);
    for (int i = 0; i < reps; ++i) {
        for (int p = 0; p < programs.size(); ++p) {
            if (programs.at(p).isEmpty() || failed.at(p))
                continue;
            const double ms = runOnce(local8Bit(programs.at(p)), figures[p].maxRssKb);
            if (ms < 0)
                failed[p] = true;
            else
                times[p] << ms;
        }
    }
    for (int p = 0; p < programs.size(); ++p) {
        figures[p].ran = !programs.at(p).isEmpty() && !failed.at(p);
        figures[p].wallMs = median(times.at(p));
    }
    return figures;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '))
                                          : QStringLiteral("unknown");
}

void reportProcesses(QTextStream &out, const QString &file)
{
    const int n = 100000;
    const int reps = 9;
    freshRegistry(file);
    fillSite(n);
    ObjectFactory::destroy();
    QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).close();

    const QString calvio = QCoreApplication::applicationDirPath() + QStringLiteral("/calvio");
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    out << "\ncalvio list on a " << n << "-device file as a whole process beside the sqlite3 shell printing the same "
        << "rows in the same order (stdout to /dev/null; each pair run in turns " << reps
        << " times: median wall time, worst peak memory; load average before: " << loadAverage() << ")\n";
    if (shell.isEmpty())
        out << "  the sqlite3 shell is not installed (scripts/install-deps installs it): no comparison\n";
    // What the table shows in each order, as one query of the shell: the
    // columns calvio prints, computed as the table's view computes them, in
    // the view's order. The view's whole statement also reads every serial
    // number, which the table does not show; it is measured once beside.
    auto shownQuery = [](const QString &order, const QString &direction) {
        return QStringLiteral("SELECT uuid, nodeID, type, label, (SELECT count(*) FROM Devices where nodeID = c.nodeID) "
                              "AS nbOccur FROM Devices c ORDER BY %1 %2, uuid %2").arg(order, direction);
    };
    const QString viewStatement = QStringLiteral(
        "SELECT uuid, nodeID, type, label, serialNumber,(SELECT count(*) FROM Devices where nodeID = c.nodeID) AS "
        "nbOccur FROM  Devices c  ORDER BY nodeID ASC, uuid ASC");
    long unused = 0;
    runOnce(local8Bit({calvio, QStringLiteral("list"), QStringLiteral("--db"), file}), unused); // the file as calvio leaves it
    auto verdict = [](bool met) { return met ? QStringLiteral("met") : QStringLiteral("MISSED"); };
    auto line = [&out](const QString &name, const ProcessFigures &figures) {
        out << qSetFieldWidth(46) << Qt::left << name << qSetFieldWidth(0);
        if (figures.ran)
            out << ms(figures.wallMs) << " ms, " << QString::number(figures.maxRssKb / 1024.0, 'f', 1) << " MB";
        else
            out << "failed";
    };
    struct Run
    {
        QStringList options; // of calvio list
        QString query;       // the shell's query for the same rows
        QString shellName;
        QStringList shellOptions = {};
        // The goals are the table's; JSON is held whole until every row is
        // read, so that a registry that cannot be read still gets its JSON
        // error, and is shown beside the shell without a verdict.
        bool goals = true;
    };
    const QString asc = QStringLiteral("ASC"), desc = QStringLiteral("DESC");
    const QList<Run> runs = {
        {{}, shownQuery(QStringLiteral("nodeID"), asc), QStringLiteral("ORDER BY nodeID")},
        {{QStringLiteral("--sort"), QStringLiteral("label")}, shownQuery(QStringLiteral("lower(label)"), asc),
         QStringLiteral("ORDER BY lower(label)")},
        {{QStringLiteral("--sort"), QStringLiteral("label"), QStringLiteral("--desc")},
         shownQuery(QStringLiteral("lower(label)"), desc), QStringLiteral("ORDER BY lower(label) DESC")},
        // By type calvio orders by name; the shell's floor reads by the
        // stored number, one index walk as calvio's runs of one type are.
        {{QStringLiteral("--sort"), QStringLiteral("type")}, shownQuery(QStringLiteral("type"), asc),
         QStringLiteral("ORDER BY type")},
        {{QStringLiteral("--json")}, shownQuery(QStringLiteral("nodeID"), asc), QStringLiteral("-json, ORDER BY nodeID"),
         {QStringLiteral("-json")}, false},
    };
    bool first = true;
    for (const Run &run : runs) {
        QList<QStringList> programs;
        programs << (shell.isEmpty() ? QStringList() : QStringList{shell} + run.shellOptions + QStringList{file, run.query});
        programs << QStringList{calvio, QStringLiteral("list"), QStringLiteral("--db"), file} + run.options;
        if (first && !shell.isEmpty())
            programs << QStringList{shell, file, viewStatement};
        const QVector<ProcessFigures> figures = runInTurns(programs, reps);
        const ProcessFigures &sqlite = figures.at(0);
        const ProcessFigures &list = figures.at(1);
        if (!shell.isEmpty()) {
            line(QStringLiteral("  sqlite3 shell, ") + run.shellName, sqlite);
            out << "\n";
        }
        line(QStringLiteral("  calvio list ") + run.options.join(QLatin1Char(' ')), list);
        const QString ratio = QString::number(list.wallMs / std::max(1e-9, sqlite.wallMs), 'f', 2) + QLatin1Char('x');
        if (list.ran && sqlite.ran && run.goals)
            out << "; goal within 1.5x of the shell: " << ratio << " " << verdict(list.wallMs <= 1.5 * sqlite.wallMs);
        else if (list.ran && sqlite.ran)
            out << "; " << ratio << " of the shell (no goal: the document is held until every row is read)";
        if (list.ran && run.goals)
            out << "; goal under 25 MB: " << verdict(list.maxRssKb < 25 * 1024);
        out << "\n";
        if (figures.size() > 2) {
            line(QStringLiteral("  sqlite3 shell, the view's whole statement"), figures.at(2));
            if (figures.at(2).ran && list.ran)
                out << " (calvio list " << QString::number(list.wallMs / std::max(1e-9, figures.at(2).wallMs), 'f', 2)
                    << "x of it)";
            out << "\n";
        }
        out.flush();
        first = false;
    }
    out << "  (load average after: " << loadAverage() << ")\n";
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("calvio.*.debug=false"));
    QTemporaryDir tmp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    if (!QDir().mkpath(folder)) {
        fprintf(stderr, "cannot make the folder %s\n", qPrintable(folder));
        return 1;
    }
    const QString file = folder + QStringLiteral("/bench_table.db");
    QTextStream out(stdout);
    out << "device table benchmark\n";
    const QVector<Figures> memory = report(out, QString());
    const QVector<Figures> inFile = report(out, file);
    // Each of these creations commits on its own. The goal of 1.5x is for
    // creations a job makes in transactions, as a discovery does; bench_registry
    // measures those.
    out << "\none creation committed on its own, in a file against in memory (100k devices; no goal here: a discovery\n"
        << "creates in transactions, within 1.5x in bench_registry): registry create alone "
        << QString::number(inFile.last().createAlone / std::max(1e-9, memory.last().createAlone), 'f', 2)
        << "x; with the table following: " << QString::number(inFile.last().create / std::max(1e-9, memory.last().create), 'f', 2)
        << "x\n";
    out.flush();
    reportProcesses(out, file);
    return 0;
}
