/*
 * Builds the request frames for the commands common to DTS nodes, and turns the replies back into
 * values. A request method packs its arguments into a payload and passes it to sendRequest(),
 * which wraps it in a ZVKCall and returns the pending call without waiting for the answer. The
 * matching static parser runs checkReply() first and decodes afterwards, so a wrong command or
 * size never reaches the decoding. The four value classes hold their fields in a QSharedData
 * block: copies share it until a setter detaches one. Their toPayload() and fromPayload() must
 * keep the same field order and widths, because the payload carries no field names.
 */
#include "dtsstdproxy.h"

#include "dts.h"
#include "zvkpayload_p.h"
#include "zvkbus.h"
#include "zvkcall.h"
#include "zvklogging.h"
#include "zvkmessage.h"

#include <busdata.h>

using ZVKPayload::bytes;

#include <QRegularExpression>

// ---- AppVersion ----

class AppVersionData : public QSharedData
{
public:
    // Zero in reference or idxLetter marks a cleared version. An idxNum of 0 is an ordinary value:
    // reference 5, letter 'A', number 0 is valid and prints as "5-A00".
    quint32 reference = 0;
    quint8 idxLetter = 0;
    quint8 idxNum = 0;
};

DTSStdProxy::AppVersion::AppVersion() : d(new AppVersionData) {}

DTSStdProxy::AppVersion::AppVersion(quint32 reference, quint8 idxLetter, quint8 idxNum)
    : d(new AppVersionData)
{
    d->reference = reference;
    d->idxLetter = idxLetter;
    d->idxNum = idxNum;
}

// The copy operations and the destructor are defaulted here and not in the header, because
// QSharedDataPointer needs the complete AppVersionData to copy or release it. The header only
// forward-declares that class; the other three value classes follow the same pattern.
DTSStdProxy::AppVersion::AppVersion(const AppVersion &other) = default;
DTSStdProxy::AppVersion &DTSStdProxy::AppVersion::operator=(const AppVersion &other) = default;
DTSStdProxy::AppVersion::~AppVersion() = default;

quint32 DTSStdProxy::AppVersion::reference() const { return d->reference; }
quint8 DTSStdProxy::AppVersion::idxLetter() const { return d->idxLetter; }
quint8 DTSStdProxy::AppVersion::idxNum() const { return d->idxNum; }
// The non-const d-> in a setter detaches first: if another AppVersion shares the block, this
// object gets its own copy and the other keeps its value. The const getters read the shared block
// without copying it.
void DTSStdProxy::AppVersion::setReference(quint32 reference) { d->reference = reference; }
void DTSStdProxy::AppVersion::setIdxLetter(quint8 letter) { d->idxLetter = letter; }
void DTSStdProxy::AppVersion::setIdxNum(quint8 num) { d->idxNum = num; }

bool DTSStdProxy::AppVersion::isValid() const
{
    // The number takes no part in the check, since each quint8 value is allowed. Lower-case
    // letters fail.
    return d->reference != 0 && d->idxLetter >= 'A' && d->idxLetter <= 'Z';
}

void DTSStdProxy::AppVersion::clear()
{
    d->reference = 0;
    d->idxLetter = 0;
    d->idxNum = 0;
}

QString DTSStdProxy::AppVersion::toString() const
{
    if (!isValid())
        return QString();
    // The last argument pads to two digits with '0' but never cuts: 8816302, 'C', 7 gives
    // "8816302-C07", and number 123 gives "C123". AppVersionFromString() reads both forms back.
    return QStringLiteral("%1-%2%3")
        .arg(d->reference)
        .arg(QChar(d->idxLetter))
        .arg(d->idxNum, 2, 10, QLatin1Char('0'));
}

