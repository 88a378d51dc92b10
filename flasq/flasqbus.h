#pragma once

#include "flasq_export.h"

#include <bus.h>

#include <QScopedPointer>
#include <QSerialPort>

class BusDispatcher;
class FlasqBusPrivate;
class FlasqDevice;
class QIODevice;

// The bootloader protocol on a serial line: 38400 bit/s, 8 data bits, odd
// parity, 1 stop bit (11 bits a byte), no flow control. A pseudo-terminal has no
// parity bit; on one the line runs 8N1 and keeps the timing of 11 bits a byte.
//
// Each frame goes on the wire as 0xC0, the frame, 0xC0. The receiver finds a
// frame by its start byte and length field and takes it only when its checksum
// and end byte are right; otherwise it drops one byte and looks again, so it
// resynchronises on the next good frame. An unfinished frame is given up once the
// line has been quiet for InterFrameGapMs.
//
// A line that goes away (the far end of a pseudo-terminal closed, an adapter
// pulled) makes the port report resource or read errors: the bus then closes,
// which fails every waiting call with BusNotAvailableError, instead of polling
// a dead line.
class FLASQ_EXPORT FlasqBus : public Bus
{
    Q_OBJECT
public:
    static constexpr int BitRate = 38400;
    static constexpr int BitsPerByte = 11;
    static constexpr quint8 FrameMark = 0xC0;
    static constexpr int InterFrameGapMs = 100;

    // A serial line on `portName`; open() opens it.
    explicit FlasqBus(const QString &portName, QObject *parent = nullptr);
    // Any device; it becomes the bus's (re-parented, moved to the bus's thread).
    explicit FlasqBus(QIODevice *device, QObject *parent = nullptr);
    ~FlasqBus() override;

    // The frame checksum: a 16-bit register starting at `initial`; each data bit,
    // most significant first, is shifted in at bit 0, and when the bit shifted
    // out of bit 15 was set the register is XORed with 0x8408.
    static quint16 crc(const QByteArray &data, quint16 initial = 0);
    static quint16 crc(const char *data, int length, quint16 initial = 0);

    QSerialPort *serialPort() const;

    // Opens the device read-write; a serial port then gets the line settings.
    bool open() override;
    // 0xC0, the frame, 0xC0. 0 on success, -2 when the device write failed.
    int write(const QByteArray &frame) override;

    // How long the line must stay quiet before an unfinished frame is given up
    // (InterFrameGapMs unless changed; an adapter that delivers in late bursts
    // may want more).
    int interFrameGap() const;
    void setInterFrameGap(int ms);

    // Hands the dispatcher's unhandled frames (the requests) to the device.
    void attach(FlasqDevice *device);
    void detach(FlasqDevice *device);

protected:
    // Bytes the serial port holds and has not reported yet are looked at.
    void readDevice() override;
    FlasqBus(BusDispatcher &dispatcher, QObject *parent);

protected Q_SLOTS:
    // The receiver; true when it looked at a whole frame.
    virtual bool processData();
    void serialPortError(QSerialPort::SerialPortError error);

private:
    void bytesArrived();

    QScopedPointer<FlasqBusPrivate> d_ptr;
    Q_DECLARE_PRIVATE(FlasqBus)
    Q_DISABLE_COPY(FlasqBus)
};
