/*
 * Builds four simulated motors from model constants and identity data, leaving movement and
 * request handling to DTSMotorDevice. Each constructor gives the base a null bus, sets the node
 * type and model, then calls setUp(), which fills in the identity and attaches to the given bus
 * last. That order keeps a half-configured motor off the bus.
 */
#include "stubs.h"

#include "zvkbus.h"

namespace {
void setUp(DTSMotorDevice *stub, const char *label, const char *serialPrefix,
           const DTSStdProxy::AppVersion &version, ZVKBus *bus)
{
    stub->setLabel(QByteArray(label));
    // The node id follows the prefix, so stubs of one model have different serials as long as
    // their ids differ.
    stub->setSerialNumber(QByteArray(serialPrefix) + ZVK::toString(stub->nodeId()).toLatin1());
    stub->setAppVersion(version);
    // With a null bus the motor is still fully configured and can be attached later.
    if (bus)
        stub->attach(bus);
}
} // namespace

// ---- Corvo40 ----

Corvo40Stub::Corvo40Stub(ZVK::Addr addr, ZVKBus *bus, QObject *parent) : DTSMotorDevice(addr, nullptr, parent)
{
    setModelNodeType(ZVK::NODETYPE_CORVO40);
    setModel(motorModel());
    setUp(this, "Corvo40", "C40-", AppVersion(5122040, 'D', 3), bus);
}

Corvo40Stub::~Corvo40Stub() = default;

DTSMotorDevice::Model Corvo40Stub::motorModel()
{
    Model m;
    m.dcMotor = false;
    m.pulsesPerRevolution = 120;
    // 17 rpm at 120 pulses a turn is 34 pulses a second, so the full travel takes about 35 s.
    m.nominalSpeed = 17;
    m.travel = 1200; // ten turns of a 60 mm tube: a 2 m roller shutter
    m.thermalBudgetS = 240;
    return m;
}

// ---- Merlin45 ----

Merlin45Stub::Merlin45Stub(ZVK::Addr addr, ZVKBus *bus, QObject *parent) : DTSMotorDevice(addr, nullptr, parent)
{
    setModelNodeType(ZVK::NODETYPE_MERLIN45);
    setModel(motorModel());
    setUp(this, "Merlin45", "M45-", AppVersion(5133045, 'B', 12), bus);
}

Merlin45Stub::~Merlin45Stub() = default;

DTSMotorDevice::Model Merlin45Stub::motorModel()
{
    Model m;
    m.dcMotor = true;
    m.pulsesPerRevolution = 100;
    // setRollingSpeed() refuses speeds outside this range, so keep the factory speeds below within
    // it.
    m.minSpeed = 6;
    m.maxSpeed = 32;
    m.upSpeed = 28;
    m.downSpeed = 28;
    m.slowSpeed = 10;
    m.travel = 1500;
    m.thermalBudgetS = 360;
    return m;
}

// ---- Wren28 ----

Wren28Stub::Wren28Stub(ZVK::Addr addr, ZVKBus *bus, QObject *parent) : DTSMotorDevice(addr, nullptr, parent)
{
    setModelNodeType(ZVK::NODETYPE_WREN28);
    setModel(motorModel());
    setUp(this, "Wren28", "W28-", AppVersion(5140028, 'A', 7), bus);
}

Wren28Stub::~Wren28Stub() = default;

DTSMotorDevice::Model Wren28Stub::motorModel()
{
    Model m;
    m.dcMotor = true;
    m.pulsesPerRevolution = 80;
    m.minSpeed = 6;
    m.maxSpeed = 28;
    m.upSpeed = 24;
    m.downSpeed = 24;
    m.slowSpeed = 8;
    // 1000 / 80 is 12.5 turns, about 31 s at 24 rpm without ramps.
    m.travel = 1000;
    m.thermalBudgetS = 300;
    return m;
}

// ---- Altair ----

AltairStub::AltairStub(ZVK::Addr addr, ZVKBus *bus, QObject *parent) : DTSMotorDevice(addr, nullptr, parent)
{
    setModelNodeType(ZVK::NODETYPE_ALTAIR);
    setModel(motorModel());
    setUp(this, "Altair", "ALT-", AppVersion(5116006, 'C', 1), bus);
}

AltairStub::~AltairStub() = default;

DTSMotorDevice::Model AltairStub::motorModel()
{
    Model m;
    m.dcMotor = false;
    m.tilt = true;
    m.pulsesPerRevolution = 150;
    m.nominalSpeed = 12;
    m.travel = 1800;
    // Full travel is 12 turns, one minute at 12 rpm, so this budget covers about four full runs
    // from cold.
    m.thermalBudgetS = 240;
    return m;
}
