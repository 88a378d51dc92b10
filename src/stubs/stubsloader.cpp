/*
 * Turns a project file into stubs of StubsFactory and writes the present stubs back as JSON.
 * load() and loadData() clear the old warnings and pick a reader: HublineIPLoader, whose outcome
 * is copied over, or readJson(), which checks the document as a whole and hands its elements to
 * readEntry() one by one. A failure of the whole file goes to errorString() and makes the result
 * false, while trouble with one JSON entry only adds a warning. save() takes the opposite path,
 * from the factory's map to a JSON list that readEntry() understands.
 */
#include "stubsloader.h"

#include "hublineiploader.h"
#include "qmlstub.h"
#include "stubsfactory.h"
#include "stubsfile_p.h"

#include <dtsmotordevice.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtMath>

// The same category name as in the factory, so one logging rule governs both.
Q_LOGGING_CATEGORY(lcStubsFile, "calvio.stubs")

namespace {
const char kClass[] = "StubsLoader";
// Warnings kept (and logged) per load; a broken file of many megabytes would
// otherwise bury the user in lines.
const int kMaxWarnings = 1000;

// A whole JSON number in [0, max]; false for anything else.
bool wholeNumber(const QJsonValue &value, double max, quint32 &out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The negated range also refuses NaN, for which every comparison is false. The range also
    // keeps the cast below defined. With a maximum of 65535, 1200 passes, 65536 fails the range
    // and 1.5 fails the floor test.
    if (!(d >= 0 && d <= max) || std::floor(d) != d)
        return false;
    out = quint32(d);
    return true;
}

QString jsonText(const QJsonValue &value)
{
    if (value.isString())
        return QStringLiteral("\"%1\"").arg(value.toString());
    // With 17 significant digits any two doubles print differently, so a number refused for a tiny
    // fraction does not appear as a whole one in the warning.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("nothing");
    }
}
} // namespace

namespace StubsFile {

bool read(const QString &file, QByteArray &content, QString &error, bool text)
{
    QFile in(file);
    if (!in.open(text ? QIODevice::ReadOnly | QIODevice::Text : QIODevice::ReadOnly)) {
        error = in.errorString();
        return false;
    }
    // Read one byte beyond the limit rather than trust size(): a pipe or a
    // device file has none.
    content = in.read(StubsLoader::MaxFileSize + 1);
    // read() returns only the bytes it got, so a failure halfway looks like a shorter file unless
    // the error is asked for.
    if (in.error() != QFileDevice::NoError) {
        error = in.errorString();
        return false;
    }
    // Exactly 33554432 bytes (32 MiB) still pass; the one extra byte asked for above is what shows
    // that there is more.
    if (content.size() > StubsLoader::MaxFileSize) {
        content.clear();
        error = QStringLiteral("The file is bigger than %1 MiB, too big for a project file")
                    .arg(StubsLoader::MaxFileSize / (1024 * 1024));
        return false;
    }
    return true;
}

bool parseNodeId(const QString &text, ZVK::Addr &nodeId, QString &why)
{
    bool ok = false;
    // Parsed in 64 bits and narrowed only after the range check, so a text with too many digits is
    // refused and not cut down to some other node's address. "1A2B3C" gives 1715004.
    const qulonglong value = text.trimmed().toULongLong(&ok, 16);
    if (!ok) {
        why = QStringLiteral("'%1' is not a hexadecimal node ID").arg(text.left(40));
        return false;
    }
    if (value == 0 || value >= ZVK::HostId) {
        why = QStringLiteral("node ID '%1' is out of range (1 to FFFFFD)").arg(text.left(40));
        return false;
    }
    nodeId = ZVK::Addr(value);
    return true;
}

// Goes through the factory, so the stub is in its map, and announced by stubsChanged, before the
// limits are set here. The type is tested first because createStub() would log a warning for one
// without a model, and such entries are to be passed over silently.
QSharedPointer<QmlStub> make(uint fileNodeType, ZVK::Addr nodeId, quint16 downLimit)
{
    const ZVKObject::Type type = StubsLoader::stubType(fileNodeType);
    StubsFactory *factory = StubsFactory::instance();
    if (type == ZVKObject::ZVKObj || !factory->createStub(type, nodeId))
        return {};
    const QSharedPointer<QmlStub> stub = factory->get(nodeId);
    if (!stub)
        return {};
    stub->device()->setUpLimit(0);
    stub->device()->setDownLimit(downLimit);
    return stub;
}

void setGroups(QmlStub *stub, const QList<quint32> &groups, const QString &where, QStringList &warnings)
{
    DTSMotorDevice *device = stub->device();
    const int slotCount = device->groupCount();
    // The shorter of the two counts ends the loop. With 18 groups for 16 slots, slots 0 to 15 are
    // set and the warning names slot 15 as the last; with fewer groups than slots, the remaining
    // slots are not touched.
    for (int slot = 0; slot < groups.size() && slot < slotCount; ++slot)
        device->setGroupAddr(quint8(slot), groups.at(slot));
    if (groups.size() > slotCount)
        warn(kClass, warnings,
             QStringLiteral("%1: %2 groups for %3 group slots; the groups after slot %4 are left out")
                 .arg(where)
                 .arg(groups.size())
                 .arg(slotCount)
                 .arg(slotCount - 1));
}

void warn(const char *className, QStringList &warnings, const QString &text)
{
    // The list grows to 1001 lines at most: 1000 problems, then the closing line, appended when
    // the size is exactly 1000. After that, problems are neither kept nor logged.
    if (warnings.size() > kMaxWarnings)
        return;
    const QString line = warnings.size() < kMaxWarnings
                             ? text
                             : QStringLiteral("more problems follow; only the first %1 are listed").arg(kMaxWarnings);
    qCWarning(lcStubsFile).noquote() << QStringLiteral("[%1]: %2").arg(QLatin1String(className), line);
    warnings.append(line);
}

} // namespace StubsFile

