#include "selection.h"

#include "console.h"
#include "models.h"

#include <objectfactory.h>
#include <objectquerymodel.h>
#include <objectselectionmodel.h>

#include <QCommandLineParser>
#include <QMetaEnum>

#include <memory>

namespace {
const QString kNode = QStringLiteral("node");
const QString kType = QStringLiteral("type");
const QString kAll = QStringLiteral("all");

QList<ZVKObject::Type> knownTypes()
{
    QList<ZVKObject::Type> types;
    for (int value = ZVKObject::ZVKObj; value <= ZVKObject::TypeMax; ++value)
        types.append(ZVKObject::Type(value));
    return types;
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
} // namespace

void DeviceSelection::addOptions(QCommandLineParser &parser)
{
    parser.addOption({kNode,
                      QStringLiteral("A device by node ID, in hexadecimal (repeatable; every registry row "
                                     "with that node ID)."),
                      QStringLiteral("hex id")});
    parser.addOption({kType,
                      QStringLiteral("Every device of a type: %1 (repeatable).").arg(typeNames()),
                      QStringLiteral("type")});
    parser.addOption({kAll, QStringLiteral("Every device in the registry.")});
}

bool DeviceSelection::fromCommandLine(const Cli::CommandLine &cl, DeviceSelection &out, QString &error)
{
    out = DeviceSelection();
    out.all = cl.isSet(kAll);
    for (const QString &text : cl.values(kNode)) {
        ZVK::Addr node = 0;
        if (!SimModels::parseNodeId(text, node, error))
            return false;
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
    if (out.all && (!out.nodes.isEmpty() || !out.types.isEmpty())) {
        error = QStringLiteral("--all selects every device; it does not go with --node or --type");
        return false;
    }
    if (out.isEmpty()) {
        error = QStringLiteral("no device named: give --node <hex id>, --type <type> or --all");
        return false;
    }
    return true;
}

bool DeviceSelection::resolve(QList<ZVKObject::UUID> &devices, QString &error) const
{
    devices.clear();
    ObjectFactory *registry = ObjectFactory::instance();
    std::unique_ptr<ObjectQueryModel> table(registry->createQueryModel());
    if (all) {
        table->setSortBy(ObjectQueryModel::UuidRole);
        devices = table->toList();
        if (devices.isEmpty()) {
            error = QStringLiteral("the registry holds no device (run 'calvio discover --db <file>' first)");
            return false;
        }
        return true;
    }

    QStringList missing;
    for (ZVK::Addr node : nodes) {
        if (!matchesAny(ObjectFactory::NodeIDColumn, QVariant(uint(node))))
            missing.append(QStringLiteral("no device with node ID %1 in the registry").arg(ZVK::toString(node)));
    }
    for (ZVKObject::Type type : types) {
        if (!matchesAny(ObjectFactory::TypeColumn, QVariant(int(type))))
            missing.append(QStringLiteral("no %1 device in the registry").arg(ZVKObject::typeToString(type)));
    }
    if (!missing.isEmpty()) {
        error = missing.join(QStringLiteral("; "));
        return false;
    }

    ObjectSelectionModel *selection = table->selectionModel();
    selection->clear();
    for (ZVK::Addr node : nodes)
        selection->addItems(ObjectFactory::NodeIDColumn, QVariant(uint(node)));
    for (ZVKObject::Type type : types)
        selection->addItems(ObjectFactory::TypeColumn, QVariant(int(type)));
    devices = selection->toList();
    if (devices.isEmpty()) {
        error = QStringLiteral("no device in the registry matches %1").arg(describe());
        return false;
    }
    return true;
}

QString DeviceSelection::describe() const
{
    if (all)
        return QStringLiteral("all devices");
    QStringList parts;
    for (ZVKObject::Type type : types)
        parts.append(QStringLiteral("%1 devices").arg(ZVKObject::typeToString(type)));
    for (ZVK::Addr node : nodes)
        parts.append(QStringLiteral("node %1").arg(ZVK::toString(node)));
    if (parts.size() <= 1)
        return parts.value(0);
    const QString last = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

bool DeviceSelection::parseType(const QString &text, ZVKObject::Type &type)
{
    for (ZVKObject::Type candidate : knownTypes()) {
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
    for (ZVKObject::Type type : knownTypes())
        names.append(ZVKObject::typeToString(type));
    return names.join(QStringLiteral(", "));
}
