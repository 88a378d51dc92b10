#pragma once

#include "flasq_export.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedData>
#include <QSharedDataPointer>

// The motor bootloader protocol: frame types, command bytes and the
// bootloader's self-description.
namespace Flasq {

// Byte 5 of a frame: who sent it.
enum CmdType : quint8 {
    Request = 0xE0, // from this library
    Reply = 0xE1,   // from a bootloader
};

// Byte 6 of a frame. Requests and their replies are ASCII letters.
enum Cmd : quint8 {
    GetIdentityCmd = 0x49,     // 'I'
    IdentityReplyCmd = 0x4A,   // 'J'
    EraseCmd = 0x45,           // 'E'
    EraseReplyCmd = 0x46,      // 'F'
    ReadDataCmd = 0x52,        // 'R'
    ReadDataReplyCmd = 0x53,   // 'S'
    WriteDataCmd = 0x57,       // 'W'
    WriteDataReplyCmd = 0x58,  // 'X'
    QuitRestartCmd = 0x51,     // 'Q'
    QuitRestartReplyCmd = 0x54, // 'T'
    // Some bootloaders answer a quit/restart with this bare frame instead.
    RestartedCmd = 0xFF,
};

// Fields of the identity record; see Identity.
struct FLASQ_EXPORT IdentityData : public QSharedData
{
    quint8 ack = 0;
    quint8 version = 0;
    quint8 nbArea = 0;
    quint32 startAddr = 0;
    quint32 endAddr = 0;
    quint32 ITVectAddr = 0;
    quint32 bootAddr = 0;
    quint32 erasePageSize = 0;
    quint32 writePageSize = 0;
    QByteArray hwVersion;
    QByteArray swVersion;
    quint32 paramStartAddr = 0;
    quint32 paramEndAddr = 0;
    // Not on the wire: milliseconds to wait after each page write; the 16-bit
    // family needs 50, the 32-bit family none.
    quint8 writingTempo = 0;
};

// What a bootloader says about itself in its identity reply. Implicitly shared;
// a default Identity is the null record (all zero) and is not valid. Writing
// through data() detaches and makes it valid.
class FLASQ_EXPORT Identity
{
public:
    Identity();
    Identity(const Identity &other);
    Identity &operator=(const Identity &other);
    ~Identity();

    bool isValid() const;
    // Back to the null record.
    void clear();

    const IdentityData *constData() const { return d.constData(); }
    IdentityData *data() { return d.data(); }

    quint8 ack() const { return d->ack; }
    quint8 version() const { return d->version; }
    quint8 nbArea() const { return d->nbArea; }
    quint32 startAddr() const { return d->startAddr; }
    quint32 endAddr() const { return d->endAddr; }
    quint32 ITVectAddr() const { return d->ITVectAddr; }
    quint32 bootAddr() const { return d->bootAddr; }
    quint32 erasePageSize() const { return d->erasePageSize; }
    quint32 writePageSize() const { return d->writePageSize; }
    QByteArray hwVersion() const { return d->hwVersion; }
    QByteArray swVersion() const { return d->swVersion; }
    quint32 paramStartAddr() const { return d->paramStartAddr; }
    quint32 paramEndAddr() const { return d->paramEndAddr; }
    quint8 writingTempo() const { return d->writingTempo; }

    // Every field but writingTempo.
    bool operator==(const Identity &other) const;
    bool operator!=(const Identity &other) const { return !(*this == other); }

private:
    QSharedDataPointer<IdentityData> d;
};

} // namespace Flasq

Q_DECLARE_METATYPE(Flasq::Identity)
