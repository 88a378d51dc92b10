#pragma once

#include "calvio_export.h"
#include "firmwareinfo.h"
#include "firmwareupdatetask.h"
#include "flasqcall.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTimer>

class AesCrypto;
class Bus;
class FlasqProxy;
class Job;
class QState;
class QStateMachine;
class Worker;
class ZVKObject;
struct fwz;

// Flashes the catalogue's package for the device's type into the device
// through its bootloader. The job "DirectUpdateFwJob". The device bus is
// closed while the bootloader bus is open on the same port (serial or
// multicast), and reopened on every way out of the task.
//
// Job properties: "latestFirmwares" (FirmwareInfoMap), "verify" (bool, default
// true: the written image is read back and compared before the device is
// restarted), "restartDelay" and "uploadDelay" (ms, defaults 2000 and 1000: the
// waits after the restart and after the upload-mode request), "restartTimeout"
// (ms, default FlasqCall::RestartTimeoutMs: how long the answer to the restart
// request is waited for).
//
// The package is checked whole before the first frame: containers and
// checksums, the signature against the trusted keys, and the AES key against
// the partition's encryption header.
//
// The application's validity mark is the last thing written: the block that
// holds it is written with the mark's bytes left erased, and the mark itself
// goes in once every block is written (and read back, with "verify"). An
// update that stops anywhere before leaves an image the bootloader does not
// start.
//
// abort() while blocks are being written lets the block in hand end (its
// erase, its writes and their retries, at most AbortGraceMs), then restores
// the device bus and ends with AbortedError and a text saying how far the
// image got and that the device waits in its bootloader. Before the flashing
// it stops at once; once the image is marked valid the restart runs to its end.
class CALVIO_EXPORT FlasqUpdateTask : public FirmwareUpdateTask
{
    Q_OBJECT
public:
    FlasqUpdateTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    ~FlasqUpdateTask() override;

    void run() override;
    void abort() override;

    FirmwareInfo firmware() const { return m_firmware; }

    // The longest abort() waits for the block in hand.
    static constexpr int AbortGraceMs = 30000;

protected Q_SLOTS:
    void onTaskFinished();
    bool openBLBus();
    void closeBLBus();
    void onErrorState(const QString &errorString);

protected:
    // False with one warning when the package may not be flashed.
    bool checkPackage();
    // Whether the task can update this device (a standard device: it is sent
    // to its bootloader with the device protocol).
    virtual bool acceptsObject(const ZVKObject &object) const;
    // The states that bring the device into its bootloader and check its node
    // address there, ending in `flashing`; returns the first.
    virtual QState *buildEntry(uint nodeId, QState *errorState, QState *flashing);
    // Stops the machine, restores the bus and ends with AbortedError and `text`.
    void finishInterrupted(const QString &text);
    QString interruptedText() const;

    QPointer<ZVKObject> m_object;
    QStateMachine *m_machine = nullptr;
    Bus *m_blBus = nullptr;
    FlasqProxy *m_proxy = nullptr;
    QString m_busUUID;
    FirmwareInfo m_firmware;
    fwz *m_package = nullptr;
    AesCrypto *m_cipher = nullptr;
    // What has been written, from the identity's start address on, for the
    // read-back.
    QByteArray m_written;
    // The image's bytes in the package, after its encryption header.
    quint64 m_imageSize = 0;
    // The validity mark's two bytes of the image (empty when the image does
    // not reach the mark), written last.
    QByteArray m_markBytes;
    // abort() came while blocks were being written: no further block is started.
    bool m_abortRequested = false;
    bool m_uploadRequested = false;
    QTimer m_abortGrace;
    bool m_deviceBusClosed = false;
    bool m_verify = true;
    int m_restartDelay = 2000;
    int m_uploadDelay = 1000;
    int m_restartTimeout = FlasqCall::RestartTimeoutMs;

};

// The same job for a Pendant, which has no upload-mode command: it must be in
// its bootloader already. Its bootloader may answer with its own node address
// or with the factory address 0x112233.
class CALVIO_EXPORT PendantBLUpdateTask : public FlasqUpdateTask
{
    Q_OBJECT
public:
    PendantBLUpdateTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    ~PendantBLUpdateTask() override;

protected:
    bool acceptsObject(const ZVKObject &object) const override;
    QState *buildEntry(uint nodeId, QState *errorState, QState *flashing) override;
};
