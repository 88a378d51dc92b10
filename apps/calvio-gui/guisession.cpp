/*
 * Backs the window's QML with the rehearsal line, the simulated devices on it and the conversions
 * between typed hexadecimal text and numbers or bytes. Loading a project or adding a site first
 * goes through startRehearsal(), which makes the line the current bus. A change of the stubs then
 * reaches hostFirmware(), which gives new devices a firmware host. Those hosts open the line's far
 * end on demand, and a shared count of open ends decides whether the line relays frames. Loading,
 * saving, parsing groups and editing frames report through one last-error text, which a later
 * success clears.
 */
#include "guisession.h"

#include <devicetypes.h>
#include <labeltext.h>
#include <grouptask.h>
#include <qmlstub.h>
#include <simfirmwarehost.h>
#include <flasqbus.h>
#include <stubs.h>
#include <task.h>
#include <busfactory.h>
#include <objectfactory.h>
#include <qmlserialportlist.h>
#include <stubsloader.h>
#include <dtsmotor.h>
#include <zvkdcmotorobject.h>
#include <zvkmotorobject.h>
#include <zvkstdobject.h>
#include <zvkbus.h>
#include <zvklistenermodel.h>
#include <zvklistenerviewmodel.h>
#include <zvkmessage.h>
#include <stubsfactory.h>
#include <zvk.h>
#include <zvkobject.h>

#include <QHash>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QStringList>

namespace {
// FFFFFF addresses every node and FFFFFE is the tool itself.
constexpr quint32 kMaxNodeId = 0xFFFFFD;

// Shared by addSimulatedSite() and motorTypeNames(), so the names offered and the models made come
// from one list in one order.
const QList<ZVKObject::Type> &simulatedTypes()
{
    static const QList<ZVKObject::Type> types = {ZVKObject::Corvo40, ZVKObject::Merlin45,
                                                 ZVKObject::Wren28, ZVKObject::Altair};
    return types;
}
// Hexadecimal bytes as a user types them: pairs of digits, spaces allowed
// between bytes. False for an odd digit count or anything else.
bool parseHexBytes(const QString &text, QByteArray &bytes)
{
    QString digits;
    for (const QString &part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Each part must hold whole bytes by itself: "1A 2B3C" gives three bytes, while "1 A2B"
        // fails at its first part although its four digits would make two bytes.
        if (part.size() % 2)
            return false;
        digits += part;
    }
    // fromHex() skips characters that are not hexadecimal instead of failing, so they have to be
    // refused before it runs.
    for (const QChar c : qAsConst(digits)) {
        const QChar lower = c.toLower();
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(lower >= QLatin1Char('a') && lower <= QLatin1Char('f')))
            return false;
    }
    // Blank text gets this far too and gives an empty array with true.
    bytes = QByteArray::fromHex(digits.toLatin1());
    return true;
}

// A number of at most `maxDigits` hexadecimal digits, "0x" allowed.
bool parseHexNumber(const QString &text, int maxDigits, uint &value)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    value = digits.toUInt(&ok, 16);
    // The prefix is cut before the length is tested: with maxDigits 2, "0x1A" counts as two digits
    // and passes, while "01A" counts as three and fails.
    return ok && !digits.isEmpty() && digits.size() <= maxDigits;
}

// Pads with zeros on the left, so 0xA with two digits gives "0A". The width is a minimum, not a
// limit: callers mask the value first when it must not come out longer.
QString hexText(quint32 value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// The keys double as the list of legal field names, which editFrame() and frameField() check
// against. The node type and the payload are columns of the view model only, so an edit goes
// through the view model and not straight to its source.
const QHash<QString, int> &frameFields()
{
    static const QHash<QString, int> fields = {
        {QStringLiteral("cmd"), ZVKListenerModel::CmdColumn},
        {QStringLiteral("src"), ZVKListenerModel::SrcColumn},
        {QStringLiteral("dest"), ZVKListenerModel::DestColumn},
        {QStringLiteral("raw"), ZVKListenerModel::RawColumn},
        {QStringLiteral("nodeType"), ZVKListenerViewModel::NodeTypeColumn},
        {QStringLiteral("frameData"), ZVKListenerViewModel::FrameDataColumn}};
    return fields;
}
} // namespace