// Parses in two stages: the pattern fixes the shape, then the numeric checks reject what the shape
// lets through. "8816302-C07-12" gives 8816302, 'C', 7; a lower-case letter or trailing text gives
// a cleared version. Callers detect failure with isValid().
DTSStdProxy::AppVersion DTSStdProxy::AppVersion::AppVersionFromString(const QString &text)
{
    // Static, so the pattern is built once, on the first call. The build part sits in a
    // non-capturing group, which leaves captures 1 to 3 as reference, letter and number.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,10})-([A-Z])(\\d{1,3})(?:-\\d{1,3})?\\s*$"));
    const QRegularExpressionMatch match = re.match(text);
    if (!match.hasMatch())
        return AppVersion();
    bool refOk = false;
    bool numOk = false;
    // Ten digits can exceed 32 bits, so the text is converted to 64 bits and compared before
    // narrowing. "4294967296-A01" is refused here; a direct cast to quint32 would turn it into
    // reference 0. In the same way, three digits allow 300, which does not fit the quint8 number.
    const qulonglong reference = match.captured(1).toULongLong(&refOk);
    const uint num = match.captured(3).toUInt(&numOk);
    if (!refOk || !numOk || reference == 0 || reference > 0xFFFFFFFFull || num > 255)
        return AppVersion();
    return AppVersion(quint32(reference), quint8(match.captured(2).at(0).toLatin1()), quint8(num));
}

QByteArray DTSStdProxy::AppVersion::toPayload() const
{
    // The array gets its full size, 4 + 1 + 1 bytes, before the writer is opened on it. Inside
    // this function the local name hides the ZVKPayload::bytes helper; the other toPayload()
    // methods do the same.
    QByteArray bytes(6, '\0');
    BusDataWriter w(bytes, 0, 6);
    w.writeUint32(d->reference);
    w.writeUint8(d->idxLetter);
    w.writeUint8(d->idxNum);
    return bytes;
}

// True means that exactly six bytes were decoded, not that the version is valid: a reference of 0
// is accepted as well. Callers that need a usable version also ask isValid(). On failure the
// caller's version stays as it was.
bool DTSStdProxy::AppVersion::fromPayload(const QByteArray &payload, AppVersion &version)
{
    if (payload.size() != 6)
        return false;
    BusDataReader r(payload, 0, 6);
    const quint32 reference = r.readUint32();
    const quint8 letter = r.readUint8();
    const quint8 num = r.readUint8();
    if (r.fail())
        return false;
    version = AppVersion(reference, letter, num);
    return true;
}

bool DTSStdProxy::AppVersion::operator==(const AppVersion &other) const
{
    return d->reference == other.d->reference && d->idxLetter == other.d->idxLetter
        && d->idxNum == other.d->idxNum;
}

// Orders by the first field that differs, so for one reference C07 < C10 < D01. Two versions of
// which neither is less than the other are equal under operator== too, as both compare the same
// three fields.
bool DTSStdProxy::AppVersion::operator<(const AppVersion &other) const
{
    if (d->reference != other.d->reference)
        return d->reference < other.d->reference;
    if (d->idxLetter != other.d->idxLetter)
        return d->idxLetter < other.d->idxLetter;
    return d->idxNum < other.d->idxNum;
}

// ---- NetworkStat ----

class NetworkStatData : public QSharedData
{
public:
    // The uint fields travel as 32 bits and the int fields as 16 bits, so a decoded int counter
    // lies in 0..65535.
    int maxRetryCount = 0;
    uint frameSent = 0;
    uint frameSeen = 0;
    uint frameReceived = 0;
    int busyCount = 0;
    int maxSlot = 0;
    int supervisionFailure = 0;
};

DTSStdProxy::NetworkStat::NetworkStat() : d(new NetworkStatData) {}
DTSStdProxy::NetworkStat::NetworkStat(const NetworkStat &other) = default;
DTSStdProxy::NetworkStat &DTSStdProxy::NetworkStat::operator=(const NetworkStat &other) = default;
DTSStdProxy::NetworkStat::~NetworkStat() = default;

int DTSStdProxy::NetworkStat::maxRetryCount() const { return d->maxRetryCount; }
uint DTSStdProxy::NetworkStat::frameSent() const { return d->frameSent; }
uint DTSStdProxy::NetworkStat::frameSeen() const { return d->frameSeen; }
uint DTSStdProxy::NetworkStat::frameReceived() const { return d->frameReceived; }
int DTSStdProxy::NetworkStat::busyCount() const { return d->busyCount; }
int DTSStdProxy::NetworkStat::maxSlot() const { return d->maxSlot; }
int DTSStdProxy::NetworkStat::supervisionFailure() const { return d->supervisionFailure; }
void DTSStdProxy::NetworkStat::setMaxRetryCount(int value) { d->maxRetryCount = value; }
void DTSStdProxy::NetworkStat::setFrameSent(uint value) { d->frameSent = value; }
void DTSStdProxy::NetworkStat::setFrameSeen(uint value) { d->frameSeen = value; }
void DTSStdProxy::NetworkStat::setFrameReceived(uint value) { d->frameReceived = value; }
void DTSStdProxy::NetworkStat::setBusyCount(int value) { d->busyCount = value; }
void DTSStdProxy::NetworkStat::setMaxSlot(int value) { d->maxSlot = value; }
void DTSStdProxy::NetworkStat::setSupervisionFailure(int value) { d->supervisionFailure = value; }

