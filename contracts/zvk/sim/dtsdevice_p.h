#pragma once

// Inside the ZVK library only.

#include "dtsdevice.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

class ZVKSimLine;

class DTSDevicePrivate
{
public:
    virtual ~DTSDevicePrivate() = default;

    quint8 modelType = 0;
    QByteArray label;
    QByteArray serialNumber;
    quint32 groups[DTSDevice::GroupCount] = {};
    DTSStdProxy::AppVersion appVersion;
    DTSStdProxy::AppVersion stackVersion;
    DTSStdProxy::NetworkConfig config;
    bool discovered = false; // the discovery mark
    bool uploadMode = false;
    bool uploadPending = false; // entered once the acknowledge has left

    DTSStdProxy::NetworkStat stat;
    DTSStdProxy::NetworkErrorStat errors;

    // Timing of the answer being built: when the request arrived (line clock)
    // and how long it took to arrive.
    qint64 requestAt = 0;
    qint64 requestLineUs = 0;
    // Answers go out no earlier than this (line clock); set for each answer.
    qint64 sendAt = 0;
    bool answered = false;
    quint8 answeredCmd = 0;

    // Retries of collided frames (by content), for the retry statistics.
    QHash<QByteArray, int> retries;

    QPointer<ZVKSimLine> line;
    QList<QMetaObject::Connection> lineConnections;
    QMetaObject::Connection busMessageConnection;

    QTimer supervisionTimer;
};