GuiSession::GuiSession(QObject *parent)
    : QObject(parent)
    , m_ports(new QMLSerialPortList(this))
{
    BusFactory *buses = BusFactory::instance();
    // isRehearsing() looks at both the bus and its identifier, so a change of either can flip the
    // property.
    connect(buses, &BusFactory::busChanged, this, &GuiSession::rehearsingChanged);
    connect(buses, &BusFactory::busUUIDChanged, this, &GuiSession::rehearsingChanged);
    connect(StubsFactory::instance(), &StubsFactory::stubsChanged, this, &GuiSession::hostFirmware);
}

QObject *GuiSession::serialPorts() const
{
    return m_ports;
}

bool GuiSession::loadProject(const QString &file)
{
    if (file.trimmed().isEmpty()) {
        setError(tr("Type the path of a project file first."));
        return false;
    }
    // startRehearsal() has already set the error when it fails.
    if (!startRehearsal())
        return false;
    StubsLoader loader;
    if (!loader.load(file.trimmed())) {
        setError(tr("The project %1 could not be read: %2").arg(file, loader.errorString()));
        return false;
    }
    const QStringList skipped = loader.warnings();
    // Skipped entries do not fail the load. The result is true and the last error carries a
    // notice, so a caller has to go by the result to tell the two apart.
    setError(skipped.isEmpty() ? QString()
                               : tr("%n entries of the project were skipped, the first: %1", nullptr,
                                    skipped.size()).arg(skipped.first()));
    return true;
}

bool GuiSession::saveProject(const QString &file)
{
    if (file.trimmed().isEmpty()) {
        setError(tr("Type the path of the project file to write first."));
        return false;
    }
    StubsLoader loader;
    if (!loader.save(file.trimmed())) {
        setError(tr("The project %1 could not be written: %2").arg(file, loader.errorString()));
        return false;
    }
    setError(QString());
    return true;
}

bool GuiSession::isRehearsing() const
{
    BusFactory *buses = BusFactory::instance();
    // The identifier is empty until a rehearsal has started once. Testing that first keeps an
    // unset identifier from matching a bus that reports an empty one.
    return !m_lineUuid.isEmpty() && buses->bus() && buses->busUUID() == m_lineUuid;
}

void GuiSession::setError(const QString &error)
{
    // The same text set again is not announced, so a failure repeated in a row raises the signal
    // once.
    if (m_lastError == error)
        return;
    m_lastError = error;
    emit lastErrorChanged();
}

bool GuiSession::startRehearsal()
{
    QString error;
    // Asked for on each call, also while a rehearsal runs; the serial side below is opened only
    // when the line is not the current bus.
    if (!m_line.openFarEnd(error)) {
        setError(error);
        return false;
    }
    BusFactory *buses = BusFactory::instance();
    // Simulated devices join whatever bus is current, so a real bus the user
    // opened since must give way to the rehearsal line first.
    if (!isRehearsing()) {
        if (!buses->openSerial(m_line.portName())) {
            setError(tr("The rehearsal line did not open: %1").arg(buses->lastError()));
            return false;
        }
        // The factory names the port as the serial port reports it.
        m_lineUuid = buses->busUUID();
        // Signals sent from within openSerial() come before m_lineUuid is updated, so
        // isRehearsing() still compares with the old value for them. This one follows when the
        // comparison can hold.
        emit rehearsingChanged();
    }
    setError(QString());
    return true;
}

