#include "objectquerymodel.h"

#include "devicetables_p.h"
#include "registrylogging_p.h"

#include <QTimer>
#include <QVector>

#include <algorithm>
#include <limits>

// How the table stays fast on large sites.
//
// The view orders by one key and then by uuid, NULL keys first, and every
// ordering it can have is served by an index of the registry (or, for the
// duplicate count, of a table kept here), so reading rows in order never sorts.
// What an index cannot tell is how many rows come before a given one: counting
// them, or skipping them with OFFSET, costs one step per row. Below a few
// thousand rows that is cheap and positions are counted from the start. Above,
// the model keeps landmarks: every so many rows of the order, a row's key and
// uuid with the number of rows before it. The counts are kept exact by temporary
// triggers on the ordered table, whoever changes it, so a position is a
// landmark's count plus the rows between that landmark and the row, and a page
// starts from the landmark before it; both cost at most a landmark spacing.
// Pages near either end of the order are read from that end without them.
// Placing the landmarks of an order, and counting every node ID's devices for
// the duplicate-count order, costs a walk over the table: a model that lives
// through an event loop does both in small slices of idle time, so a change of
// order costs a new view and one page.
//
// Keys are never carried out of SQL and bound back in: a statement refers to a
// row's key by subquery, so no value changes its storage class on the way.

namespace {
const int kPageSize = 100;

// QML passes the sort role to setSort and reads it from sortByChanged by this name.
const int kRoleType = qRegisterMetaType<ObjectQueryModel::Role>("ObjectQueryModel::Role");
// Tables smaller than this are counted from the start.
const int kLandmarkThreshold = 4096;
const int kMinLandmarkSpacing = 1024;
// Every write to the ordered table updates the landmarks through a trigger;
// their number is bounded so that this stays a small, fixed cost.
const int kMaxLandmarks = 128;
// Landmarks for a new order are placed while the application is idle, a few
// at a time (each costs one landmark spacing of index steps), so that neither
// the frame showing the new order nor the first look far into it waits for
// all of them.
const int kLandmarksPerSlice = 8;
const int kFirstSliceDelayMs = 30;
const int kSliceIntervalMs = 2;
// The duplicate counts of a large table are kept ready the same way, so that
// sorting by them does not count every node ID's devices at once.
const int kCountsPerSlice = 800;

const QString kDevicesColumns = QStringLiteral(
    "uuid, nodeID, type, label, serialNumber,(SELECT count(*) FROM Devices where nodeID = c.nodeID) AS nbOccur");
const QString kCountedColumns = QStringLiteral(
    "c.uuid AS uuid, c.nodeID AS nodeID, c.type AS type, c.label AS label, c.serialNumber AS serialNumber, "
    "o.nb AS nbOccur");

using Rows = QVector<QVector<QVariant>>;

// Whether row (rk, ru) sorts before (fk, fu) in the view's order, as 0 or 1.
QString sortsBefore(const QString &rk, const QString &ru, const QString &fk, const QString &fu)
{
    return QStringLiteral("(CASE WHEN %1 IS NULL THEN (%3 IS NOT NULL OR %2 < %4) WHEN %3 IS NULL THEN 0 "
                          "ELSE (%1 < %3 OR (%1 = %3 AND %2 < %4)) END)")
        .arg(rk, ru, fk, fu);
}

// A prepared statement of the model's cache, executed with its values; it is
// reset when the result goes, so that no statement stays active on a table
// that may be dropped.
class Result
{
public:
    Result() = default;
    Result(QSqlQuery *query, bool ok) : m_query(query), m_ok(ok) {}
    Result(Result &&other) noexcept : m_query(other.m_query), m_ok(other.m_ok), m_error(other.m_error)
    {
        other.m_query = nullptr;
    }
    Result &operator=(Result &&) = delete;
    Result(const Result &) = delete;
    ~Result()
    {
        if (m_query)
            m_query->finish();
    }
    static Result failed(const QByteArray &error)
    {
        Result result;
        result.m_error = error;
        return result;
    }

    bool ok() const { return m_ok; }
    bool next() { return m_ok && m_query->next(); }
    QVariant value(int i) const { return m_query->value(i); }
    int rowsAffected() const { return m_ok ? m_query->numRowsAffected() : 0; }
    qint64 lastInsertId() const { return m_ok ? m_query->lastInsertId().toLongLong() : 0; }
    QByteArray error() const { return m_query ? sqlErrorText(*m_query) : m_error; }

private:
    QSqlQuery *m_query = nullptr;
    bool m_ok = false;
    QByteArray m_error;
};

// Below every value SQLite stores (numbers, then text, then blobs), above NULL:
// "key >= this" is the index range of all non-NULL keys.
QVariant belowAllValues()
{
    return QVariant(-std::numeric_limits<double>::infinity());
}

struct Landmark
{
    bool found = false;
    // A row of the order table standing in for a landmark: its key is read by
    // uuid instead of from the landmark table (id and the counts are unused).
    bool atRow = false;
    qint64 id = 0;     // rowid in the landmark table
    bool keyIsNull = false;
    qint64 uuid = 0;
    qint64 before = 0; // rows sorting before it
    qint64 nextBefore = -1; // the next landmark's count, -1 for the last one
};
} // namespace

class ObjectQueryModelPrivate
{
public:
    ObjectQueryModel *q = nullptr;
    QSqlDatabase db;
    Rows page;
    ObjectSelectionModel *selection = nullptr;
    int pageOffset = 0;
    int rowCount = 0;
    ObjectFactory::DevicesTableColumn sortColumn = ObjectFactory::NodeIDColumn;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    QString viewName;
    int pendingRemoval = -1;
    // A removal announced as a reset: it moves other rows.
    bool removalResets = false;
    // A view position the views do not see yet (a row being inserted) or any
    // more (a row whose removal was announced but did not happen): the rows
    // from there on are read one position further.
    int hiddenPosition = -1;

    // Sorted by the duplicate counts: they are read from a table of their own,
    // so that they can be indexed.
    bool counted = false;
    // The table of duplicate counts exists (its triggers keep the rows it has
    // exact) and holds every device with a uuid up to the cursor, or all of them.
    bool countsExist = false;
    bool countsComplete = false;
    qint64 countsCursor = std::numeric_limits<qint64>::min();
    bool landmarks = false;
    // Every landmark of the order placed; until then only idle time or a
    // reader that needs them adds more.
    bool landmarksComplete = false;
    QTimer *placer = nullptr;
    int landmarkSpacing = kMinLandmarkSpacing;
    // A switch to the duplicate-count order waits for the counts (sortsWhenReady),
    // which are then made in slices between frames; -1 when none waits.
    bool sortsWhenReady = false;
    int pendingOrder = -1;

    // The statements run for every position and page, prepared once.
    QHash<QString, QSharedPointer<QSqlQuery>> statements;

    // ---- SQL ---------------------------------------------------------------------
    Result exec(const QString &sql, const QVariantList &values = QVariantList())
    {
        QSharedPointer<QSqlQuery> &query = statements[sql];
        if (!query) {
            QSharedPointer<QSqlQuery> prepared(new QSqlQuery(db));
            // Results are read once, in order: no copy of every row is kept.
            prepared->setForwardOnly(true);
            if (!prepared->prepare(sql)) {
                statements.remove(sql);
                return Result::failed(sqlErrorText(*prepared));
            }
            query = prepared;
        }
        for (int i = 0; i < values.size(); ++i)
            query->bindValue(i, values.at(i));
        QSqlQuery *raw = query.data();
        return Result(raw, raw->exec());
    }

