#pragma once

// Inside the ZVK library only.

#include "dtsdevice_p.h"
#include "dtsmotordevice.h"

#include <QElapsedTimer>
#include <QTimer>

class DTSMotorDevicePrivate : public DTSDevicePrivate
{
public:
    DTSMotorDevice::Model model;

    DTSMotor::TurnDirection direction = DTSMotor::STANDARD_DIRECTION;
    // Coordinates: pulses from the up limit (the origin), growing downwards.
    bool upSet = true;
    bool downSet = true;
    double down = 1200;
    double pos = 0;
    double mechMin = 0;    // the mechanical ends of the roller
    double mechMax = 0;
    quint16 ips[DTSMotorDevice::IpCount];
    quint8 tilt = 0xFF;

    quint8 upSpeed = 28;
    quint8 downSpeed = 28;
    quint8 slowSpeed = 10;
    bool softStartOn = false;
    quint8 softStartValue = 0;
    bool softStopOn = false;
    quint8 softStopValue = 0;

    DTSMotor::Status status = DTSMotor::STOPPED;
    int lastPosition = -1;

    // The move in progress.
    bool moving = false;
    double target = 0;
    int dir = 0;              // +1 down, -1 up
    double speed = 0;         // pulses per second at full speed
    double runS = 0;          // simulated seconds since the move started
    double timeLimitS = -1;   // a timed move ends after this
    int winkPhase = 0;        // 1 away, 2 back
    double winkHome = 0;

    QTimer timer;
    QElapsedTimer clock;
    qint64 lastTickNs = 0;
    double timeScale = 1.0;

    // Thermal protection: seconds of running, cooling while idle.
    double heat = 0;
    qint64 heatAtNs = 0;
    bool thermal = false;
    bool locked = false;
    bool hasObstacle = false;
    double obstacle = 0;
    int blockedDir = 0;       // the way the obstacle stopped the roller

    // Diagnostic counters.
    double revPulses = 0;
    quint32 moves = 0;
    quint32 revs = 0;
    quint16 thermalCount = 0;
    quint16 postThermal = 0;
    quint16 obstacleCount = 0;
    quint16 postObstacle = 0;
    quint16 powerCount = 1;
    quint16 resetCount = 0;
    quint16 encoderErrors = 0;
};
