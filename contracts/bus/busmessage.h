#pragma once

#include "bus_export.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QSharedData>
#include <QSharedDataPointer>

class BusMessage;

// What a request tells the dispatcher about itself: which frame closes it,
// whether any reply is expected, whether it collects every reply that arrives
// within a window (a broadcast), and how long to wait. Protocol layers derive
// from it; the dispatcher only ever calls these virtuals.
class BUS_EXPORT BusMessageData : public QSharedData
{
public:
    BusMessageData();
    BusMessageData(const BusMessageData &other);
    virtual ~BusMessageData();

    // Whether `reply`, received while `request` was outstanding, closes it (or,
    // for a collecting call, belongs to it).
    virtual bool isReply(const BusMessage &request, const BusMessage &reply) const;
    // False for requests that are only sent: they complete once they have left the line.
    virtual bool replyExpected() const;
    // Milliseconds during which every accepted reply is collected; 0 means the
    // first accepted reply closes the call.
    virtual int collectWindow() const;
    // Milliseconds to wait for the reply once the request has left the line.
    virtual int timeout() const;
    virtual BusMessageData *clone() const;

    BusMessageData &operator=(const BusMessageData &) = delete;
};

template<>
BUS_EXPORT BusMessageData *QSharedDataPointer<BusMessageData>::clone();

// One frame on a bus: its bytes and, for a request, its call data. Copies share
// the bytes and the call data until one of them is changed. Protocol message
// classes derive from it without adding members, so that a message can be made
// from any BusMessage and passed back as one.
class BUS_EXPORT BusMessage
{
public:
    BusMessage();
    explicit BusMessage(const QByteArray &data);
    // Takes ownership of callData (may be null).
    BusMessage(const QByteArray &data, BusMessageData *callData);
    BusMessage(const BusMessage &other);
    BusMessage(BusMessage &&other) noexcept;
    BusMessage &operator=(const BusMessage &other);
    BusMessage &operator=(BusMessage &&other) noexcept;
    virtual ~BusMessage();

    // Completes the frame before it is sent (checksums and the like).
    virtual void prepare();

    const QByteArray &data() const { return m_data; }
    QByteArray &data() { return m_data; }
    void setData(const QByteArray &data) { m_data = data; }
    int size() const { return m_data.size(); }
    bool isEmpty() const { return m_data.isEmpty(); }

    bool hasCallData() const { return m_callData.constData() != nullptr; }
    const BusMessageData *callData() const { return m_callData.constData(); }
    // Detaches the call data from other copies before handing it out.
    BusMessageData *callData() { return m_callData.data(); }
    // Takes ownership; null removes the call data.
    void setCallData(BusMessageData *callData) { m_callData = callData; }

    bool operator==(const BusMessage &other) const { return m_data == other.m_data; }
    bool operator!=(const BusMessage &other) const { return m_data != other.m_data; }

protected:
    QByteArray m_data;
    QSharedDataPointer<BusMessageData> m_callData;
};

Q_DECLARE_METATYPE(BusMessage)
Q_DECLARE_METATYPE(QList<BusMessage>)
