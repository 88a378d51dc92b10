/*
 * Simulates a motor travelling between an upper and a lower limit, and answers the bus requests
 * that drive and configure it. Requests enter through handleRequest(), which answers simple ones
 * itself and passes the others to a handler; moves go through startMove(), then timer-driven
 * tick() steps, then usually endMove(). Position, limits, heat and counters sit in one private
 * object shared by all of these. Coordinates are pulses growing downwards, with 0 at the up limit,
 * so setting that limit shifts every stored coordinate. Heat builds up while running and locks the
 * motor until it has cooled.
 */
#include "dtsmotordevice.h"
#include "dtsmotordevice_p.h"

#include "zvksimlogging.h"

#include <busdata.h>

#include <cmath>

namespace {
// Sets how fine the steps are, not how far they go: tick() measures the time that really passed.
constexpr int kTickMs = 20;            // travel steps
constexpr int kCoolingTickMs = 500;    // while the thermal protection holds
// Heat is counted in seconds of running, so 10 idle seconds take away 5 seconds of heat.
constexpr double kCoolingRate = 0.5;   // seconds of heat lost per idle second
// Without this floor the first steps of a soft start would barely move.
constexpr double kMinRampFactor = 0.1; // a ramp never starts from standstill
// With a factory travel of 1000 pulses the mechanical range runs from -250 to 1250.
constexpr double kOvertravel = 0.25;   // mechanical room beyond the factory travel

// Why a move cannot start; NACK_UNKNOWN when it can.
using Refusal = DTS::NackStatus;
// Borrows a status code as the "no refusal" value, so a result must be compared with kOk before it
// is handed to refuse().
constexpr Refusal kOk = DTS::NACK_UNKNOWN;
} // namespace

// The base class gets no bus on purpose: the device is attached only at the end, once initMotor()
// has set up the state that requests read.
DTSMotorDevice::DTSMotorDevice(ZVK::Addr addr, ZVKBus *bus, QObject *parent)
    : DTSDevice(*new DTSMotorDevicePrivate, addr, nullptr, parent)
{
    // An address without a node type becomes a motor address; one that names a type is kept as
    // given.
    if (ZVK::getType(addr) == ZVK::NODETYPE_ANY)
        setAddr(ZVK::makeAddr(ZVK::NODETYPE_MOTOR, ZVK::nodeId(addr)));
    initMotor();
    if (bus)
        attach(bus);
}

// For subclasses that bring their own private object. The address is passed on as it is, without
// the motor type being filled in here.
DTSMotorDevice::DTSMotorDevice(DTSMotorDevicePrivate &dd, ZVK::Addr addr, ZVKBus *bus, QObject *parent)
    : DTSDevice(dd, addr, nullptr, parent)
{
    initMotor();
    if (bus)
        attach(bus);
}

DTSMotorDevice::~DTSMotorDevice() = default;

void DTSMotorDevice::initMotor()
{
    // The signals' argument types, for queued connections and spies.
    static const bool registered = [] {
        // Runs once per process, at the first motor created, because the result initialises a
        // function-local static.
        qRegisterMetaType<DTSMotor::Status>("DTSMotor::Status");
        qRegisterMetaType<DTSMotor::TurnDirection>("DTSMotor::TurnDirection");
        return true;
    }();
    Q_UNUSED(registered)
    Q_D(DTSMotorDevice);
    // The clock has to run before its first reading; heat, cooling and travel are all computed
    // from differences of this one clock.
    d->clock.start();
    d->heatAtNs = d->clock.nsecsElapsed();
    d->timer.setTimerType(Qt::PreciseTimer);
    connect(&d->timer, &QTimer::timeout, this, &DTSMotorDevice::tick);
    setModel(Model());
}

// Puts the motor at the up limit with the settings of the model. A running move is stopped first,
// so that no step mixes old and new values. Direction, counters, heat, lock and obstacle are left
// as they were.
void DTSMotorDevice::setModel(const Model &model)
{
    Q_D(DTSMotorDevice);
    stop();
    d->model = model;
    // At least 1, because tick() subtracts this number in a loop to count revolutions and would
    // never leave the loop with 0.
    d->model.pulsesPerRevolution = qMax(1, model.pulsesPerRevolution);
    d->upSet = true;
    d->downSet = true;
    d->down = model.travel;
    d->pos = 0;
    d->mechMin = -std::floor(model.travel * kOvertravel);
    d->mechMax = model.travel + std::floor(model.travel * kOvertravel);
    for (quint16 &ip : d->ips)
        ip = NotSet;
    // 0xFF stands for "no tilt" here and in the position reply.
    d->tilt = model.tilt ? 0 : 0xFF;
    d->upSpeed = model.upSpeed;
    d->downSpeed = model.downSpeed;
    d->slowSpeed = model.slowSpeed;
    d->softStartOn = false;
    d->softStartValue = 0;
    d->softStopOn = false;
    d->softStopValue = 0;
    // Comes last because position() works from the position and limits set above.
    d->lastPosition = position();
}

DTSMotorDevice::Model DTSMotorDevice::model() const
{
    return d_func()->model;
}

bool DTSMotorDevice::isDCMotor() const
{
    return d_func()->model.dcMotor;
}

// ---- settings ----

DTSMotor::TurnDirection DTSMotorDevice::direction() const
{
    return d_func()->direction;
}

void DTSMotorDevice::setDirection(DTSMotor::TurnDirection direction)
{
    Q_D(DTSMotorDevice);
    if (d->direction == direction)
        return;
    d->direction = direction;
    emit directionChanged(direction);
}

quint16 DTSMotorDevice::downLimit() const
{
    Q_D(const DTSMotorDevice);
    // A limit that is set stays within 0 to 65534 in the reply, although the stored value is a
    // double and can go outside it.
    return d->downSet ? quint16(qBound(0.0, d->down, 65534.0)) : NotSet;
}

quint16 DTSMotorDevice::upLimit() const
{
    // A set up limit is 0 by definition, since it is the origin of the coordinates; only the flag
    // is stored.
    return d_func()->upSet ? 0 : NotSet;
}

// Accepts any value, without the range checks of handleSetLimits(). A down limit of 0 counts as
// set, but limitsSet() stays false.
void DTSMotorDevice::setDownLimit(quint16 limit)
{
    Q_D(DTSMotorDevice);
    if (limit == NotSet) {
        d->downSet = false;
    } else {
        d->downSet = true;
        d->down = limit;
        // The mechanical range grows with the limit, so that the motor can still reach it after
        // the limit is deleted.
        d->mechMax = qMax(d->mechMax, double(limit));
    }
    // position() returns 0 to 255, so -1 matches nothing and the next step reports the position
    // again on the new scale.
    d->lastPosition = -1;
    emit limitsChanged();
    // The status itself has not changed; this signal also tells listeners that the position may
    // read differently.
    emit statusChanged(d->status);
}

