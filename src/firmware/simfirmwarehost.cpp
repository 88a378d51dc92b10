#include "simfirmwarehost.h"

#include "zvkobject.h"

#include <dtsdevice.h>
#include <flasqbus.h>
#include <flasqmessage.h>
#include <flasqstubs.h>
#include <zvkbus.h>
#include <zvkmcastbus.h>

#include <QLoggingCategory>
#include <QScopedPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcSimFirmware, "calvio.firmware.sim")

SimFirmwareHost::SimFirmwareHost(DTSDevice *device, int type, LineOpener openLine, QObject *parent)
    : QObject(parent), m_device(device), m_openLine(std::move(openLine)), m_type(type)
{
    if (m_device)
        connect(m_device, &DTSDevice::uploadModeRequested, this, &SimFirmwareHost::enterBootloader);
}

SimFirmwareHost::~SimFirmwareHost() = default;

FlasqDevice *SimFirmwareHost::makeBootloader(int type, QObject *parent)
{
    switch (type) {
    case ZVKObject::Corvo40: return new ATMega644PBLStub(nullptr, parent);
    case ZVKObject::Wren28: return new ATMega644PBL512Stub(nullptr, parent);
    case ZVKObject::Merlin45: return new STM8S207S8BLStub(nullptr, parent);
    default: return nullptr;
    }
}

QByteArray SimFirmwareHost::applicationImage(int type, const QString &version, int seed)
{
    const QScopedPointer<FlasqDevice> bootloader(makeBootloader(type));
    if (!bootloader)
        return QByteArray();
    const FlasqDevice::Layout layout = bootloader->layout();
    const quint32 start = bootloader->identity().startAddr();
    const quint32 end = layout.validityMarkLocation + quint32(layout.validityMark.size());
    QByteArray image(int(end - start), Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 13 + seed * 101 + i / 251) & 0xFF);
    image.replace(int(layout.swVersionLocation - start), 16, version.toLatin1().leftJustified(16, '\0', true));
    image.replace(int(layout.validityMarkLocation - start), layout.validityMark.size(), layout.validityMark);
    return image;
}

void SimFirmwareHost::enterBootloader()
{
    if (!m_device || m_line)
        return;
    if (!m_bootloader) {
        m_bootloader = makeBootloader(m_type, this);
        if (!m_bootloader || !m_bootloader->createDummyApp()
            || !m_bootloader->setNodeID(ZVK::nodeId(m_device->addr()))) {
            qCWarning(lcSimFirmware) << "[SimFirmwareHost]: no simulated bootloader for this model";
            return;
        }
    }
    // The application is not running (in upload mode the device answers
    // nothing). A serial line has one reader: the bootloader takes the port
    // over, and every device on it is off the line until the application is
    // back. A multicast line is shared by sockets: the other devices on it
    // stay.
    ZVKBus *bus = qobject_cast<ZVKBus *>(m_device->bus());
    if (bus && !qobject_cast<ZVKMCastBus *>(bus)) {
        bus->close();
        m_closedDeviceLine = true;
    }
    m_line = m_openLine ? m_openLine(this) : nullptr;
    if (!m_line || !m_bootloader->attach(m_line)) {
        qCWarning(lcSimFirmware) << "[SimFirmwareHost]: the bootloader cannot open the line";
        delete m_line;
        m_line = nullptr;
        return;
    }
    connect(m_line, &Bus::message, this, [this](const BusMessage &message) {
        onBootloaderFrame(FlasqMessage(message).cmd());
    });
    emit bootloaderEntered();
}

void SimFirmwareHost::onBootloaderFrame(quint8 cmd)
{
    // After the bootloader's own answer has left.
    if (cmd == Flasq::QuitRestartCmd && m_bootloader->isAppValid())
        QTimer::singleShot(m_bootTime, this, &SimFirmwareHost::startApplication);
}

void SimFirmwareHost::startApplication()
{
    if (!m_line || !m_device || !m_bootloader->isAppValid())
        return;
    QByteArray text;
    const FlasqDevice::Layout layout = m_bootloader->layout();
    m_bootloader->readNVMem(layout.swVersionLocation, 16, text);
    // The text ends at its zero byte, or is padded with blanks.
    if (text.contains('\0'))
        text.truncate(text.indexOf('\0'));
    const DTSDevice::AppVersion version =
        DTSDevice::AppVersion::AppVersionFromString(QString::fromLatin1(text).trimmed());
    if (version.isValid())
        m_device->setAppVersion(version);
    m_bootloader->detach();
    // Closed before the application's side opens: a serial port is opened
    // for exclusive use, so the device bus could not open while the
    // bootloader still holds it.
    m_line->close();
    m_line->deleteLater();
    m_line = nullptr;
    if (ZVKBus *bus = qobject_cast<ZVKBus *>(m_device->bus()); bus && m_closedDeviceLine) {
        if (!bus->open())
            qCWarning(lcSimFirmware).noquote() << "[SimFirmwareHost]: the application cannot reopen its line:"
                                               << bus->errorString();
    }
    m_closedDeviceLine = false;
    m_device->restart();
    emit applicationStarted();
}