int GuiSession::addSimulatedSite(int perModel, quint32 seed)
{
    // Zero is returned both when nothing was asked for and when the line did not open; only the
    // second sets the error.
    if (perModel <= 0 || !startRehearsal())
        return 0;
    StubsFactory *stubs = StubsFactory::instance();
    // A fixed seed repeats the same draw, so the same call on an empty factory gives the same node
    // IDs. Stubs that already exist can shift the sequence, because an ID in use is drawn again.
    QRandomGenerator random(seed);
    int made = 0;
    for (int i = 0; i < perModel; ++i) {
        // One device of each type per round: with perModel 3 and the four types, twelve devices
        // are made, the types taking turns.
        for (ZVKObject::Type type : simulatedTypes()) {
            quint32 id = 0;
            do {
                // bounded() excludes its upper end, hence the + 1: 0xFFFFFD can be drawn, while 0,
                // 0xFFFFFE and 0xFFFFFF cannot.
                id = random.bounded(1u, kMaxNodeId + 1);
            } while (stubs->exists(id));
            if (!stubs->createStub(type, id)) {
                setError(tr("No simulated %1 could be made").arg(ZVKObject::typeToString(type)));
                // The devices made so far stay, and their number is returned together with the
                // error.
                return made;
            }
            ++made;
        }
    }
    return made;
}

QVariantMap GuiSession::deviceInfo(uint uuid) const
{
    const QSharedPointer<ZVKObject> device = ObjectFactory::instance()->object(uuid);
    if (!device)
        return QVariantMap();
    // These keys are there for each known device. The blocks below add more by what the object can
    // be cast to; they are independent tests, so one object can pass through several.
    QVariantMap info{{QStringLiteral("uuid"), uuid},
                     {QStringLiteral("nodeID"), hexId(device->address())},
                     {QStringLiteral("type"), ZVKObject::typeToString(device->type())},
                     {QStringLiteral("label"), labelText(device->label())}};
    if (auto *motor = qobject_cast<ZVKMotorObject *>(device.data())) {
        info.insert(QStringLiteral("position"), device->proxyRuntime().getConstData().posPCent);
        const MotorConfigDataData &config = motor->proxyMotorConfig().getConstData();
        // 0xFFFF is shown as "?" instead of 65535, so an end limit without a usable value does not
        // look like a position.
        auto limit = [](quint16 value) { return value == 0xFFFF ? QStringLiteral("?") : QString::number(value); };
        info.insert(QStringLiteral("rotDirection"), int(config.rotDirection));
        info.insert(QStringLiteral("direction"),
                    config.rotDirection == DTSMotor::STANDARD_DIRECTION   ? QStringLiteral("standard")
                    : config.rotDirection == DTSMotor::REVERSED_DIRECTION ? QStringLiteral("reversed")
                                                                          : QStringLiteral("unknown"));
        info.insert(QStringLiteral("limits"), QStringLiteral("up %1, down %2").arg(limit(config.upEndLimit),
                                                                                  limit(config.downEndLimit)));
        QStringList ips;
        for (int i = 0; i < config.ips.size(); ++i) {
            // Slots holding 0xFF are left out, and the others keep their slot number: if only the
            // third is set, to 50, the text is "IP3 50 %".
            if (config.ips.at(i).pct != 0xFF)
                ips.append(QStringLiteral("IP%1 %2 %").arg(i + 1).arg(config.ips.at(i).pct));
        }
        info.insert(QStringLiteral("ips"), ips.isEmpty() ? QStringLiteral("none") : ips.join(QStringLiteral(", ")));
    }
    if (auto *dc = qobject_cast<ZVKDCMotorObject *>(device.data())) {
        const DCMotorConfigDataData &config = dc->proxyDCMotorConfig().getConstData();
        info.insert(QStringLiteral("upSpeed"), int(config.upRollingSpeed));
        info.insert(QStringLiteral("downSpeed"), int(config.downRollingSpeed));
        info.insert(QStringLiteral("slowSpeed"), int(config.slowRollingSpeed));
        info.insert(QStringLiteral("softStartStatus"), config.softStartStatus);
        info.insert(QStringLiteral("softStartValue"), int(config.softStartValue));
        info.insert(QStringLiteral("softStopStatus"), config.softStopStatus);
        info.insert(QStringLiteral("softStopValue"), int(config.softStopValue));
        info.insert(QStringLiteral("speeds"), QStringLiteral("up %1, down %2, slow %3")
                                                  .arg(config.upRollingSpeed)
                                                  .arg(config.downRollingSpeed)
                                                  .arg(config.slowRollingSpeed));
        info.insert(QStringLiteral("ramps"), QStringLiteral("start %1 (%2), stop %3 (%4)")
                                                 .arg(config.softStartValue)
                                                 .arg(config.softStartStatus ? QStringLiteral("on") : QStringLiteral("off"))
                                                 .arg(config.softStopValue)
                                                 .arg(config.softStopStatus ? QStringLiteral("on") : QStringLiteral("off")));
    }
    static const char *const upToDate[] = {"not checked", "outdated", "up to date"};
    const int checked = int(device->isUpToDate());
    // The state is used as an index into the texts, so a value outside the three leaves the key
    // "firmware" out instead of reading past the array.
    if (checked >= 0 && checked < 3)
        info.insert(QStringLiteral("firmware"), QString::fromLatin1(upToDate[checked]));
    if (auto *std = qobject_cast<ZVKStdObject *>(device.data())) {
        QVariantList groups;
        // Zero entries are handed on as they are; groupsText() drops them when it makes the text.
        for (quint32 group : std->proxyStdConfig().getConstData().groups)
            groups.append(group);
        info.insert(QStringLiteral("groups"), groups);
    }
    return info;
}