// Moves the origin of every coordinate to what is now `at`.
static void shiftOrigin(DTSMotorDevicePrivate *d, double at)
{
    // With the origin moved to 200, a position of 200 becomes 0, a down limit of 1000 becomes 800
    // and an intermediate position of 500 becomes 300. A negative shift raises the values instead.
    d->pos -= at;
    d->down -= at;
    d->mechMin -= at;
    d->mechMax -= at;
    d->obstacle -= at;
    d->target -= at;
    d->winkHome -= at;
    for (quint16 &ip : d->ips) {
        if (ip == DTSMotorDevice::NotSet)
            continue;
        const double moved = ip - at;
        // An intermediate position above the new origin cannot be stored unsigned, so it is
        // dropped: 100 with a shift of 200 would be -100 and becomes NotSet.
        ip = moved < 0 || moved >= DTSMotorDevice::NotSet ? DTSMotorDevice::NotSet : quint16(moved);
    }
}

// The limit is given in the coordinates valid before the call. Afterwards it is the new 0, so
// upLimit() returns 0 and not the value passed in.
void DTSMotorDevice::setUpLimit(quint16 limit)
{
    Q_D(DTSMotorDevice);
    if (limit == NotSet) {
        d->upSet = false;
    } else {
        if (limit != 0)
            shiftOrigin(d, limit);
        d->upSet = true;
    }
    d->lastPosition = -1;
    emit limitsChanged();
    emit statusChanged(d->status);
}

// Also asks for a down limit above 0, because the percentage methods divide by it.
bool DTSMotorDevice::limitsSet() const
{
    Q_D(const DTSMotorDevice);
    return d->upSet && d->downSet && d->down > 0;
}

// Numbers start at 1, the array at 0. A number out of range reads like an empty slot.
quint16 DTSMotorDevice::ipPulses(quint8 number) const
{
    if (number < 1 || number > IpCount)
        return NotSet;
    return d_func()->ips[number - 1];
}

quint8 DTSMotorDevice::ipPercent(quint8 number) const
{
    Q_D(const DTSMotorDevice);
    const quint16 p = ipPulses(number);
    if (p == NotSet || !limitsSet())
        return 0xFF;
    // 250 pulses with a down limit of 1000 give 25. An intermediate position beyond the limit
    // reads as 100.
    return quint8(qBound(0.0, std::round(p * 100.0 / d->down), 100.0));
}

// Checks the slot number but not the limits; handleSetIp() does that for requests. NotSet is
// rejected because clearing a slot is the job of clearIp().
bool DTSMotorDevice::setIp(quint8 number, quint16 pulses)
{
    Q_D(DTSMotorDevice);
    if (number < 1 || number > IpCount || pulses == NotSet)
        return false;
    d->ips[number - 1] = pulses;
    emit ipsChanged();
    return true;
}

bool DTSMotorDevice::clearIp(quint8 number)
{
    Q_D(DTSMotorDevice);
    if (number < 1 || number > IpCount)
        return false;
    d->ips[number - 1] = NotSet;
    emit ipsChanged();
    return true;
}

quint16 DTSMotorDevice::positionPulses() const
{
    // The real position is a double and may be negative once the up limit is deleted; such a
    // position reads as 0.
    return quint16(qBound(0.0, std::round(d_func()->pos), 65535.0));
}

quint8 DTSMotorDevice::positionPercent() const
{
    Q_D(const DTSMotorDevice);
    if (!limitsSet())
        return 0xFF;
    return quint8(qBound(0.0, std::round(d->pos * 100.0 / d->down), 100.0));
}

// Position on a scale of 0 to 255, between the limits when both are usable, else over the
// mechanical range. With limits 0 and 1000, 500 gives 127.5, rounded to 128. Without them, on a
// range of -250 to 1250, position 0 gives 42.5, rounded to 43.
int DTSMotorDevice::position() const
{
    Q_D(const DTSMotorDevice);
    double from = d->mechMin;
    double to = d->mechMax;
    if (limitsSet()) {
        from = 0;
        to = d->down;
    }
    if (to <= from)
        return 0;
    return int(qBound(0.0, std::round((d->pos - from) * 255.0 / (to - from)), 255.0));
}

// Places the motor there at once, without heat, revolutions or a counted move. The move is stopped
// first, or the next step would carry on towards the old target.
void DTSMotorDevice::setPositionPulses(quint16 pulses)
{
    Q_D(DTSMotorDevice);
    stop();
    d->pos = pulses;
    // The mechanical range widens to take in the new position, so it never lies outside that
    // range.
    d->mechMin = qMin(d->mechMin, d->pos);
    d->mechMax = qMax(d->mechMax, d->pos);
    const int p = position();
    // Listeners hear of it only when the value on the 0 to 255 scale changes, so a shift of a few
    // pulses may pass silently.
    if (p != d->lastPosition) {
        d->lastPosition = p;
        emit statusChanged(d->status);
    }
}

quint8 DTSMotorDevice::tilt() const
{
    return d_func()->tilt;
}

quint8 DTSMotorDevice::currentIp() const
{
    Q_D(const DTSMotorDevice);
    for (int i = 0; i < IpCount; ++i) {
        // The position is fractional, hence a tolerance of less than one pulse. If two slots
        // match, the lower number wins.
        if (d->ips[i] != NotSet && std::fabs(d->ips[i] - d->pos) < 1.0)
            return quint8(i + 1);
    }
    return 0xFF;
}

DTSMotor::Status DTSMotorDevice::status() const
{
    return d_func()->status;
}

bool DTSMotorDevice::isMoving() const
{
    return d_func()->moving;
}

quint8 DTSMotorDevice::upSpeed() const
{
    return d_func()->upSpeed;
}

quint8 DTSMotorDevice::downSpeed() const
{
    return d_func()->downSpeed;
}

quint8 DTSMotorDevice::slowSpeed() const
{
    return d_func()->slowSpeed;
}

