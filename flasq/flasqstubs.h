#pragma once

#include "flasq_export.h"
#include "flasqdevice.h"

// Simulated bootloaders with the identity and memory layout of real ones. Each
// builds its dummy application image at construction.

// 16-bit family, application 0x0000..0xDFFF, 256-byte pages.
class FLASQ_EXPORT ATMega644PBLStub : public FlasqDevice
{
    Q_OBJECT
public:
    explicit ATMega644PBLStub(FlasqBus *bus = nullptr, QObject *parent = nullptr);
    ~ATMega644PBLStub() override;
};

// 16-bit family, application 0x3400..0xFFFF, 512-byte pages.
class FLASQ_EXPORT ATMega644PBL512Stub : public FlasqDevice
{
    Q_OBJECT
public:
    explicit ATMega644PBL512Stub(FlasqBus *bus = nullptr, QObject *parent = nullptr);
    ~ATMega644PBL512Stub() override;
};

// 32-bit family, application 0xB000..0x17FFB, 256-byte pages: erase, identity,
// read and write take 32-bit addresses; the identity reply is 76 bytes long.
class FLASQ_EXPORT STM8S207S8BLStub : public FlasqDevice
{
    Q_OBJECT
public:
    explicit STM8S207S8BLStub(FlasqBus *bus = nullptr, QObject *parent = nullptr);
    ~STM8S207S8BLStub() override;

public Q_SLOTS:
    void dispatch(const BusMessage &message) override;
};