QString GuiSession::hexId(const QVariant &nodeID) const
{
    if (!nodeID.isValid() || nodeID.isNull())
        return QString();
    // Only the low 24 bits are shown, padded to six digits: 0x1001A2B3 gives "01A2B3". A valid 0
    // gives "000000", not the empty text.
    return QStringLiteral("%1").arg(nodeID.toUInt() & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

int GuiSession::parseHexId(const QString &text) const
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    // The range counts as well as the digits: "0x1a" gives 26, while "0" and "FFFFFE" give -1. Six
    // digits fit an int, so an accepted ID cannot be mistaken for the -1.
    if (!ok || digits.isEmpty() || digits.size() > 6 || value == 0 || value > kMaxNodeId)
        return -1;
    return int(value);
}

QString GuiSession::labelText(const QVariant &label) const
{
    // The device's bytes, or the registry's text of them; decoded as the
    // command line decodes them: UTF-8 where it is, Latin-1 where the bytes
    // are no complete UTF-8.
    QString shown = DeviceLabels::text(ObjectFactory::labelBytes(label));
    // A label comes from a device: never let it steer the display.
    for (QChar &c : shown) {
        // This category includes tab, line feed and escape. Each is replaced one for one, so the
        // text keeps its length.
        if (c.category() == QChar::Other_Control)
            c = QChar(0xFFFD);
    }
    return shown;
}

QVariantList GuiSession::parseGroups(const QString &text)
{
    QVariantList groups;
    // Commas and white space separate alike, also in runs: "A001, C040" gives the numbers 40961
    // and 49216.
    const QStringList parts = text.split(QRegExp(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        if (!ok || part.size() > 6) {
            // One malformed part discards the whole list, including the parts read before it.
            setError(tr("'%1' is not a group address (hexadecimal, up to 6 digits)").arg(part));
            return QVariantList();
        }
        groups.append(value);
    }
    // Blank text ends here with an empty list too, so the cleared error is what tells it from
    // malformed input.
    setError(QString());
    return groups;
}

QString GuiSession::groupsText(const QVariant &groups) const
{
    QStringList parts;
    const QVariantList list = groups.toList();
    for (const QVariant &value : list) {
        const uint group = value.toUInt();
        // A zero entry takes no place in the text. Four digits are a minimum: 1 gives "0001" and
        // 0x12345 gives "12345". parseGroups() reads the result back.
        if (group)
            parts.append(QStringLiteral("%1").arg(group, 4, 16, QLatin1Char('0')).toUpper());
    }
    return parts.join(QStringLiteral(", "));
}

QStringList GuiSession::motorTypeNames() const
{
    QStringList names;
    for (ZVKObject::Type type : simulatedTypes())
        names.append(ZVKObject::typeToString(type));
    return names;
}

QVariantList GuiSession::typeFamily(int type) const
{
    QVariantList types;
    // The number comes from QML as a plain int, so its range is tested before it is cast to the
    // enumeration; outside it the list is empty.
    if (type < ZVKObject::ZVKObj || type > ZVKObject::TypeMax)
        return types;
    for (ZVKObject::Type member : DeviceTypes::andDerived(ZVKObject::Type(type)))
        types.append(int(member));
    return types;
}

bool GuiSession::editFrame(QObject *log, int row, const QString &field, const QString &text)
{
    auto *view = qobject_cast<ZVKListenerViewModel *>(log);
    ZVKListenerModel *source = view ? view->listenerModel() : nullptr;
    // A null log, an object of another class and a view without a model all end up with a null
    // source, so one test covers them. The row number is used for the view and its source alike,
    // which relies on both listing the frames in the same order.
    if (!source || row < 0 || row >= view->rowCount()) {
        setError(tr("Pick a frame of the log first."));
        return false;
    }
    if (!frameFields().contains(field)) {
        setError(tr("'%1' is not a field of a frame.").arg(field));
        return false;
    }
    const int column = frameFields().value(field);
    QVariant value;
    uint number = 0;
    QByteArray bytes;
    if (field == QLatin1String("cmd") || field == QLatin1String("nodeType")) {
        if (!parseHexNumber(text, 2, number)) {
            setError(tr("'%1' is not a byte (two hexadecimal digits).").arg(text));
            return false;
        }
        value = number;
    } else if (field == QLatin1String("src") || field == QLatin1String("dest")) {
        if (!parseHexNumber(text, 6, number)) {
            setError(tr("'%1' is not a node ID (up to six hexadecimal digits).").arg(text));
            return false;
        }
        value = number;
    } else {
        // Only "raw" and "frameData" get here, as the field names were checked above. A raw edit
        // may fill a whole frame, a payload edit only the payload's share of it.
        const int most = field == QLatin1String("raw") ? ZVKMessage::MaxSize : ZVKMessage::MaxPayloadSize;
        if (!parseHexBytes(text, bytes)) {
            setError(tr("'%1' is not a row of bytes (pairs of hexadecimal digits).").arg(text));
            return false;
        }
        if (bytes.size() > most) {
            setError(tr("%1 bytes are more than a frame holds here (%2).").arg(bytes.size()).arg(most));
            return false;
        }
        value = bytes;
    }
    if (!view->setData(view->index(row, column), value, Qt::EditRole)) {
        // The refusal is explained by what the row holds now. If that decodes, the new value was
        // at fault; if not, a single field has no frame to be written into, and only a raw edit
        // can help.
        const bool decodes = ZVKMessage(source->data(source->index(row, ZVKListenerModel::RawColumn)).toByteArray()).isValid();
        setError(field == QLatin1String("raw") ? tr("The log did not take the edit.")
                 : decodes ? tr("The log did not take the edit: the frame would no longer be one a device takes.")
                           : tr("The log did not take the edit: this row holds no frame that decodes; edit its raw frame."));
        return false;
    }
    // The log has taken the bytes by now, so the result is true and the last error is only a
    // notice.
    if (field == QLatin1String("raw") && !ZVKMessage(bytes).isValid()) {
        setError(tr("Kept as typed: it does not decode as a frame, so command and addresses stay as they were."));
        return true;
    }
    setError(QString());
    return true;
}

QString GuiSession::frameField(QObject *log, int row, const QString &field) const
{
    auto *view = qobject_cast<ZVKListenerViewModel *>(log);
    ZVKListenerModel *source = view ? view->listenerModel() : nullptr;
    if (!source || row < 0 || row >= source->rowCount() || !frameFields().contains(field))
        return QString();
    // Reads from the source model, not the view, and formats here, so the text has the form that
    // editFrame() accepts.
    const auto stored = [&](int column) { return source->data(source->index(row, column)); };
    const QByteArray raw = stored(ZVKListenerModel::RawColumn).toByteArray();
    const ZVKMessage frame(raw);
    if (field == QLatin1String("cmd"))
        return hexText(stored(ZVKListenerModel::CmdColumn).toUInt() & 0xFF, 2);
    if (field == QLatin1String("src"))
        return hexText(stored(ZVKListenerModel::SrcColumn).toUInt() & 0xFFFFFF, 6);
    if (field == QLatin1String("dest"))
        return hexText(stored(ZVKListenerModel::DestColumn).toUInt() & 0xFFFFFF, 6);
    // The node type is taken from the third byte of the raw frame, so a row with two bytes or
    // fewer gives an empty text.
    if (field == QLatin1String("nodeType"))
        return raw.size() > 2 ? hexText(quint8(raw.at(2)), 2) : QString();
    // Raw bytes are shown even when they do not decode, while the payload depends on the decoded
    // frame. The space between bytes, as in "01 A0", is one that parseHexBytes() allows.
    const QByteArray bytes = field == QLatin1String("raw") ? raw : frame.payload();
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString GuiSession::bytesText(const QVariant &bytes) const
{
    return QString::fromLatin1(bytes.toByteArray());
}

QObject *GuiSession::deviceTask(QObject *groupTask) const
{
    auto *group = qobject_cast<GroupTask *>(groupTask);
    QObject *task = group ? group->innerJob().task() : nullptr;
    // The worker owns its task: QML must not collect it with the last reference.
    if (task)
        QQmlEngine::setObjectOwnership(task, QQmlEngine::CppOwnership);
    return task;
}

QList<SimFirmwareHost *> GuiSession::firmwareHosts() const
{
    QList<SimFirmwareHost *> hosts;
    StubsFactory *stubs = StubsFactory::instance();
    // The session keeps no list of the hosts: each is looked up as a child of its device. The
    // pointers returned belong to the devices and go with them, so a caller must not hold on to
    // them.
    for (uint node : stubs->stubs()) {
        const QSharedPointer<QmlStub> stub = stubs->get(node);
        if (SimFirmwareHost *host = stub && stub->device() ? stub->device()->findChild<SimFirmwareHost *>() : nullptr)
            hosts.append(host);
    }
    return hosts;
}

void GuiSession::hostFirmware()
{
    StubsFactory *stubs = StubsFactory::instance();
    for (uint node : stubs->stubs()) {
        const QSharedPointer<QmlStub> stub = stubs->get(node);
        DTSMotorDevice *device = stub ? stub->device() : nullptr;
        // This runs over all stubs on each change, so a device that already has a host is passed
        // over; otherwise it would gain another one each time.
        if (!device || device->findChild<SimFirmwareHost *>())
            continue;
        ZVKObject::Type type = ZVKObject::Altair; // no bootloader of its own
        if (qobject_cast<Corvo40Stub *>(device))
            type = ZVKObject::Corvo40;
        else if (qobject_cast<Merlin45Stub *>(device))
            type = ZVKObject::Merlin45;
        else if (qobject_cast<Wren28Stub *>(device))
            type = ZVKObject::Wren28;
        // The bootloader's side of the line; the relay carries frames while it
        // is open, and only then.
        auto openLine = [this](QObject *parent) -> FlasqBus * {
            auto *line = new FlasqBus(m_line.farPortName(), parent);
            // A line that cannot be opened is deleted before the count is touched and before
            // destroyed is connected, so the count rises and falls only for lines that did open.
            if (m_line.farPortName().isEmpty() || !line->open()) {
                delete line;
                return nullptr;
            }
            // A count and not a flag, since several bootloaders can be open at once: with two
            // lines, closing one leaves 1 and the relay goes on, and closing the other gives 0 and
            // stops it.
            m_line.setRelaying(++m_bootloaderLines > 0);
            // The count falls when the line object is destroyed, so whoever holds the line ends
            // the relay by deleting it. With the session as context, the connection is gone once
            // the session itself is.
            connect(line, &QObject::destroyed, this, [this] { m_line.setRelaying(--m_bootloaderLines > 0); });
            return line;
        };
        // The findChild() calls here and in firmwareHosts() rely on the host being a child of its
        // device.
        new SimFirmwareHost(device, type, openLine, device);
    }
}
