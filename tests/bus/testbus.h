#pragma once

// A tiny frame format for exercising the Bus library without a protocol:
//   byte 0 command, byte 1 source node, byte 2 destination node, then payload.
// A request's call data expects a reply command from the node it was sent to.

#include <bus.h>
#include <busdispatcher.h>
#include <busmessage.h>
#include <busobject.h>

#include <QBuffer>
#include <QByteArray>
#include <QList>

inline QByteArray frame(quint8 cmd, quint8 src, quint8 dst, const QByteArray &payload = {})
{
    QByteArray f;
    f.append(char(cmd)).append(char(src)).append(char(dst)).append(payload);
    return f;
}

class TestCallData : public BusMessageData
{
public:
    quint8 replyCmd = 0;
    int window = 0;
    int timeoutMs = 200;

    bool isReply(const BusMessage &request, const BusMessage &reply) const override
    {
        if (reply.size() < 3 || request.size() < 3)
            return false;
        if (quint8(reply.data().at(0)) != replyCmd)
            return false;
        // A broadcast (destination 0xFF) takes replies from anyone.
        const quint8 dst = quint8(request.data().at(2));
        return dst == 0xFF || quint8(reply.data().at(1)) == dst;
    }
    bool replyExpected() const override { return replyCmd != 0; }
    int collectWindow() const override { return window; }
    int timeout() const override { return timeoutMs; }
    BusMessageData *clone() const override { return new TestCallData(*this); }
};

inline BusMessage request(quint8 cmd, quint8 dst, quint8 replyCmd, int timeoutMs = 200,
                          int window = 0)
{
    auto *data = new TestCallData;
    data->replyCmd = replyCmd;
    data->timeoutMs = timeoutMs;
    data->window = window;
    return BusMessage(frame(cmd, 0x01, dst), data);
}

// A bus whose device is a buffer: what it writes is kept in `written`, and the
// test feeds received frames with inject().
class FakeBus : public Bus
{
    Q_OBJECT
public:
    enum Kind { Serial, Datagram };

    explicit FakeBus(Kind kind, QObject *parent = nullptr)
        : Bus(kind == Serial ? static_cast<BusDispatcher &>(*new SerialDispatcher(this, 9600, 10))
                             : static_cast<BusDispatcher &>(*new SimpleBusDispatcher(this)),
              parent)
    {
        setDevice(new QBuffer);
    }

    int write(const QByteArray &f) override
    {
        if (failWrites)
            return -2;
        written.append(f);
        return 0;
    }

    void inject(const QByteArray &f) { dispatcher()->dispatch(f); }

    QList<QByteArray> written;
    bool failWrites = false;
};

// An endpoint that answers every request addressed to its node (or to 0xFF) with
// `replyCmd`, like a device on the bus.
class Responder : public BusObject
{
    Q_OBJECT
public:
    Responder(quint8 node, quint8 replyCmd, Bus *bus, QObject *parent = nullptr)
        : BusObject(nullptr, parent), node(node), replyCmd(replyCmd)
    {
        setReceiving(true);
        attach(bus);
    }

    quint8 node;
    quint8 replyCmd;
    bool silent = false;
    QList<QByteArray> received;

protected:
    void receive(const BusMessage &m) override
    {
        received.append(m.data());
        if (silent || m.size() < 3)
            return;
        const quint8 dst = quint8(m.data().at(2));
        // Replies of other devices are not requests.
        if (quint8(m.data().at(0)) == replyCmd || (dst != node && dst != 0xFF))
            return;
        reply(BusMessage(frame(replyCmd, node, quint8(m.data().at(1)))));
    }
};
