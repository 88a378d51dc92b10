/*
 * Turns the device options of a command line into a sorted list of registry uuids. addOptions
 * declares the options, fromCommandLine checks their form and stores them without duplicates, and
 * resolve looks them up in the registry. resolve works in two passes: the first makes sure that
 * each criterion matches something, the second gathers the union of the matches. Plain labels are
 * compared by the registry in their stored form, whereas patterns are matched here against the
 * decoded text. isPattern decides between the two wherever labels are handled, so the passes and
 * describe agree.
 */
#include "selection.h"

#include "console.h"
#include "devicejobs.h"
#include "devicetypes.h"
#include "models.h"

#include <labeltext.h>
#include <objectfactory.h>
#include <objectquerymodel.h>
#include <objectselectionmodel.h>

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <memory>

namespace {
// Used both to declare the options and to read them back, so the two cannot drift apart. The help
// and error texts spell the names out separately and have to follow a change here.
const QString kUuid = QStringLiteral("uuid");
const QString kNode = QStringLiteral("node");
const QString kType = QStringLiteral("type");
const QString kLabel = QStringLiteral("label");
const QString kAll = QStringLiteral("all");

// The registry keeps label bytes as Latin-1 text, one character per byte.
QString storedLabel(const QString &label)
{
    // A label must be converted like this before it is compared with the column. U+00E9, for
    // example, is the two bytes C3 A9 in UTF-8 and so is stored as two characters.
    return QString::fromLatin1(label.toUtf8());
}

// The converted wildcard is anchored at both ends, so it has to cover the whole label: "Box*"
// matches "box 2" but not "My box".
QRegularExpression patternExpression(const QString &pattern)
{
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                              QRegularExpression::CaseInsensitiveOption);
}

// The uuids of the rows whose label, as the tables show it, matches, or is
// the pattern itself ("Box [2]" names the label, not a character class).
bool labelMatches(const QString &pattern, QList<ZVKObject::UUID> &uuids, QString &error)
{
    // The matching is done here and not in SQL because the column holds bytes as Latin-1, not the
    // text a user sees. Matches are appended to uuids; false means that the query itself failed,
    // not that nothing matched.
    const QRegularExpression expression = patternExpression(pattern);
    QSqlQuery query(ObjectFactory::instance()->database());
    // The rows are read once from first to last, so the query need not keep those already passed.
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT uuid, label FROM Devices WHERE label IS NOT NULL ORDER BY uuid"))) {
        error = QStringLiteral("cannot read the labels of the registry: %1").arg(query.lastError().text());
        return false;
    }
    while (query.next()) {
        const QString label = DeviceLabels::text(ObjectFactory::labelBytes(query.value(1)));
        // The plain comparison minds case, the expression does not. "Box [2]" as an expression
        // matches "Box 2"; the comparison adds the label that is literally "Box [2]".
        if (label == pattern || expression.match(label).hasMatch())
            uuids.append(ZVKObject::UUID(query.value(0).toUInt()));
    }
    return true;
}

// Whether the registry holds a device matching a criterion, asked of a
// selection of its own so that what the command's selection already holds does
// not hide a criterion that matches nothing.
bool matchesAny(ObjectFactory::DevicesTableColumn column, const QVariant &criterion)
{
    ObjectSelectionModel probe(ObjectFactory::instance()->database());
    probe.setItems(column, criterion);
    return probe.count() > 0;
}

// One type with a device is enough: DtsMotor counts as found when the registry holds just a
// Corvo40.
bool matchesAnyType(const QList<ZVKObject::Type> &types)
{
    for (ZVKObject::Type type : types) {
        if (matchesAny(ObjectFactory::TypeColumn, QVariant(int(type))))
            return true;
    }
    return false;
}
} // namespace

// Must run before the parser processes the arguments, as fromCommandLine reads the options by
// these names. The entries with a third text take a value; --all has none and is a plain flag.
void DeviceSelection::addOptions(QCommandLineParser &parser)
{
    parser.addOption({kUuid,
                      QStringLiteral("A device by its registry uuid, the first column of every table "
                                     "(repeatable)."),
                      QStringLiteral("n")});
    parser.addOption({kNode,
                      QStringLiteral("A device by node ID, in hexadecimal (repeatable; every registry row "
                                     "with that node ID)."),
                      QStringLiteral("hex id")});
    parser.addOption({kType,
                      QStringLiteral("Every device of a type or of a type derived from it: %1 "
                                     "(repeatable; DtsMotor includes every motor model).")
                          .arg(typeNames()),
                      QStringLiteral("type")});
    parser.addOption({kLabel,
                      QStringLiteral("Every device with this label, exactly; with *, ? or [...] a pattern, "
                                     "without regard to case, that also matches the label it spells "
                                     "(repeatable; quote it for the shell)."),
                      QStringLiteral("text")});
    parser.addOption({kAll, QStringLiteral("Every device in the registry.")});
}