class StubsLoaderPrivate
{
public:
    QString errorString;
    QStringList warnings;

    // Gets the public object because setErrorString() and its signal belong to that one, and this
    // class holds no pointer back to it.
    bool readJson(StubsLoader *q, const QByteArray &content);
    // `made` maps a node ID to the entry that last made a stub for it during this load.
    void readEntry(const QJsonValue &value, int entry, QMap<ZVK::Addr, int> &made);
    void warn(const QString &text) { StubsFile::warn(kClass, warnings, text); }
    // What a Hubline parse leaves: its warnings and error text become ours.
    bool takeOutcome(StubsLoader *q, const HublineIPLoader &loader, bool ok)
    {
        // The warnings are set before the error text, since setErrorString() may emit and a slot
        // may then ask for warnings().
        warnings = loader.warnings();
        q->setErrorString(loader.errorString());
        return ok;
    }
};

StubsLoader::StubsLoader(QObject *parent) : QObject(parent), d_ptr(new StubsLoaderPrivate) {}

StubsLoader::~StubsLoader() = default;

QString StubsLoader::errorString() const
{
    return d_func()->errorString;
}

QStringList StubsLoader::warnings() const
{
    return d_func()->warnings;
}

void StubsLoader::setErrorString(const QString &error)
{
    Q_D(StubsLoader);
    // Only a change is announced: two loads in a row that fail with the same text emit the signal
    // once.
    if (d->errorString == error)
        return;
    d->errorString = error;
    emit errorStringChanged(error);
}

StubsLoader::Type StubsLoader::typeOf(const QString &file, Type type)
{
    if (type != AUTO)
        return type;
    // The comparison heeds case, so "site.buco" gives HUBLINEIP and "site.BUCO" gives CONFIGTOOL.
    return file.endsWith(QLatin1String(".buco")) ? HUBLINEIP : CONFIGTOOL;
}

ZVKObject::Type StubsLoader::stubType(uint fileNodeType)
{
    switch (fileNodeType) {
    case ZVK::NODETYPE_WREN28:
        return ZVKObject::Wren28;
    case ZVK::NODETYPE_ALTAIR:
        return ZVKObject::Altair;
    case ZVK::NODETYPE_CORVO40:
        return ZVKObject::Corvo40;
    case ZVK::NODETYPE_MERLIN45:
        return ZVKObject::Merlin45;
    default:
        // ZVKObj is the mark for "no model"; make() and readEntry() both test for it before they
        // ask for a stub.
        return ZVKObject::ZVKObj;
    }
}

bool StubsLoader::load(const QString &file, StubsLoader::Type type)
{
    Q_D(StubsLoader);
    d->warnings.clear();
    if (typeOf(file, type) == HUBLINEIP) {
        HublineIPLoader loader;
        const bool ok = loader.parse(file);
        return d->takeOutcome(this, loader, ok);
    }
    return _load(file);
}

bool StubsLoader::loadData(const QByteArray &data, StubsLoader::Type type)
{
    Q_D(StubsLoader);
    d->warnings.clear();
    if (type == HUBLINEIP) {
        HublineIPLoader loader;
        const bool ok = loader.parse(data);
        return d->takeOutcome(this, loader, ok);
    }
    return d->readJson(this, data);
}

