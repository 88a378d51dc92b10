/*
 * Simulates a DTS node on a simulated line. Incoming frames take two paths: onBusMessage() keeps
 * the traffic and error counters, while receive() notes the timing of a request before request()
 * checks it and handleRequest() acts on it. Replies pass through answer(), which picks the start
 * time, and sendFrame(), which hands them to the line. The line's signals then drive the send
 * counters, the retries and, through frameLeft(), the switch to upload mode. In upload mode
 * incoming frames are ignored until restart().
 */
#include "dtsdevice.h"
#include "dtsdevice_p.h"

#include "zvkbus.h"
#include "zvkcall.h"
#include "zvksimline.h"
#include "zvksimlogging.h"

#include <busdata.h>

#include <QRandomGenerator>

namespace {
// What a node needs between the end of a request and the start of its answer.
constexpr qint64 kTurnaroundUs = 1000;

// A reply slot as long as the caller's bus counts it, so that every answer
// falls inside the caller's window.
qint64 replySlotUs(const ZVKSimLine *line)
{
    // Without a line, or when its bus is no ZVKBus, the nominal slot length applies, converted
    // from milliseconds to microseconds.
    const auto *bus = line ? qobject_cast<const ZVKBus *>(line->bus()) : nullptr;
    return bus ? bus->replySlotUs() : qint64(ZVKCall::SlotMs) * 1000;
}

DTSStdProxy::NetworkConfig defaultConfig()
{
    return DTSStdProxy::NetworkConfig(DTSDevice::DefaultSlotCount, 0, 0, 0, 0, 0);
}

// The commands a deaf node still handles; without them deaf mode could not be switched off over
// the bus.
bool isNetworkConfigCmd(quint8 cmd)
{
    return cmd == DTS::GET_NETWORK_CONFIG || cmd == DTS::SET_NETWORK_CONFIG;
}

// Where a frame that fails ZVKMessage::isValid() went wrong, as a receiver's
// error counters see it.
enum class FrameError { Length, Crc, Data };

// The tests run from coarse to fine: the size check must come first because the later steps index
// into the frame, and the checksum means nothing until the length is right.
FrameError classify(const QByteArray &frame)
{
    if (frame.size() < ZVKMessage::MinSize || frame.size() > ZVKMessage::MaxSize)
        return FrameError::Length;
    // The length shares byte 1 with other bits, hence the mask; it counts the whole frame,
    // checksum included.
    if ((quint8(frame.at(1)) & ZVKMessage::LengthMask) != frame.size())
        return FrameError::Length;
    const quint16 sum = ZVKMessage::computeChecksum(frame, 0, frame.size() - ZVKMessage::ChecksumSize);
    // The checksum is carried high byte first: final bytes 0x12 0x34 give 0x1234.
    const quint16 carried = quint16((quint8(frame.at(frame.size() - 2)) << 8) | quint8(frame.at(frame.size() - 1)));
    if (sum != carried)
        return FrameError::Crc;
    // Length and checksum agree, so the frame was rejected for its content.
    return FrameError::Data;
}
} // namespace

// The base class gets no bus here; init() attaches it once the private data is filled and the
// signals are connected.
DTSDevice::DTSDevice(ZVK::Addr addr, ZVKBus *bus, QObject *parent)
    : ZVKDevice(addr, nullptr, parent), d_dev(new DTSDevicePrivate)
{
    init(bus);
}

// Lets a subclass supply its own extension of the private data.
DTSDevice::DTSDevice(DTSDevicePrivate &dd, ZVK::Addr addr, ZVKBus *bus, QObject *parent)
    : ZVKDevice(addr, nullptr, parent), d_dev(&dd)
{
    init(bus);
}

DTSDevice::~DTSDevice()
{
    Q_D(DTSDevice);
    // Nothing of a device that is gone may still go out on the line.
    if (d->line)
        d->line->cancel(this);
    // The handlers use the private data, so they are cut off here instead of waiting for QObject's
    // destructor, which runs after this class's members are gone.
    for (const QMetaObject::Connection &c : qAsConst(d->lineConnections))
        disconnect(c);
    disconnect(d->busMessageConnection);
}

