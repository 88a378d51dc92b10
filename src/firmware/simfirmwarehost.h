#pragma once

#include "calvio_export.h"

#include <QObject>
#include <QPointer>

#include <functional>

class Bus;
class DTSDevice;
class FlasqBus;
class FlasqDevice;

// Takes a simulated motor through its firmware life cycle. Asked for upload
// mode, the motor leaves its line (on a serial line the bootloader takes the
// port over, so every device of that line is off it meanwhile; on multicast the
// others stay) and a simulated bootloader of its family
// (Corvo40: ATMega644P, Wren28: ATMega644P with 512-byte pages, Merlin45:
// STM8S207) takes its place on the same line, with the motor's node address.
// Told to quit and restart, the bootloader starts the application only when its
// image is valid: the motor comes back on its line reporting the version text
// the image carries (16 bytes at the family's software version location, as
// "5122040-E01"). An invalid or half-written image keeps the bootloader on the
// line, where the next update finds it. The bootloader's image lives as long
// as the host.
class CALVIO_EXPORT SimFirmwareHost : public QObject
{
    Q_OBJECT
public:
    // Opens the bootloader's side of the motor's line (a FlasqBus on the same
    // serial port, a FlasqMCastBus on the same group), owned by the caller's
    // `parent`; null when it cannot.
    using LineOpener = std::function<FlasqBus *(QObject *parent)>;

    // `type` is the motor's ZVKObject::Type.
    SimFirmwareHost(DTSDevice *device, int type, LineOpener openLine, QObject *parent = nullptr);
    ~SimFirmwareHost() override;

    // Null for a model without a simulated bootloader.
    static FlasqDevice *makeBootloader(int type, QObject *parent = nullptr);
    // An application image the simulated bootloader of the model starts:
    // from its start address up to and with its validity mark, `version`
    // where it keeps the software version, `seed` choosing the other bytes.
    // Empty for a model without a simulated bootloader.
    static QByteArray applicationImage(int type, const QString &version, int seed = 1);

    bool inBootloader() const { return m_line != nullptr; }
    FlasqDevice *bootloader() const { return m_bootloader; }
    // The wait between the quit request and the application's start (ms).
    void setBootTime(int ms) { m_bootTime = ms; }

Q_SIGNALS:
    void bootloaderEntered();
    void applicationStarted();

private:
    void enterBootloader();
    void onBootloaderFrame(quint8 cmd);
    void startApplication();

    QPointer<DTSDevice> m_device;
    LineOpener m_openLine;
    FlasqDevice *m_bootloader = nullptr;
    FlasqBus *m_line = nullptr;
    int m_type;
    int m_bootTime = 100;
    bool m_closedDeviceLine = false;
};
