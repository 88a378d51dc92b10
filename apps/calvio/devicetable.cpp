#include "devicetable.h"

#include "console.h"

#include <labeltext.h>
#include <objectfactory.h>

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace DeviceTable {

namespace {
const ObjectQueryModel::Role kSortRoles[] = {ObjectQueryModel::UuidRole, ObjectQueryModel::NodeIDRole,
                                             ObjectQueryModel::TypeRole, ObjectQueryModel::LabelRole};
} // namespace

QString columnName(ObjectQueryModel::Role role)
{
    // Static: the help text names the columns before any registry is open.
    return ObjectFactory::columnName(ObjectQueryModel::toColumn(role));
}

bool parseSortColumn(const QString &text, ObjectQueryModel::Role &role)
{
    for (ObjectQueryModel::Role candidate : kSortRoles) {
        if (text.compare(columnName(candidate), Qt::CaseInsensitive) == 0) {
            role = candidate;
            return true;
        }
    }
    return false;
}

QString sortColumnNames()
{
    QStringList names;
    for (ObjectQueryModel::Role role : kSortRoles)
        names.append(columnName(role).toLower());
    return names.join(QStringLiteral(", "));
}

namespace {
// What a row shows, as the table's view computes it (its serial number is not
// shown): the duplicate count is the view's own subquery.
const QString kRowColumns =
    QStringLiteral("uuid, nodeID, type, label, (SELECT count(*) FROM Devices WHERE nodeID = c.nodeID)");

QString readError(const QString &reason)
{
    return QStringLiteral("cannot read the device table of %1: %2")
        .arg(ObjectFactory::instance()->database().databaseName(), reason);
}

QString sqlError(const QSqlQuery &query)
{
    return readError(query.lastError().text());
}

// A statement on the registry's own connection, read through SQLite's
// interface: read through QSqlQuery, a table of a hundred thousand rows spends
// as long making a QVariant of every value (and UTF-16 of every label) as
// SQLite spends finding the rows.
class RowStatement
{
public:
    RowStatement(const QString &sql, QString &error)
    {
        QSqlDatabase db = ObjectFactory::instance()->database();
        const QVariant handle = db.driver()->handle();
        if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
            error = readError(QStringLiteral("the registry is not an SQLite connection"));
            return;
        }
        // The driver's connection may only be used with the library the driver
        // itself uses (a Qt with SQLite built in brings its own).
        QSqlQuery version(db);
        if (!version.exec(QStringLiteral("SELECT sqlite_version()")) || !version.next()) {
            error = sqlError(version);
            return;
        }
        if (version.value(0).toString() != QLatin1String(sqlite3_libversion())) {
            error = readError(QStringLiteral("Qt's SQLite driver uses SQLite %1, this program %2")
                                  .arg(version.value(0).toString(), QLatin1String(sqlite3_libversion())));
            return;
        }
        m_db = *static_cast<sqlite3 *const *>(handle.constData());
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), text.size(), &m_statement, nullptr) != SQLITE_OK)
            error = readError(QString::fromUtf8(sqlite3_errmsg(m_db)));
    }
    ~RowStatement() { sqlite3_finalize(m_statement); }
    RowStatement(const RowStatement &) = delete;
    RowStatement &operator=(const RowStatement &) = delete;

    bool isValid() const { return m_statement != nullptr; }

    // Binds the first parameter of the next visit().
    bool bind(qint64 value, QString &error)
    {
        if (sqlite3_bind_int64(m_statement, 1, value) == SQLITE_OK)
            return true;
        error = readError(QString::fromUtf8(sqlite3_errmsg(m_db)));
        return false;
    }

    // Every row of the statement, in its order; false with the registry's
    // error when the statement fails, also part way through (a damaged file).
    // The statement can then be bound and visited again.
    bool visit(const std::function<void(const DeviceRow &)> &visit, QString &error)
    {
        int result = SQLITE_ROW;
        while ((result = sqlite3_step(m_statement)) == SQLITE_ROW) {
            DeviceRow device;
            device.uuid = ZVKObject::UUID(sqlite3_column_int64(m_statement, 0));
            if (sqlite3_column_type(m_statement, 1) != SQLITE_NULL)
                device.nodeId = uint(sqlite3_column_int64(m_statement, 1));
            device.type = ZVKObject::Type(sqlite3_column_int(m_statement, 2));
            device.label = labelBytes();
            device.nbOccur = sqlite3_column_int(m_statement, 4);
            visit(device);
        }
        if (result != SQLITE_DONE)
            error = readError(QString::fromUtf8(sqlite3_errmsg(m_db)));
        sqlite3_reset(m_statement);
        return result == SQLITE_DONE;
    }

