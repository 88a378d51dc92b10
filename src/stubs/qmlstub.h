#pragma once

#include "calvio_export.h"

#include <QObject>
#include <QString>

class DTSMotorDevice;

// What QML sees of one simulated motor: its node address and type, and its
// position and state, kept current from the motor's status signal. The wrapper
// owns the motor: deleting the wrapper takes the motor off the bus.
class CALVIO_EXPORT QmlStub : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString nodeID READ nodeID CONSTANT)
    Q_PROPERTY(QString nodeType READ nodeType CONSTANT)
    Q_PROPERTY(int position READ position NOTIFY positionChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)

public:
    // Takes the device as its child.
    explicit QmlStub(DTSMotorDevice *device, QObject *parent = nullptr);
    ~QmlStub() override;

    DTSMotorDevice *device() const { return m_device; }

    QString nodeID() const;
    QString nodeType() const;
    int position() const { return m_position; }
    QString state() const;
    uint stateValue() const { return m_state; }

public Q_SLOTS:
    // Reads state and position again and announces what changed.
    void refresh();

Q_SIGNALS:
    void positionChanged();
    void stateChanged();

private:
    DTSMotorDevice *m_device;
    uint m_state = 0;
    int m_position = 0;
};
