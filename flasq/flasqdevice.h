#pragma once

#include "flasq.h"
#include "flasq_export.h"
#include "flasqmessage.h"

#include <busobject.h>

#include <QByteArray>
#include <QScopedPointer>

class FlasqBus;
class FlasqDevicePrivate;

// A simulated bootloader on a FlasqBus: it answers the requests of FlasqProxy
// from a flash image kept in a temporary file (byte offset = address).
//
// This class answers the 16-bit address family; subclasses preset the identity
// and the memory layout of real bootloaders (flasqstubs.h), and the 32-bit one
// answers with 32-bit addresses. Every request is checked before it touches the
// image: a payload too short for the request gets status 0, an address range
// outside the image status 1, a failed file access status 2.
//
// On a serial line (not in loopback) an answer leaves no earlier than a real
// line would let it: after the request's own transmission time, and it takes
// its own (a pseudo-terminal would otherwise hand it over at once, before the
// requester considers its request sent).
class FLASQ_EXPORT FlasqDevice : public BusObject
{
    Q_OBJECT
public:
    // Where the image keeps what the bootloader reports, and what
    // createDummyApp() writes.
    struct Layout
    {
        quint32 memorySize = 0;
        quint32 paramStartLocation = 0;
        quint32 paramEndLocation = 0;
        quint32 swVersionLocation = 0;
        quint32 hwVersionLocation = 0;
        quint32 validityMarkLocation = 0;
        quint32 nodeIdLocation = 0;
        QByteArray swVersion;
        QByteArray hwVersion;
        // Payload bytes of the identity reply (the frame is 9 bytes longer).
        quint8 identityLength = 0;
        QByteArray validityMark;
    };

    static constexpr quint8 Done = 0xFF;
    static constexpr quint8 BadRequest = 0;
    static constexpr quint8 CannotSeek = 1;
    static constexpr quint8 ShortAccess = 2;

    explicit FlasqDevice(FlasqBus *bus = nullptr, QObject *parent = nullptr);
    ~FlasqDevice() override;

    Layout layout() const;
    void setLayout(const Layout &layout);
    // The file that holds the image.
    QString imagePath() const;
    quint32 imageSize() const;

    // Any other kind of bus is refused; null detaches.
    bool attach(Bus *bus) override;

    bool isAppValid() const;
    QByteArray hardwareVersion() const;
    QByteArray softwareVersion() const;
    quint32 paramStartAddr() const;
    quint32 paramEndAddr() const;
    uint nodeID(bool *ok = nullptr) const;
    bool setNodeID(uint nodeId);
    // Stores the identity and writes its versions and parameter addresses into the image.
    bool setIdentity(const Flasq::Identity &identity);

    quint8 eraseNVMem(uint addr);
    quint8 readNVMem(uint addr, ushort count, QByteArray &out);
    // Writes data at addr; checksum continues the frame checksum over data from
    // the value passed in (left alone unless done).
    quint8 writeNVMem(uint addr, const QByteArray &data, ushort &checksum);

    // Sends a valid message (checksum written here); -1 for an invalid one.
    int reply(const FlasqMessage &message);

public Q_SLOTS:
    // Null detaches (true); otherwise joins the bus and takes its unhandled frames.
    virtual bool attach(FlasqBus *bus);
    void detach() override;
    // Answers one request.
    virtual void dispatch(const BusMessage &message);

public:
    virtual bool createDummyApp();
    // The stored identity, its versions and parameter addresses read from the image.
    virtual Flasq::Identity identity() const;

protected:
    // For the presets: the layout and the identity (kept as is, not written into
    // the image), then the dummy application.
    void setPreset(const Layout &layout, const Flasq::Identity &identity);
    // Request handlers of the families; addrSize is 2 or 4.
    void handleErase(const FlasqMessage &request, int addrSize);
    void handleIdentity(const FlasqMessage &request, int addrSize);
    void handleRead(const FlasqMessage &request, int addrSize);
    void handleWrite(const FlasqMessage &request, int addrSize);

private:
    bool writeAt(quint32 location, const QByteArray &bytes);
    QByteArray readAt(quint32 location, int count) const;
    // Sends an answer to a request of requestBytes (0: none) with the line's timing.
    int answer(const FlasqMessage &message, int requestBytes);

    QScopedPointer<FlasqDevicePrivate> d_ptr;
    Q_DECLARE_PRIVATE(FlasqDevice)
    Q_DISABLE_COPY(FlasqDevice)
};
