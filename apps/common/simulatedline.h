#pragma once

#include <QString>

// A pseudo-terminal that only this process holds, for a site of simulated
// devices inside the process. The bus factory adopts only a bus it could open;
// this gives it a serial port that leads nowhere, and the simulated devices
// switch the bus to loopback before anything could be written to it.
class SimulatedLine
{
public:
    SimulatedLine() = default;
    ~SimulatedLine();
    SimulatedLine(const SimulatedLine &) = delete;
    SimulatedLine &operator=(const SimulatedLine &) = delete;

    // False with the reason when no pseudo-terminal can be made.
    bool open(QString &error);
    bool isOpen() const { return m_master >= 0; }
    // The port name to open ("/dev/pts/N").
    QString portName() const { return m_slave; }

private:
    int m_master = -1;
    QString m_slave;
};
