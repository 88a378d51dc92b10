// Registry figures at growing site sizes: what one creation, one duplicate check
// and one cold load cost with N devices in the table, and what creating all N
// costs, one by one and in transactions of a discovery cycle's size; in memory
// and in a SQLite file, as `calvio discover --db` writes one. Prints figures;
// passes or fails nothing. The file goes in the folder given as the first
// argument (default: a temporary folder).

#include "benchregistry.h"

#include <objectfactory.h>
#include <zvkobject.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {
double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

ZVKObject::Type typeOf(unsigned i)
{
    static const ZVKObject::Type types[] = {ZVKObject::Corvo40, ZVKObject::Merlin45,
                                            ZVKObject::Wren28, ZVKObject::Altair};
    return types[i % 4];
}

struct Figures
{
    int n = 0;
    double all = 0;       // ms to create all n one by one
    double at1k = 0;      // ms of the creations around the 1,000th
    double at10k = 0;     // ms of the creations around the 10,000th
    double batched = 0;   // ms to create all n, 100 to a transaction
    double createAtN = 0; // ms per creation with n rows present
    double exist = 0;     // ms per alreadyExist
    double cold = 0;      // ms per object() of an uncached uuid
};

// A discovery enters the devices of one cycle's answers together.
const int kBatch = 100;

double createBatched(int n, const QString &file)
{
    freshRegistry(file);
    ObjectFactory *f = ObjectFactory::instance();
    QElapsedTimer all;
    all.start();
    for (int i = 0; i < n; i += kBatch) {
        f->beginTransaction();
        for (int j = i; j < std::min(n, i + kBatch); ++j)
            f->createObject(typeOf(unsigned(j)), unsigned(j + 1), false);
        if (!f->commitTransaction())
            fprintf(stderr, "commit failed: %s\n", qPrintable(f->lastError()));
    }
    return msSince(all);
}

Figures measure(int n, const QString &file)
{
    Figures fig;
    fig.batched = createBatched(n, file);
    freshRegistry(file);
    ObjectFactory *f = ObjectFactory::instance();
    fig.n = n;
    QList<ZVKObject::UUID> uuids;
    uuids.reserve(n);
    QElapsedTimer all;
    all.start();
    QElapsedTimer one;
    double window1k = 0;
    double window10k = 0;
    for (int i = 0; i < n; ++i) {
        one.start();
        QSharedPointer<ZVKObject> object = f->createObject(typeOf(unsigned(i)), unsigned(i + 1), false);
        const double ms = msSince(one);
        if (!object) {
            fprintf(stderr, "creation failed: %s\n", qPrintable(f->lastError()));
            return fig;
        }
        // Mean over 100 creations around the 1,000th and the 10,000th.
        if (i >= 950 && i < 1050)
            window1k += ms;
        if (i >= 9950 && i < 10050)
            window10k += ms;
        uuids << object->uuid();
    }
    fig.all = msSince(all);
    fig.at1k = window1k / 100;
    fig.at10k = window10k / 100;

    const int reps = 200;
    one.start();
    for (int i = 0; i < reps; ++i)
        f->createObject(typeOf(unsigned(i)), unsigned(n + 1 + i), false);
    fig.createAtN = msSince(one) / reps;
    // Remove them again so that the table holds n rows for what follows.
    for (int i = 0; i < reps; ++i)
        f->destroyObject(ZVKObject::UUID(uuids.size() + 1 + i));

    one.start();
    int found = 0;
    for (int i = 0; i < 1000; ++i)
        found += f->alreadyExist(unsigned((i * 7919) % n + 1), typeOf(unsigned((i * 7919) % n))) ? 1 : 0;
    fig.exist = msSince(one) / 1000;
    if (found != 1000)
        fprintf(stderr, "unexpected: %d of 1000 duplicates found\n", found);

    // The first uuids have long left the 200-entry cache.
    const int coldReps = std::min(200, n - ObjectFactory::MAX_CACHE_SIZE);
    one.start();
    for (int i = 0; i < coldReps; ++i)
        f->object(uuids.at(i));
    fig.cold = coldReps > 0 ? msSince(one) / coldReps : 0;
    return fig;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("calvio.*.debug=false"));
    QTemporaryDir tmp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const QString file = folder + QStringLiteral("/bench_registry.db");
    QTextStream out(stdout);
    QVector<Figures> figures[2];
    for (int storage = 0; storage < 2; ++storage) {
        const bool inFile = storage == 1;
        out << (inFile ? "\nregistry in a file (" + file + ", write-ahead log)"
                       : QStringLiteral("registry benchmark\n\nregistry in memory"))
            << ", one createObject at a time; \"batched\" commits " << kBatch << " creations together\n";
        out << qSetFieldWidth(10) << "N" << "all ms" << "batched" << "1000th" << "10000th" << "create@N"
            << "exist" << "cold obj" << qSetFieldWidth(0) << "   (per-call figures in ms)\n";
        for (int n : {1000, 10000, 100000}) {
            const Figures fig = measure(n, inFile ? file : QString());
            figures[storage] << fig;
            out << qSetFieldWidth(10) << fig.n << QString::number(fig.all, 'f', 0) << QString::number(fig.batched, 'f', 0)
                << (n >= 1050 ? QString::number(fig.at1k, 'f', 4) : QStringLiteral("-"))
                << (n >= 10050 ? QString::number(fig.at10k, 'f', 4) : QStringLiteral("-"))
                << QString::number(fig.createAtN, 'f', 4) << QString::number(fig.exist, 'f', 4)
                << QString::number(fig.cold, 'f', 4) << qSetFieldWidth(0) << "\n";
            out.flush();
        }
    }
    ObjectFactory::destroy();
    const Figures &m10k = figures[0].at(1);
    const Figures &f10k = figures[1].at(1);
    for (int storage = 0; storage < 2; ++storage) {
        const Figures &f100k = figures[storage].at(2);
        out << "\ngoal (" << (storage ? "file" : "memory") << "): the 10,000th creation at most 3x the 1,000th: "
            << QString::number(f100k.at10k / std::max(1e-9, f100k.at1k), 'f', 2) << "x"
            << " (mean of the 100 creations around each, in the 100k run)";
    }
    out << "\ngoal: 10,000 creations under 15 s: memory " << QString::number(m10k.all / 1000.0, 'f', 2) << " s, file "
        << QString::number(f10k.all / 1000.0, 'f', 2) << " s\n";
    out << "goal: creation into a file within 1.5x of in memory (10,000 devices): one by one "
        << QString::number(f10k.all / std::max(1e-9, m10k.all), 'f', 2) << "x, batched "
        << QString::number(f10k.batched / std::max(1e-9, m10k.batched), 'f', 2) << "x\n";
    return 0;
}