    // Statements that change the schema, run once.
    bool execOnce(const QString &sql, const char *what)
    {
        QSqlQuery query(db);
        if (query.exec(sql))
            return true;
        warn(what, sqlErrorText(query));
        return false;
    }

    void warn(const char *what, const QByteArray &error) const
    {
        qCWarning(lcRegistry).nospace() << "[ObjectQueryModel]: " << what << " " << error.constData();
    }

    // ---- names of the temporary objects of this model ----------------------
    QString countTable() const { return viewName + QStringLiteral("_nbOccur"); }
    QString landmarkTable() const { return viewName + QStringLiteral("_landmarks"); }

    // ---- the current order ---------------------------------------------------
    // The table that holds the sort key and the uuid of every row, with an
    // index on (key, uuid).
    QString orderTable() const { return counted ? countTable() : QStringLiteral("Devices"); }

    // The sort key of the row `prefix` stands for ("" for the order table itself).
    QString key(const QString &prefix) const
    {
        if (counted)
            return prefix + QStringLiteral("nb");
        if (sortColumn == ObjectFactory::LabelColumn)
            return QStringLiteral("lower(") + prefix + ObjectFactory::columnName(sortColumn) + QLatin1Char(')');
        return prefix + ObjectFactory::columnName(sortColumn);
    }

    // The view's columns and where they come from, the order table's row
    // being rowPrefix().
    QString pageColumns() const { return counted ? kCountedColumns : kDevicesColumns; }
    QString pageSource() const
    {
        // CROSS JOIN keeps the counted table outermost, so the order comes from its index.
        return counted ? countTable() + QStringLiteral(" o CROSS JOIN Devices c ON c.uuid = o.uuid")
                       : QStringLiteral("Devices c");
    }
    QString rowPrefix() const { return counted ? QStringLiteral("o.") : QStringLiteral("c."); }

    QString viewStatement() const
    {
        if (counted) {
            return QStringLiteral("CREATE TEMP VIEW ") + viewName + QStringLiteral(" AS SELECT ") + kCountedColumns +
                   QStringLiteral(" FROM ") + pageSource() + QStringLiteral(" ORDER BY o.nb ASC, o.uuid ASC");
        }
        return plainViewStatement();
    }

    // The view as it reads Devices alone; it stays valid by itself.
    QString plainViewStatement() const
    {
        QString expression = ObjectFactory::columnName(sortColumn);
        if (sortColumn == ObjectFactory::LabelColumn)
            expression = QStringLiteral("lower(") + expression + QLatin1Char(')');
        return QStringLiteral("CREATE TEMP VIEW ") + viewName + QStringLiteral(" AS SELECT ") + kDevicesColumns +
               QStringLiteral(" FROM  Devices c  ORDER BY ") + expression + QStringLiteral(" ASC, uuid ASC");
    }

    // Whether saving a device may change its sort key (the registry writes node
    // ID, type and label; the duplicate count follows the node ID).
    bool orderFollowsSaves() const
    {
        return sortColumn == ObjectFactory::NodeIDColumn || sortColumn == ObjectFactory::TypeColumn ||
               sortColumn == ObjectFactory::LabelColumn || sortColumn == ObjectFactory::NbOccurColumn;
    }

    // ---- rows and positions ----------------------------------------------------
    int rowFor(int position, int count) const
    {
        return sortOrder == Qt::AscendingOrder ? position : count - 1 - position;
    }
    int positionFor(int row) const
    {
        const int position = rowFor(row, rowCount);
        return hiddenPosition >= 0 && position >= hiddenPosition ? position + 1 : position;
    }
    // An empty page holds nothing (the page is read on demand after a change of order).
    bool inPage(int position) const
    {
        return !page.isEmpty() && position >= pageOffset && position < pageOffset + kPageSize;
    }

    // ---- the view ------------------------------------------------------------------
    void recreateView()
    {
        if (viewName.isEmpty())
            viewName = QStringLiteral("ObjectQueryModel_%1").arg(quintptr(this), 0, 16);
        statements.clear();
        // Also on first use: a view left by an earlier model that lived at
        // the same address would otherwise stand in for ours.
        execOnce(QStringLiteral("DROP VIEW IF EXISTS %1").arg(viewName), "failed to drop SQL view:");
        dropLandmarks();
        // The counts stay for the next time the order is theirs.
        counted = sortColumn == ObjectFactory::NbOccurColumn && ensureCounts();
        QSqlQuery query(db);
        if (!query.exec(viewStatement()))
            qCWarning(lcRegistry) << "[ObjectQueryModel]: failed to create SQL view:" << sqlErrorText(query).constData();
        DeviceTables::addQueryView(viewName);
        recount();
    }

    void recount()
    {
        // The view has exactly the rows of Devices; counting the table does
        // not compute every row's duplicate count.
        Result count = exec(QStringLiteral("SELECT COUNT(*) FROM Devices"));
        if (count.next())
            rowCount = count.value(0).toInt();
        else
            qCWarning(lcRegistry) << "[ObjectQueryModel]: failed to retrieve row count:" << count.error().constData();
    }

    // ---- duplicate counts ------------------------------------------------------
    // The table of counts with its index and its triggers, still empty.
    bool createCounts()
    {
        const QString table = countTable();
        const QStringList statements = {
            QStringLiteral("CREATE TEMP TABLE %1(uuid INTEGER PRIMARY KEY NOT NULL, nb INTEGER NOT NULL)").arg(table),
            QStringLiteral("CREATE INDEX %1_order ON %1(nb, uuid)").arg(table),
            // A row joins its node ID's group, which grows by one.
            QStringLiteral("CREATE TEMP TRIGGER %1_insert AFTER INSERT ON Devices BEGIN "
                           "INSERT OR REPLACE INTO %1(uuid, nb) VALUES (NEW.uuid, "
                           "(SELECT count(*) FROM Devices WHERE nodeID = NEW.nodeID)); "
                           "UPDATE %1 SET nb = nb + 1 WHERE uuid IN "
                           "(SELECT uuid FROM Devices WHERE nodeID = NEW.nodeID AND uuid <> NEW.uuid); END").arg(table),
            QStringLiteral("CREATE TEMP TRIGGER %1_delete AFTER DELETE ON Devices BEGIN "
                           "DELETE FROM %1 WHERE uuid = OLD.uuid; "
                           "UPDATE %1 SET nb = nb - 1 WHERE uuid IN "
                           "(SELECT uuid FROM Devices WHERE nodeID = OLD.nodeID); END").arg(table),
            QStringLiteral("CREATE TEMP TRIGGER %1_update AFTER UPDATE ON Devices "
                           "WHEN OLD.nodeID IS NOT NEW.nodeID OR OLD.uuid IS NOT NEW.uuid BEGIN "
                           "DELETE FROM %1 WHERE uuid = OLD.uuid; "
                           "UPDATE %1 SET nb = nb - 1 WHERE uuid IN "
                           "(SELECT uuid FROM Devices WHERE nodeID = OLD.nodeID); "
                           "INSERT OR REPLACE INTO %1(uuid, nb) VALUES (NEW.uuid, "
                           "(SELECT count(*) FROM Devices WHERE nodeID = NEW.nodeID)); "
                           "UPDATE %1 SET nb = nb + 1 WHERE uuid IN "
                           "(SELECT uuid FROM Devices WHERE nodeID = NEW.nodeID AND uuid <> NEW.uuid); END").arg(table),
        };
        for (const QString &statement : statements) {
            if (!execOnce(statement, "failed to create duplicate counts:")) {
                dropCounts();
                return false;
            }
        }
        countsExist = true;
        countsComplete = false;
        countsCursor = std::numeric_limits<qint64>::min();
        return true;
    }