void DTSStdProxy::NetworkStat::clear()
{
    // Installs a fresh block instead of zeroing the fields, which avoids detaching and copying
    // values about to be discarded. Other copies keep the old block and their counters.
    d = new NetworkStatData;
}

bool DTSStdProxy::NetworkStat::isNull() const
{
    // True when all seven counters are 0, so counters decoded from a node that reports only zeros
    // look the same as a cleared record.
    return *this == NetworkStat();
}

QByteArray DTSStdProxy::NetworkStat::toPayload() const
{
    // 2 + 3 * 4 + 3 * 2 = 20 bytes. The casts keep the low 16 bits of the int counters: 70000
    // would be written as 4464. Values that came from fromPayload() always fit.
    QByteArray bytes(20, '\0');
    BusDataWriter w(bytes, 0, 20);
    w.writeUint16(quint16(d->maxRetryCount));
    w.writeUint32(d->frameSent);
    w.writeUint32(d->frameSeen);
    w.writeUint32(d->frameReceived);
    w.writeUint16(quint16(d->busyCount));
    w.writeUint16(quint16(d->maxSlot));
    w.writeUint16(quint16(d->supervisionFailure));
    return bytes;
}

bool DTSStdProxy::NetworkStat::fromPayload(const QByteArray &payload, NetworkStat &stat)
{
    if (payload.size() != 20)
        return false;
    BusDataReader r(payload, 0, 20);
    // Decodes into a local record and assigns it only after fail() has been checked, so a failed
    // read cannot leave the caller with a mix of old and new counters. The order of the reads must
    // mirror toPayload().
    NetworkStat s;
    s.setMaxRetryCount(r.readUint16());
    s.setFrameSent(r.readUint32());
    s.setFrameSeen(r.readUint32());
    s.setFrameReceived(r.readUint32());
    s.setBusyCount(r.readUint16());
    s.setMaxSlot(r.readUint16());
    s.setSupervisionFailure(r.readUint16());
    if (r.fail())
        return false;
    stat = s;
    return true;
}

bool DTSStdProxy::NetworkStat::operator==(const NetworkStat &other) const
{
    // Dereferencing d in a const method gives a const reference, so comparing does not detach
    // either side.
    const NetworkStatData &a = *d;
    const NetworkStatData &b = *other.d;
    return a.maxRetryCount == b.maxRetryCount && a.frameSent == b.frameSent
        && a.frameSeen == b.frameSeen && a.frameReceived == b.frameReceived
        && a.busyCount == b.busyCount && a.maxSlot == b.maxSlot
        && a.supervisionFailure == b.supervisionFailure;
}

// ---- NetworkErrorStat ----