bool StubsLoader::_load(const QString &file)
{
    Q_D(StubsLoader);
    // Cleared here as well, because a subclass can call this reader without going through load().
    d->warnings.clear();
    QByteArray content;
    QString error;
    if (!StubsFile::read(file, content, error, true)) {
        setErrorString(error);
        return false;
    }
    return d->readJson(this, content);
}

bool StubsLoaderPrivate::readJson(StubsLoader *q, const QByteArray &content)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    // fromJson() gives a null document when the text does not parse, and parseError then holds the
    // reason and the offset.
    if (document.isNull()) {
        q->setErrorString(QStringLiteral("Failed to parse json: %1 at offset %2")
                              .arg(parseError.errorString())
                              .arg(parseError.offset));
        return false;
    }
    // A project is a list of stubs; an object is some other file, and loading
    // nothing from it must not look like success.
    if (!document.isArray()) {
        q->setErrorString(QStringLiteral("Failed to parse json: the document is an object, not a list of stubs"));
        return false;
    }
    const QJsonArray array = document.array();
    // Checked before the first entry is read, so a list that is too long makes no stub at all.
    if (array.size() > StubsLoader::MaxDevices) {
        q->setErrorString(QStringLiteral("The project lists %1 entries; at most %2 devices can be simulated")
                              .arg(array.size())
                              .arg(StubsLoader::MaxDevices));
        return false;
    }
    // From here on the load counts as a success: entries can only add warnings, and the result is
    // true even if each of them is skipped.
    q->setErrorString(QString());
    QMap<ZVK::Addr, int> made;
    // Entries are numbered from 1 in the warnings, so array index 0 is "entry 1".
    for (int i = 0; i < array.size(); ++i)
        readEntry(array.at(i), i + 1, made);
    return true;
}

// Reads and checks the values before make() is called, so an entry given up on leaves a stub
// already at its address as it was. A bad node ID or node type drops the entry; a bad limit, group
// or label is warned about and replaced by a default or left out.
void StubsLoaderPrivate::readEntry(const QJsonValue &value, int entry, QMap<ZVK::Addr, int> &made)
{
    const QString where = QStringLiteral("entry %1").arg(entry);
    // An element that is not an object becomes an empty one here, so it ends in the warning that
    // "nodeID" is nothing.
    const QJsonObject object = value.toObject();
    const QJsonValue idValue = object.value(QLatin1String("nodeID"));
    ZVK::Addr nodeId = 0;
    QString why;
    if (!idValue.isString()) {
        warn(QStringLiteral("corrupted json file: %1: \"nodeID\" is %2, not a text").arg(where, jsonText(idValue)));
        return;
    }
    if (!StubsFile::parseNodeId(idValue.toString(), nodeId, why)) {
        warn(QStringLiteral("corrupted json file: %1: %2").arg(where, why));
        return;
    }
    const QString device = QStringLiteral("%1 (node ID %2)").arg(where, ZVK::toString(nodeId));

    quint32 nodeType = 0;
    const QJsonValue typeValue = object.value(QLatin1String("nodeType"));
    if (!typeValue.isUndefined() && !wholeNumber(typeValue, 0xFFFFFFFF, nodeType)) {
        warn(QStringLiteral("corrupted json file: %1: \"nodeType\" is %2, not a number")
                 .arg(device, jsonText(typeValue)));
        return;
    }
    // Node types without a motor model are other devices of the site.
    if (StubsLoader::stubType(nodeType) == ZVKObject::ZVKObj)
        return;

    quint32 downLimit = 0;
    const QJsonValue limitValue = object.value(QLatin1String("downLimit"));
    // The bound is what the quint16 parameter of make() can hold: 70000 is warned about and
    // becomes 0, where a bare cast would give 4464. An absent limit is 0 without a warning.
    if (!limitValue.isUndefined() && !wholeNumber(limitValue, 0xFFFF, downLimit)) {
        warn(QStringLiteral("%1: \"downLimit\" is %2, not a number from 0 to 65535; 0 is taken")
                 .arg(device, jsonText(limitValue)));
        downLimit = 0;
    }

    QList<quint32> groups;
    const QJsonValue groupsValue = object.value(QLatin1String("groups"));
    if (groupsValue.isArray()) {
        const QJsonArray list = groupsValue.toArray();
        for (int slot = 0; slot < list.size(); ++slot) {
            quint32 address = 0;
            if (!wholeNumber(list.at(slot), ZVK::NodeIdMask, address)) {
                warn(QStringLiteral("%1: group slot %2 is %3, not a group address from 0 to %4; 0 is taken")
                         .arg(device)
                         .arg(slot)
                         .arg(jsonText(list.at(slot)))
                         .arg(ZVK::NodeIdMask));
                // A bad address takes up its slot as 0 and is not skipped, so those after it keep
                // their places: [5, "x", 9] puts 5, 0 and 9 into slots 0, 1 and 2.
                address = 0;
            }
            groups.append(address);
        }
    } else if (!groupsValue.isUndefined()) {
        warn(QStringLiteral("%1: \"groups\" is %2, not a list; no groups are set").arg(device, jsonText(groupsValue)));
    }

    QByteArray label;
    const QJsonValue labelValue = object.value(QLatin1String("label"));
    // Kept apart from the text, because an empty label is still set on the device, while a missing
    // one leaves the model's own label alone.
    const bool hasLabel = labelValue.isString();
    if (hasLabel) {
        label = labelValue.toString().toUtf8();
        // Counts UTF-8 bytes, not characters, so a letter such as "ü" takes two.
        if (label.size() > DTSStdProxy::MaxLabelSize)
            warn(QStringLiteral("%1: the label holds %2 bytes; a device keeps the first %3")
                     .arg(device)
                     .arg(label.size())
                     .arg(DTSStdProxy::MaxLabelSize));
    } else if (!labelValue.isUndefined()) {
        warn(QStringLiteral("%1: \"label\" is %2, not a text; no label is set").arg(device, jsonText(labelValue)));
    }

    const QSharedPointer<QmlStub> stub = StubsFile::make(nodeType, nodeId, quint16(downLimit));
    if (!stub)
        return;
    // Looked up before the insert below overwrites it. If entries 2, 5 and 7 share a node ID, the
    // warning for 7 names entry 5. Entries dropped earlier never get here and do not count as a
    // first use.
    if (made.contains(nodeId))
        warn(QStringLiteral("%1: the node ID was already given in entry %2; this entry replaces it")
                 .arg(device)
                 .arg(made.value(nodeId)));
    made.insert(nodeId, entry);
    StubsFile::setGroups(stub.data(), groups, device, warnings);
    if (hasLabel)
        stub->device()->setLabel(label);
    // The wrapper copied state and position when it was created, before limits, groups and label
    // were set, so it reads them again now.
    stub->refresh();
}