    // Counts the devices after the cursor, in uuid order: at most `limit` of
    // them (-1: all). A device the triggers counted in meanwhile is kept as
    // they counted it, and later changes to the rows counted are theirs.
    bool fillCounts(int limit)
    {
        const QString table = countTable();
        const QString count = QStringLiteral("(SELECT count(*) FROM Devices WHERE nodeID = c.nodeID)");
        bool ok = true;
        QByteArray error;
        if (limit < 0) {
            Result all = exec(QStringLiteral("INSERT OR IGNORE INTO %1(uuid, nb) SELECT c.uuid, %2 FROM Devices c "
                                             "WHERE c.uuid > ?").arg(table, count),
                              {countsCursor});
            ok = all.ok();
            error = all.error();
            countsComplete = ok;
        } else {
            qint64 last = 0;
            {
                Result end = exec(QStringLiteral("SELECT max(uuid) FROM (SELECT uuid FROM Devices WHERE uuid > ? "
                                                 "ORDER BY uuid LIMIT ?)"),
                                  {countsCursor, limit});
                ok = end.next();
                error = end.error();
                if (ok && end.value(0).isNull())
                    countsComplete = true;
                last = ok ? end.value(0).toLongLong() : 0;
            }
            if (ok && !countsComplete) {
                Result some = exec(QStringLiteral("INSERT OR IGNORE INTO %1(uuid, nb) SELECT c.uuid, %2 FROM Devices c "
                                                  "WHERE c.uuid > ? AND c.uuid <= ?").arg(table, count),
                                   {countsCursor, last});
                ok = some.ok();
                error = some.error();
                if (ok)
                    countsCursor = last;
            }
        }
        if (!ok) {
            warn("failed to count duplicates:", error);
            dropCounts();
        }
        return ok;
    }

    // Every device counted, now.
    bool ensureCounts()
    {
        if (!countsExist && !createCounts())
            return false;
        return countsComplete || fillCounts(-1);
    }

    void dropCounts()
    {
        const QString table = countTable();
        // Triggers first: one left behind would make every write to Devices fail.
        for (const char *suffix : {"_insert", "_delete", "_update"})
            execOnce(QStringLiteral("DROP TRIGGER IF EXISTS ") + table + QLatin1String(suffix), "failed to drop trigger:");
        execOnce(QStringLiteral("DROP TABLE IF EXISTS ") + table, "failed to drop table:");
        counted = false;
        countsExist = false;
        countsComplete = false;
    }

    // ---- landmarks -------------------------------------------------------------------
    void dropLandmarks()
    {
        const QString table = landmarkTable();
        for (const char *suffix : {"_insert", "_delete", "_update"})
            execOnce(QStringLiteral("DROP TRIGGER IF EXISTS ") + table + QLatin1String(suffix), "failed to drop trigger:");
        execOnce(QStringLiteral("DROP TABLE IF EXISTS ") + table, "failed to drop table:");
        landmarks = false;
        landmarksComplete = false;
    }

    // Creates the landmark table and its triggers and places landmarks: all
    // of them, or the first one and at most `limit` more.
    bool createLandmarks(int limit = -1)
    {
        const QString table = landmarkTable();
        const QString t = orderTable();
        const QString newBefore =
            sortsBefore(key(QStringLiteral("NEW.")), QStringLiteral("NEW.uuid"), QStringLiteral("fk"), QStringLiteral("fu"));
        const QString oldBefore =
            sortsBefore(key(QStringLiteral("OLD.")), QStringLiteral("OLD.uuid"), QStringLiteral("fk"), QStringLiteral("fu"));
        const QStringList statements = {
            QStringLiteral("CREATE TEMP TABLE %1(fk, fu INTEGER NOT NULL, c INTEGER NOT NULL)").arg(table),
            QStringLiteral("CREATE TEMP TRIGGER %1_insert AFTER INSERT ON %2 BEGIN "
                           "UPDATE %1 SET c = c + 1 WHERE %3; END").arg(table, t, newBefore),
            QStringLiteral("CREATE TEMP TRIGGER %1_delete AFTER DELETE ON %2 BEGIN "
                           "UPDATE %1 SET c = c - 1 WHERE %3; END").arg(table, t, oldBefore),
            QStringLiteral("CREATE TEMP TRIGGER %1_update AFTER UPDATE ON %2 "
                           "WHEN %3 IS NOT %4 OR OLD.uuid IS NOT NEW.uuid BEGIN "
                           "UPDATE %1 SET c = c - %5 + %6 WHERE %5 <> %6; END")
                .arg(table, t, key(QStringLiteral("OLD.")), key(QStringLiteral("NEW.")), oldBefore, newBefore),
        };
        for (const QString &statement : statements) {
            if (!execOnce(statement, "failed to create landmarks:")) {
                dropLandmarks();
                return false;
            }
        }
        landmarks = true;
        return buildLandmarks(limit);
    }

    // Places a landmark every `landmarkSpacing` rows of the current order,
    // from the start: all of them, or the first one and at most `limit` more.
    bool buildLandmarks(int limit = -1)
    {
        landmarkSpacing = std::max(kMinLandmarkSpacing, (rowCount + kMaxLandmarks - 1) / kMaxLandmarks);
        landmarksComplete = false;
        if (!execOnce(QStringLiteral("DELETE FROM ") + landmarkTable(), "failed to place landmarks:")) {
            dropLandmarks();
            return false;
        }
        return placeLandmarks(limit);
    }

    // Places landmarks after the last one placed (or the first one), at most
    // `limit` of them (-1: all that are missing). Each is `landmarkSpacing`
    // rows after the one before, counted from that one's count, which the
    // triggers keep exact however the table changed since it was placed.
    bool placeLandmarks(int limit)
    {
        const QString table = landmarkTable();
        const QString t = orderTable();
        const QString k = key(QString());
        // Among rows of one key the order is the uuid's: said so, SQLite reads
        // it from the index instead of sorting them.
        const QString insertSame = QStringLiteral("INSERT INTO %1(fk, fu, c) SELECT %2, uuid, ? FROM %3 WHERE %4 "
                                                  "ORDER BY uuid LIMIT 1 OFFSET ?");
        const QString insertGreater = QStringLiteral("INSERT INTO %1(fk, fu, c) SELECT %2, uuid, ? FROM %3 WHERE %4 "
                                                     "ORDER BY %2, uuid LIMIT 1 OFFSET ?");
        QByteArray error;
        bool ok = true;
        Landmark last = lastLandmark(&ok);
        if (ok && !last.found) {
            Result first = exec(QStringLiteral("INSERT INTO %1(fk, fu, c) SELECT %2, uuid, 0 FROM %3 ORDER BY %2, uuid LIMIT 1")
                                    .arg(table, k, t));
            ok = first.ok();
            error = first.error();
            if (first.rowsAffected() > 0)
                last = landmark(first.lastInsertId());
        }
        for (int placed = 0; ok && last.found; ++placed) {
            if (limit >= 0 && placed >= limit)
                return true; // more to place
            const qint64 count = last.before + landmarkSpacing;
            // The row `landmarkSpacing` rows after the last landmark: among the
            // rows sharing its key, or else among those with greater keys.
            QVariantList values{count};
            const QString same = sameKeyFrom(last, QString(), values);
            Result among = exec(insertSame.arg(table, k, t, same), values + QVariantList{landmarkSpacing});
            ok = among.ok();
            error = among.error();
            qint64 added = among.rowsAffected() > 0 ? among.lastInsertId() : 0;
            if (ok && !added) {
                QVariantList sameValues;
                const qint64 sameRows = countWhere(sameKeyFrom(last, QString(), sameValues), sameValues, &ok);
                QVariantList after{count};
                const QString greater = greaterKeyThan(last, QString(), after);
                Result beyond = ok ? exec(insertGreater.arg(table, k, t, greater),
                                          after + QVariantList{landmarkSpacing - sameRows})
                                   : Result();
                ok = ok && beyond.ok();
                error = beyond.error();
                added = beyond.rowsAffected() > 0 ? beyond.lastInsertId() : 0;
            }
            last = added ? landmark(added) : Landmark();
        }
        if (!ok) {
            warn("failed to place landmarks:", error);
            dropLandmarks();
            return false;
        }
        landmarksComplete = true;
        return true;
    }