class NetworkErrorStatData : public QSharedData
{
public:
    // Indexed by ErrorCounter. The array size, the enum, the loop bound in operator== and the
    // 18-byte payload size all depend on the count of nine and have to change together.
    int counters[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

namespace {
// The enumerators are array positions and, because toPayload() and fromPayload() walk the array
// from front to back, also the order on the wire. Reordering them would assign received counts to
// the wrong accessors.
enum ErrorCounter {
    TxFailures, Collisions, RxDataError, UnknownMessage, MsgLengthError, RxFifoFull, TxFifoFull,
    CrcError, BundleSizeError
};
} // namespace

DTSStdProxy::NetworkErrorStat::NetworkErrorStat() : d(new NetworkErrorStatData) {}
DTSStdProxy::NetworkErrorStat::NetworkErrorStat(const NetworkErrorStat &other) = default;
DTSStdProxy::NetworkErrorStat &DTSStdProxy::NetworkErrorStat::operator=(const NetworkErrorStat &other) = default;
DTSStdProxy::NetworkErrorStat::~NetworkErrorStat() = default;

int DTSStdProxy::NetworkErrorStat::txFailures() const { return d->counters[TxFailures]; }
int DTSStdProxy::NetworkErrorStat::collisions() const { return d->counters[Collisions]; }
int DTSStdProxy::NetworkErrorStat::rxDataError() const { return d->counters[RxDataError]; }
int DTSStdProxy::NetworkErrorStat::unknownMessage() const { return d->counters[UnknownMessage]; }
int DTSStdProxy::NetworkErrorStat::msgLengthError() const { return d->counters[MsgLengthError]; }
int DTSStdProxy::NetworkErrorStat::rxFifoFull() const { return d->counters[RxFifoFull]; }
int DTSStdProxy::NetworkErrorStat::txFifoFull() const { return d->counters[TxFifoFull]; }
int DTSStdProxy::NetworkErrorStat::crcError() const { return d->counters[CrcError]; }
int DTSStdProxy::NetworkErrorStat::bundleSizeError() const { return d->counters[BundleSizeError]; }
void DTSStdProxy::NetworkErrorStat::setTxFailures(int value) { d->counters[TxFailures] = value; }
void DTSStdProxy::NetworkErrorStat::setCollisions(int value) { d->counters[Collisions] = value; }
void DTSStdProxy::NetworkErrorStat::setRxDataError(int value) { d->counters[RxDataError] = value; }
void DTSStdProxy::NetworkErrorStat::setUnknownMessage(int value) { d->counters[UnknownMessage] = value; }
void DTSStdProxy::NetworkErrorStat::setMsgLengthError(int value) { d->counters[MsgLengthError] = value; }
void DTSStdProxy::NetworkErrorStat::setRxFifoFull(int value) { d->counters[RxFifoFull] = value; }
void DTSStdProxy::NetworkErrorStat::setTxFifoFull(int value) { d->counters[TxFifoFull] = value; }
void DTSStdProxy::NetworkErrorStat::setCrcError(int value) { d->counters[CrcError] = value; }
void DTSStdProxy::NetworkErrorStat::setBundleSizeError(int value) { d->counters[BundleSizeError] = value; }

void DTSStdProxy::NetworkErrorStat::clear()
{
    d = new NetworkErrorStatData;
}

bool DTSStdProxy::NetworkErrorStat::isNull() const
{
    return *this == NetworkErrorStat();
}

QByteArray DTSStdProxy::NetworkErrorStat::toPayload() const
{
    QByteArray bytes(18, '\0');
    BusDataWriter w(bytes, 0, 18);
    // Writes the counters in ErrorCounter order, two bytes each: 9 * 2 = 18. As in NetworkStat,
    // only the low 16 bits of a value are sent.
    for (int value : d->counters)
        w.writeUint16(quint16(value));
    return bytes;
}

bool DTSStdProxy::NetworkErrorStat::fromPayload(const QByteArray &payload, NetworkErrorStat &stat)
{
    if (payload.size() != 18)
        return false;
    BusDataReader r(payload, 0, 18);
    NetworkErrorStat s;
    // Iterates by reference so that the reads land in the array of s. This record was just created
    // and shares its block with nobody, so the non-const access makes no copy.
    for (int &value : s.d->counters)
        value = r.readUint16();
    if (r.fail())
        return false;
    stat = s;
    return true;
}

bool DTSStdProxy::NetworkErrorStat::operator==(const NetworkErrorStat &other) const
{
    for (int i = 0; i < 9; ++i) {
        if (d->counters[i] != other.d->counters[i])
            return false;
    }
    return true;
}

// ---- NetworkConfig ----

class NetworkConfigData : public QSharedData
{
public:
    // Defaults are the "leave unchanged" values and not 0, because 0 is a real setting for several
    // fields, such as supervision off. A request built from a default record with a few setters
    // applied therefore changes only those fields.
    quint8 slotCount = DTSStdProxy::NetworkConfig::Keep;
    quint8 supervision = DTSStdProxy::NetworkConfig::Keep;
    quint8 maxRetry = DTSStdProxy::NetworkConfig::Keep;
    quint16 supervisionTimeout = DTSStdProxy::NetworkConfig::KeepTimeout;
    quint8 deafMode = DTSStdProxy::NetworkConfig::Keep;
    quint8 uploadMode = DTSStdProxy::NetworkConfig::Keep;
};

DTSStdProxy::NetworkConfig::NetworkConfig() : d(new NetworkConfigData) {}

DTSStdProxy::NetworkConfig::NetworkConfig(quint8 slotCount, quint8 supervision, quint8 maxRetry,
                                          quint16 supervisionTimeout, quint8 deafMode,
                                          quint8 uploadMode)
    : d(new NetworkConfigData)
{
    d->slotCount = slotCount;
    d->supervision = supervision;
    d->maxRetry = maxRetry;
    d->supervisionTimeout = supervisionTimeout;
    d->deafMode = deafMode;
    d->uploadMode = uploadMode;
}

DTSStdProxy::NetworkConfig::NetworkConfig(const NetworkConfig &other) = default;
DTSStdProxy::NetworkConfig &DTSStdProxy::NetworkConfig::operator=(const NetworkConfig &other) = default;
DTSStdProxy::NetworkConfig::~NetworkConfig() = default;

quint8 DTSStdProxy::NetworkConfig::slotCount() const { return d->slotCount; }
quint8 DTSStdProxy::NetworkConfig::supervision() const { return d->supervision; }
quint8 DTSStdProxy::NetworkConfig::maxRetry() const { return d->maxRetry; }
quint16 DTSStdProxy::NetworkConfig::supervisionTimeout() const { return d->supervisionTimeout; }
quint8 DTSStdProxy::NetworkConfig::deafMode() const { return d->deafMode; }
quint8 DTSStdProxy::NetworkConfig::uploadMode() const { return d->uploadMode; }
void DTSStdProxy::NetworkConfig::setSlotCount(quint8 value) { d->slotCount = value; }
void DTSStdProxy::NetworkConfig::setSupervision(quint8 value) { d->supervision = value; }
void DTSStdProxy::NetworkConfig::setMaxRetry(quint8 value) { d->maxRetry = value; }
void DTSStdProxy::NetworkConfig::setSupervisionTimeout(quint16 value) { d->supervisionTimeout = value; }
void DTSStdProxy::NetworkConfig::setDeafMode(quint8 value) { d->deafMode = value; }
void DTSStdProxy::NetworkConfig::setUploadMode(quint8 value) { d->uploadMode = value; }

void DTSStdProxy::NetworkConfig::clear()
{
    d = new NetworkConfigData;
}

bool DTSStdProxy::NetworkConfig::isValid() const
{
    // One field that differs from its Keep value is enough. A record with only slotCount set to 8
    // is valid although the other five fields are still unknown.
    return *this != NetworkConfig();
}

QByteArray DTSStdProxy::NetworkConfig::toPayload() const
{
    // Five single bytes and the 16-bit time-out make 7. With only slotCount set to 8 the payload
    // is 08 followed by six FF bytes.
    QByteArray bytes(7, '\0');
    BusDataWriter w(bytes, 0, 7);
    w.writeUint8(d->slotCount);
    w.writeUint8(d->supervision);
    w.writeUint8(d->maxRetry);
    w.writeUint16(d->supervisionTimeout);
    w.writeUint8(d->deafMode);
    w.writeUint8(d->uploadMode);
    return bytes;
}

bool DTSStdProxy::NetworkConfig::fromPayload(const QByteArray &payload, NetworkConfig &config)
{
    if (payload.size() != 7)
        return false;
    BusDataReader r(payload, 0, 7);
    // Each field is read in its own statement because C++ does not fix the order in which function
    // arguments are evaluated. Reads placed directly in the constructor call below could put bytes
    // into the wrong fields.
    const quint8 slotCount = r.readUint8();
    const quint8 supervision = r.readUint8();
    const quint8 retry = r.readUint8();
    const quint16 timeout = r.readUint16();
    const quint8 deaf = r.readUint8();
    const quint8 upload = r.readUint8();
    if (r.fail())
        return false;
    config = NetworkConfig(slotCount, supervision, retry, timeout, deaf, upload);
    return true;
}

bool DTSStdProxy::NetworkConfig::operator==(const NetworkConfig &other) const
{
    const NetworkConfigData &a = *d;
    const NetworkConfigData &b = *other.d;
    return a.slotCount == b.slotCount && a.supervision == b.supervision && a.maxRetry == b.maxRetry
        && a.supervisionTimeout == b.supervisionTimeout && a.deafMode == b.deafMode
        && a.uploadMode == b.uploadMode;
}

// ---- DTSStdProxy ----

DTSStdProxy::DTSStdProxy(ZVK::Addr addr, ZVKBus *bus, QObject *parent) : ZVKNode(addr, bus, parent) {}

DTSStdProxy::~DTSStdProxy() = default;

// Common path of the requests here. The command's DTS::info() entry describes the call, while this
// node supplies the destination, address type and source address. Payload sizes are not checked at
// this point, so each caller has to build the layout its command expects.
BusPendingCall DTSStdProxy::sendRequest(quint8 cmd, const QByteArray &payload)
{
    const ZVKCmdInfo info = DTS::info(cmd);
    ZVKCall call(info, addr(), addrType());
    call.setSrcAddr(srcAddr(), true);
    // An acknowledgement is requested explicitly only if three things hold: the address is a
    // broadcast, broadcastAck() is on for this node, and the command's reply is the plain
    // acknowledgement. Commands answered by a POST_... message are left alone.
    if (isBroadcast() && broadcastAck() && info.reply() == DTS::AckCmd)
        call.setAck(true);
    call.setPayload(payload);
    // Comes after the source address, acknowledgement and payload have been set, so that the call
    // is complete when it is prepared and sent.
    call.prepare();
    // The qualification is needed: the local variable named call hides the inherited method.
    return BusObject::call(call);
}

// Gate in front of the parsers. Equal bounds demand an exact size: with 4 and 4, payloads of 3 or
// 5 bytes are refused. A reply with another command returns false, so false alone does not tell
// why a request failed.
bool DTSStdProxy::checkReply(const BusMessage &reply, quint8 cmd, int minSize, int maxSize,
                             ZVKMessage *message)
{
    const ZVKMessage m(reply);
    if (!m.isValid() || m.cmd() != cmd)
        return false;
    const int size = m.payloadSize();
    if (size < minSize || size > maxSize)
        return false;
    // Copied only once the checks have passed; a caller interested in the verdict alone passes
    // null.
    if (message)
        *message = m;
    return true;
}

BusPendingCall DTSStdProxy::getNodeAddr()
{
    return sendRequest(DTS::GET_NODE_ADDR);
}

// The answer carries no payload, hence the bounds 0 and 0. The address is taken from the sender of
// the frame.
bool DTSStdProxy::getNodeAddrReply(const BusMessage &reply, ZVK::Addr &addr)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_NODE_ADDR, 0, 0, &m))
        return false;
    addr = m.srcAddr(true);
    return true;
}

