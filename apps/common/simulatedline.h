#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QSocketNotifier;

// A pseudo-terminal that only this process holds, for a site of simulated
// devices inside the process. The bus factory adopts only a bus it could open;
// this gives it a serial port that leads nowhere, and the simulated devices
// switch the bus to loopback before anything could be written to it.
//
// A far end can be added: a second pseudo-terminal joined to the first by this
// process, so that what one program writes on portName() another reads on
// farPortName() and back, as across a null-modem cable, while relaying is on.
// Simulated devices that leave the loopback for a line of their own (a motor
// in its bootloader) are reached that way. While relaying is off, bytes
// written on either end are dropped, as a line drops them when nobody listens.
class SimulatedLine
{
public:
    SimulatedLine();
    ~SimulatedLine();
    SimulatedLine(const SimulatedLine &) = delete;
    SimulatedLine &operator=(const SimulatedLine &) = delete;

    // False with the reason when no pseudo-terminal can be made.
    bool open(QString &error);
    bool isOpen() const { return m_master >= 0; }
    // The port name to open ("/dev/pts/N").
    QString portName() const { return m_slave; }

    // Makes the far end (once; the line is opened first when needed). False
    // with the reason when it cannot be made.
    bool openFarEnd(QString &error);
    QString farPortName() const;
    void setRelaying(bool relaying);
    bool isRelaying() const;

private:
    struct FarEnd;
    int m_master = -1;
    QString m_slave;
    std::unique_ptr<FarEnd> m_far;
};
