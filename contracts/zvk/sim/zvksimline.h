#pragma once

#include "zvk_export.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QScopedPointer>

class Bus;
class ZVKSimLinePrivate;

// The medium that the simulated devices on one bus share.
//
// Every frame a simulated device sends goes through the line of its bus, which
// gives the simulation the timing of a real network:
// - on a serial transport that is not in loopback a frame takes the line for
//   its transmission time at the line rate and is written whole once its last
//   byte has been clocked out; a pseudo-terminal would otherwise deliver it at
//   once, and byte by byte a stall of this process could leave it half written;
// - a frame never starts before the time its sender asked for (a device answers
//   only once the request could have arrived, and broadcast answers wait for
//   their slot);
// - while a frame is on the line a second one waits until the line is free
//   (carrier sense), or, with collisions enabled, both are garbled: the bytes
//   still to be sent are the wired-AND of the two, as on a half-duplex line
//   where a 0 bit dominates. The receivers then see a broken frame.
// On a loopback or datagram bus nothing travels on a wire: frames are handed to
// the bus at once, unless collisions are enabled, in which case each frame is
// held on the line for its transmission time at the modelled line rate so that
// overlapping frames can meet.
//
// There is one line per bus, made on first use and owned by the bus.
class ZVK_EXPORT ZVKSimLine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool collisions READ collisions WRITE setCollisions NOTIFY collisionsChanged)
public:
    ~ZVKSimLine() override;

    // The line of `bus`, made on first use; null for a null bus.
    static ZVKSimLine *of(Bus *bus);

    Bus *bus() const;

    // The line rate: the bus's serial dispatcher rate when it has one, else the
    // protocol's serial line settings (used to model collisions on loopback).
    int bitRate() const;
    int bitsPerByte() const;
    void setLineRate(int bitRate, int bitsPerByte);

    // Whether frames keep the line rate (a serial transport that is not in
    // loopback).
    bool isPaced() const;
    // Whether frames of the bus occupy a wire for their transmission time: a
    // paced line, or any line with collisions enabled.
    bool isTimed() const;

    bool collisions() const;
    void setCollisions(bool enabled);

    // Monotonic clock of the line, in microseconds.
    qint64 nowUs() const;
    qint64 byteTimeUs() const;
    qint64 transmissionTimeUs(int bytes) const;

    // Whether a frame is on the line now.
    bool isBusy() const;
    // Frames waiting for their start time or for a free line.
    int pendingCount() const;

    // Puts `frame` on the line for `owner`, not before `notBeforeUs` on the
    // line's clock (0: as soon as possible).
    void transmit(QObject *owner, const QByteArray &frame, qint64 notBeforeUs = 0);
    // Drops every frame of `owner` that has not started yet.
    void cancel(QObject *owner);

Q_SIGNALS:
    void collisionsChanged(bool enabled);
    // A frame of `owner` was sent whole and intact.
    void transmitted(QObject *owner, const QByteArray &frame);
    // A frame of `owner` met another one on the line; what arrived was garbage.
    void collided(QObject *owner, const QByteArray &frame);
    // A frame of `owner` found the line busy and waited.
    void deferred(QObject *owner);
    // The transport refused a frame of `owner`.
    void failed(QObject *owner, const QByteArray &frame);

private:
    explicit ZVKSimLine(Bus *bus);
    void service();

    QScopedPointer<ZVKSimLinePrivate> d_ptr;
    Q_DECLARE_PRIVATE(ZVKSimLine)
    Q_DISABLE_COPY(ZVKSimLine)
};
