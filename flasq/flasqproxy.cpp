#include "flasqproxy.h"

#include "flasqcall.h"
#include "flasqidentity_p.h"
#include "flasqlogging.h"
#include "flasqmessage.h"

class FlasqProxyPrivate
{
public:
    Flasq::Identity identity;
    // Decides the address width through addrSize(). A new proxy, or one that has just refused an
    // identity reply, is back at Unknown.
    FlasqProxy::Type type = FlasqProxy::Unknown;
};

namespace {
// Reply frames: header, status byte, crc.
constexpr int StatusReplyLength = FlasqMessage::MinSize + 1;
// Less the 9 bytes of header and checksum, 60 leaves 51 for the record with 16-bit addresses. The
// two lengths are the only sign of the family in the reply.
constexpr int IdentityReplyLength16 = 60;
constexpr int IdentityReplyLength32 = 76;
constexpr quint8 Accepted = 0xFF;

QString hexByte(quint8 byte)
{
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
}

// The checks every status reply goes through, in the order the warnings tell:
// a frame, the length, the command, the status.
bool checkStatusReply(const FlasqMessage &m, const char *name, bool lengthOk, quint8 cmd)
{
    if (!m.isValid()) {
        qCWarning(lcFlasq).noquote() << QStringLiteral("[Flasq]: invalid %1 message").arg(QLatin1String(name));
        return false;
    }
    if (!lengthOk) {
        qCWarning(lcFlasq).noquote() << QStringLiteral("[Flasq]: invalid %1 length").arg(QLatin1String(name))
                                     << m.len();
        return false;
    }
    if (m.cmd() != cmd) {
        qCWarning(lcFlasq).noquote() << QStringLiteral("[Flasq]: invalid %1 cmd").arg(QLatin1String(name))
                                     << hexByte(m.cmd());
        return false;
    }
    // Safe to index only after the checks above: a valid frame has at least 9 bytes, and the
    // caller's length test makes sure that byte 7 is the status and not part of the checksum.
    const quint8 status = quint8(m.data().at(FlasqMessage::HeaderSize));
    if (status != Accepted) {
        qCWarning(lcFlasq).noquote() << QStringLiteral("[Flasq]: %1 nack").arg(QLatin1String(name)) << char(status);
        return false;
    }
    return true;
}

// Reports a request that cannot be built as a call that has already failed, so callers handle it
// like any other failed call.
BusPendingCall refuse(const char *what)
{
    qCWarning(lcFlasq).noquote() << "[Flasq]:" << what;
    return BusPendingCall::fromError(BusPendingCall::InvalidCallError);
}
} // namespace

FlasqProxy::FlasqProxy(Bus *bus, QObject *parent) : BusObject(bus, parent), d_ptr(new FlasqProxyPrivate)
{
}

FlasqProxy::~FlasqProxy() = default;

Flasq::Identity FlasqProxy::identity() const
{
    return d_func()->identity;
}

FlasqProxy::Type FlasqProxy::type() const
{
    return d_func()->type;
}

// Takes over both values as given, without comparing them, so the caller must pass the type that
// belongs to the identity. This allows requests without reading the identity from the bus.
bool FlasqProxy::setIdentity(Type type, const Flasq::Identity &identity)
{
    Q_D(FlasqProxy);
    d->type = type;
    d->identity = identity;
    return true;
}

bool FlasqProxy::setIdentity(const BusMessage &message)
{
    Flasq::Identity parsed;
    // getIdentityReply() stores type and identity in the proxy itself; the local copy only
    // satisfies its signature.
    return getIdentityReply(message, parsed);
}

int FlasqProxy::addrSize() const
{
    switch (d_func()->type) {
    case Addr16:
        return 2;
    case Addr32:
        return 4;
    case Unknown:
        break;
    }
    // Zero doubles as the mark for an unknown family; the request methods test for it before they
    // build a frame.
    return 0;
}