BusPendingCall DTSStdProxy::setNodeDiscovery(bool enabled)
{
    // The byte is the "discovered" mark: 0 answers GET_NODE_ADDR, 1 keeps silent.
    return sendRequest(DTS::SET_NODE_DISCOVERY, bytes({quint8(enabled ? 0 : 1)}));
}

BusPendingCall DTSStdProxy::getGroupAddr(quint8 index)
{
    return sendRequest(DTS::GET_GROUP_ADDR, bytes({index}));
}

bool DTSStdProxy::getGroupAddrReply(const BusMessage &reply, quint8 &index, quint32 &address)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_GROUP_ADDR, 4, 4, &m))
        return false;
    // Reads in place from the frame, starting behind the header: one index byte and a 24-bit
    // address. Both go through locals, so index and address are written together or not at all.
    BusDataReader r(m, ZVKMessage::HeaderSize, 4);
    const quint8 i = r.readUint8();
    const quint32 a = r.readUint24();
    if (r.fail())
        return false;
    index = i;
    address = a;
    return true;
}

BusPendingCall DTSStdProxy::setGroupAddr(quint8 index, quint32 address)
{
    QByteArray payload(4, '\0');
    BusDataWriter w(payload, 0, 4);
    w.writeUint8(index);
    // Bits of address outside NodeIdMask are dropped without an error. The index byte and the
    // 24-bit address fill the four bytes.
    w.writeUint24(address & ZVK::NodeIdMask);
    return sendRequest(DTS::SET_GROUP_ADDR, payload);
}