private:
    // The registry keeps label bytes as Latin-1 text, one character per byte:
    // stored as UTF-8 text (or as a blob, which Qt's driver reads as UTF-8
    // too), taken as they are when ASCII, and turned back into bytes as the
    // registry does (text beyond Latin-1 gives its own UTF-8).
    QByteArray labelBytes() const
    {
        const bool blob = sqlite3_column_type(m_statement, 3) == SQLITE_BLOB;
        const char *bytes = static_cast<const char *>(blob ? sqlite3_column_blob(m_statement, 3)
                                                           : static_cast<const void *>(sqlite3_column_text(m_statement, 3)));
        const QByteArray stored(bytes, sqlite3_column_bytes(m_statement, 3));
        for (char c : stored) {
            if (c & 0x80)
                return ObjectFactory::labelBytes(QString::fromUtf8(stored));
        }
        return stored;
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

// The rows of one stored type, named by a row that has it: the key stays in
// SQL, so no value changes its storage class on the way out and back.
struct TypeRun
{
    QString name;
    qint64 uuid = 0;
};

// The model orders types by their number, which tells a reader nothing; by
// name, the rows of one type keep the model's order (uuid, mirrored when
// descending), so a descending table stays the exact reverse. The runs, in
// the ascending order of names.
bool typeRunsByName(QVector<TypeRun> &runs, QString &error)
{
    QSqlQuery query(ObjectFactory::instance()->database());
    query.setForwardOnly(true);
    // Grouped as the view orders them: NULL first, then by number.
    if (!query.exec(QStringLiteral("SELECT type, min(uuid) FROM Devices GROUP BY type ORDER BY type"))) {
        error = sqlError(query);
        return false;
    }
    while (query.next())
        runs.append({ZVKObject::typeToString(ZVKObject::Type(query.value(0).toInt())), query.value(1).toLongLong()});
    if (query.lastError().isValid()) {
        error = sqlError(query);
        return false;
    }
    std::stable_sort(runs.begin(), runs.end(), [](const TypeRun &a, const TypeRun &b) {
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    });
    return true;
}

// The table's rows in the order of its view, read in one statement (one a
// type when by type) rather than a page at a time through a model: the
// listing reads each row once, from the index of its order. Descending is the
// view's exact reverse: both keys reversed, and SQLite puts NULL first
// ascending and last descending.
bool walk(ObjectQueryModel::Role sortBy, Qt::SortOrder order, const std::function<void(const DeviceRow &)> &visit,
          QString &error)
{
    const QString direction = order == Qt::DescendingOrder ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    const QString select = QStringLiteral("SELECT ") + kRowColumns + QStringLiteral(" FROM Devices c");
    if (sortBy != ObjectQueryModel::TypeRole) {
        // The view's key: labels by their lower case, the others as stored.
        QString key = ObjectFactory::columnName(ObjectQueryModel::toColumn(sortBy));
        if (sortBy == ObjectQueryModel::LabelRole)
            key = QStringLiteral("lower(") + key + QLatin1Char(')');
        RowStatement rows(select + QStringLiteral(" ORDER BY ") + key + direction + QStringLiteral(", uuid") + direction,
                          error);
        return rows.isValid() && rows.visit(visit, error);
    }
    QVector<TypeRun> runs;
    if (!typeRunsByName(runs, error))
        return false;
    if (order == Qt::DescendingOrder)
        std::reverse(runs.begin(), runs.end());
    RowStatement rows(select + QStringLiteral(" WHERE type IS (SELECT type FROM Devices WHERE uuid = ?) ORDER BY uuid") +
                          direction,
                      error);
    if (!rows.isValid())
        return false;
    for (const TypeRun &run : qAsConst(runs)) {
        if (!rows.bind(run.uuid, error) || !rows.visit(visit, error))
            return false;
    }
    return true;
}

// Runs `work` in one read transaction: every statement sees the same
// registry, and the file is not locked and unlocked again for each of them.
bool inOneSnapshot(const std::function<bool()> &work)
{
    QSqlDatabase db = ObjectFactory::instance()->database();
    const bool snapshot = db.transaction();
    const bool done = work();
    if (snapshot)
        db.commit();
    return done;
}
} // namespace

bool forEach(ObjectQueryModel::Role sortBy, Qt::SortOrder order, const std::function<void(const DeviceRow &)> &visit,
             QString &error)
{
    return inOneSnapshot([&] { return walk(sortBy, order, visit, error); });
}

bool read(ObjectQueryModel::Role sortBy, Qt::SortOrder order, QList<DeviceRow> &rows, QString &error)
{
    rows.clear();
    return forEach(sortBy, order, [&rows](const DeviceRow &row) { rows.append(row); }, error);
}