    Landmark lastLandmark(bool *ok)
    {
        Result row = exec(QStringLiteral("SELECT max(rowid) FROM ") + landmarkTable());
        *ok = row.next();
        if (!*ok) {
            warn("failed to place landmarks:", row.error());
            return Landmark();
        }
        const QVariant id = row.value(0);
        return id.isNull() ? Landmark() : landmark(id.toLongLong());
    }

    Landmark landmark(qint64 id)
    {
        Result row = exec(QStringLiteral("SELECT rowid, fk IS NULL, fu, c, (SELECT n.c FROM %1 n WHERE n.rowid > l.rowid "
                                         "ORDER BY n.rowid LIMIT 1) FROM %1 l WHERE rowid = ?").arg(landmarkTable()),
                          {id});
        return row.next() ? fromRow(row, 0) : Landmark();
    }

    static Landmark fromRow(const Result &row, int first)
    {
        Landmark result;
        if (row.value(first).isNull())
            return result;
        result.found = true;
        result.id = row.value(first).toLongLong();
        result.keyIsNull = row.value(first + 1).toBool();
        result.uuid = row.value(first + 2).toLongLong();
        result.before = row.value(first + 3).toLongLong();
        result.nextBefore = row.value(first + 4).isNull() ? -1 : row.value(first + 4).toLongLong();
        return result;
    }

    // Keeps landmarks, all of them, while the table is large.
    void maintainLandmarks()
    {
        if (!landmarks && rowCount >= kLandmarkThreshold)
            createLandmarks();
        else if (landmarks && rowCount < kLandmarkThreshold / 2)
            dropLandmarks();
        else if (landmarks && !landmarksComplete)
            placeLandmarks(-1);
    }

    bool landmarksReady() const { return landmarks && landmarksComplete; }

    // What a large table needs ready, prepared in idle time from a moment on:
    // the landmarks of the current order, then the duplicate counts.
    bool preparedForLargeTable() const
    {
        return rowCount < kLandmarkThreshold || (landmarksReady() && countsExist && countsComplete);
    }

    // `restart` puts the next slice off by the first delay, as after a change
    // of order; a reader asking for more keeps a slice already due.
    void prepareWhenIdle(bool restart = true)
    {
        if (preparedForLargeTable() && pendingOrder < 0)
            return;
        if (!placer) {
            placer = new QTimer(q);
            placer->setSingleShot(true);
            QObject::connect(placer, &QTimer::timeout, q, [this] { prepareSlice(); });
        }
        if (restart || !placer->isActive())
            placer->start(pendingOrder >= 0 ? 0 : kFirstSliceDelayMs);
    }

    void prepareSlice()
    {
        if (pendingOrder >= 0) {
            // Counting for a switch someone waits for comes first, a slice per
            // turn of the event loop, so frames go on between slices.
            bool ok = countsExist || createCounts();
            if (ok && !countsComplete)
                ok = fillCounts(kCountsPerSlice);
            if (ok && !countsComplete) {
                placer->start(0);
                return;
            }
            // Counted, or counting failed (logged): the switch happens now,
            // as an immediate one would.
            applyPendingSort();
            return;
        }
        if (preparedForLargeTable())
            return;
        bool ok = true;
        if (!landmarksReady())
            ok = landmarks ? placeLandmarks(kLandmarksPerSlice) : createLandmarks(kLandmarksPerSlice);
        else if (!countsExist)
            ok = createCounts();
        else
            ok = fillCounts(kCountsPerSlice);
        // A failure was logged; idle time does not try again.
        if (ok && !preparedForLargeTable())
            placer->start(kSliceIntervalMs);
    }

    // Whether a switch to `column` would count every node ID's devices at once
    // on a large table, which a model that sorts when ready puts off.
    bool switchWaitsForCounts(ObjectFactory::DevicesTableColumn column) const
    {
        return sortsWhenReady && column == ObjectFactory::NbOccurColumn && rowCount >= kLandmarkThreshold &&
               !(countsExist && countsComplete);
    }

    void setPendingOrder(int order)
    {
        if (order == pendingOrder)
            return;
        const bool was = pendingOrder >= 0;
        pendingOrder = order;
        if (was != (order >= 0))
            emit q->pendingSortByChanged();
    }

    void applyPendingSort()
    {
        const Qt::SortOrder order = Qt::SortOrder(pendingOrder);
        // Cleared first: the switch itself must not wait again.
        pendingOrder = -1;
        const bool waited = sortsWhenReady;
        sortsWhenReady = false;
        q->setSort(ObjectQueryModel::NbOccurRole, order);
        sortsWhenReady = waited;
        emit q->pendingSortByChanged();
    }

    // A stretch between landmarks grows as rows arrive in it; past twice the
    // spacing the landmarks are placed anew.
    bool stretchTooLong(const Landmark &mark) const
    {
        const qint64 end = mark.nextBefore >= 0 ? mark.nextBefore : rowCount;
        return end - mark.before > 2 * qint64(landmarkSpacing);
    }

    // The landmark's key as a subquery; its value is appended to `values`.
    QString markKey(const Landmark &mark, QVariantList &values) const
    {
        if (mark.atRow) {
            values << mark.uuid;
            return QStringLiteral("(SELECT ") + key(QString()) + QStringLiteral(" FROM ") + orderTable() +
                   QStringLiteral(" WHERE uuid = ?)");
        }
        values << mark.id;
        return QStringLiteral("(SELECT fk FROM ") + landmarkTable() + QStringLiteral(" WHERE rowid = ?)");
    }

    // Condition on the rows (of `prefix`) that share the landmark's key and do
    // not sort before it (`from` ">="), or sort after it (">") or before it
    // ("<"); its values are appended to `values`.
    QString sameKeyFrom(const Landmark &mark, const QString &prefix, QVariantList &values,
                        const QString &from = QStringLiteral(">=")) const
    {
        const QString k = key(prefix);
        const QString uuidFrom = prefix + QStringLiteral("uuid ") + from + QStringLiteral(" ?");
        if (mark.keyIsNull) {
            values << mark.uuid;
            return k + QStringLiteral(" IS NULL AND ") + uuidFrom;
        }
        const QString markValue = markKey(mark, values);
        values << mark.uuid;
        return k + QStringLiteral(" = ") + markValue + QStringLiteral(" AND ") + uuidFrom;
    }

    // Condition on the rows whose key is greater than the landmark's.
    QString greaterKeyThan(const Landmark &mark, const QString &prefix, QVariantList &values) const
    {
        const QString k = key(prefix);
        if (mark.keyIsNull) {
            values << belowAllValues();
            return k + QStringLiteral(" >= ?");
        }
        return k + QStringLiteral(" > ") + markKey(mark, values);
    }