BusPendingCall DTSStdProxy::getNodeLabel()
{
    return sendRequest(DTS::GET_NODE_LABEL);
}

// Any length from 0 to MaxLabelSize is accepted, so an empty label is a successful reply and must
// be told apart from a failure by the return value.
bool DTSStdProxy::getNodeLabelReply(const BusMessage &reply, QByteArray &label)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_NODE_LABEL, 0, MaxLabelSize, &m))
        return false;
    label = m.payload();
    return true;
}

BusPendingCall DTSStdProxy::setNodeLabel(const QByteArray &label)
{
    // The limit counts bytes, not characters: a letter that takes two bytes in UTF-8 counts twice.
    // Sixteen bytes pass; with seventeen nothing is sent, and the caller receives an already
    // failed call.
    if (label.size() > MaxLabelSize) {
        qCWarning(lcZvk) << "[DTSStdProxy]: label of" << label.size() << "bytes is longer than"
                         << MaxLabelSize << "; not sent";
        return BusPendingCall::fromError(BusPendingCall::InvalidCallError);
    }
    return sendRequest(DTS::SET_NODE_LABEL, label);
}

BusPendingCall DTSStdProxy::getNodeSerialNumber()
{
    return sendRequest(DTS::GET_NODE_SERIAL_NUMBER);
}

