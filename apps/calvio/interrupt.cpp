/*
 * Carries SIGINT and SIGTERM from a signal handler to the Qt event loop through a socket pair. The
 * handler writes the signal number as one byte to the first descriptor; a notifier on the second
 * wakes readSignal(), which emits the Qt signal. Descriptors and previous handlers are shared by
 * the process, so a second watcher made while one is active stays inactive.
 */
#include "interrupt.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Write end, then read end; -1 means that no watcher is active.
int s_fds[2] = {-1, -1};
struct sigaction s_previousInt;
struct sigaction s_previousTerm;
int s_received = 0;

extern "C" void onSignal(int signalNumber)
{
    // The write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (s_fds[0] >= 0) {
        // Nothing but a write is safe here; a full pipe only loses a repeat.
        ssize_t written = ::write(s_fds[0], &byte, 1);
        (void)written;
    }
    errno = saved;
}
} // namespace

InterruptWatcher::InterruptWatcher(QObject *parent)
    : QObject(parent)
{
    if (s_fds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_fds) != 0)
        return;
    ::fcntl(s_fds[0], F_SETFL, ::fcntl(s_fds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(s_fds[1], F_SETFL, ::fcntl(s_fds[1], F_GETFL) | O_NONBLOCK);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets restartable system calls resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &s_previousInt);
    ::sigaction(SIGTERM, &action, &s_previousTerm);

    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatcher::readSignal);
}

InterruptWatcher::~InterruptWatcher()
{
    // An inactive watcher installed nothing, so it must not touch the active one's handlers or
    // descriptors. Below, the handlers are restored before the descriptors close, so that no
    // signal writes to a closed one.
    if (!m_notifier)
        return;
    ::sigaction(SIGINT, &s_previousInt, nullptr);
    ::sigaction(SIGTERM, &s_previousTerm, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(s_fds[0]);
    ::close(s_fds[1]);
    s_fds[0] = s_fds[1] = -1;
}

void InterruptWatcher::readSignal()
{
    unsigned char byte = 0;
    // Drains all waiting bytes; the non-blocking descriptor makes the last read fail instead of
    // hanging.
    while (::read(s_fds[1], &byte, 1) == 1) {
        m_lastSignal = byte;
        s_received = byte;
        emit interrupted(int(byte));
    }
}

int InterruptWatcher::signalReceived()
{
    return s_received;
}
