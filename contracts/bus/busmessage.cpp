/*
 * Gives a request's call data its defaults: it accepts no reply, expects none, collects for no
 * window and names a time-out of 1000 ms, so a protocol layer overrides only what differs.
 */
#include "busmessage.h"

BusMessageData::BusMessageData() = default;
// The copied QSharedData starts with its own reference count of zero instead of taking over the
// other's.
BusMessageData::BusMessageData(const BusMessageData &other) : QSharedData(other) {}
BusMessageData::~BusMessageData() = default;

bool BusMessageData::isReply(const BusMessage &, const BusMessage &) const
{
    return false;
}

bool BusMessageData::replyExpected() const
{
    return false;
}

int BusMessageData::collectWindow() const
{
    return 0;
}

int BusMessageData::timeout() const
{
    return 1000;
}

BusMessageData *BusMessageData::clone() const
{
    return new BusMessageData(*this);
}

// The stock template would copy through BusMessageData's own constructor and slice a derived
// class; the virtual clone() keeps the derived type, as long as that class overrides it.
template<>
BusMessageData *QSharedDataPointer<BusMessageData>::clone()
{
    return d->clone();
}

BusMessage::BusMessage() = default;

BusMessage::BusMessage(const QByteArray &data) : m_data(data) {}

BusMessage::BusMessage(const QByteArray &data, BusMessageData *callData)
    : m_data(data), m_callData(callData)
{
}

BusMessage::BusMessage(const BusMessage &other) = default;
BusMessage::BusMessage(BusMessage &&other) noexcept = default;
BusMessage &BusMessage::operator=(const BusMessage &other) = default;
BusMessage &BusMessage::operator=(BusMessage &&other) noexcept = default;
BusMessage::~BusMessage() = default;

void BusMessage::prepare()
{
}
