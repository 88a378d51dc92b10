#pragma once

// Inside the ZVK library only.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTimer>

class ZVKBusPrivate
{
public:
    QString portName;
    // Bytes received that do not yet form a complete frame.
    QByteArray buffer;
    // Fires when the line has been quiet for the inter-frame gap with bytes pending.
    QTimer gapTimer;
    quint64 garbage = 0;
    quint64 frames = 0;
    // Bytes skipped since the last good frame; one warning per run.
    int garbageRun = 0;

    // Multicast transport.
    QHostAddress group;
    quint16 port = 0;
    QHostAddress bindAddress;
    // Datagrams sent recently, newest first; each one's echo is dropped once.
    QList<QByteArray> sent;
    quint64 droppedDatagrams = 0;
};
