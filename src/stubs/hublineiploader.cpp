/*
 * Reads an XML project export and creates a stub for each usable actuator element as it is met.
 * Groups and memberships are only collected on the way, because an act_group may precede the
 * actuator or group it names; endDocument() joins them once the whole document has been read.
 * Problems with a single element become warnings and reading goes on, while a non-empty m_error
 * ends the parse.
 */
#include "hublineiploader.h"

#include "qmlstub.h"
#include "stubsfactory.h"
#include "stubsfile_p.h"
#include "stubsloader.h"

#include <dtsmotordevice.h>

#include <QXmlStreamReader>

namespace {
const char kClass[] = "HublineIPLoader";

// A decimal attribute; `present` says whether it was there at all.
bool decimal(const QXmlStreamAttributes &attributes, const char *name, uint &value, bool *present = nullptr)
{
    // An attribute that is there but empty counts as absent. Text that is not purely a base 10
    // number, such as 0x10, gives false and leaves 0 in value.
    const QStringRef text = attributes.value(QLatin1String(name));
    if (present)
        *present = !text.isEmpty();
    bool ok = false;
    value = text.toUInt(&ok, 10);
    return ok;
}
} // namespace

bool HublineIPLoader::parse(const QString &file)
{
    QByteArray document;
    if (!StubsFile::read(file, document, m_error, false))
        return false;
    return parse(document);
}

bool HublineIPLoader::parse(const QByteArray &document)
{
    QXmlStreamReader xml(document);
    int depth = 0;
    // The breaks below leave only the switch; it is the m_error test here that stops the loop
    // after a fatal error.
    while (!xml.atEnd() && m_error.isEmpty()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            // depth counts the elements open at this moment, so MaxDepth nested levels pass and
            // the next one ends the parse.
            if (++depth > MaxDepth) {
                fatalError(QStringLiteral("line %1: elements nested deeper than %2 levels")
                               .arg(xml.lineNumber())
                               .arg(MaxDepth));
                break;
            }
            // Kept for where() and for the record of where each actuator was defined; set before
            // the element's handler runs.
            m_line = xml.lineNumber();
            startElement(xml.name(), xml.attributes());
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::DTD:
            // Entities are where XML turns dangerous (expansion bombs, files
            // or URLs pulled in); an export has no use for them.
            if (!xml.entityDeclarations().isEmpty())
                fatalError(QStringLiteral("line %1: the document declares entities, which a project file "
                                          "must not")
                               .arg(xml.lineNumber()));
            break;
        case QXmlStreamReader::EntityReference:
            fatalError(QStringLiteral("line %1: the entity '%2' cannot be resolved")
                           .arg(xml.lineNumber())
                           .arg(xml.name()));
            break;
        default:
            break;
        }
    }
    // A malformed or cut-off document also ends the loop, as atEnd() turns true on a reader error.
    // An error already set here is more specific and is not overwritten.
    if (m_error.isEmpty() && xml.hasError())
        fatalError(QStringLiteral("line %1, column %2: %3")
                       .arg(xml.lineNumber())
                       .arg(xml.columnNumber())
                       .arg(xml.errorString()));
    if (!m_error.isEmpty())
        return false;
    endDocument();
    return true;
}

void HublineIPLoader::startElement(const QStringRef &name, const QXmlStreamAttributes &attributes)
{
    if (name == QLatin1String("actuator"))
        actuator(attributes);
    else if (name == QLatin1String("group"))
        group(attributes);
    else if (name == QLatin1String("act_group"))
        actGroup(attributes);
}

