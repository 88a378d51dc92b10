// Device table figures at 1k, 10k and 100k devices: reading a page at the top
// and in the middle of every sort order, finding a device's position, creating
// a device with its row insertion (and the registry's creation alone), removing
// one, and selecting every device of one type. Prints figures next to the goals;
// passes or fails nothing.

#include "benchregistry.h"

#include <objectfactory.h>
#include <objectquerymodel.h>
#include <objectselectionmodel.h>
#include <zvkobject.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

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
    double change = 0;  // ms to switch to this order (view, count, landmarks, page)
    double top = 0;     // ms for the page at model row 0
    double middle = 0;  // ms for the page at the middle row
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

Figures measure(int n)
{
    Figures fig;
    fig.n = n;
    freshRegistry();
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
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("calvio.*.debug=false"));
    QTextStream out(stdout);
    out << "device table benchmark (in-memory SQLite; ms, median of " << kReps << " unless noted)\n";

    QVector<Figures> all;
    for (int n : {1000, 10000, 100000}) {
        const Figures fig = measure(n);
        all << fig;
        out << "\n" << fig.n << " devices: filled in " << ms(fig.fill) << ", model ready in " << ms(fig.model) << "\n";
        out << qSetFieldWidth(18) << Qt::left << "order" << qSetFieldWidth(12) << Qt::right << "switch" << "page top"
            << "page middle" << "position" << "worst pos." << qSetFieldWidth(0) << "\n";
        for (const auto &sort : fig.sorts) {
            const SortFigures &s = sort.second;
            const bool asc = sort.first.endsWith(QLatin1String("asc"));
            out << qSetFieldWidth(18) << Qt::left << sort.first << qSetFieldWidth(12) << Qt::right << ms(s.change)
                << ms(s.top) << ms(s.middle) << (asc ? ms(s.position) : QStringLiteral("")) << (asc ? ms(s.positionMax) : QStringLiteral(""))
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
    out << "\ngoals, 100k against 1k devices, worst sort order of all 12:\n";
    out << "  a page at 100k within 3x of the same page at 1k: top page " << QString::number(worstTopRatio, 'f', 2)
        << "x (" << topAt << ") " << verdict(worstTopRatio <= 3) << "; middle page "
        << QString::number(worstMiddleRatio, 'f', 2) << "x " << verdict(worstMiddleRatio <= 3) << "\n";
    out << "  a middle page at 100k under 10 ms: " << ms(worstMiddle) << " ms (" << middleAt << ") "
        << verdict(worstMiddle < 10) << "\n";
    out << "  a position lookup at 100k under 5 ms: worst of " << kPositionSamples << " per order " << ms(worstPosition)
        << " ms (" << positionAt << ") " << verdict(worstPosition < 5) << "\n";
    ObjectFactory::destroy();
    return 0;
}
