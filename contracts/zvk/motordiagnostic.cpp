/*
 * Holds a motor's counters in a shared data block behind a value class. A copy takes only a
 * reference to the block; the first write through a non-const object detaches it, so other copies
 * keep their numbers. Comparison goes through every counter, and the null test is built on it.
 */
#include "motordiagnostic.h"

// QSharedData supplies the reference count. The initializers define the null state that clear()
// and isNull() rely on, so a new counter needs one too, as well as a term in operator==.
class MotorDiagnosticData : public QSharedData
{
public:
    quint32 totalMoveCount = 0;
    quint32 totalRevCount = 0;
    quint16 thermalCount = 0;
    quint16 postThermalMove = 0;
    quint16 obstacleCount = 0;
    quint16 postObstacleMove = 0;
    quint16 powerCount = 0;
    quint16 resetCount = 0;
    quint16 encoderErrCount = 0;
};

MotorDiagnostic::MotorDiagnostic() : d(new MotorDiagnosticData) {}
MotorDiagnostic::MotorDiagnostic(const MotorDiagnostic &other) = default;
MotorDiagnostic &MotorDiagnostic::operator=(const MotorDiagnostic &other) = default;
MotorDiagnostic::~MotorDiagnostic() = default;

// The getters are const, so d-> picks the const overload and never detaches.
quint32 MotorDiagnostic::totalMoveCount() const { return d->totalMoveCount; }
quint32 MotorDiagnostic::totalRevCount() const { return d->totalRevCount; }
quint16 MotorDiagnostic::thermalCount() const { return d->thermalCount; }
quint16 MotorDiagnostic::postThermalMove() const { return d->postThermalMove; }
quint16 MotorDiagnostic::obstacleCount() const { return d->obstacleCount; }
quint16 MotorDiagnostic::postObstacleMove() const { return d->postObstacleMove; }
quint16 MotorDiagnostic::powerCount() const { return d->powerCount; }
quint16 MotorDiagnostic::resetCount() const { return d->resetCount; }
quint16 MotorDiagnostic::encoderErrCount() const { return d->encoderErrCount; }
// The setters detach a shared block first, even when the value stays the same.
void MotorDiagnostic::setTotalMoveCount(quint32 value) { d->totalMoveCount = value; }
void MotorDiagnostic::setTotalRevCount(quint32 value) { d->totalRevCount = value; }
void MotorDiagnostic::setThermalCount(quint16 value) { d->thermalCount = value; }
void MotorDiagnostic::setPostThermalMove(quint16 value) { d->postThermalMove = value; }
void MotorDiagnostic::setObstacleCount(quint16 value) { d->obstacleCount = value; }
void MotorDiagnostic::setPostObstacleMove(quint16 value) { d->postObstacleMove = value; }
void MotorDiagnostic::setPowerCount(quint16 value) { d->powerCount = value; }
void MotorDiagnostic::setResetCount(quint16 value) { d->resetCount = value; }
void MotorDiagnostic::setEncoderErrCount(quint16 value) { d->encoderErrCount = value; }

void MotorDiagnostic::clear()
{
    // Installing a fresh block leaves copies that share the old one untouched.
    d = new MotorDiagnosticData;
}

bool MotorDiagnostic::isNull() const
{
    return *this == MotorDiagnostic();
}

bool MotorDiagnostic::operator==(const MotorDiagnostic &other) const
{
    // Both references are const, so comparing copies no data.
    const MotorDiagnosticData &a = *d;
    const MotorDiagnosticData &b = *other.d;
    return a.totalMoveCount == b.totalMoveCount && a.totalRevCount == b.totalRevCount
        && a.thermalCount == b.thermalCount && a.postThermalMove == b.postThermalMove
        && a.obstacleCount == b.obstacleCount && a.postObstacleMove == b.postObstacleMove
        && a.powerCount == b.powerCount && a.resetCount == b.resetCount
        && a.encoderErrCount == b.encoderErrCount;
}