void HublineIPLoader::actuator(const QXmlStreamAttributes &attributes)
{
    ZVK::Addr nodeId = 0;
    QString why;
    if (!StubsFile::parseNodeId(attributes.value(QLatin1String("actuator_id")).toString(), nodeId, why)) {
        warn(QStringLiteral("%1: actuator skipped: %2").arg(where(), why));
        return;
    }
    uint nodeType = 0;
    if (!decimal(attributes, "zvk_nodetype", nodeType)) {
        warn(QStringLiteral("missing nodeType: %1: actuator %2 has no decimal zvk_nodetype")
                 .arg(where(), ZVK::toString(nodeId)));
        return;
    }
    uint downLimit = 0;
    bool present = false;
    // A missing limit is silently taken as 0. One that is present but unusable, such as 70000,
    // also becomes 0, but with a warning.
    if (!decimal(attributes, "down_limit", downLimit, &present) || downLimit > 0xFFFF) {
        if (present)
            warn(QStringLiteral("%1: actuator %2: down_limit '%3' is not a number from 0 to 65535; 0 is taken")
                     .arg(where(), ZVK::toString(nodeId), attributes.value(QLatin1String("down_limit"))));
        downLimit = 0;
    }
    // Types without a stub class are passed over without a warning, and before the limit below, so
    // they do not count towards it.
    if (StubsLoader::stubType(nodeType) == ZVKObject::ZVKObj)
        return;
    // The limit applies to distinct node IDs: once it is reached, an actuator that redefines a
    // known node still passes, while a new node ends the parse.
    if (m_made.size() >= StubsLoader::MaxDevices && !m_made.contains(nodeId)) {
        fatalError(QStringLiteral("%1: more than %2 actuators").arg(where()).arg(StubsLoader::MaxDevices));
        return;
    }
    const QSharedPointer<QmlStub> stub = StubsFile::make(nodeType, nodeId, quint16(downLimit));
    if (!stub)
        return;
    // Has to come before the insert, which overwrites the line number of the earlier definition.
    if (m_made.contains(nodeId))
        warn(QStringLiteral("%1: actuator %2 was already defined on line %3; this one replaces it")
                 .arg(where(), ZVK::toString(nodeId))
                 .arg(m_made.value(nodeId)));
    m_made.insert(nodeId, m_line);
    stub->refresh();
}

void HublineIPLoader::group(const QXmlStreamAttributes &attributes)
{
    const QString id = attributes.value(QLatin1String("group_id")).toString();
    if (id.isEmpty())
        return;
    uint address = 0;
    // Unlike down_limit, a missing address is warned about as well. The group is still stored with
    // address 0, so its memberships keep an entry.
    if (!decimal(attributes, "group_address", address) || address > ZVK::NodeIdMask) {
        warn(QStringLiteral("%1: group '%2': group_address '%3' is not a number from 0 to %4; 0 is taken")
                 .arg(where(), id, attributes.value(QLatin1String("group_address")))
                 .arg(ZVK::NodeIdMask));
        address = 0;
    }
    // A later group with the same id replaces the earlier address.
    m_groups.insert(id, address);
}

// Notes only the group's id under the node; its address may not be known yet and is looked up in
// endDocument().
void HublineIPLoader::actGroup(const QXmlStreamAttributes &attributes)
{
    ZVK::Addr nodeId = 0;
    QString why;
    if (!StubsFile::parseNodeId(attributes.value(QLatin1String("actuator_id")).toString(), nodeId, why)) {
        warn(QStringLiteral("%1: act_group skipped: %2").arg(where(), why));
        return;
    }
    QStringList &list = m_memberships[nodeId];
    // One list per node, bounded by what a device can hold: a file repeating
    // memberships cannot grow it without end.
    if (list.size() <= DTSDevice::GroupCount)
        list.append(attributes.value(QLatin1String("group_id")).toString());
}

// Runs only after an error-free read. A membership whose node has no stub, for instance because
// its actuator was skipped, gives a warning and the others are still applied.
void HublineIPLoader::endDocument()
{
    StubsFactory *factory = StubsFactory::instance();
    for (auto it = m_memberships.cbegin(); it != m_memberships.cend(); ++it) {
        const QSharedPointer<QmlStub> stub = factory->get(it.key());
        if (!stub) {
            warn(QStringLiteral("Stub not found %1").arg(ZVK::toString(it.key())));
            continue;
        }
        QList<quint32> addresses;
        // An id that no group element defined becomes address 0, so the list keeps its length and
        // order.
        for (const QString &id : it.value())
            addresses.append(m_groups.value(id, 0));
        StubsFile::setGroups(stub.data(), addresses, QStringLiteral("actuator %1").arg(ZVK::toString(it.key())),
                             m_warnings);
    }
}

// Only records the message; the caller must return or break by itself.
void HublineIPLoader::fatalError(const QString &message)
{
    m_error = message;
}

QString HublineIPLoader::where() const
{
    return QStringLiteral("line %1").arg(m_line);
}

void HublineIPLoader::warn(const QString &text)
{
    StubsFile::warn(kClass, m_warnings, text);
}
