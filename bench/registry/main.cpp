// Registry figures at growing site sizes: what one creation, one duplicate check
// and one cold load cost with N devices in the table, and what creating all N
// costs. Prints figures; passes or fails nothing.

#include "benchregistry.h"

#include <objectfactory.h>
#include <zvkobject.h>

#include <QCoreApplication>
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
    double createAtN = 0; // ms per creation with n rows present
    double exist = 0;     // ms per alreadyExist
    double cold = 0;      // ms per object() of an uncached uuid
};

Figures measure(int n)
{
    freshRegistry();
    ObjectFactory *f = ObjectFactory::instance();
    Figures fig;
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
    QTextStream out(stdout);
    out << "registry benchmark (in-memory SQLite, one createObject at a time)\n";
    out << qSetFieldWidth(10) << "N" << "all ms" << "1000th" << "10000th" << "create@N"
        << "exist" << "cold obj" << qSetFieldWidth(0) << "   (per-call figures in ms)\n";
    Figures f10k, f100k;
    for (int n : {1000, 10000, 100000}) {
        const Figures fig = measure(n);
        if (n == 10000)
            f10k = fig;
        if (n == 100000)
            f100k = fig;
        out << qSetFieldWidth(10) << fig.n << QString::number(fig.all, 'f', 0)
            << (n >= 1050 ? QString::number(fig.at1k, 'f', 4) : QStringLiteral("-"))
            << (n >= 10050 ? QString::number(fig.at10k, 'f', 4) : QStringLiteral("-"))
            << QString::number(fig.createAtN, 'f', 4) << QString::number(fig.exist, 'f', 4)
            << QString::number(fig.cold, 'f', 4) << qSetFieldWidth(0) << "\n";
        out.flush();
    }
    out << "goal: the 10,000th creation at most 3x the 1,000th: "
        << QString::number(f100k.at10k / std::max(1e-9, f100k.at1k), 'f', 2) << "x"
        << " (mean of the 100 creations around each, in the 100k run)\n";
    out << "goal: 10,000 creations under 15 s: " << QString::number(f10k.all / 1000.0, 'f', 2) << " s\n";
    ObjectFactory::destroy();
    return 0;
}
