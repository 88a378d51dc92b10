#pragma once

#include <QByteArray>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

class QSerialPort;
class QTimer;

// A faulty cable for tests: relays the bytes between two serial ports (each one
// end of its own socat pair, so that the programs under test open the other
// ends) and damages them on the way, from a seeded random generator, so that a
// failing run can be replayed with the same seed.
//
// Faults, each a rate per byte (0..1), drawn in this order: drop (the byte is
// lost), flip (one of its bits is inverted), duplicate (it arrives twice);
// and per chunk read, delay (the chunk and what follows it in that direction
// are held back for delayMs, order kept). Both directions get the same rates
// unless setFaults() is given a direction.
//
// spoil() aims at one kind of frame instead: whenever the bytes travelling in a
// direction end with the pattern, the pattern's last byte is lost, so that the
// frame carrying it arrives short and is never taken (a device that cannot be
// reached by that one request, however often it is sent).
class LineRelay : public QObject
{
    Q_OBJECT
public:
    struct Faults
    {
        double drop = 0;
        double flip = 0;
        double duplicate = 0;
        double delay = 0;
        int delayMs = 0;
    };
    enum Direction { AToB, BToA, Both };

    struct Counts
    {
        quint64 passed = 0;
        quint64 dropped = 0;
        quint64 flipped = 0;
        quint64 duplicated = 0;
        quint64 delayed = 0; // chunks
        quint64 spoiled = 0;
    };

    explicit LineRelay(quint32 seed, QObject *parent = nullptr);
    ~LineRelay() override;

    void setFaults(const Faults &faults, Direction direction = Both);
    void spoil(const QByteArray &pattern, Direction direction);
    // Opens both ports raw at the serial line's rate; false with errorString().
    bool start(const QString &portA, const QString &portB);
    void stop();
    QString errorString() const { return m_error; }

    Counts counts(Direction direction) const;

    // The byte faults of `faults` applied to `bytes` (drop, flip, duplicate, in
    // that order per byte), counted in `counts`.
    static QByteArray damage(QRandomGenerator &random, const Faults &faults, Counts &counts, const QByteArray &bytes);

private:
    struct Side
    {
        QSerialPort *port = nullptr;
        Faults faults;
        Counts counts;
        QByteArray spoilPattern;
        QByteArray recent; // the last bytes read, as long as the pattern
        QByteArray held;
        QTimer *release = nullptr;
    };
    void relay(Side &from, Side &to);
    QByteArray spoiled(Side &from, const QByteArray &bytes);

    QRandomGenerator m_random;
    Side m_a; // bytes read on A travel to B with A's faults
    Side m_b;
    QString m_error;
};
