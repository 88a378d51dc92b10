#pragma once

#include "flasq.h"
#include "flasq_export.h"
#include "flasqcall.h"

#include <busobject.h>

#include <QScopedPointer>

class FlasqProxyPrivate;

// The client side of the bootloader protocol: one method per request, each
// returning its pending call at once, and one parser per reply.
//
// Bootloaders come in two families told apart by the length of their identity
// reply: 60 bytes for 16-bit addresses (Addr16), 76 for 32-bit ones (Addr32).
// A new proxy does not know the family (Unknown); getIdentityReply() or
// setIdentity() learns it, and every addressed request is formed for it. Until
// then addressed requests are not sent: their calls are born finished with
// BusPendingCall::InvalidCallError. So are requests the frame cannot carry (a
// read whose reply would be longer than a frame, a write of more than 258 bytes,
// 256 for the 32-bit family, or with more data than its count).
//
// A parser returns true only for the expected reply, well formed and accepted
// (status 0xFF); otherwise it logs a warning and the caller must not use its
// out-parameters.
class FLASQ_EXPORT FlasqProxy : public BusObject
{
    Q_OBJECT
public:
    enum Type { Addr16 = 0, Addr32 = 1, Unknown = 2 };
    Q_ENUM(Type)

    // Where the bootloaders keep the 3-byte node address, per family.
    static constexpr quint32 NodeIdAddr16 = 0xFFFA;
    static constexpr quint32 NodeIdAddr32 = 0xAFFA;
    // Data bytes one read reply can carry (a 271-byte frame).
    static constexpr int MaxReadCount = 261;
    static constexpr int MaxWriteCount16 = 258;
    static constexpr int MaxWriteCount32 = 256;

    explicit FlasqProxy(Bus *bus = nullptr, QObject *parent = nullptr);
    ~FlasqProxy() override;

    Flasq::Identity identity() const;
    Type type() const;
    // Sets both without traffic; true.
    bool setIdentity(Type type, const Flasq::Identity &identity);
    // Parses an identity reply, with the effects of getIdentityReply().
    bool setIdentity(const BusMessage &message);

    BusPendingCall getIdentity();
    BusPendingCall erase(uint addr);
    BusPendingCall readData(uint addr, ushort count);
    BusPendingCall writeData(uint addr, ushort count, const QByteArray &data);
    // `timeoutMs`: how long the answer is waited for (the device restarts first).
    BusPendingCall quitRestart(int timeoutMs = FlasqCall::RestartTimeoutMs);
    BusPendingCall getZVKNodeId();

    // Also sets the proxy's family and identity; any refusal resets them to
    // Unknown and the null identity.
    bool getIdentityReply(const BusMessage &message, Flasq::Identity &identity);
    bool getEraseReply(const BusMessage &message) const;
    bool getReadDataReply(const BusMessage &message, QByteArray &data) const;
    bool getWriteDataReply(const BusMessage &message, ushort *checksum = nullptr) const;
    // 'T' with status 0xFF, or the bare 0xFF frame of a bootloader that restarts.
    bool getQuitRestartReply(const BusMessage &message) const;
    // The node address: the 3 bytes after the status, least significant first.
    bool getZVKNodeIdReply(const BusMessage &message, uint &nodeId) const;

private:
    int addrSize() const;

    QScopedPointer<FlasqProxyPrivate> d_ptr;
    Q_DECLARE_PRIVATE(FlasqProxy)
    Q_DISABLE_COPY(FlasqProxy)
};