void DTSDevice::init(ZVKBus *bus)
{
    Q_D(DTSDevice);
    d->config = defaultConfig();
    d->appVersion = AppVersion(5063000, 'A', 1);
    d->stackVersion = AppVersion(8816302, 'C', 7);
    d->serialNumber = QByteArrayLiteral("SIM") + ZVK::toString(nodeId()).toLatin1();
    // Single shot: a silent network counts as one failure, and the timer runs again only after new
    // traffic or another call of updateSupervision().
    d->supervisionTimer.setSingleShot(true);
    connect(&d->supervisionTimer, &QTimer::timeout, this, [this] {
        Q_D(DTSDevice);
        d->stat.setSupervisionFailure(d->stat.supervisionFailure() + 1);
        supervisionFailed();
    });
    // Connected before attach() below, so that the bus given to the constructor also passes
    // through onAttached().
    connect(this, &BusObject::attached, this, &DTSDevice::onAttached);
    connect(this, &BusObject::detached, this, &DTSDevice::onDetached);
    if (bus)
        attach(bus);
}

void DTSDevice::setAddr(ZVK::Addr addr)
{
    Q_D(DTSDevice);
    // A model with a fixed node type overrides the type in the address and keeps only the node ID;
    // 0 means that no type is fixed.
    if (d->modelType != 0)
        addr = ZVK::makeAddr(d->modelType, ZVK::nodeId(addr));
    ZVKDevice::setAddr(addr);
}

void DTSDevice::setModelNodeType(quint8 type)
{
    Q_D(DTSDevice);
    // Only the low four bits count, so 0x12 gives type 2. Setting the current address again then
    // applies the new type to it.
    d->modelType = type & 0x0F;
    setAddr(addr());
}

// ---- settings ----

QByteArray DTSDevice::label() const
{
    return d_func()->label;
}

void DTSDevice::setLabel(const QByteArray &label)
{
    Q_D(DTSDevice);
    const QByteArray cut = label.left(DTSStdProxy::MaxLabelSize);
    // QByteArray compares null and empty as equal, so nullness is checked separately: a label set
    // to empty differs from one that was never set.
    if (d->label == cut && d->label.isNull() == cut.isNull())
        return;
    d->label = cut;
    emit labelChanged(cut);
}

QByteArray DTSDevice::serialNumber() const
{
    return d_func()->serialNumber;
}

void DTSDevice::setSerialNumber(const QByteArray &serialNumber)
{
    d_func()->serialNumber = serialNumber.left(DTSStdProxy::MaxSerialNumberSize);
}

int DTSDevice::groupCount() const
{
    return GroupCount;
}

quint32 DTSDevice::groupAddr(quint8 index) const
{
    return index < GroupCount ? d_func()->groups[index] : 0;
}

// Returns false only for an index out of range. Setting the address already stored succeeds
// without a signal.
bool DTSDevice::setGroupAddr(quint8 index, quint32 address)
{
    Q_D(DTSDevice);
    if (index >= GroupCount)
        return false;
    address &= ZVK::NodeIdMask;
    if (d->groups[index] != address) {
        d->groups[index] = address;
        emit groupsChanged();
    }
    return true;
}

bool DTSDevice::isMember(ZVK::Addr group) const
{
    Q_D(const DTSDevice);
    const quint32 id = group & ZVK::NodeIdMask;
    // 0 marks an unused slot, so it must not match, or every node with a free slot would belong to
    // group 0.
    if (id == 0)
        return false;
    for (quint32 slot : d->groups) {
        if (slot == id)
            return true;
    }
    return false;
}

DTSDevice::AppVersion DTSDevice::appVersion() const
{
    return d_func()->appVersion;
}