BusPendingCall FlasqProxy::getIdentity()
{
    FlasqCall call(FlasqMessage::MinSize, Flasq::GetIdentityCmd, Flasq::IdentityReplyCmd);
    call.prepare();
    return BusObject::call(call);
}

BusPendingCall FlasqProxy::erase(uint addr)
{
    const int a = addrSize();
    if (!a)
        return refuse("erase: address family unknown, identity not read");
    // The length must include the address before the writer is created, since the writer takes its
    // room from the frame. An erase request has 11 bytes with a 16-bit address and 13 with a
    // 32-bit one.
    FlasqCall call(ushort(FlasqMessage::MinSize + a), Flasq::EraseCmd, Flasq::EraseReplyCmd);
    FlasqDataWriter writer(call);
    a == 4 ? writer.writeUint32(addr) : writer.writeUint16(quint16(addr));
    call.prepare();
    return BusObject::call(call);
}

BusPendingCall FlasqProxy::readData(uint addr, ushort count)
{
    const int a = addrSize();
    if (!a)
        return refuse("readData: address family unknown, identity not read");
    // The limit concerns the reply, which must carry the data; the request has the same size for
    // any count.
    if (count > MaxReadCount)
        return refuse("readData: count too large for a reply frame");
    FlasqCall call(ushort(FlasqMessage::MinSize + a + 2), Flasq::ReadDataCmd, Flasq::ReadDataReplyCmd);
    FlasqDataWriter writer(call);
    a == 4 ? writer.writeUint32(addr) : writer.writeUint16(quint16(addr));
    writer.writeUint16(count);
    call.prepare();
    return BusObject::call(call);
}

BusPendingCall FlasqProxy::writeData(uint addr, ushort count, const QByteArray &data)
{
    const int a = addrSize();
    if (!a)
        return refuse("writeData: address family unknown, identity not read");
    // The wider address leaves less room for data, hence a limit for each family. Checked before
    // the frame length is computed from count.
    if (count > (a == 4 ? MaxWriteCount32 : MaxWriteCount16))
        return refuse("writeData: count too large for a frame");
    // A frame that announces count bytes but carries other data would write
    // zeros to the flash and be answered as a success.
    if (data.size() > count)
        return refuse("writeData: more data than count");
    // Sized by count, not by data: with a 16-bit address and a count of 4 the frame has 9 + 2 + 2
    // + 4 = 17 bytes, even if data holds fewer than 4.
    FlasqCall call(ushort(FlasqMessage::MinSize + a + 2 + count), Flasq::WriteDataCmd, Flasq::WriteDataReplyCmd);
    FlasqDataWriter writer(call);
    a == 4 ? writer.writeUint32(addr) : writer.writeUint16(quint16(addr));
    writer.writeUint16(count);
    // Fewer bytes than count: the rest of the payload stays zero.
    writer.writeByteArray(data);
    call.prepare();
    return BusObject::call(call);
}

BusPendingCall FlasqProxy::quitRestart(int timeoutMs)
{
    FlasqCall call(FlasqMessage::MinSize, Flasq::QuitRestartCmd, Flasq::QuitRestartReplyCmd, timeoutMs);
    call.prepare();
    return BusObject::call(call);
}

BusPendingCall FlasqProxy::getZVKNodeId()
{
    const Type t = type();
    if (t == Unknown)
        return refuse("getZVKNodeId: address family unknown, identity not read");
    // An ordinary read of three bytes at an address that depends on the family;
    // getZVKNodeIdReply() decodes the answer.
    return readData(t == Addr32 ? NodeIdAddr32 : NodeIdAddr16, 3);
}