bool StubsLoader::save(const QString &file)
{
    StubsFactory *factory = StubsFactory::instance();
    QJsonArray array;
    // Node IDs come in ascending order, so the file is sorted by them whatever order the stubs
    // were made in.
    for (uint nodeId : factory->stubs()) {
        const QSharedPointer<QmlStub> stub = factory->get(nodeId);
        if (!stub)
            continue;
        const DTSMotorDevice *device = stub->device();
        // Every slot up to the last one in use, so that each address comes
        // back in its own slot: a reader sets the slots in list order.
        QJsonArray groups;
        int used = device->groupCount();
        // Cuts off only the zeros at the end: slots 5, 0, 9, 0, 0 leave `used` at 3 and write [5,
        // 0, 9]. With no address set the list is empty.
        while (used > 0 && device->groupAddr(quint8(used - 1)) == 0)
            --used;
        for (int slot = 0; slot < used; ++slot)
            groups.append(qint64(device->groupAddr(quint8(slot))));
        // The upper end limit is not written, as make() sets it to 0 on loading.
        QJsonObject entry{{QStringLiteral("nodeID"), ZVK::toString(device->nodeId())},
                          {QStringLiteral("nodeType"), int(device->nodeType())},
                          {QStringLiteral("downLimit"), int(device->downLimit())},
                          {QStringLiteral("groups"), groups}};
        // Up to the first NUL, as the tool writes labels (UTF-8). An empty
        // label is written too: it must not come back as the factory one.
        const QByteArray label = device->label();
        // indexOf() gives -1 for a label without a NUL, and then all of it is taken.
        const int end = label.indexOf('\0');
        entry.insert(QStringLiteral("label"), QString::fromUtf8(end < 0 ? label : label.left(end)));
        array.append(entry);
    }

    // Written beside the file and put in its place only when complete, so a
    // full disk or a failing write never leaves half a project behind.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) {
        setErrorString(out.errorString());
        return false;
    }
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Indented);
    // commit() is reached only after a complete write. On either failure the QSaveFile goes out of
    // scope uncommitted, which discards the new data and keeps the earlier file.
    if (out.write(bytes) != bytes.size() || !out.commit()) {
        setErrorString(out.errorString());
        return false;
    }
    setErrorString(QString());
    return true;
}