void DTSDevice::setAppVersion(const AppVersion &version)
{
    d_func()->appVersion = version;
}

DTSDevice::AppVersion DTSDevice::stackVersion() const
{
    return d_func()->stackVersion;
}

void DTSDevice::setStackVersion(const AppVersion &version)
{
    d_func()->stackVersion = version;
}

DTSDevice::NetworkConfig DTSDevice::networkConfig() const
{
    return d_func()->config;
}

// Stores a complete record. Keep values are not resolved here; handleSetNetworkConfig() merges
// them with the current settings before it calls this.
void DTSDevice::setNetworkConfig(const NetworkConfig &config)
{
    Q_D(DTSDevice);
    NetworkConfig c = config;
    // Upload mode is a one-time command, not a setting, so it is never stored.
    c.setUploadMode(0);
    // Zero reply slots make no sense, so the current count stays.
    if (c.slotCount() == 0)
        c.setSlotCount(d->config.slotCount());
    // Compared after the adjustments above, so a request that changes nothing emits no signal and
    // does not restart the supervision timer.
    if (d->config == c)
        return;
    d->config = c;
    updateSupervision();
    emit networkConfigChanged();
}

bool DTSDevice::isDeaf() const
{
    return d_func()->config.deafMode() == 1;
}

void DTSDevice::setDeaf(bool deaf)
{
    NetworkConfig c = networkConfig();
    c.setDeafMode(deaf ? 1 : 0);
    setNetworkConfig(c);
}

bool DTSDevice::isDiscoveryEnabled() const
{
    return !d_func()->discovered;
}

// Stored inverted: the flag says that the node has been discovered.
void DTSDevice::setDiscoveryEnabled(bool enabled)
{
    Q_D(DTSDevice);
    if (d->discovered == !enabled)
        return;
    d->discovered = !enabled;
    emit discoveryChanged(enabled);
}

bool DTSDevice::isUploadMode() const
{
    return d_func()->uploadMode;
}

DTSDevice::NetworkStat DTSDevice::networkStat() const
{
    return d_func()->stat;
}

DTSDevice::NetworkErrorStat DTSDevice::networkErrorStat() const
{
    return d_func()->errors;
}

void DTSDevice::resetNetworkStat()
{
    d_func()->stat.clear();
}

void DTSDevice::resetNetworkErrorStat()
{
    d_func()->errors.clear();
}

ZVKSimLine *DTSDevice::line() const
{
    return d_func()->line;
}

// Acts like a power cycle: counters, pending frames, deaf mode and upload mode go, while label,
// groups, discovery mark and the other network settings stay.
void DTSDevice::restart()
{
    Q_D(DTSDevice);
    const bool wasUpload = d->uploadMode;
    d->uploadMode = false;
    // Also disarms an enterUploadMode() call that is still waiting in the event loop.
    d->uploadPending = false;
    if (d->line)
        d->line->cancel(this);
    d->retries.clear();
    d->stat.clear();
    d->errors.clear();
    if (isDeaf()) {
        NetworkConfig c = d->config;
        c.setDeafMode(0);
        d->config = c;
        emit networkConfigChanged();
    }
    // Must follow the clearing of uploadMode, because the timer is not started while that flag is
    // set.
    updateSupervision();
    if (wasUpload)
        emit uploadModeChanged(false);
}

void DTSDevice::resetNodeSettings(bool label, bool groups, bool network)
{
    Q_D(DTSDevice);
    // A null label restores the state of a label never set, unlike the empty one a SET_NODE_LABEL
    // request can store.
    if (label)
        setLabel(QByteArray());
    if (groups) {
        // Collects the changes so that listeners get one signal for the whole table, and none if
        // it was already empty.
        bool changed = false;
        for (quint32 &slot : d->groups) {
            changed = changed || slot != 0;
            slot = 0;
        }
        if (changed)
            emit groupsChanged();
    }
    if (network) {
        setNetworkConfig(defaultConfig());
        setDiscoveryEnabled(true);
    }
}

