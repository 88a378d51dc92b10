#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal delivered from the event loop, so a
// command can stop its work and clean up (close the bus, let the registry save)
// instead of dying in the middle of it. The signal handler only writes the
// signal's number into a pipe; everything else happens on the event loop.
//
// One watcher at a time; the previous handlers come back when it is destroyed.
class InterruptWatcher : public QObject
{
    Q_OBJECT
public:
    explicit InterruptWatcher(QObject *parent = nullptr);
    ~InterruptWatcher() override;

    bool isActive() const { return m_notifier != nullptr; }
    // The last signal received, 0 before any.
    int lastSignal() const { return m_lastSignal; }
    // The last signal any watcher of this process received, 0 before any.
    static int signalReceived();

Q_SIGNALS:
    void interrupted(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *m_notifier = nullptr;
    int m_lastSignal = 0;
};