// All three speeds are taken or none. A move under way keeps the speed it was started with.
bool DTSMotorDevice::setRollingSpeed(quint8 up, quint8 down, quint8 slow)
{
    Q_D(DTSMotorDevice);
    const auto inRange = [d](quint8 v) { return v >= d->model.minSpeed && v <= d->model.maxSpeed; };
    if (!inRange(up) || !inRange(down) || !inRange(slow))
        return false;
    d->upSpeed = up;
    d->downSpeed = down;
    d->slowSpeed = slow;
    emit speedsChanged();
    return true;
}

bool DTSMotorDevice::softStart() const
{
    return d_func()->softStartOn;
}

quint8 DTSMotorDevice::softStartValue() const
{
    return d_func()->softStartValue;
}

bool DTSMotorDevice::softStop() const
{
    return d_func()->softStopOn;
}

quint8 DTSMotorDevice::softStopValue() const
{
    return d_func()->softStopValue;
}

// The value is in hundredths of a second: 100 makes a ramp of one second, and 0 means no ramp even
// when switched on. tick() reads both fields at each step, so a change also affects a move under
// way.
void DTSMotorDevice::setSoftStart(bool on, quint8 value)
{
    Q_D(DTSMotorDevice);
    d->softStartOn = on;
    d->softStartValue = value;
    emit rampsChanged();
}

void DTSMotorDevice::setSoftStop(bool on, quint8 value)
{
    Q_D(DTSMotorDevice);
    d->softStopOn = on;
    d->softStopValue = value;
    emit rampsChanged();
}

MotorDiagnostic DTSMotorDevice::diagnostic() const
{
    Q_D(const DTSMotorDevice);
    MotorDiagnostic m;
    m.setTotalMoveCount(d->moves);
    m.setTotalRevCount(d->revs);
    m.setThermalCount(d->thermalCount);
    m.setPostThermalMove(d->postThermal);
    m.setObstacleCount(d->obstacleCount);
    m.setPostObstacleMove(d->postObstacle);
    m.setPowerCount(d->powerCount);
    m.setResetCount(d->resetCount);
    m.setEncoderErrCount(d->encoderErrors);
    return m;
}

double DTSMotorDevice::timeScale() const
{
    return d_func()->timeScale;
}

void DTSMotorDevice::setTimeScale(double scale)
{
    // Zero and negative scales fall back to real time. A scale of 10 makes travel, heating and
    // cooling run ten times as fast.
    d_func()->timeScale = scale > 0 ? scale : 1.0;
}

// Given in the current coordinates, and shifted with them when the up limit moves. It takes effect
// when a step reaches or crosses it.
void DTSMotorDevice::setObstacle(quint16 pulses)
{
    Q_D(DTSMotorDevice);
    d->hasObstacle = true;
    d->obstacle = pulses;
}

void DTSMotorDevice::clearObstacle()
{
    Q_D(DTSMotorDevice);
    d->hasObstacle = false;
    // Leaving BLOCKED lets startMove() accept the blocked direction again.
    if (d->status == DTSMotor::BLOCKED) {
        d->status = DTSMotor::STOPPED;
        emit statusChanged(d->status);
    }
}

void DTSMotorDevice::setLocked(bool locked)
{
    Q_D(DTSMotorDevice);
    if (d->locked == locked)
        return;
    d->locked = locked;
    if (locked && d->moving) {
        // Ends the move here and not through endMove(), so moveFinished comes before statusChanged
        // in this case.
        d->moving = false;
        d->winkPhase = 0;
        emit moveFinished(DTSMotor::LOCKED);
    }
    // Unlocking during thermal protection leaves the status at LOCKED until tick() releases the
    // protection.
    const DTSMotor::Status next = locked || d->thermal ? DTSMotor::LOCKED : DTSMotor::STOPPED;
    if (next != d->status) {
        d->status = next;
        emit statusChanged(next);
    }
    // The timer must go on while the protection holds, since tick() is what ends it. The check for
    // a move matters too: a slot called by the signal above may have started one after unlocking.
    if (!d->moving && !d->thermal)
        d->timer.stop();
}

bool DTSMotorDevice::isLocked() const
{
    Q_D(const DTSMotorDevice);
    return d->locked || d->thermal;
}

void DTSMotorDevice::powerCycle()
{
    Q_D(DTSMotorDevice);
    stop();
    if (d->powerCount < 0xFFFF)
        ++d->powerCount;
    // Calls the base version directly, since this class's restart() would count a reset as well as
    // a power-up.
    DTSDevice::restart();
}

void DTSMotorDevice::restart()
{
    Q_D(DTSMotorDevice);
    stop();
    // The counter stays at 65535 and does not wrap to 0.
    if (d->resetCount < 0xFFFF)
        ++d->resetCount;
    DTSDevice::restart();
}

void DTSMotorDevice::supervisionFailed()
{
    DTSDevice::supervisionFailed();
    // Without its supervisor a motor does not go on on its own.
    stop();
}

// ---- travel ----

namespace {
double pulsesPerSecond(const DTSMotorDevice::Model &model, quint8 rpm)
{
    // 30 rpm with 100 pulses per revolution gives 50 pulses per second.
    return double(rpm) * model.pulsesPerRevolution / 60.0;
}

// The heat the motor still holds now.
void cool(DTSMotorDevicePrivate *d)
{
    const qint64 now = d->clock.nsecsElapsed();
    // Heat is lost only while idle; during a move tick() adds to it.
    if (!d->moving)
        d->heat = qMax(0.0, d->heat - (now - d->heatAtNs) / 1e9 * d->timeScale * kCoolingRate);
    // Updated at every call, moving or not, so that no stretch of time is counted twice.
    d->heatAtNs = now;
}

// A lock set by setLocked() is reported before thermal protection. Cooling down here does not lift
// the protection; that happens in tick().
Refusal canMove(DTSMotorDevicePrivate *d)
{
    cool(d);
    if (d->locked)
        return DTS::NACK_LOCKED;
    if (d->thermal)
        return DTS::NACK_THERMAL;
    return kOk;
}

double lowerBound(const DTSMotorDevicePrivate *d)
{
    // Without an up limit the motor may travel on to its mechanical end, which is normally
    // negative.
    return d->upSet ? 0.0 : d->mechMin;
}

double upperBound(const DTSMotorDevicePrivate *d)
{
    return d->downSet ? d->down : d->mechMax;
}
} // namespace

