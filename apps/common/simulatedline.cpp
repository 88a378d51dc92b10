#include "simulatedline.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(::strerror(errno)));
}

// A new pseudo-terminal: its master, and the name of its slave side.
bool makePty(int &master, QString &slave, QString &error)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = systemError("cannot make a pseudo-terminal for the simulated line");
        if (master >= 0)
            ::close(master);
        master = -1;
        return false;
    }
    const char *name = ::ptsname(master);
    if (!name) {
        error = QStringLiteral("the pseudo-terminal has no name");
        ::close(master);
        master = -1;
        return false;
    }
    slave = QString::fromLocal8Bit(name);
    return true;
}

// The slave side held open in raw mode: bytes pass unchanged (no echo, no line
// editing) before and between the programs that open the port, and the
// master never reads a hang-up while none has it open.
int holdRaw(const QString &slave, QString &error)
{
    const int fd = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios settings;
    if (fd < 0 || ::tcgetattr(fd, &settings) != 0) {
        error = systemError("cannot hold the simulated line's far end");
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::cfmakeraw(&settings);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = systemError("cannot set the simulated line's far end to raw");
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

// The second pseudo-terminal and the relay between the two masters.
struct SimulatedLine::FarEnd
{
    int master = -1;
    QString slave;
    int heldNear = -1;
    int heldFar = -1;
    bool relaying = false;
    std::unique_ptr<QSocketNotifier> fromNear;
    std::unique_ptr<QSocketNotifier> fromFar;

    ~FarEnd()
    {
        fromNear.reset();
        fromFar.reset();
        for (int fd : {heldNear, heldFar, master}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    // Everything readable from `from` goes to `to` (or nowhere while off).
    void relay(int from, int to)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(from, buffer, sizeof buffer);
            if (n <= 0)
                return;
            if (!relaying)
                continue;
            ssize_t done = 0;
            while (done < n) {
                const ssize_t w = ::write(to, buffer + done, size_t(n - done));
                if (w > 0) {
                    done += w;
                } else if (w < 0 && errno == EAGAIN) {
                    // The reader on the other end is behind: a frame is at
                    // most a few hundred bytes, so it drains at once.
                    ::usleep(200);
                } else if (w < 0 && errno != EINTR) {
                    return;
                }
            }
        }
    }
};

SimulatedLine::SimulatedLine() = default;

SimulatedLine::~SimulatedLine()
{
    m_far.reset();
    if (m_master >= 0)
        ::close(m_master);
}

bool SimulatedLine::open(QString &error)
{
    if (m_master >= 0)
        return true;
    return makePty(m_master, m_slave, error);
}

bool SimulatedLine::openFarEnd(QString &error)
{
    if (m_far)
        return true;
    if (!open(error))
        return false;
    auto far = std::make_unique<FarEnd>();
    if (!makePty(far->master, far->slave, error))
        return false;
    far->heldNear = holdRaw(m_slave, error);
    if (far->heldNear < 0)
        return false;
    far->heldFar = holdRaw(far->slave, error);
    if (far->heldFar < 0)
        return false;
    for (int fd : {m_master, far->master})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    FarEnd *f = far.get();
    const int near = m_master;
    f->fromNear = std::make_unique<QSocketNotifier>(near, QSocketNotifier::Read);
    QObject::connect(f->fromNear.get(), &QSocketNotifier::activated, [f, near] { f->relay(near, f->master); });
    f->fromFar = std::make_unique<QSocketNotifier>(f->master, QSocketNotifier::Read);
    QObject::connect(f->fromFar.get(), &QSocketNotifier::activated, [f, near] { f->relay(f->master, near); });
    m_far = std::move(far);
    return true;
}

QString SimulatedLine::farPortName() const
{
    return m_far ? m_far->slave : QString();
}

void SimulatedLine::setRelaying(bool relaying)
{
    if (m_far)
        m_far->relaying = relaying;
}

bool SimulatedLine::isRelaying() const
{
    return m_far && m_far->relaying;
}