    qint64 countWhere(const QString &condition, const QVariantList &values, bool *ok)
    {
        Result count = exec(QStringLiteral("SELECT COUNT(*) FROM ") + orderTable() + QStringLiteral(" WHERE ") + condition,
                            values);
        *ok = count.next();
        if (!*ok) {
            warn("failed to count rows:", count.error());
            return 0;
        }
        return count.value(0).toLongLong();
    }

    // `limit` rows of the view starting `skip` rows after the landmark.
    bool rowsFrom(const Landmark &mark, qint64 skip, int limit, Rows &rows, QByteArray &error)
    {
        const QString prefix = rowPrefix();
        // Rows sharing the key are in uuid order (and are read so from the index).
        const QString sameOrder = QStringLiteral(" ORDER BY ") + prefix + QStringLiteral("uuid LIMIT ? OFFSET ?");
        const QString order = QStringLiteral(" ORDER BY ") + key(prefix) + QStringLiteral(", ") + prefix +
                              QStringLiteral("uuid LIMIT ? OFFSET ?");
        const QString select = QStringLiteral("SELECT ") + pageColumns() + QStringLiteral(" FROM ") + pageSource() +
                               QStringLiteral(" WHERE ");
        QVariantList values;
        const QString same = sameKeyFrom(mark, prefix, values);
        {
            Result among = exec(select + same + sameOrder, values + QVariantList{limit, skip});
            if (!among.ok()) {
                error = among.error();
                return false;
            }
            readRows(among, rows);
        }
        if (rows.size() >= limit)
            return true;
        qint64 skipAfter = 0;
        if (rows.isEmpty()) {
            // Every row sharing the key was skipped: skip the rest among the greater keys.
            QVariantList countValues;
            bool ok = false;
            const qint64 sameRows = countWhere(sameKeyFrom(mark, QString(), countValues), countValues, &ok);
            if (!ok)
                return false;
            skipAfter = std::max<qint64>(0, skip - sameRows);
        }
        values.clear();
        const QString greater = greaterKeyThan(mark, prefix, values);
        Result beyond = exec(select + greater + order, values + QVariantList{limit - rows.size(), skipAfter});
        if (!beyond.ok()) {
            error = beyond.error();
            return false;
        }
        readRows(beyond, rows);
        return true;
    }

    // The `limit` rows of the view that follow the page (walking forward), or
    // precede it (walking back, `after` false), found from the page's last or
    // first row through the index of the order instead of counted out: a walk
    // over the table reads every row once.
    bool rowsBeside(bool after, int limit, Rows &rows, QByteArray &error)
    {
        if (page.isEmpty())
            return false;
        const QVector<QVariant> &edge = after ? page.last() : page.first();
        Landmark mark;
        mark.found = true;
        mark.atRow = true;
        mark.uuid = edge.value(0).toLongLong();
        {
            // Asked of SQL: a zero-length blob or text comes out of the driver
            // as a null value, and is no NULL key.
            Result isNull = exec(QStringLiteral("SELECT ") + key(QString()) + QStringLiteral(" IS NULL FROM ") +
                                     orderTable() + QStringLiteral(" WHERE uuid = ?"),
                                 {mark.uuid});
            if (!isNull.next()) {
                error = isNull.error();
                return false;
            }
            mark.keyIsNull = isNull.value(0).toBool();
        }

        const QString prefix = rowPrefix();
        const QString select = QStringLiteral("SELECT ") + pageColumns() + QStringLiteral(" FROM ") + pageSource() +
                               QStringLiteral(" WHERE ");
        const QString direction = after ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
        const QString byUuid = QStringLiteral(" ORDER BY ") + prefix + QStringLiteral("uuid") + direction +
                               QStringLiteral(" LIMIT ?");
        const QString byKey = QStringLiteral(" ORDER BY ") + key(prefix) + direction + QStringLiteral(", ") + prefix +
                              QStringLiteral("uuid") + direction + QStringLiteral(" LIMIT ?");
        // The same key, then the keys beyond it; going back from a key, the
        // NULL keys come last.
        QStringList parts;
        QList<QVariantList> partValues;
        QVariantList values;
        parts << select + sameKeyFrom(mark, prefix, values, after ? QStringLiteral(">") : QStringLiteral("<")) + byUuid;
        partValues << values;
        values.clear();
        if (after) {
            parts << select + greaterKeyThan(mark, prefix, values) + byKey;
            partValues << values;
        } else if (!mark.keyIsNull) {
            parts << select + key(prefix) + QStringLiteral(" < ") + markKey(mark, values) + byKey;
            partValues << values;
            parts << select + key(prefix) + QStringLiteral(" IS NULL") + byUuid;
            partValues << QVariantList();
        }
        for (int i = 0; i < parts.size() && rows.size() < limit; ++i) {
            Result part = exec(parts.at(i), partValues.at(i) + QVariantList{limit - rows.size()});
            if (!part.ok()) {
                error = part.error();
                return false;
            }
            readRows(part, rows);
        }
        if (!after)
            std::reverse(rows.begin(), rows.end());
        return true;
    }

    // The page next to the current one in a walk; false when it could not be
    // read so (the caller then loads it by its offset).
    bool loadBeside(bool after, int offset)
    {
        // While a row is being inserted or removed the views see the table as
        // it was, which the index does not.
        if (hiddenPosition >= 0 || pendingRemoval >= 0)
            return false;
        Rows rows;
        QByteArray error;
        const int limit = after ? kPageSize : pageOffset - offset;
        if (!rowsBeside(after, limit, rows, error)) {
            if (!error.isEmpty())
                warn("failed to load page:", error);
            return false;
        }
        if (!after && rows.size() != limit)
            return false;
        page = rows;
        pageOffset = offset;
        return true;
    }

    static void readRows(Result &result, Rows &rows)
    {
        while (result.next()) {
            QVector<QVariant> row(6);
            for (int i = 0; i < 6; ++i)
                row[i] = result.value(i);
            rows << row;
        }
    }

    // The last landmark at or before view position `position`.
    Landmark landmarkBefore(qint64 position)
    {
        Result row = exec(QStringLiteral("SELECT rowid, fk IS NULL, fu, c, (SELECT n.c FROM %1 n WHERE n.rowid > l.rowid "
                                         "ORDER BY n.rowid LIMIT 1) FROM %1 l WHERE c <= ? ORDER BY rowid DESC LIMIT 1")
                              .arg(landmarkTable()),
                          {position});
        return row.next() ? fromRow(row, 0) : Landmark();
    }

    qint64 firstLandmarkCount()
    {
        Result row = exec(QStringLiteral("SELECT c FROM %1 ORDER BY rowid LIMIT 1").arg(landmarkTable()));
        return row.next() ? row.value(0).toLongLong() : 0;
    }

    // ---- the page ------------------------------------------------------------------
    void loadPage(int offset)
    {
        Rows rows;
        bool ok = false;
        QByteArray error;
        // The last pages are counted out from the end, and the first ones from
        // the start, as cheaply as from a landmark: a table read from its top
        // or its bottom (a list shown in either order) never needs them.
        const bool nearStart = offset < kMinLandmarkSpacing;
        if (!nearStart && !landmarksReady() && rowCount - offset <= kMinLandmarkSpacing)
            ok = rowsFromEnd(offset, rows, error);
        if (!ok && !nearStart) {
            rows.clear();
            ok = rowsNearLandmark(offset, rows, error);
        }
        if (!ok) {
            // Before the first landmark, or a small table.
            rows.clear();
            Result result = exec(QStringLiteral("SELECT * FROM %1  LIMIT 100 OFFSET ?").arg(viewName), {offset});
            ok = result.ok();
            if (ok)
                readRows(result, rows);
            else
                error = result.error();
        }
        if (!ok) {
            qCWarning(lcRegistry) << "[ObjectQueryModel]: failed to load page:" << error.constData();
            return;
        }
        page = rows;
        pageOffset = offset;
    }