// Starts a move towards `target` (clamped to the limits) at `speed` pulses/s.
static Refusal startMove(DTSMotorDevice *q, DTSMotorDevicePrivate *d, double target, double speed,
                         double timeLimitS, bool counted)
{
    // Checked before anything is changed, so a refused move leaves a running one as it is. A
    // timeLimitS below 0 means no time limit, and counted is false for moves that must not show in
    // the statistics.
    const Refusal refusal = canMove(d);
    if (refusal != kOk)
        return refusal;
    // A target beyond a limit is shortened, not refused: 1200 with a down limit of 1000 becomes
    // 1000. The direction is worked out after that.
    target = qBound(lowerBound(d), target, upperBound(d));
    const int dir = target > d->pos ? 1 : (target < d->pos ? -1 : 0);
    // Stopped by an obstacle: only the way back is open.
    if (d->status == DTSMotor::BLOCKED && d->hasObstacle && dir != 0 && dir == d->blockedDir)
        return DTS::NACK_BLOCKED;
    // Already at the target: accepted without starting, counting or signalling anything.
    if (dir == 0)
        return kOk;
    const bool wasMoving = d->moving;
    d->moving = true;
    d->target = target;
    d->dir = dir;
    // At least one pulse per second, so that a speed of 0 cannot leave a move running for ever.
    d->speed = qMax(1.0, speed);
    d->timeLimitS = timeLimitS;
    // The run time drives both the soft start and the time limit, so a new command during travel
    // starts them over.
    if (!wasMoving || counted)
        d->runS = 0;
    // Without this the first step would count the idle time since the last one as travel.
    d->lastTickNs = d->clock.nsecsElapsed();
    if (counted) {
        ++d->moves;
        // Moves since the last thermal stop are counted only once there has been one; the same
        // holds for obstacles below.
        if (d->thermalCount > 0 && d->postThermal < 0xFFFF)
            ++d->postThermal;
        if (d->obstacleCount > 0 && d->postObstacle < 0xFFFF)
            ++d->postObstacle;
    }
    if (d->status != DTSMotor::RUNNING) {
        d->status = DTSMotor::RUNNING;
        emit q->statusChanged(d->status);
    }
    // Also replaces the slow cooling interval or restarts the timer of a move under way.
    d->timer.start(kTickMs);
    return kOk;
}

// Common end of a move. The status becomes LOCKED while a lock or the protection holds, but
// moveFinished still carries the reason passed in.
static void endMove(DTSMotorDevice *q, DTSMotorDevicePrivate *d, DTSMotor::Status reason)
{
    d->moving = false;
    d->winkPhase = 0;
    // Cooling counts from the end of the move.
    d->heatAtNs = d->clock.nsecsElapsed();
    const DTSMotor::Status next = d->locked || d->thermal ? DTSMotor::LOCKED : reason;
    if (next != d->status) {
        d->status = next;
        emit q->statusChanged(next);
    }
    // The protection needs tick() to go on running, at the slower pace, to notice when the motor
    // has cooled.
    if (d->thermal)
        d->timer.start(kCoolingTickMs);
    else
        d->timer.stop();
    // Comes last, when the state and timer are settled, so that a slot can start the next move
    // from here.
    emit q->moveFinished(reason);
}

// Full speed of a move that way, in pulses per second.
static double travelSpeed(const DTSMotorDevicePrivate *d, int dir, quint8 speedType)
{
    const DTSMotorDevice::Model &m = d->model;
    // A motor that is not a DC motor has one speed, whatever the request or the speed settings
    // say.
    if (!m.dcMotor)
        return pulsesPerSecond(m, m.nominalSpeed);
    if (speedType == DTSMotor::SPEED_SLOW)
        return pulsesPerSecond(m, d->slowSpeed);
    return pulsesPerSecond(m, dir > 0 ? d->downSpeed : d->upSpeed);
}

bool DTSMotorDevice::moveTo(quint16 pulses)
{
    Q_D(DTSMotorDevice);
    // Picks the up or down speed only; startMove() works out the real direction from the clamped
    // target.
    const int dir = pulses > d->pos ? 1 : -1;
    return startMove(this, d, pulses, travelSpeed(d, dir, DTSMotor::SPEED_DEFAULT), -1, true)
        == kOk;
}

// Does nothing when idle, so a BLOCKED status survives a stop.
void DTSMotorDevice::stop()
{
    Q_D(DTSMotorDevice);
    if (d->moving)
        endMove(this, d, DTSMotor::STOPPED);
}

bool DTSMotorDevice::wink()
{
    Q_D(DTSMotorDevice);
    if (d->moving || canMove(d) != kOk)
        return false;
    // A short jog away and back, a quarter of a turn each way.
    const double amplitude = qMax(1.0, d->model.pulsesPerRevolution / 4.0);
    // Jogs down if there is room below, else up. With 100 pulses per revolution the jog is 25
    // pulses, so at 990 of 1000 it goes to 965.
    const double away = d->pos + amplitude <= upperBound(d) ? d->pos + amplitude : d->pos - amplitude;
    d->winkHome = d->pos;
    const double speed = travelSpeed(d, 1, DTSMotor::SPEED_DEFAULT);
    // Not counted as a move in the statistics.
    if (startMove(this, d, away, speed, -1, false) != kOk)
        return false;
    // Phase 1 is the way out and phase 2 the way back; tick() changes over and endMove() resets it
    // to 0.
    d->winkPhase = 1;
    return true;
}

