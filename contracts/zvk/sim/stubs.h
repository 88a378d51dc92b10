#pragma once

#include "dtsmotordevice.h"
#include "zvk_export.h"

// The motor models a project can be rehearsed on. Each carries its node type
// (whatever type the address given has), its firmware version, a serial number
// made from its node ID, and the constants and factory settings of its drive.
// They answer on any ZVKBus: a loopback one in the tool, or a serial or
// multicast bus that another program talks to.

// AC tubular motor, 17 rpm; node type 7.
class ZVK_EXPORT Corvo40Stub : public DTSMotorDevice
{
    Q_OBJECT
public:
    explicit Corvo40Stub(ZVK::Addr addr = 0, ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~Corvo40Stub() override;
    static Model motorModel();
};

// DC motor with adjustable rolling speeds and soft start/stop; node type 8.
class ZVK_EXPORT Merlin45Stub : public DTSMotorDevice
{
    Q_OBJECT
public:
    explicit Merlin45Stub(ZVK::Addr addr = 0, ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~Merlin45Stub() override;
    static Model motorModel();
};

// Small DC motor for blinds; node type 2.
class ZVK_EXPORT Wren28Stub : public DTSMotorDevice
{
    Q_OBJECT
public:
    explicit Wren28Stub(ZVK::Addr addr = 0, ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~Wren28Stub() override;
    static Model motorModel();
};

// AC motor for venetian blinds, with slat tilt; node type 6.
class ZVK_EXPORT AltairStub : public DTSMotorDevice
{
    Q_OBJECT
public:
    explicit AltairStub(ZVK::Addr addr = 0, ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~AltairStub() override;
    static Model motorModel();
};