// Stops at the first malformed value, and out may then be partly filled. The registry is not
// searched here: a well-formed uuid that no row has passes and is reported by resolve.
bool DeviceSelection::fromCommandLine(const Cli::CommandLine &cl, DeviceSelection &out, QString &error,
                                      bool optional)
{
    // Starts from nothing, so criteria left in a reused object do not join the new ones.
    out = DeviceSelection();
    out.all = cl.isSet(kAll);
    for (const QString &text : cl.values(kUuid)) {
        ZVKObject::UUID uuid = 0;
        if (!parseUuid(text, uuid, error))
            return false;
        // Compared as a number, so "5" and "05" count as one uuid.
        if (!out.uuids.contains(uuid))
            out.uuids.append(uuid);
    }
    for (const QString &text : cl.values(kNode)) {
        ZVK::Addr node = 0;
        if (!SimModels::parseNodeId(text, node, error))
            return false;
        // Compared after parsing, so "0x1a2b3c" and "1A2B3C" are one node.
        if (!out.nodes.contains(node))
            out.nodes.append(node);
    }
    for (const QString &text : cl.values(kType)) {
        ZVKObject::Type type = ZVKObject::ZVKObj;
        if (!parseType(text, type)) {
            error = QStringLiteral("unknown device type '%1' (known: %2)").arg(text, typeNames());
            return false;
        }
        if (!out.types.contains(type))
            out.types.append(type);
    }
    for (const QString &text : cl.values(kLabel)) {
        // A pattern only needs to form a valid expression. The label check is meant for text that
        // a device could hold, so it applies to exact labels alone.
        if (isPattern(text)) {
            if (!patternExpression(text).isValid()) {
                error = QStringLiteral("'%1' is not a label pattern").arg(text);
                return false;
            }
        } else if (!DeviceJobs::checkLabel(text, error)) {
            return false;
        }
        if (!out.labels.contains(text))
            out.labels.append(text);
    }
    // Comes after the parsing loops, so a malformed value beside --all is reported as malformed
    // first.
    if (out.all && !(out.uuids.isEmpty() && out.nodes.isEmpty() && out.types.isEmpty() && out.labels.isEmpty())) {
        error = QStringLiteral("--all selects every device; it does not go with --uuid, --node, --type or --label");
        return false;
    }
    // With optional set, a selection without criteria is returned as a success, and the caller
    // tells by isEmpty() that no device was named.
    if (out.isEmpty() && !optional) {
        error = QStringLiteral("no device named: give --uuid <n>, --node <hex id>, --type <type>, "
                               "--label <text> or --all");
        return false;
    }
    return true;
}

// devices is filled only when the result is true. Matches of different criteria are united, not
// intersected: --type DtsMotor with the node ID of a Corvo40 selects that device once, along with
// the other motors.
bool DeviceSelection::resolve(QList<ZVKObject::UUID> &devices, QString &error) const
{
    devices.clear();
    ObjectFactory *registry = ObjectFactory::instance();
    std::unique_ptr<ObjectQueryModel> table(registry->createQueryModel());
    if (all) {
        // Sorted by the table model here, because this branch returns before the sort at the end.
        table->setSortBy(ObjectQueryModel::UuidRole);
        devices = table->toList();
        if (devices.isEmpty()) {
            error = QStringLiteral("the registry holds no device (run 'calvio discover --db <file>' first)");
            return false;
        }
        return true;
    }

    // Every criterion must name a device, so that a typing error in one of them
    // is not hidden by the devices the others select.
    QStringList missing;
    for (ZVKObject::UUID uuid : uuids) {
        if (!matchesAny(ObjectFactory::UuidColumn, QVariant(uint(uuid))))
            missing.append(QStringLiteral("no device with uuid %1 in the registry").arg(uuid));
    }
    for (ZVK::Addr node : nodes) {
        if (!matchesAny(ObjectFactory::NodeIDColumn, QVariant(uint(node))))
            missing.append(QStringLiteral("no device with node ID %1 in the registry").arg(ZVK::toString(node)));
    }
    for (ZVKObject::Type type : types) {
        if (!matchesAnyType(typeAndDerived(type)))
            missing.append(QStringLiteral("no %1 device in the registry").arg(ZVKObject::typeToString(type)));
    }
    // Keeps the matches of the first pass so that the second need not read the labels again. A
    // plain label adds an empty list, which contributes nothing later.
    QList<QList<ZVKObject::UUID>> patternMatches;
    for (const QString &label : labels) {
        QList<ZVKObject::UUID> matched;
        if (isPattern(label)) {
            // A query that cannot run ends the search at once, as its empty result would otherwise
            // read as a label that matches nothing.
            if (!labelMatches(label, matched, error))
                return false;
            if (matched.isEmpty())
                missing.append(QStringLiteral("no device with a label matching '%1' in the registry").arg(label));
        } else if (!matchesAny(ObjectFactory::LabelColumn, storedLabel(label))) {
            missing.append(QStringLiteral("no device labelled '%1' in the registry").arg(label));
        }
        patternMatches.append(matched);
    }
    // All criteria without a device are reported in one message, so a user can correct them
    // together.
    if (!missing.isEmpty()) {
        error = missing.join(QStringLiteral("; "));
        return false;
    }

    ObjectSelectionModel *selection = table->selectionModel();
    // From here on the criteria are added up, so the selection has to start empty. It comes from
    // table, which must live until toList() has been read.
    selection->clear();
    for (ZVKObject::UUID uuid : uuids)
        selection->addItems(ObjectFactory::UuidColumn, QVariant(uint(uuid)));
    for (ZVK::Addr node : nodes)
        selection->addItems(ObjectFactory::NodeIDColumn, QVariant(uint(node)));
    for (ZVKObject::Type type : types) {
        // Selecting by type compares the stored type alone, so the derived types are added one by
        // one.
        for (ZVKObject::Type derived : typeAndDerived(type))
            selection->addItems(ObjectFactory::TypeColumn, QVariant(int(derived)));
    }
    for (const QString &label : labels) {
        if (!isPattern(label))
            selection->addItems(ObjectFactory::LabelColumn, storedLabel(label));
    }
    // What a pattern matched joins here rather than row by row through the
    // selection, which recounts itself after every addition.
    QSet<ZVKObject::UUID> chosen;
    // A set, because a row found by a pattern may already be in the selection through its uuid,
    // node or type.
    for (ZVKObject::UUID uuid : selection->toList())
        chosen.insert(uuid);
    for (const QList<ZVKObject::UUID> &matched : patternMatches) {
        for (ZVKObject::UUID uuid : matched)
            chosen.insert(uuid);
    }
    devices = chosen.values();
    // A QSet has no order of its own; the sort provides the uuid order that callers are promised.
    std::sort(devices.begin(), devices.end());
    if (devices.isEmpty()) {
        error = QStringLiteral("no device in the registry matches %1").arg(describe());
        return false;
    }
    return true;
}