    // A page far into a large table, read from the landmark before it. Until
    // the order's landmarks are all placed (the first one now, the rest in
    // idle time),
    // a page beyond the last one placed is counted out from that one or from
    // the end of the order, whichever is nearer: at most half the table in
    // index steps, where placing every landmark first would walk all of it.
    bool rowsNearLandmark(int offset, Rows &rows, QByteArray &error)
    {
        if (!landmarks && rowCount >= kLandmarkThreshold) {
            if (!createLandmarks(0))
                return false;
            prepareWhenIdle(false);
        } else if (landmarks && rowCount < kLandmarkThreshold / 2) {
            dropLandmarks();
        }
        if (!landmarks)
            return false;
        Landmark mark = landmarkBefore(offset);
        if ((mark.found && stretchTooLong(mark)) || (!mark.found && firstLandmarkCount() > 2 * landmarkSpacing)) {
            // Placed anew the same way.
            if (!buildLandmarks(0))
                return false;
            prepareWhenIdle(false);
            mark = landmarkBefore(offset);
        }
        if (!mark.found)
            return false;
        const bool bounded = landmarksComplete || mark.nextBefore >= 0;
        const qint64 fromMark = offset - mark.before;
        const qint64 fromEnd = qint64(rowCount) - offset - kPageSize;
        if (!bounded && fromEnd < fromMark) {
            if (rowsFromEnd(offset, rows, error))
                return true;
            rows.clear();
        }
        return rowsFrom(mark, fromMark, kPageSize, rows, error);
    }

    // The rows of the view from `offset` to at most a page further, read
    // backwards from the view's last row. The table itself says how many rows
    // it has: a slot may read the page while the model's count still lags a
    // row that was just inserted or removed.
    bool rowsFromEnd(int offset, Rows &rows, QByteArray &error)
    {
        qint64 total = 0;
        {
            Result count = exec(QStringLiteral("SELECT COUNT(*) FROM ") + orderTable());
            if (!count.next()) {
                error = count.error();
                return false;
            }
            total = count.value(0).toLongLong();
        }
        const qint64 end = std::min<qint64>(total, qint64(offset) + kPageSize);
        if (end <= offset)
            return false;
        const QString prefix = rowPrefix();
        Result result = exec(QStringLiteral("SELECT ") + pageColumns() + QStringLiteral(" FROM ") + pageSource() +
                                 QStringLiteral(" ORDER BY ") + key(prefix) + QStringLiteral(" DESC, ") + prefix +
                                 QStringLiteral("uuid DESC LIMIT ? OFFSET ?"),
                             {end - offset, total - end});
        if (!result.ok()) {
            error = result.error();
            return false;
        }
        readRows(result, rows);
        std::reverse(rows.begin(), rows.end());
        return rows.size() == end - offset;
    }

    // The view position of the page row holding `uuid`, or -1.
    int pagePosition(ZVKObject::UUID uuid) const
    {
        for (int i = 0; i < page.size(); ++i) {
            if (page.at(i).value(0).toUInt() == uuid)
                return pageOffset + i;
        }
        return -1;
    }

    // ---- positions -------------------------------------------------------------------
    int indexOf(ZVKObject::UUID uuid)
    {
        maintainLandmarks();
        if (landmarksReady()) {
            bool answered = false;
            const int position = landmarkPosition(uuid, &answered);
            if (answered)
                return position;
        }
        return countedPosition(uuid);
    }

    // Counts every row before the device: the NULL keys first, then the smaller
    // keys, then the smaller uuids among equal keys, as the view orders them.
    int countedPosition(ZVKObject::UUID uuid)
    {
        const QString sql =
            QStringLiteral("SELECT CASE WHEN item.k IS NULL THEN (SELECT COUNT(*) FROM %1 WHERE %2 IS NULL AND uuid < item.u) "
                           "ELSE (SELECT COUNT(*) FROM %1 WHERE %2 IS NULL) + (SELECT COUNT(*) FROM %1 WHERE %2 < item.k) + "
                           "(SELECT COUNT(*) FROM %1 WHERE %2 = item.k AND uuid < item.u) END "
                           "FROM (SELECT %2 AS k, uuid AS u FROM %1 WHERE uuid = ?) AS item")
                .arg(orderTable(), key(QString()));
        Result position = exec(sql, {uuid});
        if (!position.ok()) {
            qCWarning(lcRegistry) << "[ObjectQueryModel]: unexpected sql failure (indexOf):" << position.error().constData();
            return -1;
        }
        return position.next() ? position.value(0).toInt() : -1;
    }

    // The position counted from the last landmark not after the device;
    // `answered` is false when landmarks cannot tell (none before the device,
    // or a failure).
    int landmarkPosition(ZVKObject::UUID uuid, bool *answered)
    {
        *answered = false;
        const QString t = orderTable();
        const QString k = key(QString());
        const QString lm = landmarkTable();
        const QString sql =
            QStringLiteral("SELECT l.rowid, l.fk IS NULL, l.fu, l.c, (SELECT n.c FROM %3 n WHERE n.rowid > l.rowid "
                           "ORDER BY n.rowid LIMIT 1), item.k IS l.fk, (SELECT c FROM %3 ORDER BY rowid LIMIT 1) "
                           "FROM (SELECT %2 AS k, uuid AS u FROM %1 WHERE uuid = ?) AS item LEFT JOIN %3 l ON l.rowid = "
                           "(SELECT g.rowid FROM %3 g WHERE NOT %4 ORDER BY g.rowid DESC LIMIT 1)")
                .arg(t, k, lm, sortsBefore(QStringLiteral("item.k"), QStringLiteral("item.u"), QStringLiteral("g.fk"),
                                           QStringLiteral("g.fu")));
        Landmark mark;
        bool sameKey = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool tooLong = false;
            {
                Result row = exec(sql, {uuid});
                if (!row.ok()) {
                    qCWarning(lcRegistry) << "[ObjectQueryModel]: unexpected sql failure (indexOf):"
                                          << row.error().constData();
                    return -1;
                }
                if (!row.next()) {
                    *answered = true; // no such device
                    return -1;
                }
                mark = fromRow(row, 0);
                sameKey = row.value(5).toBool();
                tooLong = mark.found ? stretchTooLong(mark) : row.value(6).toLongLong() > 2 * qint64(landmarkSpacing);
            }
            if (!tooLong || attempt > 0)
                break;
            if (!buildLandmarks())
                return -1;
        }
        if (!mark.found)
            return -1;