// ---- the bus ----

void DTSDevice::onAttached(Bus *bus)
{
    Q_D(DTSDevice);
    d->line = ZVKSimLine::of(bus);
    d->busMessageConnection = connect(bus, &Bus::message, this, &DTSDevice::onBusMessage);
    ZVKSimLine *line = d->line;
    // The line's signals concern all senders on it, so each handler first checks that the frame is
    // this device's own.
    d->lineConnections = {
        connect(line, &ZVKSimLine::transmitted, this, [this](QObject *owner, const QByteArray &frame) {
            if (owner != this)
                return;
            Q_D(DTSDevice);
            d->stat.setFrameSent(d->stat.frameSent() + 1);
            // Retries are counted per frame content. take() removes the entry and yields 0 for a
            // frame that never collided.
            const int retries = d->retries.take(frame);
            if (retries > d->stat.maxRetryCount())
                d->stat.setMaxRetryCount(retries);
            frameLeft(frame);
        }),
        connect(line, &ZVKSimLine::collided, this, [this](QObject *owner, const QByteArray &frame) {
            if (owner != this)
                return;
            Q_D(DTSDevice);
            // A collided frame was on the line too, so it counts as sent as well as collided.
            d->stat.setFrameSent(d->stat.frameSent() + 1);
            d->errors.setCollisions(d->errors.collisions() + 1);
            const int done = d->retries.value(frame, 0);
            // With maxRetry 2, the first and second collisions each schedule another attempt and
            // the third gives up, after three transmissions in all.
            if (done < int(d->config.maxRetry()) && d->line && !d->uploadMode) {
                // Try again in a random slot, as after any broadcast answer.
                d->retries.insert(frame, done + 1);
                const int slotCount = qMax(1, int(d->config.slotCount()));
                // Waits at least one slot: with a slot count of 4 the delay is 1 to 4 slots. Nodes
                // that collided are thus likely, though not certain, to pick different ones.
                const qint64 slot = 1 + QRandomGenerator::global()->bounded(slotCount);
                d->line->transmit(this, frame, d->line->nowUs() + slot * replySlotUs(d->line));
                return;
            }
            const int retries = d->retries.take(frame);
            if (retries > d->stat.maxRetryCount())
                d->stat.setMaxRetryCount(retries);
            // Giving up also ends the frame's life, so a pending upload mode does not wait for an
            // acknowledge that will never get through.
            frameLeft(frame);
        }),
        connect(line, &ZVKSimLine::deferred, this, [this](QObject *owner) {
            if (owner != this)
                return;
            Q_D(DTSDevice);
            d->stat.setBusyCount(d->stat.busyCount() + 1);
        }),
        connect(line, &ZVKSimLine::failed, this, [this](QObject *owner, const QByteArray &frame) {
            if (owner != this)
                return;
            Q_D(DTSDevice);
            d->errors.setTxFailures(d->errors.txFailures() + 1);
            d->retries.remove(frame);
            frameLeft(frame);
        }),
    };
}

void DTSDevice::onDetached(Bus *)
{
    Q_D(DTSDevice);
    // Pending frames must be cancelled while the line pointer is still set.
    if (d->line)
        d->line->cancel(this);
    for (const QMetaObject::Connection &c : qAsConst(d->lineConnections))
        disconnect(c);
    d->lineConnections.clear();
    disconnect(d->busMessageConnection);
    d->line = nullptr;
    // Counts left from the old line would shorten the retries of an equal frame on the next one.
    d->retries.clear();
}

