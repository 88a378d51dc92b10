#pragma once

#include "calvio_export.h"

#include <zvk.h>

#include <QObject>

// Moves or stops every node of one node type (ZVK::NODETYPE_ALL: every node)
// with one broadcast on the bus BusFactory holds at the time of the call.
// Nothing answers a broadcast move; each method returns 1 at once.
class CALVIO_EXPORT BCastControl : public QObject
{
    Q_OBJECT
public:
    enum MoveToFunction { MVTO_DOWN = 0, MVTO_UP = 1, MVTO_IP = 2, MVTO_PULSE = 3, MVTO_PCT = 4 };
    Q_ENUM(MoveToFunction)
    enum MoveOfFunction {
        MVOF_IP_DOWN = 0,
        MVOF_IP_UP = 1,
        MVOF_JOG_DOWN_PULSE = 2,
        MVOF_JOG_UP_PULSE = 3,
        MVOF_JOG_DOWN_MS = 4,
        MVOF_JOG_UP_MS = 5,
        MVOF_TILT_DOWN = 6,
        MVOF_TILT_UP = 7,
    };
    Q_ENUM(MoveOfFunction)
    enum MoveFunction { MV_DOWN = 0, MV_UP = 1, MV_CANCEL = 2 };
    Q_ENUM(MoveFunction)

    static BCastControl *instance();
    static void destroy();
    ~BCastControl() override;

    Q_INVOKABLE int moveTo(ZVK::NodeType nodeType, BCastControl::MoveToFunction fun, ushort pos, uchar tilt = 0);
    Q_INVOKABLE int moveOf(ZVK::NodeType nodeType, BCastControl::MoveOfFunction fun, ushort value, uchar tilt = 0);
    // A duration of 0 (tenths of a second) is sent as 10.
    Q_INVOKABLE int move(ZVK::NodeType nodeType, BCastControl::MoveFunction fun, uchar duration);
    Q_INVOKABLE int stop(ZVK::NodeType nodeType);

protected:
    explicit BCastControl(QObject *parent = nullptr);

private:
    Q_DISABLE_COPY(BCastControl)
};