// Joins the parts with commas and a final "and": uuids 3 and 5 with node 1A2B3C give "uuid 3, uuid
// 5 and node 1A2B3C".
QString DeviceSelection::describe() const
{
    if (all)
        return QStringLiteral("all devices");
    QStringList parts;
    for (ZVKObject::UUID uuid : uuids)
        parts.append(QStringLiteral("uuid %1").arg(uuid));
    for (ZVKObject::Type type : types)
        parts.append(QStringLiteral("%1 devices").arg(ZVKObject::typeToString(type)));
    for (ZVK::Addr node : nodes)
        parts.append(QStringLiteral("node %1").arg(ZVK::toString(node)));
    for (const QString &label : labels)
        parts.append(isPattern(label) ? QStringLiteral("labels matching '%1'").arg(label)
                                      : QStringLiteral("label '%1'").arg(label));
    // value(0) gives an empty string for an empty selection, where first() would need an element.
    if (parts.size() <= 1)
        return parts.value(0);
    const QString last = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Compares with the same names that typeNames() lists, so whatever the error text offers is
// accepted. type is left alone when nothing matches.
bool DeviceSelection::parseType(const QString &text, ZVKObject::Type &type)
{
    for (ZVKObject::Type candidate : DeviceTypes::all()) {
        if (text.compare(ZVKObject::typeToString(candidate), Qt::CaseInsensitive) == 0) {
            type = candidate;
            return true;
        }
    }
    return false;
}

QString DeviceSelection::typeNames()
{
    QStringList names;
    for (ZVKObject::Type type : DeviceTypes::all())
        names.append(ZVKObject::typeToString(type));
    return names.join(QStringLiteral(", "));
}

QList<ZVKObject::Type> DeviceSelection::typeAndDerived(ZVKObject::Type type)
{
    return DeviceTypes::andDerived(type);
}

// Refuses 0, which the registry uses for "no such row", and numbers beyond 32 bits, for which
// toUInt reports failure. uuid is overwritten with 0 when the conversion fails.
bool DeviceSelection::parseUuid(const QString &text, ZVKObject::UUID &uuid, QString &error)
{
    bool ok = false;
    uuid = text.trimmed().toUInt(&ok, 10);
    if (!ok || uuid == 0) {
        error = QStringLiteral("'%1' is not a uuid (a registry row number, 1 or more)").arg(text);
        return false;
    }
    return true;
}

// A closing bracket by itself does not make a pattern: "Box 2]" is compared as an exact label.
bool DeviceSelection::isPattern(const QString &label)
{
    return label.contains(QLatin1Char('*')) || label.contains(QLatin1Char('?')) || label.contains(QLatin1Char('['));
}