void DTSDevice::onBusMessage(const BusMessage &message)
{
    Q_D(DTSDevice);
    if (d->uploadMode)
        return;
    const ZVKMessage m(message);
    if (!m.isValid()) {
        // What reaches a node of a broken frame shows in its error counters.
        switch (classify(message.data())) {
        case FrameError::Length:
            d->errors.setMsgLengthError(d->errors.msgLengthError() + 1);
            break;
        case FrameError::Crc:
            d->errors.setCrcError(d->errors.crcError() + 1);
            break;
        case FrameError::Data:
            d->errors.setRxDataError(d->errors.rxDataError() + 1);
            break;
        }
        return;
    }
    // The node's own frames count neither as seen nor as a sign of life, otherwise its answers
    // alone would keep supervision satisfied.
    if (m.srcAddr(true) == srcAddr())
        return;
    d->stat.setFrameSeen(d->stat.frameSeen() + 1);
    // Any traffic shows that the network is alive.
    updateSupervision();
}

void DTSDevice::receive(const BusMessage &message)
{
    Q_D(DTSDevice);
    if (d->uploadMode)
        return;
    ZVKSimLine *line = d->line;
    // Noted before the base class handles the message, because answer() builds its start time from
    // both values. On a line without pacing the request takes no time.
    d->requestAt = line ? line->nowUs() : 0;
    d->requestLineUs = line && line->isPaced() ? line->transmissionTimeUs(message.size()) : 0;
    ZVKDevice::receive(message);
}

void DTSDevice::invalidFrame(const BusMessage &message)
{
    // Counted from the bus's announcement of the frame (onBusMessage).
    qCDebug(lcZVKSim).noquote() << "[DTSDevice]:" << ZVK::toString(nodeId()) << "dropped invalid frame"
                                << message.data().toHex(' ');
}

// ---- requests ----

void DTSDevice::request(const ZVKMessage &message)
{
    Q_D(DTSDevice);
    const quint8 cmd = message.cmd();
    const ZVKCmdInfo info = DTS::info(cmd);
    // Replies of other nodes are no requests.
    if (info.isValid() && info.reply() == 0)
        return;
    // Counted before any check, so requests that are ignored or refused are included.
    d->stat.setFrameReceived(d->stat.frameReceived() + 1);
    // Reset for each request; answer() sets both fields again if a reply really goes out.
    d->answered = false;
    d->answeredCmd = 0;
    // A deaf node stays silent instead of refusing, and reports 0 as the answer.
    if (isDeaf() && !isNetworkConfigCmd(cmd)) {
        emit requestHandled(cmd, 0);
        return;
    }
    const int size = message.payloadSize();
    if (!info.isValid()) {
        d->errors.setUnknownMessage(d->errors.unknownMessage() + 1);
        refuse(message, DTS::NACK_UNKNOWN_MESSAGE);
    } else if (size < info.minPayloadSize() || size > info.maxPayloadSize()) {
        d->errors.setMsgLengthError(d->errors.msgLengthError() + 1);
        refuse(message, DTS::NACK_MSG_LENGTH_ERROR);
    } else if (!handleRequest(message)) {
        refuse(message, DTS::NACK_NOT_SUPPORTED);
    }
    emit requestHandled(cmd, d->answered ? d->answeredCmd : quint8(0));
}

