#pragma once

#include "childprocess.h"

#include <QProcess>
#include <QString>

// A pair of connected pseudo-terminals made by socat, for tests that drive a real
// QSerialPort. Whatever is written to one end can be read from the other.
class SocatPair
{
public:
    SocatPair() = default;
    ~SocatPair();
    SocatPair(const SocatPair &) = delete;
    SocatPair &operator=(const SocatPair &) = delete;

    // Starts socat and waits until it has printed both terminal names.
    // Returns false (and sets errorString()) when socat is missing or fails.
    bool start(int timeoutMs = 5000);
    // Stops socat by its own process id; the terminals disappear with it.
    void stop();

    QString first() const { return m_first; }
    QString second() const { return m_second; }
    QString errorString() const { return m_error; }
    qint64 processId() const { return m_pid; }

private:
    ChildProcess m_process;
    QString m_first;
    QString m_second;
    QString m_error;
    qint64 m_pid = 0;
};