namespace {
const QStringList &headers()
{
    static const QStringList names{QStringLiteral("UUID"), QStringLiteral("NODE ID"), QStringLiteral("TYPE"),
                                   QStringLiteral("OCCURS"), QStringLiteral("LABEL")};
    return names;
}

QStringList cells(const DeviceRow &row)
{
    return {QString::number(row.uuid), row.nodeId.isNull() ? QStringLiteral("-") : ZVK::toString(row.nodeId.toUInt()),
            ZVKObject::typeToString(row.type), QString::number(row.nbOccur), DeviceLabels::text(row.label)};
}

// The widths Cli::Table would find for the whole registry, asked of the
// registry's indexes instead of measured over every row: every column but the
// last (the label, which is not padded).
QVector<int> registryWidths()
{
    QVector<int> widths;
    for (const QString &header : headers())
        widths.append(header.size());
    QSqlQuery query(ObjectFactory::instance()->database());
    query.setForwardOnly(true);
    int rows = 0;
    if (query.exec(QStringLiteral("SELECT max(uuid), min(uuid), count(*) FROM Devices")) && query.next()) {
        // A uuid outside the device's 32 bits (a file written by hand) shows
        // wrapped, as wide as the widest 32-bit number may be.
        const qint64 top = query.value(0).toLongLong();
        const bool wraps = query.value(1).toLongLong() < 0 || top > qint64(std::numeric_limits<ZVKObject::UUID>::max());
        widths[0] = qMax(widths[0], wraps ? int(QString::number(std::numeric_limits<ZVKObject::UUID>::max()).size())
                                          : QString::number(top).size());
        rows = query.value(2).toInt();
    }
    query.finish();
    widths[1] = qMax(widths[1], ZVK::toString(0).size());
    // The stored types one after the other, each found by the type index.
    auto typeWidth = [&widths](const QVariant &type) {
        widths[2] = qMax(widths[2], ZVKObject::typeToString(ZVKObject::Type(type.toInt())).size());
    };
    if (query.exec(QStringLiteral("SELECT 1 FROM Devices WHERE type IS NULL LIMIT 1")) && query.next())
        typeWidth(QVariant());
    query.finish();
    if (query.prepare(QStringLiteral("SELECT min(type) FROM Devices WHERE type > ?"))) {
        QVariant below(-std::numeric_limits<double>::infinity());
        for (;;) {
            query.addBindValue(below);
            if (!query.exec() || !query.next() || query.value(0).isNull())
                break;
            below = query.value(0);
            typeWidth(below);
        }
    }
    query.finish();
    // A count never has more digits than the number of rows.
    if (QString::number(rows).size() > widths[3]
        && query.exec(QStringLiteral("SELECT max(n) FROM (SELECT count(*) AS n FROM Devices WHERE nodeID IS NOT NULL "
                                     "GROUP BY nodeID)")) && query.next())
        widths[3] = qMax(widths[3], QString::number(query.value(0).toInt()).size());
    return widths;
}

// One line of the table as Cli::Table renders it.
QByteArray tableLine(const QStringList &cells, const QVector<int> &widths)
{
    QStringList escaped;
    for (const QString &cell : cells)
        escaped.append(Cli::escapeControls(cell));
    return Cli::Table::line(escaped, widths).toLocal8Bit() + '\n';
}

// A node ID as ZVK::toString() writes it, six hexadecimal digits.
void nodeIdText(unsigned id, char (&hex)[6])
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 6; ++i)
        hex[i] = digits[(id >> (20 - 4 * i)) & 0xF];
}

// A label's bytes up to its first NUL, and whether they are printable ASCII,
// shown as they are.
int labelSize(const QByteArray &label)
{
    const int zero = label.indexOf('\0');
    return zero < 0 ? label.size() : zero;
}

bool isPlain(const char *bytes, int size)
{
    for (int i = 0; i < size; ++i) {
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return false;
    }
    return true;
}

// The same line for a row, built as bytes in one buffer kept from line to
// line: a table of a hundred thousand rows spends its time here. Cells that
// need more than printable ASCII take the general way.
class LineWriter
{
public:
    explicit LineWriter(const QVector<int> &widths) : m_widths(widths) { m_line.reserve(256); }

    void write(const DeviceRow &row)
    {
        const int size = labelSize(row.label);
        if (!isPlain(row.label.constData(), size)) {
            const QByteArray line = tableLine(cells(row), m_widths);
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            return;
        }
        m_line.clear();
        number(row.uuid, 0);
        if (row.nodeId.isNull()) {
            cell("-", 1, 1);
        } else {
            char hex[6];
            nodeIdText(row.nodeId.toUInt(), hex);
            cell(hex, 6, 1);
        }
        const QByteArray &type = typeName(row.type);
        cell(type.constData(), type.size(), 2);
        number(row.nbOccur, 3);
        m_line.append(row.label.constData(), size_t(size));
        while (!m_line.empty() && m_line.back() == ' ')
            m_line.pop_back();
        m_line += '\n';
        std::fwrite(m_line.data(), 1, m_line.size(), stdout);
    }

private:
    void cell(const char *text, int size, int column)
    {
        m_line.append(text, size_t(size));
        m_line.append(size_t(qMax(0, m_widths.at(column) + 2 - size)), ' ');
    }