// Returns true once the command has been dealt with, even if it was refused or met with silence.
// False makes request() send NACK_NOT_SUPPORTED, so returning it after refuse() would produce a
// second refusal.
bool DTSDevice::handleRequest(const ZVKMessage &m)
{
    Q_D(DTSDevice);
    const QByteArray p = m.payload();
    switch (m.cmd()) {
    case DTS::GET_NODE_ADDR:
        // Discovered nodes keep silent until their mark is cleared.
        if (!d->discovered)
            answer(m, DTS::POST_NODE_ADDR);
        return true;
    case DTS::SET_NODE_DISCOVERY: {
        // The mark is the opposite of "enabled": 0 switches discovery on, 1 marks the node as
        // discovered.
        const quint8 mark = quint8(p.at(0));
        if (mark > 1) {
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
            return true;
        }
        setDiscoveryEnabled(mark == 0);
        acknowledge(m);
        return true;
    }
    case DTS::GET_GROUP_ADDR: {
        const quint8 index = quint8(p.at(0));
        // The table is indexed directly below, so the range must be checked here.
        if (index >= GroupCount) {
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
            return true;
        }
        // One byte of index and three bytes of address; the buffer has its full size before the
        // writer fills it.
        QByteArray out(4, '\0');
        BusDataWriter w(out, 0, 4);
        w.writeUint8(index);
        w.writeUint24(d->groups[index]);
        answer(m, DTS::POST_GROUP_ADDR, out);
        return true;
    }
    case DTS::SET_GROUP_ADDR: {
        BusDataReader r(p, 0, 4);
        const quint8 index = r.readUint8();
        const quint32 address = r.readUint24();
        // Checked here although setGroupAddr() checks too, because the sender needs a refusal
        // rather than a silent false.
        if (index >= GroupCount) {
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
            return true;
        }
        setGroupAddr(index, address);
        acknowledge(m);
        return true;
    }
    case DTS::GET_NODE_LABEL:
        answer(m, DTS::POST_NODE_LABEL, d->label);
        return true;
    case DTS::SET_NODE_LABEL:
        // An empty payload may arrive as a null array; it is turned into an empty one so that the
        // label counts as set.
        setLabel(p.isNull() ? QByteArray("") : p);
        acknowledge(m);
        return true;
    case DTS::GET_NODE_SERIAL_NUMBER:
        answer(m, DTS::POST_NODE_SERIAL_NUMBER, d->serialNumber);
        return true;
    case DTS::GET_NODE_APP_VERSION:
        answer(m, DTS::POST_NODE_APP_VERSION, d->appVersion.toPayload());
        return true;
    case DTS::GET_NODE_STACK_VERSION:
        answer(m, DTS::POST_NODE_STACK_VERSION, d->stackVersion.toPayload());
        return true;
    case DTS::GET_NETWORK_CONFIG: {
        NetworkConfig c = d->config;
        c.setUploadMode(0);
        answer(m, DTS::POST_NETWORK_CONFIG, c.toPayload());
        return true;
    }
    case DTS::SET_NETWORK_CONFIG:
        handleSetNetworkConfig(m);
        return true;
    case DTS::GET_NETWORK_STAT:
        answer(m, DTS::POST_NETWORK_STAT, d->stat.toPayload());
        return true;
    case DTS::GET_NETWORK_ERROR_STAT:
        answer(m, DTS::POST_NETWORK_ERROR_STAT, d->errors.toPayload());
        return true;
    case DTS::SET_NETWORK_STAT:
        handleSetNetworkStat(m);
        return true;
    default:
        return false;
    }
}

// Checks the whole request before changing anything, so a refused request leaves the configuration
// as it was.
void DTSDevice::handleSetNetworkConfig(const ZVKMessage &m)
{
    Q_D(DTSDevice);
    NetworkConfig req;
    if (!NetworkConfig::fromPayload(m.payload(), req)) {
        refuse(m, DTS::NACK_MSG_LENGTH_ERROR);
        return;
    }
    const quint8 keep = NetworkConfig::Keep;
    // Retry count and time-out are absent because any value is accepted for them.
    const bool valid = (req.slotCount() == keep || req.slotCount() >= 1)
        && (req.supervision() == keep || req.supervision() <= 1)
        && (req.deafMode() == keep || req.deafMode() <= 1)
        && (req.uploadMode() == keep || req.uploadMode() <= 1);
    if (!valid) {
        refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        return;
    }
    // Starts from the current settings and overwrites just the fields that are not "keep": a
    // request with slot count 8 and 0xFF or 0xFFFF elsewhere changes only the slot count.
    NetworkConfig c = d->config;
    if (req.slotCount() != keep)
        c.setSlotCount(req.slotCount());
    if (req.supervision() != keep)
        c.setSupervision(req.supervision());
    if (req.maxRetry() != keep)
        c.setMaxRetry(req.maxRetry());
    if (req.supervisionTimeout() != NetworkConfig::KeepTimeout)
        c.setSupervisionTimeout(req.supervisionTimeout());
    if (req.deafMode() != keep)
        c.setDeafMode(req.deafMode());
    // Applied before the acknowledge, so the answer to a broadcast already uses the new slot
    // count.
    setNetworkConfig(c);
    if (req.uploadMode() == 1) {
        // The acknowledge goes out first; then the application stops.
        d->uploadPending = true;
        acknowledge(m);
        // No acknowledge was due, so no departing frame will trigger the switch. The queued call
        // lets the current request finish first.
        if (!d->answered)
            QMetaObject::invokeMethod(this, [this] { enterUploadMode(); }, Qt::QueuedConnection);
        return;
    }
    acknowledge(m);
}

