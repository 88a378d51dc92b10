/*
 * Declares an implicitly shared value class for motor counters: copies share one block until a
 * setter writes to it. The metatype declaration at the end lets the class be stored in a QVariant.
 */
#pragma once

#include "zvk_export.h"

#include <QMetaType>
#include <QSharedDataPointer>

class MotorDiagnosticData;

// Life counters of a motor, read one by one with the DIAG_GET_* requests.
class ZVK_EXPORT MotorDiagnostic
{
public:
    // Defined in the source file, where MotorDiagnosticData is complete, since QSharedDataPointer
    // needs the full type to copy and delete it.
    MotorDiagnostic();
    MotorDiagnostic(const MotorDiagnostic &other);
    MotorDiagnostic &operator=(const MotorDiagnostic &other);
    ~MotorDiagnostic();

    quint32 totalMoveCount() const;
    quint32 totalRevCount() const;
    quint16 thermalCount() const;
    quint16 postThermalMove() const;
    quint16 obstacleCount() const;
    quint16 postObstacleMove() const;
    quint16 powerCount() const;
    quint16 resetCount() const;
    quint16 encoderErrCount() const;
    void setTotalMoveCount(quint32 value);
    void setTotalRevCount(quint32 value);
    void setThermalCount(quint16 value);
    void setPostThermalMove(quint16 value);
    void setObstacleCount(quint16 value);
    void setPostObstacleMove(quint16 value);
    void setPowerCount(quint16 value);
    void setResetCount(quint16 value);
    void setEncoderErrCount(quint16 value);

    void clear();
    // True when every counter is 0, even if it was set to 0 explicitly.
    bool isNull() const;

    bool operator==(const MotorDiagnostic &other) const;
    bool operator!=(const MotorDiagnostic &other) const { return !(*this == other); }

private:
    QSharedDataPointer<MotorDiagnosticData> d;
};

Q_DECLARE_METATYPE(MotorDiagnostic)