        const QString item = QStringLiteral("(SELECT %1 FROM %2 WHERE uuid = ?)").arg(k, t);
        QVariantList values;
        QString sqlCount;
        if (sameKey) {
            // Between the landmark and the device, all with one key.
            sqlCount = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 AND uuid < ?").arg(t, sameKeyFrom(mark, QString(), values));
            values << uuid;
        } else {
            // The rest of the landmark's key, the keys in between, and the
            // device's own key up to its uuid (its key is not NULL here).
            const QString sameCondition = sameKeyFrom(mark, QString(), values);
            const QString betweenCondition = greaterKeyThan(mark, QString(), values);
            sqlCount = QStringLiteral("SELECT (SELECT COUNT(*) FROM %1 WHERE %3) + "
                                      "(SELECT COUNT(*) FROM %1 WHERE %4 AND %2 < %5) + "
                                      "(SELECT COUNT(*) FROM %1 WHERE %2 = %5 AND uuid < ?)")
                           .arg(t, k, sameCondition, betweenCondition, item);
            values << uuid << uuid << uuid;
        }
        Result count = exec(sqlCount, values);
        if (!count.next()) {
            qCWarning(lcRegistry) << "[ObjectQueryModel]: unexpected sql failure (indexOf):" << count.error().constData();
            return -1;
        }
        *answered = true;
        return int(mark.before + count.value(0).toLongLong());
    }

    // ---- announcements -----------------------------------------------------------
    // Rows between two view positions may show other devices now.
    void announceBetween(int firstPosition, int lastPosition)
    {
        int first = rowFor(firstPosition, rowCount);
        int last = rowFor(lastPosition, rowCount);
        if (first > last)
            std::swap(first, last);
        first = std::max(first, 0);
        last = std::min(last, rowCount - 1);
        if (first <= last)
            emit q->dataChanged(q->index(first, 0), q->index(last, q->columnCount() - 1));
    }

    // Announces the changed duplicate count of every device with `nodeID`
    // (`knownUuid` at `knownPosition` needs no search).
    void refreshDoublonInfo(ZVK::Addr nodeID, ZVKObject::UUID knownUuid = 0, int knownPosition = -1)
    {
        QList<ZVKObject::UUID> uuids;
        {
            Result rows = exec(QStringLiteral("SELECT uuid FROM Devices WHERE nodeID=?;"), {nodeID});
            if (!rows.ok()) {
                qCWarning(lcRegistry) << "[ObjectQueryModel]: unexpected sql failure"
                                      << "(refreshDoublonInfo):" << rows.error().constData();
                return;
            }
            while (rows.next()) {
                bool ok = false;
                const ZVKObject::UUID uuid = rows.value(0).toUInt(&ok);
                if (ok)
                    uuids << uuid;
            }
        }
        QVector<int> positions;
        bool reload = false;
        for (ZVKObject::UUID uuid : uuids) {
            const int position = (knownPosition >= 0 && uuid == knownUuid) ? knownPosition : indexOf(uuid);
            if (position < 0)
                continue;
            positions << position;
            reload = reload || inPage(position);
        }
        if (reload)
            loadPage(pageOffset);
        for (int position : positions) {
            const QModelIndex index = q->index(rowFor(position, rowCount), 0);
            emit q->dataChanged(index, index, {ObjectQueryModel::NbOccurRole});
        }
    }

    // Sorted by the duplicate count, a device joining or leaving a group moves
    // the other devices of the group: such a change is announced as a reset.
    bool movesOthers(const QString &nodeIdExpression, const QVariant &value)
    {
        if (sortColumn != ObjectFactory::NbOccurColumn)
            return false;
        Result count = exec(QStringLiteral("SELECT COUNT(*) FROM Devices WHERE nodeID = ") + nodeIdExpression, {value});
        return count.next() && count.value(0).toInt() > 1;
    }

    bool rowExists(ZVKObject::UUID uuid)
    {
        Result row = exec(QStringLiteral("SELECT 1 FROM Devices WHERE uuid = ?"), {uuid});
        return row.next();
    }
};

ObjectQueryModel::ObjectQueryModel(const QSqlDatabase &database, QObject *parent)
    : QAbstractTableModel(parent), d_ptr(new ObjectQueryModelPrivate)
{
    Q_D(ObjectQueryModel);
    d->q = this;
    d->db = database;
    d->recreateView();
    d->loadPage(0);
    d->prepareWhenIdle();
}

ObjectQueryModel::~ObjectQueryModel()
{
    Q_D(ObjectQueryModel);
    d->statements.clear();
    if (!d->db.isOpen())
        return;
    // The view outlives the model, so it must not depend on what goes with it.
    d->dropLandmarks();
    if (d->counted) {
        d->execOnce(QStringLiteral("DROP VIEW IF EXISTS %1").arg(d->viewName), "failed to drop SQL view:");
        d->execOnce(d->plainViewStatement(), "failed to create SQL view:");
    }
    d->dropCounts();
}

int ObjectQueryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : d_func()->rowCount;
}

int ObjectQueryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant ObjectQueryModel::data(const QModelIndex &index, int role) const
{
    // Reading a row outside the page loads the page around it.
    auto *d = const_cast<ObjectQueryModelPrivate *>(d_func());
    if (!index.isValid())
        return QVariant();
    const int position = d->positionFor(index.row());
    if (!d->inPage(position)) {
        // A view walking the rows reads the page that follows in its
        // direction; a jump loads the page around the row.
        bool loaded = false;
        if (position == d->pageOffset + kPageSize && d->page.size() == kPageSize)
            loaded = d->loadBeside(true, position);
        else if (position == d->pageOffset - 1)
            loaded = d->loadBeside(false, std::max(position - kPageSize + 1, 0));
        if (!loaded)
            d->loadPage(std::max(position - kPageSize / 2, 0));
    }
    const int local = position - d->pageOffset;
    if (local < 0 || local >= d->page.size())
        return QVariant();
    const QVector<QVariant> &row = d->page.at(local);
    if (role < Qt::UserRole) {
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        return row.value(index.column());
    }
    return row.value(role - Qt::UserRole);
}

bool ObjectQueryModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}

QHash<int, QByteArray> ObjectQueryModel::roleNames() const
{
    return {
        {UuidRole, QByteArrayLiteral("uuid")},
        {NodeIDRole, QByteArrayLiteral("nodeID")},
        {TypeRole, QByteArrayLiteral("type")},
        {LabelRole, QByteArrayLiteral("label")},
        {SerialNumberRole, QByteArrayLiteral("serialNumber")},
        {NbOccurRole, QByteArrayLiteral("nbOccur")},
    };
}

ObjectSelectionModel *ObjectQueryModel::selectionModel()
{
    Q_D(ObjectQueryModel);
    if (!d->selection) {
        d->selection = new ObjectSelectionModel(d->db, this);
        d->selection->setDeviceTable(d->viewName);
        connect(d->selection, &ObjectSelectionModel::rowCountChanged, this, &ObjectQueryModel::selectionChanged);
    }
    return d->selection;
}

ObjectQueryModel::Role ObjectQueryModel::sortBy() const
{
    return Role(d_func()->sortColumn + Qt::UserRole);
}

Qt::SortOrder ObjectQueryModel::sortOrder() const
{
    return d_func()->sortOrder;
}

void ObjectQueryModel::setSortBy(Role role)
{
    setSort(role, d_func()->sortOrder);
}

void ObjectQueryModel::setSortOrder(Qt::SortOrder order)
{
    setSort(sortBy(), order);
}

int ObjectQueryModel::sortOrderValue() const
{
    return int(sortOrder());
}

bool ObjectQueryModel::isSortOrder(int order)
{
    if (order == int(Qt::AscendingOrder) || order == int(Qt::DescendingOrder))
        return true;
    qCWarning(lcRegistry) << "[ObjectQueryModel]: invalid sort order" << order;
    return false;
}

void ObjectQueryModel::setSortOrderValue(int order)
{
    if (isSortOrder(order))
        setSortOrder(Qt::SortOrder(order));
}

void ObjectQueryModel::setSort(Role role, int order)
{
    if (isSortOrder(order))
        setSort(role, Qt::SortOrder(order));
}