// The first payload byte picks the set and the second a counter by its position in the reply
// payload: 0 and 4 reset busyCount, 1 and 4 reset msgLengthError.
void DTSDevice::handleSetNetworkStat(const ZVKMessage &m)
{
    Q_D(DTSDevice);
    const quint8 which = quint8(m.payload().at(0));
    const quint8 counter = quint8(m.payload().at(1));
    if (which == DTSStdProxy::NETWORK_STAT) {
        if (counter == 255) {
            // This wipes the count of the current request too, as request() added it beforehand.
            // An acknowledge is sent afterwards and shows up as the first frame sent.
            d->stat.clear();
        } else {
            NetworkStat &s = d->stat;
            switch (counter) {
            case 0: s.setMaxRetryCount(0); break;
            case 1: s.setFrameSent(0); break;
            case 2: s.setFrameSeen(0); break;
            case 3: s.setFrameReceived(0); break;
            case 4: s.setBusyCount(0); break;
            case 5: s.setMaxSlot(0); break;
            case 6: s.setSupervisionFailure(0); break;
            default:
                // Returns at once, so that the acknowledge at the end does not follow the refusal.
                refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
                return;
            }
        }
    } else if (which == DTSStdProxy::NETWORK_ERROR_STAT) {
        if (counter == 255) {
            d->errors.clear();
        } else {
            NetworkErrorStat &e = d->errors;
            switch (counter) {
            case 0: e.setTxFailures(0); break;
            case 1: e.setCollisions(0); break;
            case 2: e.setRxDataError(0); break;
            case 3: e.setUnknownMessage(0); break;
            case 4: e.setMsgLengthError(0); break;
            case 5: e.setRxFifoFull(0); break;
            case 6: e.setTxFifoFull(0); break;
            case 7: e.setCrcError(0); break;
            case 8: e.setBundleSizeError(0); break;
            default:
                refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
                return;
            }
        }
    } else {
        refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        return;
    }
    acknowledge(m);
}

// ---- answers ----

void DTSDevice::answer(const ZVKMessage &request, quint8 cmd, const QByteArray &payload)
{
    Q_D(DTSDevice);
    // Many nodes act on a group command; none of them answers.
    if (request.isGroup())
        return;
    const bool broadcast = ZVK::isBroadcast(request.destAddr(false));
    // A setting is acknowledged only when the sender asked for it; a refusal
    // is said aloud only to a single sender.
    if (cmd == DTS::AckCmd && !request.isAck())
        return;
    if (cmd == DTS::NackCmd && broadcast)
        return;
    // The request is stamped at its start, so its time on the line and the turnaround are added.
    // If it took 20000 us, the answer starts 21000 us after the stamp.
    qint64 at = d->requestAt + d->requestLineUs + (d->requestLineUs > 0 ? kTurnaroundUs : 0);
    if (broadcast) {
        // Answers to a broadcast spread over the reply slotCount so that they can
        // all fit on one line.
        const int slotCount = qMax(1, int(d->config.slotCount()));
        // Slots run from 0 to slotCount - 1, so slot 0 adds no delay. With slots of 10000 us, slot
        // 3 moves the 21000 us above to 51000 us.
        const int slot = int(QRandomGenerator::global()->bounded(slotCount));
        if (slot > d->stat.maxSlot())
            d->stat.setMaxSlot(slot);
        at += qint64(slot) * replySlotUs(d->line);
    }
    // sendFrame() has no parameter for the time and picks it up from here, so it must be set
    // before sendReply().
    d->sendAt = at;
    d->answered = true;
    d->answeredCmd = cmd;
    sendReply(request, cmd, payload);
}