void DTSMotorDevice::tick()
{
    Q_D(DTSMotorDevice);
    const qint64 now = d->clock.nsecsElapsed();
    // Uses the time that really passed, so a late timer call makes a longer step and loses no
    // travel.
    const double dt = qMax<qint64>(0, now - d->lastTickNs) / 1e9 * d->timeScale;
    d->lastTickNs = now;

    if (!d->moving) {
        // Only the thermal protection keeps the timer running while idle.
        cool(d);
        // Released at half the budget, not just below it, so that the motor can run for a while
        // before it trips again. With a budget of 240 that means 120, reached after 240 idle
        // seconds.
        if (d->thermal && d->heat <= d->model.thermalBudgetS / 2.0) {
            d->thermal = false;
            qCDebug(lcZVKSim).noquote() << "[DTSMotorDevice]:" << ZVK::toString(nodeId())
                                        << "thermal protection released";
            const DTSMotor::Status next = d->locked ? DTSMotor::LOCKED : DTSMotor::STOPPED;
            if (next != d->status) {
                d->status = next;
                emit statusChanged(next);
            }
        }
        if (!d->thermal)
            d->timer.stop();
        return;
    }

    // A timed move runs for its time, however late this step comes.
    double moveS = dt;
    // Cuts the last step to the time left: with a limit of 0.5 s and 0.49 s run, a step of 0.02 s
    // counts as 0.01 s.
    if (d->timeLimitS >= 0)
        moveS = qBound(0.0, d->timeLimitS - d->runS, dt);
    d->runS += moveS;
    // Heat grows with running time alone, whatever the speed.
    d->heat += moveS;
    d->heatAtNs = now;

    double v = d->speed;
    if (d->model.dcMotor && d->softStartOn && d->softStartValue > 0) {
        const double ramp = d->softStartValue * 0.01;
        // With a ramp of 1 s the motor runs at a quarter of its speed after 0.25 s and at full
        // speed from 1 s on.
        v *= qBound(kMinRampFactor, d->runS / ramp, 1.0);
    }
    const double remaining = std::fabs(d->target - d->pos);
    // A timed move is left out because its stopping point is not known in advance.
    if (d->model.dcMotor && d->softStopOn && d->softStopValue > 0 && d->timeLimitS < 0) {
        // Slows down so as to reach the target at the end of the ramp.
        const double ramp = d->softStopValue * 0.01;
        // The speed from which an even deceleration ends exactly at the target. At 50 pulses per
        // second and a ramp of 1 s, braking begins 25 pulses before it; with 4 pulses left the
        // speed is 20.
        const double braking = std::sqrt(2.0 * remaining * d->speed / ramp);
        // Five percent of full speed is the floor, or the motor would creep towards the target
        // without arriving.
        v = qMin(v, qMax(braking, 0.05 * d->speed));
    }
    // Never steps past the target.
    const double step = qMin(v * moveS, remaining);
    double next = d->pos + d->dir * step;
    bool blocked = false;
    if (d->hasObstacle) {
        // The starting side is compared strictly, so a motor standing exactly on the obstacle can
        // leave it. startMove() keeps it from going on the blocked way.
        const bool crosses = d->dir > 0 ? (d->pos < d->obstacle && next >= d->obstacle)
                                        : (d->pos > d->obstacle && next <= d->obstacle);
        if (crosses) {
            next = d->obstacle;
            blocked = true;
        }
    }
    // Distance counts in both directions, and what is left of a turn carries over to later moves:
    // 250 pulses at 100 per revolution make 2 turns and leave 50.
    d->revPulses += std::fabs(next - d->pos);
    // (A little slack: the steps of a whole turn need not add up exactly.)
    while (d->revPulses >= d->model.pulsesPerRevolution - 1e-6) {
        d->revPulses -= d->model.pulsesPerRevolution;
        ++d->revs;
    }
    d->pos = next;

    const int p = position();
    if (p != d->lastPosition) {
        d->lastPosition = p;
        emit statusChanged(d->status);
    }

    // Tested before heat and arrival, so a step that meets an obstacle right at the target still
    // ends as BLOCKED.
    if (blocked) {
        // Remembered for startMove(), which refuses this direction while the status stays BLOCKED.
        d->blockedDir = d->dir;
        if (d->obstacleCount < 0xFFFF)
            ++d->obstacleCount;
        d->postObstacle = 0;
        qCDebug(lcZVKSim).noquote() << "[DTSMotorDevice]:" << ZVK::toString(nodeId()) << "blocked at"
                                    << positionPulses();
        endMove(this, d, DTSMotor::BLOCKED);
        return;
    }
    if (d->heat >= d->model.thermalBudgetS) {
        // Must be set before endMove(), which reads it to choose the status and to keep the timer
        // running for cooling.
        d->thermal = true;
        if (d->thermalCount < 0xFFFF)
            ++d->thermalCount;
        d->postThermal = 0;
        qCDebug(lcZVKSim).noquote() << "[DTSMotorDevice]:" << ZVK::toString(nodeId())
                                    << "thermal protection";
        endMove(this, d, DTSMotor::LOCKED);
        return;
    }
    // The last step may miss the target by a rounding error, hence the tolerance.
    const bool arrived = std::fabs(d->target - d->pos) < 1e-6;
    const bool timedOut = d->timeLimitS >= 0 && d->runS >= d->timeLimitS;
    if (!arrived && !timedOut)
        return;
    // The wink turns round here without ending the move: same speed, same timer, no signal.
    // Clearing the run time lets a soft start apply to the way back as well.
    if (d->winkPhase == 1) {
        d->winkPhase = 2;
        d->target = d->winkHome;
        d->dir = d->winkHome > d->pos ? 1 : -1;
        d->runS = 0;
        return;
    }
    // Read before endMove(), which clears the phase. winked() thus follows moveFinished().
    const bool wasWink = d->winkPhase == 2;
    endMove(this, d, DTSMotor::STOPPED);
    if (wasWink)
        emit winked();
}

// ---- requests ----