    template<typename Number>
    void number(Number value, int column)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        cell(digits, int(end - digits), column);
    }

    const QByteArray &typeName(ZVKObject::Type type)
    {
        auto it = m_types.find(int(type));
        if (it == m_types.end())
            it = m_types.insert(int(type), ZVKObject::typeToString(type).toLatin1());
        return it.value();
    }

    const QVector<int> m_widths;
    std::string m_line;
    QHash<int, QByteArray> m_types;
};
} // namespace

void print(const QList<DeviceRow> &rows)
{
    Cli::Table table(headers());
    for (const DeviceRow &row : rows)
        table.addRow(cells(row));
    table.print();
}

int printAll(ObjectQueryModel::Role sortBy, Qt::SortOrder order, QString &error)
{
    int printed = 0;
    const bool read = inOneSnapshot([&] {
        const QVector<int> widths = registryWidths();
        // Through stdio's buffer, flushed once at the end: a line at a time to
        // the terminal, in large writes to a pipe or a file.
        LineWriter writer(widths);
        return walk(sortBy, order, [&](const DeviceRow &row) {
            if (printed++ == 0) {
                const QByteArray header = tableLine(headers(), widths);
                std::fwrite(header.constData(), 1, size_t(header.size()), stdout);
            }
            writer.write(row);
        }, error);
    });
    // A full disk or a closed pipe is no table printed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (read)
            error = QStringLiteral("cannot write the table: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    return read ? printed : -1;
}

namespace {
QJsonObject rowJson(const DeviceRow &row)
{
    return QJsonObject{
        {QStringLiteral("uuid"), qint64(row.uuid)},
        {QStringLiteral("nodeID"), row.nodeId.isNull() ? QJsonValue() : QJsonValue(ZVK::toString(row.nodeId.toUInt()))},
        {QStringLiteral("type"), ZVKObject::typeToString(row.type)},
        {QStringLiteral("label"), DeviceLabels::text(row.label)},
        {QStringLiteral("nbOccur"), row.nbOccur},
    };
}

// A row as QJsonDocument writes rowJson() compact (keys in order, no blanks),
// written directly unless its label needs escaping or is more than ASCII.
void appendRowJson(QByteArray &json, const DeviceRow &row, QHash<int, QByteArray> &typeNames)
{
    const int size = labelSize(row.label);
    const char *label = row.label.constData();
    if (!isPlain(label, size) || std::memchr(label, '"', size_t(size)) || std::memchr(label, '\\', size_t(size))) {
        const QByteArray one = QJsonDocument(QJsonArray{rowJson(row)}).toJson(QJsonDocument::Compact);
        json.append(one.constData() + 1, one.size() - 2);
        return;
    }
    auto type = typeNames.find(int(row.type));
    if (type == typeNames.end())
        type = typeNames.insert(int(row.type), ZVKObject::typeToString(row.type).toLatin1());
    char digits[24];
    json += "{\"label\":\"";
    json.append(label, size);
    json += "\",\"nbOccur\":";
    json.append(digits, int(std::to_chars(digits, digits + sizeof digits, row.nbOccur).ptr - digits));
    if (row.nodeId.isNull()) {
        json += ",\"nodeID\":null";
    } else {
        char hex[6];
        nodeIdText(row.nodeId.toUInt(), hex);
        json += ",\"nodeID\":\"";
        json.append(hex, 6);
        json += '"';
    }
    json += ",\"type\":\"";
    json += type.value();
    json += "\",\"uuid\":";
    json.append(digits, int(std::to_chars(digits, digits + sizeof digits, row.uuid).ptr - digits));
    json += '}';
}
} // namespace

QJsonArray toJson(const QList<DeviceRow> &rows)
{
    QJsonArray array;
    for (const DeviceRow &row : rows)
        array.append(rowJson(row));
    return array;
}

bool readJson(ObjectQueryModel::Role sortBy, Qt::SortOrder order, QByteArray &json, int &count, QString &error)
{
    json = "[";
    count = 0;
    QHash<int, QByteArray> typeNames;
    const bool read = forEach(sortBy, order, [&](const DeviceRow &row) {
        if (count++ > 0)
            json += ',';
        appendRowJson(json, row, typeNames);
    }, error);
    json += ']';
    return read;
}

} // namespace DeviceTable
