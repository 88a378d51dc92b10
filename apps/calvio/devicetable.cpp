#include "devicetable.h"

#include "console.h"

#include <objectfactory.h>

#include <QHash>
#include <QJsonObject>
#include <QSqlQuery>
#include <QVector>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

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
DeviceRow rowAt(ObjectQueryModel &model, int row)
{
    const QModelIndex index = model.index(row, 0);
    DeviceRow device;
    device.uuid = ZVKObject::UUID(model.data(index, ObjectQueryModel::UuidRole).toUInt());
    const QVariant nodeId = model.data(index, ObjectQueryModel::NodeIDRole);
    if (!nodeId.isNull())
        device.nodeId = nodeId.toUInt();
    device.type = ZVKObject::Type(model.data(index, ObjectQueryModel::TypeRole).toInt());
    // The registry keeps label bytes as Latin-1 text, one character per byte.
    device.label = model.data(index, ObjectQueryModel::LabelRole).toString().toLatin1();
    device.nbOccur = model.data(index, ObjectQueryModel::NbOccurRole).toInt();
    return device;
}

void walk(ObjectQueryModel::Role sortBy, Qt::SortOrder order, const std::function<void(const DeviceRow &)> &visit);

// The rows of one stored type: a run of consecutive view positions.
struct TypeRun
{
    QString name;
    int first = 0;
    int count = 0;
};

// The model orders types by their number, which tells a reader nothing; by
// name, the runs of one type keep the model's order (uuid, mirrored when
// descending), so a descending table stays the exact reverse. The runs, in
// the ascending order of names.
QVector<TypeRun> typeRunsByName()
{
    QVector<TypeRun> runs;
    QSqlQuery query(ObjectFactory::instance()->database());
    query.setForwardOnly(true);
    // Grouped as the view orders them: NULL first, then by number.
    if (!query.exec(QStringLiteral("SELECT type, count(*) FROM Devices GROUP BY type ORDER BY type")))
        return runs;
    int position = 0;
    while (query.next()) {
        const int count = query.value(1).toInt();
        runs.append({ZVKObject::typeToString(ZVKObject::Type(query.value(0).toInt())), position, count});
        position += count;
    }
    std::stable_sort(runs.begin(), runs.end(), [](const TypeRun &a, const TypeRun &b) {
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    });
    return runs;
}
} // namespace

void forEach(ObjectQueryModel::Role sortBy, Qt::SortOrder order, const std::function<void(const DeviceRow &)> &visit)
{
    // One read transaction: every page of the walk sees the same registry,
    // and the file is not locked and unlocked again for each of them.
    QSqlDatabase db = ObjectFactory::instance()->database();
    const bool snapshot = db.transaction();
    walk(sortBy, order, visit);
    if (snapshot)
        db.commit();
}

namespace {
void walk(ObjectQueryModel::Role sortBy, Qt::SortOrder order, const std::function<void(const DeviceRow &)> &visit)
{
    std::unique_ptr<ObjectQueryModel> model(ObjectFactory::instance()->createQueryModel());
    model->setSort(sortBy, order);
    const int count = model->rowCount();
    // Row by row: the model keeps one page and loads the next as the rows move
    // past it.
    if (sortBy != ObjectQueryModel::TypeRole) {
        for (int row = 0; row < count; ++row)
            visit(rowAt(*model, row));
        return;
    }
    const bool descending = order == Qt::DescendingOrder;
    QVector<TypeRun> runs = typeRunsByName();
    if (descending)
        std::reverse(runs.begin(), runs.end());
    for (const TypeRun &run : qAsConst(runs)) {
        // A run read in the model's order: ascending positions, or the model's
        // mirrored rows when descending.
        const int firstRow = descending ? count - run.first - run.count : run.first;
        for (int row = firstRow; row < firstRow + run.count && row < count; ++row)
            visit(rowAt(*model, row));
    }
}
} // namespace