bool DTSMotorDevice::handleRequest(const ZVKMessage &m)
{
    // True means the request was dealt with, even if it was refused. Payload bytes are read by
    // index without a size check, so the caller must pass only requests of the right size for
    // their command.
    Q_D(DTSMotorDevice);
    const QByteArray p = m.payload();
    const auto u8 = [&p](int i) { return quint8(p.at(i)); };
    switch (m.cmd()) {
    case DTS::CTRL_MOVE:
        handleMove(m);
        return true;
    case DTS::CTRL_STOP:
        // Acknowledged even when the motor was already standing still.
        stop();
        acknowledge(m);
        return true;
    case DTS::CTRL_MOVETO:
        handleMoveTo(m);
        return true;
    case DTS::CTRL_MOVEOF:
        handleMoveOf(m);
        return true;
    case DTS::CTRL_WINK: {
        // Checked before the busy test, so a locked motor answers with the lock and not with
        // NACK_BUSY.
        const Refusal r = canMove(d);
        if (r != kOk) {
            refuse(m, r);
        } else if (d->moving) {
            refuse(m, DTS::NACK_BUSY);
        } else {
            wink();
            acknowledge(m);
        }
        return true;
    }
    case DTS::GET_MOTOR_POSITION: {
        // Five bytes: pulses in two, then percent, tilt and the number of the intermediate
        // position. The last three read 0xFF when there is no value.
        QByteArray out(5, '\0');
        BusDataWriter w(out, 0, 5);
        w.writeUint16(positionPulses());
        w.writeUint8(positionPercent());
        w.writeUint8(d->tilt);
        w.writeUint8(currentIp());
        answer(m, DTS::POST_MOTOR_POSITION, out);
        return true;
    }
    case DTS::SET_MOTOR_DIRECTION:
        // The range is checked before the byte is turned into an enum value.
        if (u8(0) > DTSMotor::REVERSED_DIRECTION) {
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        } else if (d->moving) {
            refuse(m, DTS::NACK_BUSY);
        } else {
            setDirection(DTSMotor::TurnDirection(u8(0)));
            acknowledge(m);
        }
        return true;
    case DTS::GET_MOTOR_DIRECTION:
        answer(m, DTS::POST_MOTOR_DIRECTION, QByteArray(1, char(quint8(d->direction))));
        return true;
    case DTS::SET_MOTOR_LIMITS:
        handleSetLimits(m);
        return true;
    case DTS::GET_MOTOR_LIMITS: {
        QByteArray out(4, '\0');
        BusDataWriter w(out, 0, 4);
        // The down limit goes first; a deleted limit is sent as NotSet.
        w.writeUint16(downLimit());
        w.writeUint16(upLimit());
        answer(m, DTS::POST_MOTOR_LIMITS, out);
        return true;
    }
    case DTS::SET_MOTOR_IP:
        handleSetIp(m);
        return true;
    case DTS::GET_MOTOR_IP: {
        const quint8 number = u8(0);
        // Only a wrong number is refused. An empty slot is answered with NotSet and 0xFF percent.
        if (number < 1 || number > IpCount) {
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
            return true;
        }
        QByteArray out(4, '\0');
        BusDataWriter w(out, 0, 4);
        w.writeUint8(number);
        w.writeUint16(ipPulses(number));
        w.writeUint8(ipPercent(number));
        answer(m, DTS::POST_MOTOR_IP, out);
        return true;
    }
    case DTS::SET_FACTORY_DEFAULT:
        handleFactoryDefault(m);
        return true;
    case DTS::SET_MOTOR_ROLLING_SPEED:
        if (!d->model.dcMotor)
            refuse(m, DTS::NACK_NOT_SUPPORTED);
        else if (!setRollingSpeed(u8(0), u8(1), u8(2)))
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        else
            acknowledge(m);
        return true;
    case DTS::GET_MOTOR_ROLLING_SPEED: {
        if (!d->model.dcMotor) {
            refuse(m, DTS::NACK_NOT_SUPPORTED);
            return true;
        }
        QByteArray out;
        out.append(char(d->upSpeed)).append(char(d->downSpeed)).append(char(d->slowSpeed));
        answer(m, DTS::POST_MOTOR_ROLLING_SPEED, out);
        return true;
    }
    case DTS::SET_MOTOR_SOFT_START_STOP:
        handleSoftStartStop(m);
        return true;
    case DTS::GET_MOTOR_SOFT_START_STOP: {
        if (!d->model.dcMotor) {
            refuse(m, DTS::NACK_NOT_SUPPORTED);
            return true;
        }
        QByteArray out;
        out.append(char(d->softStartOn ? 1 : 0)).append(char(d->softStartValue));
        out.append(char(d->softStopOn ? 1 : 0)).append(char(d->softStopValue));
        answer(m, DTS::POST_MOTOR_SOFT_START_STOP, out);
        return true;
    }
    case DTS::DIAG_GET_TOTAL_MOVE_COUNT:
    case DTS::DIAG_GET_TOTAL_REV_COUNT: {
        QByteArray out(4, '\0');
        BusDataWriter w(out, 0, 4);
        w.writeUint32(m.cmd() == DTS::DIAG_GET_TOTAL_MOVE_COUNT ? d->moves : d->revs);
        // Each of these diagnostic replies has the command byte of its request plus 0x10.
        answer(m, quint8(m.cmd() + 0x10), out);
        return true;
    }
    case DTS::DIAG_GET_THERMAL_COUNT:
    case DTS::DIAG_GET_OBSTACLE_COUNT: {
        const bool thermal = m.cmd() == DTS::DIAG_GET_THERMAL_COUNT;
        QByteArray out(4, '\0');
        BusDataWriter w(out, 0, 4);
        w.writeUint16(thermal ? d->thermalCount : d->obstacleCount);
        w.writeUint16(thermal ? d->postThermal : d->postObstacle);
        answer(m, quint8(m.cmd() + 0x10), out);
        return true;
    }
    case DTS::DIAG_GET_POWER_COUNT:
    case DTS::DIAG_GET_RESET_COUNT:
    case DTS::DIAG_GET_ENCODER_ERRORS: {
        quint16 value = d->encoderErrors;
        if (m.cmd() == DTS::DIAG_GET_POWER_COUNT)
            value = d->powerCount;
        else if (m.cmd() == DTS::DIAG_GET_RESET_COUNT)
            value = d->resetCount;
        QByteArray out(2, '\0');
        BusDataWriter w(out, 0, 2);
        w.writeUint16(value);
        answer(m, quint8(m.cmd() + 0x10), out);
        return true;
    }
    default:
        // Commands that are not the motor's own go to the node part, whose result decides whether
        // they are known.
        return DTSDevice::handleRequest(m);
    }
}

namespace {
quint16 word(const QByteArray &p, int i)
{
    // High byte first: 0x01 0xF4 gives 500.
    return quint16((quint8(p.at(i)) << 8) | quint8(p.at(i + 1)));
}
} // namespace

void DTSMotorDevice::handleMove(const ZVKMessage &m)
{
    Q_D(DTSMotorDevice);
    const QByteArray p = m.payload();
    const quint8 function = quint8(p.at(0));
    const quint8 duration = quint8(p.at(1));
    const quint8 speedType = quint8(p.at(2));
    // Checked before the function is looked at, so even a cancel is refused if its speed type is
    // out of range.
    if (function > DTSMotor::MV_CANCEL || speedType > DTSMotor::SPEED_DEFAULT) {
        refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        return;
    }
    if (function == DTSMotor::MV_CANCEL) {
        stop();
        acknowledge(m);
        return;
    }
    const int dir = function == DTSMotor::MV_DOWN ? 1 : -1;
    // Travels to the limit, or to the mechanical end if that limit is not set.
    const double target = dir > 0 ? upperBound(d) : lowerBound(d);
    // The duration is in tenths of a second: 25 means 2.5 s, and 0 means no time limit.
    const double limit = duration == 0 ? -1.0 : duration * 0.1;
    const Refusal r = startMove(this, d, target, travelSpeed(d, dir, speedType), limit, true);
    if (r != kOk)
        refuse(m, r);
    else
        acknowledge(m);
}

