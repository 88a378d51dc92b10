/*
 * Mirrors a motor's state and position in values that QML can bind to. The constructor takes a
 * first copy of both and connects statusChanged to refresh(), which compares, stores and
 * announces. state() names the stored number, while node ID and type are asked of the motor on
 * each call.
 */
#include "qmlstub.h"

#include <dtsmotordevice.h>
#include <zvk.h>

#include <QRegularExpression>

QmlStub::QmlStub(DTSMotorDevice *device, QObject *parent) : QObject(parent), m_device(device)
{
    // Without a device the fields keep their 0, so state() reads STOPPED.
    if (!m_device)
        return;
    m_device->setParent(this);
    m_state = uint(m_device->status());
    m_position = m_device->position();
    connect(m_device, &DTSMotorDevice::statusChanged, this, &QmlStub::refresh);
}

QmlStub::~QmlStub() = default;

QString QmlStub::nodeID() const
{
    return m_device ? ZVK::toString(m_device->nodeId()) : QString();
}

QString QmlStub::nodeType() const
{
    const ZVK::NodeType type = m_device ? m_device->nodeType() : ZVK::NODETYPE_ANY;
    QString text = ZVK::toString(type);
    text.remove(QRegularExpression(QStringLiteral("^NODETYPE_")));
    if (text.isEmpty())
        text = QStringLiteral("UNKNOWN(%1)").arg(uint(type), 2, 16, QLatin1Char('0'));
    return text;
}

QString QmlStub::state() const
{
    switch (m_state) {
    case 0:
        return QStringLiteral("STOPPED");
    case 1:
        return QStringLiteral("RUNNING");
    case 2:
        return QStringLiteral("BLOCKED");
    case 3:
        return QStringLiteral("LOCKED");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

void QmlStub::refresh()
{
    if (!m_device)
        return;
    const uint state = uint(m_device->status());
    const int position = m_device->position();
    // The new value is stored before the signal, so a slot that reads state() already gets it.
    if (state != m_state) {
        m_state = state;
        emit stateChanged();
    }
    if (position != m_position) {
        m_position = position;
        emit positionChanged();
    }
}