void ObjectQueryModel::setSort(Role role, Qt::SortOrder order)
{
    Q_D(ObjectQueryModel);
    // The column becomes an identifier in the view's statement: only the roles
    // of this model name one.
    if (role < UuidRole || role > NbOccurRole) {
        qCWarning(lcRegistry) << "[ObjectQueryModel]: invalid sort role" << int(role);
        return;
    }
    if (!isSortOrder(int(order)))
        return;
    const ObjectFactory::DevicesTableColumn column = toColumn(role);
    if (column != d->sortColumn && d->switchWaitsForCounts(column)) {
        // The rows stay in the order they have until the counts are made.
        const bool starts = d->pendingOrder < 0;
        d->setPendingOrder(int(order));
        if (starts)
            d->prepareWhenIdle();
        return;
    }
    // Any other order asked for replaces one still waiting.
    d->setPendingOrder(-1);
    const bool columnChanged = column != d->sortColumn;
    const bool orderChanged = order != d->sortOrder;
    if (!columnChanged && !orderChanged)
        return;
    beginResetModel();
    d->sortColumn = column;
    d->sortOrder = order;
    if (columnChanged)
        emit sortByChanged(role);
    if (orderChanged)
        emit sortOrderChanged(order);
    if (columnChanged) {
        // The views read the rows they show once the reset is out: the page
        // is read then, where they look, rather than at the old offset in the
        // new order (at a far offset of a large table that would place
        // landmarks for rows nobody looks at).
        d->recreateView();
        d->page.clear();
        d->prepareWhenIdle();
    }
    endResetModel();
}

bool ObjectQueryModel::isPrepared() const
{
    return d_func()->preparedForLargeTable() && d_func()->pendingOrder < 0;
}

bool ObjectQueryModel::sortsWhenReady() const
{
    return d_func()->sortsWhenReady;
}

void ObjectQueryModel::setSortsWhenReady(bool when)
{
    Q_D(ObjectQueryModel);
    if (d->sortsWhenReady == when)
        return;
    d->sortsWhenReady = when;
    // One that waits now switches at once.
    if (!when && d->pendingOrder >= 0)
        d->applyPendingSort();
    emit sortsWhenReadyChanged();
}

int ObjectQueryModel::pendingSortBy() const
{
    return d_func()->pendingOrder >= 0 ? int(NbOccurRole) : -1;
}

QVariantMap ObjectQueryModel::get(int row)
{
    QVariantMap map;
    const QModelIndex at = index(row, 0);
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        map.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    return map;
}

QList<ZVKObject::UUID> ObjectQueryModel::toList() const
{
    Q_D(const ObjectQueryModel);
    QList<ZVKObject::UUID> uuids;
    QSqlQuery query(d->db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT uuid FROM ") + d->viewName)) {
        qCWarning(lcRegistry) << "[ObjectQueryModel]: failed to execute select query:" << sqlErrorText(query).constData();
        return uuids;
    }
    while (query.next())
        uuids << query.value(0).toUInt();
    return uuids;
}

int ObjectQueryModel::indexOf(ZVKObject::UUID uuid) const
{
    return const_cast<ObjectQueryModelPrivate *>(d_func())->indexOf(uuid);
}

QString ObjectQueryModel::viewName() const
{
    return d_func()->viewName;
}

ObjectFactory::DevicesTableColumn ObjectQueryModel::toColumn(Role role)
{
    return ObjectFactory::DevicesTableColumn(role - Qt::UserRole);
}

void ObjectQueryModel::onObjectCreated(QSharedPointer<ZVKObject> object, bool selected)
{
    Q_D(ObjectQueryModel);
    if (!object)
        return;
    const ZVKObject::UUID uuid = object->uuid();
    const int position = d->indexOf(uuid);
    if (position < 0)
        return;
    if (d->movesOthers(QStringLiteral("?"), object->address())) {
        beginResetModel();
        d->recount();
        d->loadPage(d->pageOffset);
        endResetModel();
    } else {
        // The page follows the table first (its rows are numbered as the table
        // has them now); views asking for rows before the insertion is announced
        // get them as they were.
        if (position < d->pageOffset)
            ++d->pageOffset; // what the page shows moved down by one row
        else if (position < d->pageOffset + kPageSize)
            d->loadPage(d->pageOffset);
        const int count = d->rowCount + 1;
        const int row = d->rowFor(position, count);
        d->hiddenPosition = position;
        beginInsertRows(QModelIndex(), row, row);
        d->rowCount = count;
        d->hiddenPosition = -1;
        endInsertRows();
    }
    d->refreshDoublonInfo(object->address(), uuid, position);
    if (selected) {
        ObjectSelectionModel *selection = selectionModel();
        selection->clear();
        selection->addItems(ObjectFactory::NodeIDColumn, object->address());
    }
}

void ObjectQueryModel::onObjectChanged(ZVKObject::UUID uuid)
{
    Q_D(ObjectQueryModel);
    const int before = d->pagePosition(uuid);
    const int position = d->indexOf(uuid);
    if (position < 0)
        return;
    // A saved device may have a new sort key: then it sits elsewhere in the view
    // and the rows it passed moved by one.
    const bool mayMove = d->orderFollowsSaves();
    if (mayMove || d->inPage(position))
        d->loadPage(d->pageOffset);
    const QModelIndex at = index(d->rowFor(position, d->rowCount), 0);
    emit dataChanged(at, at, {LabelRole});
    if (mayMove && before != position) {
        if (before >= 0)
            d->announceBetween(std::min(before, position), std::max(before, position));
        else
            d->announceBetween(0, d->rowCount - 1);
    }
}

void ObjectQueryModel::onBeginObjectDestroy(ZVKObject::UUID uuid)
{
    Q_D(ObjectQueryModel);
    const int position = d->indexOf(uuid);
    d->pendingRemoval = position;
    d->removalResets = false;
    if (position < 0)
        return;
    if (d->movesOthers(QStringLiteral("(SELECT nodeID FROM Devices WHERE uuid = ?)"), uuid)) {
        d->removalResets = true;
        beginResetModel();
        return;
    }
    const int row = d->rowFor(position, d->rowCount);
    beginRemoveRows(QModelIndex(), row, row);
}

void ObjectQueryModel::onEndObjectDestroyed(ZVKObject::UUID uuid, ZVK::Addr nodeID)
{
    Q_D(ObjectQueryModel);
    if (d->pendingRemoval < 0) {
        qCWarning(lcRegistry) << "[ObjectQueryModel]: internal error, endObjectDestroyed"
                              << "called without index";
        return;
    }
    const int position = d->pendingRemoval;
    d->pendingRemoval = -1;
    if (d->removalResets) {
        d->removalResets = false;
        d->recount();
        d->loadPage(d->pageOffset);
        endResetModel();
        d->refreshDoublonInfo(nodeID);
        return;
    }
    if (d->rowExists(uuid)) {
        // The registry could not delete the row after all. The removal is
        // announced with the row left out, then the model counts again.
        d->hiddenPosition = position;
        --d->rowCount;
        endRemoveRows();
        beginResetModel();
        d->hiddenPosition = -1;
        d->recount();
        d->loadPage(d->pageOffset);
        endResetModel();
        return;
    }
    if (position < d->pageOffset)
        --d->pageOffset;
    else if (position < d->pageOffset + kPageSize)
        d->loadPage(d->pageOffset);
    --d->rowCount;
    endRemoveRows();
    d->refreshDoublonInfo(nodeID);
}