void DTSMotorDevice::handleMoveTo(const ZVKMessage &m)
{
    Q_D(DTSMotorDevice);
    const QByteArray p = m.payload();
    const quint8 function = quint8(p.at(0));
    const quint16 value = word(p, 1);
    const quint8 tilt = quint8(p.at(3));
    // 0xFF leaves the tilt as it is; other values are percentages up to 100.
    if (tilt != 0xFF && tilt > 100) {
        refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        return;
    }
    double target = d->pos;
    switch (function) {
    case DTSMotor::MVTO_DOWN:
        target = upperBound(d);
        break;
    case DTSMotor::MVTO_UP:
        target = lowerBound(d);
        break;
    case DTSMotor::MVTO_IP:
        // The number is tested first, since it then serves as an array index.
        if (value < 1 || value > IpCount || d->ips[value - 1] == NotSet) {
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
            return;
        }
        target = d->ips[value - 1];
        break;
    case DTSMotor::MVTO_PULSE:
        // Refused here, although startMove() would only shorten the move. Without a down limit the
        // value is accepted and cut to the mechanical end.
        if (d->downSet && value > d->down) {
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
            return;
        }
        target = value;
        break;
    case DTSMotor::MVTO_PCT:
        if (!limitsSet()) {
            refuse(m, DTS::NACK_LIMITS_NOT_SET);
            return;
        }
        if (value > 100) {
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
            return;
        }
        // 25 percent of a down limit of 1000 is 250 pulses.
        target = std::round(value * d->down / 100.0);
        break;
    default:
        refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        return;
    }
    const int dir = target > d->pos ? 1 : -1;
    const Refusal r = startMove(this, d, target, travelSpeed(d, dir, DTSMotor::SPEED_DEFAULT), -1, true);
    if (r != kOk) {
        refuse(m, r);
        return;
    }
    // Applied only after the move was accepted, so a refused request changes nothing. A model
    // without tilt ignores the value and still acknowledges.
    if (tilt != 0xFF && d->model.tilt)
        d->tilt = tilt;
    acknowledge(m);
}

void DTSMotorDevice::handleMoveOf(const ZVKMessage &m)
{
    Q_D(DTSMotorDevice);
    const QByteArray p = m.payload();
    const quint8 function = quint8(p.at(0));
    const quint16 value = word(p, 1);
    const quint8 tilt = quint8(p.at(3));
    if (tilt != 0xFF && tilt > 100) {
        refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        return;
    }
    double target = d->pos;
    double limit = -1;
    int dir = 1;
    switch (function) {
    case DTSMotor::MVOF_IP_DOWN:
    case DTSMotor::MVOF_IP_UP: {
        // The next intermediate position that way, else the end limit.
        dir = function == DTSMotor::MVOF_IP_DOWN ? 1 : -1;
        target = dir > 0 ? upperBound(d) : lowerBound(d);
        // Narrows the target to the nearest stored position that way. From 300 with 200, 500 and
        // 800 stored, down gives 500 and up gives 200. The half pulse of margin skips the one the
        // motor is standing on.
        for (quint16 ip : d->ips) {
            if (ip == NotSet)
                continue;
            if (dir > 0 && ip > d->pos + 0.5 && ip < target)
                target = ip;
            if (dir < 0 && ip < d->pos - 0.5 && ip > target)
                target = ip;
        }
        break;
    }
    case DTSMotor::MVOF_JOG_DOWN_PULSE:
        // May lie beyond the limit; startMove() shortens it.
        target = d->pos + value;
        break;
    case DTSMotor::MVOF_JOG_UP_PULSE:
        dir = -1;
        target = d->pos - value;
        break;
    case DTSMotor::MVOF_JOG_DOWN_MS:
    case DTSMotor::MVOF_JOG_UP_MS:
        dir = function == DTSMotor::MVOF_JOG_DOWN_MS ? 1 : -1;
        target = dir > 0 ? upperBound(d) : lowerBound(d);
        // Milliseconds: 1500 gives 1.5 s. The target is the end limit, so whichever comes first
        // ends the jog.
        limit = value / 1000.0;
        // Without this a jog of 0 ms would start, count as a move and end at the first step.
        if (value == 0) {
            acknowledge(m);
            return;
        }
        break;
    case DTSMotor::MVOF_TILT_DOWN:
    case DTSMotor::MVOF_TILT_UP: {
        if (!d->model.tilt) {
            refuse(m, DTS::NACK_NOT_SUPPORTED);
            return;
        }
        // Tilting starts no travel, yet it is refused while the motor is locked or too hot.
        const Refusal r = canMove(d);
        if (r != kOk) {
            refuse(m, r);
            return;
        }
        const int now = d->tilt == 0xFF ? 0 : d->tilt;
        const int step = function == DTSMotor::MVOF_TILT_DOWN ? int(value) : -int(value);
        // An unknown tilt counts as 0, and the result stays within 0 to 100: 90 plus 20 gives 100.
        d->tilt = quint8(qBound(0, now + step, 100));
        acknowledge(m);
        return;
    }
    default:
        refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        return;
    }
    const Refusal r = startMove(this, d, target, travelSpeed(d, dir, DTSMotor::SPEED_DEFAULT), limit, true);
    if (r != kOk) {
        refuse(m, r);
        return;
    }
    if (tilt != 0xFF && d->model.tilt)
        d->tilt = tilt;
    acknowledge(m);
}

void DTSMotorDevice::handleSetLimits(const ZVKMessage &m)
{
    Q_D(DTSMotorDevice);
    const QByteArray p = m.payload();
    const quint8 function = quint8(p.at(0));
    const quint8 limit = quint8(p.at(1));
    // Signed, so 0xFFF6 is an adjustment by -10.
    const qint16 delta = qint16(word(p, 2));
    if (function > DTSMotor::LIMIT_ADJUST || limit > DTSMotor::UP_LIMIT) {
        refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        return;
    }
    if (d->moving) {
        refuse(m, DTS::NACK_BUSY);
        return;
    }
    const bool down = limit == DTSMotor::DOWN_LIMIT;
    // Limits are set on whole pulses, while the position may lie between two.
    const double here = std::round(d->pos);
    switch (function) {
    case DTSMotor::LIMIT_DELETE:
        // Only the flag goes; the old value and the origin stay, but the motor may now travel to
        // the mechanical end.
        if (down)
            d->downSet = false;
        else
            d->upSet = false;
        break;
    case DTSMotor::LIMIT_AT_CURRENT:
        if (down) {
            // With an up limit set, the down limit has to lie below it, that is above 0.
            if ((d->upSet && here <= 0) || here >= NotSet) {
                refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
                return;
            }
            d->down = here;
            d->downSet = true;
        } else {
            if (d->downSet && here >= d->down) {
                refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
                return;
            }
            // The present place becomes 0, and the down limit shrinks with it: set at 200 with a
            // limit of 1000, it leaves 800.
            shiftOrigin(d, here);
            d->upSet = true;
        }
        break;
    case DTSMotor::LIMIT_ADJUST:
        if (down) {
            if (!d->downSet) {
                refuse(m, DTS::NACK_LIMITS_NOT_SET);
                return;
            }
            const double moved = d->down + delta;
            // The limits must not meet or cross: from 1000, a delta of -1000 or less is refused
            // while the up limit is set.
            if (moved <= (d->upSet ? 0.0 : d->mechMin) || moved >= NotSet) {
                refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
                return;
            }
            d->down = moved;
            d->mechMax = qMax(d->mechMax, moved);
        } else {
            if (!d->upSet) {
                refuse(m, DTS::NACK_LIMITS_NOT_SET);
                return;
            }
            if (d->downSet && delta >= d->down) {
                refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
                return;
            }
            // A positive delta moves the up limit down: 100 turns a down limit of 1000 into 900.
            shiftOrigin(d, delta);
            // Keeps the new up limit within the mechanical range. With -300 and a mechanical start
            // of -250, the shift gives 50, which is brought back to 0.
            d->mechMin = qMin(d->mechMin, 0.0);
        }
        break;
    }
    d->lastPosition = -1;
    emit limitsChanged();
    emit statusChanged(d->status);
    acknowledge(m);
}

