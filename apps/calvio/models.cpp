/*
 * Names the simulated motor models and turns what a user types into planned devices. One static
 * table drives both lookups, the name list and the random site, so a model added there reaches all
 * of them. parseStub splits its text at the colons, takes the model from the table and hands the
 * middle part to parseNodeId. randomSite builds devices without any text, within the same node ID
 * range.
 */
#include "models.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cctype>

namespace {
// Shared by parseNodeId and randomSite, so a drawn node ID is also one a user could type.
constexpr ZVK::Addr kMaxNodeId = 0xFFFFFD;
} // namespace

namespace SimModels {

// SiteDevice keeps a plain pointer into this table. It stays valid because the table is static,
// const and built once. The order matters as well: names() lists it and randomSite walks it.
const QVector<SimModel> &all()
{
    static const QVector<SimModel> models = {
        {"Corvo40", ZVKObject::Corvo40, ZVK::NODETYPE_CORVO40},
        {"Merlin45", ZVKObject::Merlin45, ZVK::NODETYPE_MERLIN45},
        {"Wren28", ZVKObject::Wren28, ZVK::NODETYPE_WREN28},
        {"Altair", ZVKObject::Altair, ZVK::NODETYPE_ALTAIR},
    };
    return models;
}

const SimModel *find(const QString &name)
{
    for (const SimModel &model : all()) {
        if (name.compare(QLatin1String(model.name), Qt::CaseInsensitive) == 0)
            return &model;
    }
    return nullptr;
}

// Null for a registry type without a simulated model; callers have to test for it.
const SimModel *find(ZVKObject::Type type)
{
    for (const SimModel &model : all()) {
        if (model.type == type)
            return &model;
    }
    return nullptr;
}

QString names()
{
    QStringList list;
    for (const SimModel &model : all())
        list.append(QLatin1String(model.name));
    return list.join(QStringLiteral(", "));
}

// Writes nodeId only on success. "0x1A2B3C" loses its prefix and gives 1715004; "0" and "FFFFFE"
// fall outside the range, and seven digits are refused even when the leading ones are zeros.
bool parseNodeId(const QString &text, ZVK::Addr &nodeId, QString &error)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    // Digits only: QString::toULongLong would take a second "0x" or a sign as well.
    bool ok = !digits.isEmpty()
        && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c.unicode() < 0x80 && std::isxdigit(c.unicode()); });
    // Text that failed the digit test skips the conversion, so ok stays false and the check below
    // reports it.
    const qulonglong value = ok ? digits.toULongLong(&ok, 16) : 0;
    if (!ok || digits.size() > 6 || value == 0 || value > kMaxNodeId) {
        error = QStringLiteral("'%1' is not a node ID (hexadecimal, 1 to FFFFFD)").arg(text);
        return false;
    }
    nodeId = ZVK::Addr(value);
    return true;
}

// On false, planned may already hold the model or the version. Without a version part, appVersion
// stays as the caller passed it.
bool parseStub(const QString &text, SiteDevice &planned, QString &error)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        error = QStringLiteral("'%1' is not <type>:<node id> (for example Corvo40:1A2B3C)").arg(text);
        return false;
    }
    const QString name = text.left(colon);
    planned.model = find(name);
    if (!planned.model) {
        error = QStringLiteral("unknown device type '%1' (known: %2)").arg(name, names());
        return false;
    }
    const int versionColon = text.indexOf(QLatin1Char(':'), colon + 1);
    if (versionColon >= 0) {
        const QString version = text.mid(versionColon + 1);
        planned.appVersion = DTSStdProxy::AppVersion::AppVersionFromString(version);
        if (!planned.appVersion.isValid()) {
            error = QStringLiteral("'%1' is not an application version (for example 5122040-D04)").arg(version);
            return false;
        }
    }
    // With "Corvo40:1A2B3C:5122040-D04" the colons are at 7 and 14, so 14 - 7 - 1 = 6 characters
    // are read from position 8. Without a second colon, -1 takes the rest of the text.
    return parseNodeId(text.mid(colon + 1, versionColon < 0 ? -1 : versionColon - colon - 1), planned.nodeId, error);
}

QList<SiteDevice> randomSite(int count, QSet<ZVK::Addr> &taken, QRandomGenerator &random)
{
    QList<SiteDevice> site;
    const QVector<SimModel> &models = all();
    for (int i = 0; i < count; ++i) {
        ZVK::Addr id = 0;
        do {
            // The upper bound of bounded() is exclusive, hence the + 1 to make FFFFFD itself
            // possible.
            id = ZVK::Addr(random.bounded(1u, kMaxNodeId + 1));
        } while (taken.contains(id));
        taken.insert(id);
        // Models go round in table order: a count of 6 gives Corvo40, Merlin45, Wren28, Altair,
        // Corvo40, Merlin45. The empty version leaves the model's own.
        site.append({&models.at(i % models.size()), id, {}});
    }
    return site;
}

} // namespace SimModels
