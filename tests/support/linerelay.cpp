/*
 * Each chunk read from a port first loses the ends of spoiled patterns, then takes the random byte
 * damage, and what is left is written to the other port or held until that direction's single-shot
 * timer fires. Both directions draw from one generator, so the same seed repeats the same damage
 * only when chunks come in the same order and sizes. stop() serves the destructor, a restart and a
 * failed start(); it drops held bytes but keeps faults, patterns and counts.
 */
#include "linerelay.h"

#include <QSerialPort>
#include <QTimer>

LineRelay::LineRelay(quint32 seed, QObject *parent)
    : QObject(parent), m_random(seed)
{
}

LineRelay::~LineRelay()
{
    stop();
}

void LineRelay::setFaults(const Faults &faults, Direction direction)
{
    if (direction != BToA)
        m_a.faults = faults;
    if (direction != AToB)
        m_b.faults = faults;
}

void LineRelay::spoil(const QByteArray &pattern, Direction direction)
{
    for (Side *side : {&m_a, &m_b}) {
        if ((side == &m_a && direction == BToA) || (side == &m_b && direction == AToB))
            continue;
        side->spoilPattern = pattern;
        // Bytes read before this call no longer count towards a match: the whole new pattern has
        // to arrive after it.
        side->recent.clear();
    }
}

bool LineRelay::start(const QString &portA, const QString &portB)
{
    stop();
    for (Side *side : {&m_a, &m_b}) {
        side->port = new QSerialPort(side == &m_a ? portA : portB, this);
        if (!side->port->open(QIODevice::ReadWrite)) {
            m_error = QStringLiteral("cannot open %1: %2").arg(side->port->portName(), side->port->errorString());
            stop();
            return false;
        }
        side->port->setBaudRate(19200);
        side->release = new QTimer(this);
        side->release->setSingleShot(true);
    }
    connect(m_a.port, &QIODevice::readyRead, this, [this] { relay(m_a, m_b); });
    connect(m_b.port, &QIODevice::readyRead, this, [this] { relay(m_b, m_a); });
    for (Side *side : {&m_a, &m_b}) {
        Side *to = side == &m_a ? &m_b : &m_a;
        connect(side->release, &QTimer::timeout, this, [side, to] {
            if (to->port)
                to->port->write(side->held);
            side->held.clear();
        });
    }
    return true;
}

void LineRelay::stop()
{
    for (Side *side : {&m_a, &m_b}) {
        delete side->release;
        side->release = nullptr;
        if (side->port)
            side->port->close();
        delete side->port;
        side->port = nullptr;
        side->held.clear();
    }
}

LineRelay::Counts LineRelay::counts(Direction direction) const
{
    return direction == BToA ? m_b.counts : m_a.counts;
}

QByteArray LineRelay::damage(QRandomGenerator &random, const Faults &faults, Counts &counts, const QByteArray &bytes)
{
    QByteArray out;
    // Room for the worst case, every byte duplicated.
    out.reserve(bytes.size() * 2);
    for (char byte : bytes) {
        if (random.generateDouble() < faults.drop) {
            ++counts.dropped;
            continue;
        }
        if (random.generateDouble() < faults.flip) {
            // Inverts one bit out of eight: 0x41 with bit 3 drawn becomes 0x49.
            byte = char(byte ^ (1 << random.bounded(8)));
            ++counts.flipped;
        }
        out.append(byte);
        if (random.generateDouble() < faults.duplicate) {
            out.append(byte);
            ++counts.duplicated;
        }
        // Counts bytes read and let through, so a duplicated byte adds one here, not two.
        ++counts.passed;
    }
    return out;
}

QByteArray LineRelay::spoiled(Side &from, const QByteArray &bytes)
{
    if (from.spoilPattern.isEmpty())
        return bytes;
    QByteArray out;
    out.reserve(bytes.size());
    for (char byte : bytes) {
        from.recent.append(byte);
        if (from.recent.size() > from.spoilPattern.size())
            from.recent.remove(0, 1);
        // The lost byte stays in recent, so matches may overlap: with the pattern AA, the bytes
        // AAA lose their second and third.
        if (from.recent == from.spoilPattern)
            ++from.counts.spoiled;
        else
            out.append(byte);
    }
    return out;
}

void LineRelay::relay(Side &from, Side &to)
{
    // spoiled() works on the bytes as read, before damage(), so a random fault cannot hide a
    // pattern from it.
    const QByteArray bytes = damage(m_random, from.faults, from.counts, spoiled(from, from.port->readAll()));
    if (bytes.isEmpty() || !to.port)
        return;
    // What follows a held chunk waits behind it.
    if (from.release->isActive()) {
        // The timer is not started again, so these bytes wait only for what remains of the first
        // chunk's delay.
        from.held.append(bytes);
        return;
    }
    if (from.faults.delayMs > 0 && m_random.generateDouble() < from.faults.delay) {
        ++from.counts.delayed;
        from.held = bytes;
        from.release->start(from.faults.delayMs);
        return;
    }
    to.port->write(bytes);
}