void DTSDevice::acknowledge(const ZVKMessage &request)
{
    // The payload names the acknowledged command, which frameLeft() relies on to recognise the
    // right acknowledge.
    answer(request, DTS::AckCmd, QByteArray(1, char(request.cmd())));
}

void DTSDevice::refuse(const ZVKMessage &request, DTS::NackStatus status)
{
    QByteArray payload;
    // Command first, then the reason, so the command sits at the same place as in an acknowledge.
    payload.append(char(request.cmd())).append(char(quint8(status)));
    answer(request, DTS::NackCmd, payload);
}

// Returns 0 once the line has taken the frame, which does not mean it was sent: the outcome comes
// later through the line's signals. Without a line or bus it counts a failure and returns -2.
int DTSDevice::sendFrame(const ZVKMessage &frame)
{
    Q_D(DTSDevice);
    ZVKMessage out(frame);
    out.prepare();
    if (!d->line || !bus()) {
        d->errors.setTxFailures(d->errors.txFailures() + 1);
        return -2;
    }
    d->line->transmit(this, out.data(), d->sendAt);
    return 0;
}

// Called when a frame is finished, whether it was sent, failed or was given up after collisions.
void DTSDevice::frameLeft(const QByteArray &frame)
{
    Q_D(DTSDevice);
    if (!d->uploadPending)
        return;
    // Other answers may still leave while the switch is pending; only the acknowledge of
    // SET_NETWORK_CONFIG starts it.
    const ZVKMessage m(frame);
    // From the event loop: a host that acts on the signal may replace this device.
    if (m.cmd() == DTS::AckCmd && DTS::getRefusedCmd(m) == DTS::SET_NETWORK_CONFIG)
        QMetaObject::invokeMethod(this, [this] { enterUploadMode(); }, Qt::QueuedConnection);
}

void DTSDevice::enterUploadMode()
{
    Q_D(DTSDevice);
    // This runs from the event loop, so restart() or an earlier queued call may have cleared the
    // flag in the meantime.
    if (!d->uploadPending)
        return;
    d->uploadPending = false;
    // The state is complete before the signals below go out, so a listener that calls restart()
    // finds nothing half done.
    d->uploadMode = true;
    if (d->line)
        d->line->cancel(this);
    d->supervisionTimer.stop();
    qCDebug(lcZVKSim).noquote() << "[DTSDevice]:" << ZVK::toString(nodeId()) << "entered upload mode";
    emit uploadModeChanged(true);
    emit uploadModeRequested();
}

// Serves both to apply new settings and to note traffic: start() on a running timer begins the
// full interval again. A time-out of 30 thus expires 30000 ms after the last call.
void DTSDevice::updateSupervision()
{
    Q_D(DTSDevice);
    const quint16 timeout = d->config.supervisionTimeout();
    // 0 means that supervision never fails, and 0xFFFF stands for an unknown value, so neither
    // starts the timer.
    if (d->config.supervision() == 1 && timeout != 0 && timeout != NetworkConfig::KeepTimeout
        && !d->uploadMode) {
        d->supervisionTimer.setInterval(int(timeout) * 1000);
        d->supervisionTimer.start();
    } else {
        d->supervisionTimer.stop();
    }
}

// Only logs; the timer's handler has already raised the failure counter.
void DTSDevice::supervisionFailed()
{
    qCDebug(lcZVKSim).noquote() << "[DTSDevice]:" << ZVK::toString(nodeId()) << "lost its supervisor";
}
