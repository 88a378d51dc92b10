#pragma once

// A program a test starts (socat, calvio sim, a calvio run it means to kill)
// ends with the test: the kernel sends it SIGTERM when the test process dies,
// however that happens. A test that fails normally stops its programs by their
// own process ids; one that crashes, aborts or is killed never gets that far,
// and socat or a simulator left behind would hold a pseudo-terminal or a
// multicast port for good.

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

class ChildProcess : public QProcess
{
public:
    explicit ChildProcess(QObject *parent = nullptr) : QProcess(parent), m_parent(::getpid()) {}

protected:
    // In the child, between fork and exec: only async-signal-safe calls.
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The test may have died before the request was made.
        if (::getppid() != m_parent)
            ::_exit(127);
    }

private:
    pid_t m_parent;
};
