#pragma once

#include "calvio_export.h"
#include "singlerequesttask.h"

#include <dtsmotor.h>

#include <QVector>

// Intermediate positions of a motor and network statistics of any node.
//
// The motor record keeps the 16 intermediate positions in its ips list, the
// entry at list position n for the position numbered n + 1. Entries that were
// never read are held as unknown (pulse 0xFFFF, percent 0xFF), so a position
// stored after them still sits at its own place.

// Reads the intermediate positions from a list position on (0: all 16, and the
// list starts anew).
class CALVIO_EXPORT GetMotorIpsTask : public SingleRequestTask
{
    Q_OBJECT
public:
    GetMotorIpsTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    GetMotorIpsTask(QObject *object, unsigned char start, QObject *parent = nullptr);
    ~GetMotorIpsTask() override;

    quint8 position() const { return m_position; }

Q_SIGNALS:
    void resultChanged();

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;

private:
    quint8 m_position = 0;
};

// Sets or deletes one intermediate position ("ipIndex" 1..16, "function" a
// DTSMotor::IPFunction, default at the current position, "value" in pulses or
// percent), then reads it back and stores what the motor reports.
class CALVIO_EXPORT SetMotorIpTask : public SingleRequestTask
{
    Q_OBJECT
public:
    SetMotorIpTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    ~SetMotorIpTask() override;

    quint8 ipNumber() const { return m_number; }
    DTSMotor::IPFunction function() const { return m_function; }
    quint16 value() const { return m_value; }

Q_SIGNALS:
    void resultChanged();

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;

private:
    quint8 m_number = 0;
    DTSMotor::IPFunction m_function = DTSMotor::IP_AT_CURRENT;
    quint16 m_value = 0;
    bool m_readingBack = false;
};

// Reads the network statistics, then the error statistics, into the runtime
// record; each is stored as soon as it arrives.
class CALVIO_EXPORT GetNetworkStatsTask : public SingleRequestTask
{
    Q_OBJECT
public:
    GetNetworkStatsTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    ~GetNetworkStatsTask() override;

Q_SIGNALS:
    void resultChanged();

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
    QString callFailedText() const override;

private:
    bool m_readingErrors = false;
};

// Resets the network statistics ("networkStats") and/or the error statistics
// ("errorStats"); each set is cleared in the runtime record once the device has
// acknowledged its reset. With neither, nothing is sent.
class CALVIO_EXPORT SetNetworkStatsTask : public SingleRequestTask
{
    Q_OBJECT
public:
    SetNetworkStatsTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    ~SetNetworkStatsTask() override;

    void run() override;

    bool resetsNetworkStats() const { return m_network; }
    bool resetsErrorStats() const { return m_errors; }

Q_SIGNALS:
    void resultChanged();

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
    QString callFailedText() const override;

private:
    bool m_network = false;
    bool m_errors = false;
    // The statistics sets still to reset (DTSStdProxy::StatSet), first in hand.
    QVector<quint8> m_sets;
};