// On failure the caller's identity is left untouched while the proxy's own is already cleared, so
// requests that need an address are refused until an identity is accepted.
bool FlasqProxy::getIdentityReply(const BusMessage &message, Flasq::Identity &identity)
{
    Q_D(FlasqProxy);
    // Whatever happens below, a refused reply leaves nothing of the old family.
    d->type = Unknown;
    d->identity.clear();
    const FlasqMessage m(message);
    if (!m.isValid()) {
        qCWarning(lcFlasq) << "[Flasq]: invalid identityReply message";
        return false;
    }
    if (m.cmd() != Flasq::IdentityReplyCmd) {
        qCWarning(lcFlasq).noquote() << "[Flasq]: invalid identityReply cmd" << hexByte(m.cmd());
        return false;
    }
    if (m.len() != IdentityReplyLength16 && m.len() != IdentityReplyLength32) {
        qCWarning(lcFlasq).noquote() << "[Flasq]: invalid identityReply length" << m.len();
        return false;
    }
    const bool wide = m.len() == IdentityReplyLength32;
    // Read into a local first, so a record cut short leaves no half-filled identity behind.
    Flasq::Identity parsed;
    FlasqDataReader reader(m);
    if (!FlasqIdentityRecord::read(reader, wide, *parsed.data())) {
        qCWarning(lcFlasq).noquote() << "[Flasq]: invalid identityReply record" << m.len();
        return false;
    }
    d->type = wide ? Addr32 : Addr16;
    d->identity = parsed;
    identity = parsed;
    return true;
}

bool FlasqProxy::getEraseReply(const BusMessage &message) const
{
    const FlasqMessage m(message);
    return checkStatusReply(m, "eraseReply", m.len() == StatusReplyLength, Flasq::EraseReplyCmd);
}

bool FlasqProxy::getReadDataReply(const BusMessage &message, QByteArray &data) const
{
    const FlasqMessage m(message);
    if (!checkStatusReply(m, "readDataReply", m.len() > FlasqMessage::MinSize, Flasq::ReadDataReplyCmd))
        return false;
    // The data starts at 8, after the 7 header bytes and the status, and ends before the checksum.
    // A 14-byte reply gives the 4 bytes at 8 to 11; one of 10 bytes is accepted and gives empty
    // data.
    data = m.data().mid(StatusReplyLength - 2, m.len() - StatusReplyLength);
    return true;
}

bool FlasqProxy::getWriteDataReply(const BusMessage &message, ushort *checksum) const
{
    const FlasqMessage m(message);
    if (!checkStatusReply(m, "writeDataReply", m.len() == StatusReplyLength + 2, Flasq::WriteDataReplyCmd))
        return false;
    // The checksum is optional: with a null pointer the reply is still checked in full. Otherwise
    // the status byte is skipped and the two bytes after it are read.
    if (checksum) {
        FlasqDataReader reader(m);
        reader.fwd(1);
        *checksum = reader.readUint16();
    }
    return true;
}

bool FlasqProxy::getQuitRestartReply(const BusMessage &message) const
{
    const FlasqMessage m(message);
    if (!m.isValid()) {
        qCWarning(lcFlasq) << "[Flasq]: invalid quitRestartReply message";
        return false;
    }
    // A restart notice counts as success too. It has no status byte, so its length is 9 and
    // checkStatusReply() cannot be used for it.
    if (m.cmd() == Flasq::RestartedCmd) {
        if (m.len() != FlasqMessage::MinSize) {
            qCWarning(lcFlasq).noquote() << "[Flasq]: invalid quitRestartReply length" << m.len();
            return false;
        }
        return true;
    }
    // Any other command is turned down without a warning, unlike in the other reply methods.
    if (m.cmd() != Flasq::QuitRestartReplyCmd)
        return false;
    return checkStatusReply(m, "quitRestartReply", m.len() == StatusReplyLength, Flasq::QuitRestartReplyCmd);
}

bool FlasqProxy::getZVKNodeIdReply(const BusMessage &message, uint &nodeId) const
{
    QByteArray data;
    if (!getReadDataReply(message, data))
        return false;
    if (data.size() < 3)
        return false;
    // Lowest byte first, unlike the big-endian fields of the frame: 34 12 00 gives 0x1234. Bytes
    // after the third are ignored.
    nodeId = quint8(data.at(0)) | (uint(quint8(data.at(1))) << 8) | (uint(quint8(data.at(2))) << 16);
    return true;
}