void DTSMotorDevice::handleSetIp(const ZVKMessage &m)
{
    Q_D(DTSMotorDevice);
    const QByteArray p = m.payload();
    const quint8 function = quint8(p.at(0));
    const quint8 number = quint8(p.at(1));
    const quint16 value = word(p, 2);
    if (function > DTSMotor::IP_AT_PCT || number < 1 || number > IpCount) {
        refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        return;
    }
    switch (function) {
    // Deleting a slot that is already empty is acknowledged too.
    case DTSMotor::IP_DELETE:
        clearIp(number);
        break;
    case DTSMotor::IP_AT_CURRENT:
        if (d->moving) {
            refuse(m, DTS::NACK_BUSY);
            return;
        }
        // Refused and not clamped, unlike in positionPulses(), so that no wrong place is stored.
        if (d->pos < 0 || d->pos >= NotSet) {
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
            return;
        }
        setIp(number, quint16(std::round(d->pos)));
        break;
    case DTSMotor::IP_AT_PULSE:
        // setIp() does not know the limits, so a value below the down limit has to be caught here.
        if (value == NotSet || (d->downSet && value > d->down)) {
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
            return;
        }
        setIp(number, value);
        break;
    case DTSMotor::IP_AT_PCT:
        if (!limitsSet()) {
            refuse(m, DTS::NACK_LIMITS_NOT_SET);
            return;
        }
        if (value > 100) {
            refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
            return;
        }
        // Stored in pulses, so the percentage it reads back as changes when the limits are moved
        // later.
        setIp(number, quint16(std::round(value * d->down / 100.0)));
        break;
    }
    acknowledge(m);
}

void DTSMotorDevice::handleFactoryDefault(const ZVKMessage &m)
{
    Q_D(DTSMotorDevice);
    const quint8 function = quint8(m.payload().at(0));
    const bool all = function == DTSMotor::FACTORY_ALL;
    // The single functions form one range of values; FACTORY_ALL is tested apart from it.
    const bool known = all || (function >= DTSMotor::FACTORY_GROUPS && function <= DTSMotor::FACTORY_LABEL);
    if (!known) {
        refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        return;
    }
    if (d->moving) {
        refuse(m, DTS::NACK_BUSY);
        return;
    }
    // The acknowledge goes out under the configuration the request came with.
    acknowledge(m);
    resetNodeSettings(all || function == DTSMotor::FACTORY_LABEL, all || function == DTSMotor::FACTORY_GROUPS,
                      all || function == DTSMotor::FACTORY_NETWORK);
    if (all || function == DTSMotor::FACTORY_DIRECTION)
        setDirection(DTSMotor::STANDARD_DIRECTION);
    if (all || function == DTSMotor::FACTORY_LIMITS) {
        // The limits return to the factory travel, measured from the present origin. The origin
        // and the motor stay where they are.
        d->upSet = true;
        d->downSet = true;
        d->down = d->model.travel;
        d->mechMax = qMax(d->mechMax, d->down);
        d->lastPosition = -1;
        emit limitsChanged();
        emit statusChanged(d->status);
    }
    if (all || function == DTSMotor::FACTORY_IPS) {
        for (quint16 &ip : d->ips)
            ip = NotSet;
        emit ipsChanged();
    }
    if (all || function == DTSMotor::FACTORY_SPEEDS) {
        // Taken from the model as last given to setModel(), as is the travel above.
        d->upSpeed = d->model.upSpeed;
        d->downSpeed = d->model.downSpeed;
        d->slowSpeed = d->model.slowSpeed;
        emit speedsChanged();
    }
    if (all || function == DTSMotor::FACTORY_RAMPS) {
        d->softStartOn = false;
        d->softStartValue = 0;
        d->softStopOn = false;
        d->softStopValue = 0;
        emit rampsChanged();
    }
}

void DTSMotorDevice::handleSoftStartStop(const ZVKMessage &m)
{
    Q_D(DTSMotorDevice);
    if (!d->model.dcMotor) {
        refuse(m, DTS::NACK_NOT_SUPPORTED);
        return;
    }
    const QByteArray p = m.payload();
    const quint8 function = quint8(p.at(0));
    const quint8 ramps = quint8(p.at(1));
    const quint8 value = quint8(p.at(2));
    if (function > DTSMotor::SOFT_SET_VALUE || ramps > DTSMotor::RAMPS_STOP) {
        refuse(m, DTS::NACK_DATA_OUT_OF_RANGE);
        return;
    }
    // Phrased as "not the other one", so the remaining value of the selector means both ramps.
    const bool start = ramps != DTSMotor::RAMPS_STOP;
    const bool stopRamp = ramps != DTSMotor::RAMPS_START;
    // Setting a length does not switch the ramp on, and switching it on or off keeps its length.
    if (function == DTSMotor::SOFT_SET_VALUE) {
        if (start)
            d->softStartValue = value;
        if (stopRamp)
            d->softStopValue = value;
    } else {
        const bool on = function == DTSMotor::SOFT_ENABLE;
        if (start)
            d->softStartOn = on;
        if (stopRamp)
            d->softStopOn = on;
    }
    emit rampsChanged();
    acknowledge(m);
}
