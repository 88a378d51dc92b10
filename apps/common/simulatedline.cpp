/*
 * Opens the master side of a pseudo-terminal and holds it until destruction, which keeps the
 * slave's name usable as a port; repeated open() calls keep the same pair.
 */
#include "simulatedline.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

SimulatedLine::~SimulatedLine()
{
    if (m_master >= 0)
        ::close(m_master);
}

bool SimulatedLine::open(QString &error)
{
    if (m_master >= 0)
        return true;
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        // The reason is taken from errno before close(), which may overwrite it.
        error = QStringLiteral("cannot make a pseudo-terminal for the simulated line: %1")
                    .arg(QString::fromLocal8Bit(::strerror(errno)));
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
        return false;
    }
    const char *name = ::ptsname(m_master);
    if (!name) {
        error = QStringLiteral("the pseudo-terminal has no name");
        ::close(m_master);
        m_master = -1;
        return false;
    }
    m_slave = QString::fromLocal8Bit(name);
    return true;
}