QList<DeviceRow> read(ObjectQueryModel::Role sortBy, Qt::SortOrder order)
{
    QList<DeviceRow> rows;
    forEach(sortBy, order, [&rows](const DeviceRow &row) { rows.append(row); });
    return rows;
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
            ZVKObject::typeToString(row.type), QString::number(row.nbOccur), Cli::labelText(row.label)};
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
    if (query.exec(QStringLiteral("SELECT max(uuid), count(*) FROM Devices")) && query.next()) {
        widths[0] = qMax(widths[0], QString::number(query.value(0).toUInt()).size());
        rows = query.value(1).toInt();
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

// The same line for a row, built as bytes: a table of a hundred thousand rows
// spends its time here. Cells that need more than printable ASCII take the
// general way.
class LineWriter
{
public:
    explicit LineWriter(const QVector<int> &widths) : m_widths(widths) { m_line.reserve(256); }

    void write(const DeviceRow &row)
    {
        QByteArray label = row.label;
        const int zero = label.indexOf('\0');
        if (zero >= 0)
            label.truncate(zero);
        if (!isPlain(label)) {
            const QByteArray line = tableLine(cells(row), m_widths);
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            return;
        }
        m_line.clear();
        cell(QByteArray::number(row.uuid), 0);
        if (row.nodeId.isNull()) {
            cell(QByteArrayLiteral("-"), 1);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            const unsigned id = row.nodeId.toUInt();
            char hex[6];
            for (int i = 0; i < 6; ++i)
                hex[i] = digits[(id >> (20 - 4 * i)) & 0xF];
            cell(QByteArray::fromRawData(hex, 6), 1);
        }
        cell(typeName(row.type), 2);
        cell(QByteArray::number(row.nbOccur), 3);
        m_line += label;
        while (m_line.endsWith(' '))
            m_line.chop(1);
        m_line += '\n';
        std::fwrite(m_line.constData(), 1, size_t(m_line.size()), stdout);
    }

private:
    static bool isPlain(const QByteArray &bytes)
    {
        for (char c : bytes) {
            if (c < 0x20 || c > 0x7E)
                return false;
        }
        return true;
    }

    void cell(const QByteArray &text, int column)
    {
        m_line += text;
        m_line.append(qMax(0, m_widths.at(column) + 2 - text.size()), ' ');
    }

    const QByteArray &typeName(ZVKObject::Type type)
    {
        auto it = m_types.find(int(type));
        if (it == m_types.end())
            it = m_types.insert(int(type), ZVKObject::typeToString(type).toLatin1());
        return it.value();
    }

    const QVector<int> m_widths;
    QByteArray m_line;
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

int printAll(ObjectQueryModel::Role sortBy, Qt::SortOrder order)
{
    const QVector<int> widths = registryWidths();
    int printed = 0;
    // Through stdio's buffer, flushed once at the end: a line at a time to the
    // terminal, in large writes to a pipe or a file.
    LineWriter writer(widths);
    forEach(sortBy, order, [&](const DeviceRow &row) {
        if (printed++ == 0) {
            const QByteArray header = tableLine(headers(), widths);
            std::fwrite(header.constData(), 1, size_t(header.size()), stdout);
        }
        writer.write(row);
    });
    std::fflush(stdout);
    return printed;
}

QJsonArray toJson(const QList<DeviceRow> &rows)
{
    QJsonArray array;
    for (const DeviceRow &row : rows)
        array.append(QJsonObject{
            {QStringLiteral("uuid"), qint64(row.uuid)},
            {QStringLiteral("nodeID"),
             row.nodeId.isNull() ? QJsonValue() : QJsonValue(ZVK::toString(row.nodeId.toUInt()))},
            {QStringLiteral("type"), ZVKObject::typeToString(row.type)},
            {QStringLiteral("label"), Cli::labelText(row.label)},
            {QStringLiteral("nbOccur"), row.nbOccur},
        });
    return array;
}

} // namespace DeviceTable
