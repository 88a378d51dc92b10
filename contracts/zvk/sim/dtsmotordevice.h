#pragma once

#include "dtsdevice.h"
#include "dtsmotor.h"
#include "motordiagnostic.h"
#include "zvk_export.h"

class DTSMotorDevicePrivate;

// A simulated DTS motor: a node (DTSDevice) that also drives a roller.
//
// Positions are pulses counted from the up end limit (0) towards the down end
// limit; percent 0 is the up limit, 100 the down limit. A commanded move
// travels over time at the motor's speed (rolling speeds and soft start/stop
// ramps on DC motors, the nominal speed on the others) and ends at its target,
// at an end limit, or at an obstacle. While it travels the status is RUNNING;
// an obstacle makes it BLOCKED (moves away from it are still accepted); a
// local lock or the thermal protection makes it LOCKED and every move is
// refused. The diagnostic counters count moves, revolutions, thermal and
// obstacle events, power-ups and restarts.
//
// statusChanged() is emitted when the status changes and whenever position()
// (0..255) changes while the motor travels, so that a view following it stays
// current.
class ZVK_EXPORT DTSMotorDevice : public DTSDevice
{
    Q_OBJECT
    Q_PROPERTY(int position READ position NOTIFY statusChanged)
    Q_PROPERTY(DTSMotor::Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(double timeScale READ timeScale WRITE setTimeScale)
public:
    static constexpr int IpCount = 16;
    // An end limit or intermediate position that is not set.
    static constexpr quint16 NotSet = 0xFFFF;

    // What a motor model is made of.
    struct Model
    {
        bool dcMotor = false;
        bool tilt = false;           // venetian slats: tilt moves are offered
        int pulsesPerRevolution = 120;
        quint8 nominalSpeed = 17;    // rpm of a motor that is not a DC motor
        quint8 minSpeed = 6;         // rpm range of the rolling speeds (DC)
        quint8 maxSpeed = 32;
        quint8 upSpeed = 28;         // factory rolling speeds (DC)
        quint8 downSpeed = 28;
        quint8 slowSpeed = 10;
        quint16 travel = 1200;       // factory down limit, pulses
        int thermalBudgetS = 240;    // running time before the thermal protection
    };

    explicit DTSMotorDevice(ZVK::Addr addr = 0, ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~DTSMotorDevice() override;

    Model model() const;
    bool isDCMotor() const;

    DTSMotor::TurnDirection direction() const;
    void setDirection(DTSMotor::TurnDirection direction);

    // End limits; NotSet when not set. The up limit is the origin of the
    // positions: when set it reads 0, and setting it elsewhere moves the origin.
    quint16 downLimit() const;
    quint16 upLimit() const;
    void setDownLimit(quint16 limit);
    void setUpLimit(quint16 limit);
    bool limitsSet() const;

    // Intermediate positions 1..16, in pulses; NotSet when not set.
    quint16 ipPulses(quint8 number) const;
    // 0..100, or 0xFF when the position or the limits are not set.
    quint8 ipPercent(quint8 number) const;
    bool setIp(quint8 number, quint16 pulses);
    bool clearIp(quint8 number);

    quint16 positionPulses() const;
    // 0..100, or 0xFF when the limits are not set.
    quint8 positionPercent() const;
    // 0 (up limit) .. 255 (down limit); over the mechanical range without limits.
    int position() const;
    // Puts the roller there at once (a project file, a test); stops a move.
    void setPositionPulses(quint16 pulses);
    // 0..100, or 0xFF for a motor without slats.
    quint8 tilt() const;
    // The intermediate position the roller stands at, or 0xFF.
    quint8 currentIp() const;

    DTSMotor::Status status() const;
    bool isMoving() const;

    quint8 upSpeed() const;
    quint8 downSpeed() const;
    quint8 slowSpeed() const;
    // False (nothing changed) for speeds outside the model's range.
    bool setRollingSpeed(quint8 up, quint8 down, quint8 slow);
    bool softStart() const;
    quint8 softStartValue() const;
    bool softStop() const;
    quint8 softStopValue() const;
    void setSoftStart(bool on, quint8 value);
    void setSoftStop(bool on, quint8 value);

    MotorDiagnostic diagnostic() const;

    // How fast simulated time runs for the motor's travel (1: real time).
    double timeScale() const;
    void setTimeScale(double scale);

    // What happens to a real motor on site.
    // An obstacle at `pulses`: a move that reaches it stops there, BLOCKED.
    void setObstacle(quint16 pulses);
    void clearObstacle();
    // A local lock (a key switch, a wind sensor): LOCKED, moves refused.
    void setLocked(bool locked);
    bool isLocked() const;
    // Power off and on: counted, then the application restarts.
    void powerCycle();

public Q_SLOTS:
    // Local controls, as the buttons of the motor would do.
    bool moveTo(quint16 pulses);
    void stop();
    bool wink();
    void restart() override;

Q_SIGNALS:
    void statusChanged(DTSMotor::Status status);
    void limitsChanged();
    void ipsChanged();
    void directionChanged(DTSMotor::TurnDirection direction);
    void speedsChanged();
    void rampsChanged();
    // A wink has been shown.
    void winked();
    // A move ended; reason is STOPPED (target, limit or stop), BLOCKED or LOCKED.
    void moveFinished(DTSMotor::Status reason);

protected:
    DTSMotorDevice(DTSMotorDevicePrivate &dd, ZVK::Addr addr, ZVKBus *bus, QObject *parent);

    bool handleRequest(const ZVKMessage &message) override;
    void supervisionFailed() override;
    // For the model classes: the model's constants and factory settings.
    void setModel(const Model &model);

private:
    void initMotor();
    void tick();
    void handleMoveTo(const ZVKMessage &message);
    void handleMoveOf(const ZVKMessage &message);
    void handleMove(const ZVKMessage &message);
    void handleSetLimits(const ZVKMessage &message);
    void handleSetIp(const ZVKMessage &message);
    void handleFactoryDefault(const ZVKMessage &message);
    void handleSoftStartStop(const ZVKMessage &message);

    Q_DECLARE_PRIVATE_D(d_dev, DTSMotorDevice)
    Q_DISABLE_COPY(DTSMotorDevice)
};