bool DTSStdProxy::getNodeSerialNumberReply(const BusMessage &reply, QByteArray &serialNumber)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_NODE_SERIAL_NUMBER, 0, MaxSerialNumberSize, &m))
        return false;
    serialNumber = m.payload();
    return true;
}

BusPendingCall DTSStdProxy::getNodeAppVersion()
{
    return sendRequest(DTS::GET_NODE_APP_VERSION);
}

bool DTSStdProxy::getNodeAppVersionReply(const BusMessage &reply, AppVersion &version)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_NODE_APP_VERSION, 6, 6, &m))
        return false;
    // fromPayload() repeats the size test because it is public and can be called without
    // checkReply(). Its result is passed on, so version is written only on success.
    return AppVersion::fromPayload(m.payload(), version);
}

BusPendingCall DTSStdProxy::getNodeStackVersion()
{
    return sendRequest(DTS::GET_NODE_STACK_VERSION);
}

bool DTSStdProxy::getNodeStackVersionReply(const BusMessage &reply, AppVersion &version)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_NODE_STACK_VERSION, 6, 6, &m))
        return false;
    return AppVersion::fromPayload(m.payload(), version);
}

BusPendingCall DTSStdProxy::getNetworkConfig()
{
    return sendRequest(DTS::GET_NETWORK_CONFIG);
}

bool DTSStdProxy::getNetworkConfigReply(const BusMessage &reply, NetworkConfig &config)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_NETWORK_CONFIG, 7, 7, &m))
        return false;
    return NetworkConfig::fromPayload(m.payload(), config);
}

BusPendingCall DTSStdProxy::setNetworkConfig(uchar slotCount, uchar supervision, uchar maxRetry,
                                             ushort supervisionTimeout, uchar deafMode,
                                             uchar uploadMode)
{
    // Goes through the record so that both overloads share one payload layout. Arguments of 0xFF,
    // or 0xFFFF for the time-out, keep their "leave unchanged" meaning.
    return setNetworkConfig(
        NetworkConfig(slotCount, supervision, maxRetry, supervisionTimeout, deafMode, uploadMode));
}

BusPendingCall DTSStdProxy::setNetworkConfig(const NetworkConfig &config)
{
    // The record is sent without asking isValid(): a cleared one still produces a request, with
    // seven FF bytes that change nothing.
    return sendRequest(DTS::SET_NETWORK_CONFIG, config.toPayload());
}

BusPendingCall DTSStdProxy::getNetworkStat()
{
    return sendRequest(DTS::GET_NETWORK_STAT);
}

bool DTSStdProxy::getNetworkStatReply(const BusMessage &reply, NetworkStat &stat)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_NETWORK_STAT, 20, 20, &m))
        return false;
    return NetworkStat::fromPayload(m.payload(), stat);
}

BusPendingCall DTSStdProxy::getNetworkErrorStat()
{
    return sendRequest(DTS::GET_NETWORK_ERROR_STAT);
}

bool DTSStdProxy::getNetworkErrorStatReply(const BusMessage &reply, NetworkErrorStat &stat)
{
    ZVKMessage m;
    if (!checkReply(reply, DTS::POST_NETWORK_ERROR_STAT, 18, 18, &m))
        return false;
    return NetworkErrorStat::fromPayload(m.payload(), stat);
}

// Sends the set first and the counter second. setNetworkStat(NETWORK_ERROR_STAT) uses the default
// counter and sends the bytes 1 and 255, which resets the whole error set and leaves the traffic
// counters alone.
BusPendingCall DTSStdProxy::setNetworkStat(quint8 which, quint8 counter)
{
    return sendRequest(DTS::SET_NETWORK_STAT, bytes({which, counter}));
}
