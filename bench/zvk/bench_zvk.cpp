// Request/reply pairs per second of the ZVK library against simulated devices,
// each figure beside the bound its transport sets:
//   loopback   – one bus in loopback, the stub in the same process; bound: a
//                queued call bounced between two objects of the event loop;
//   multicast  – two ZVKMCastBus on one group on lo; bound: a raw UDP datagram
//                round trip between two sockets on 127.0.0.1;
//   serial     – a socat pseudo-terminal pair, the stub's answers paced at the
//                protocol's line rate; bound: the line rate for the bytes of
//                request and answer.
// Figures only: nothing here passes or fails on time.
//
// bench_zvk [seconds per figure, default 3]

#include <dtsmotorproxy.h>
#include <stubs.h>
#include <zvkbus.h>
#include <zvkmcastbus.h>
#include <zvksimline.h>

#ifdef CALVIO_BENCH_SOCAT
#include "socatpair.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QTextStream>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

namespace {
QTextStream out(stdout);

struct Figure
{
    int pairs = 0;
    int failures = 0;
    double seconds = 0;
    double perSecond() const { return seconds > 0 ? pairs / seconds : 0; }
};

// Sends one request after the other for `seconds` and counts the answered ones.
Figure measure(double seconds, const std::function<BusPendingCall()> &request)
{
    Figure f;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        BusPendingCallWatcher watcher(request());
        QEventLoop loop;
        QObject::connect(&watcher, &BusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (watcher.error() == BusPendingCall::NoError && ZVKMessage(watcher.reply()).isValid())
            ++f.pairs;
        else
            ++f.failures;
    }
    f.seconds = clock.elapsed() / 1000.0;
    return f;
}

void print(const QString &what, const Figure &f, const QString &bound, double boundPerSecond)
{
    out << qSetFieldWidth(34) << Qt::left << what << qSetFieldWidth(0) << ' ' << qSetFieldWidth(9) << Qt::right
        << QString::number(f.perSecond(), 'f', 1) << qSetFieldWidth(0) << " pairs/s   (" << f.pairs
        << " in " << QString::number(f.seconds, 'f', 2) << " s";
    if (f.failures)
        out << ", " << f.failures << " unanswered";
    out << ")   bound: " << QString::number(boundPerSecond, 'f', 1) << " /s, " << bound << '\n';
    out.flush();
}

// Two objects passing a queued call back and forth: what one event-loop
// round trip costs, the least a loopback request and its answer can take.
class Bouncer : public QObject
{
    Q_OBJECT
public:
    Bouncer *peer = nullptr;
    int left = 0;
    QEventLoop *loop = nullptr;
public Q_SLOTS:
    void ball()
    {
        if (--left <= 0) {
            loop->quit();
            return;
        }
        QMetaObject::invokeMethod(peer, "ball", Qt::QueuedConnection);
    }
};

double eventLoopRoundTrips(double seconds)
{
    Bouncer a, b;
    a.peer = &b;
    b.peer = &a;
    QEventLoop loop;
    a.loop = b.loop = &loop;
    int total = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        a.left = b.left = 10000;
        QMetaObject::invokeMethod(&a, "ball", Qt::QueuedConnection);
        loop.exec();
        total += 10000; // half-trips of a and b, i.e. 10000 round trips
    }
    return total / (clock.elapsed() / 1000.0);
}

double udpRoundTrips(double seconds)
{
    QUdpSocket a, b;
    if (!a.bind(QHostAddress(QHostAddress::LocalHost), 0) || !b.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    const QByteArray frame(22, 'x');
    int trips = 0;
    QEventLoop loop;
    QObject::connect(&b, &QUdpSocket::readyRead, [&] {
        while (b.hasPendingDatagrams()) {
            const QNetworkDatagram d = b.receiveDatagram();
            b.writeDatagram(d.data(), QHostAddress::LocalHost, a.localPort());
        }
    });
    QElapsedTimer clock;
    QObject::connect(&a, &QUdpSocket::readyRead, [&] {
        while (a.hasPendingDatagrams())
            a.receiveDatagram();
        ++trips;
        if (clock.elapsed() >= seconds * 1000)
            loop.quit();
        else
            a.writeDatagram(frame, QHostAddress::LocalHost, b.localPort());
    });
    clock.start();
    a.writeDatagram(frame, QHostAddress::LocalHost, b.localPort());
    QTimer::singleShot(int(seconds * 1000) + 2000, &loop, &QEventLoop::quit);
    loop.exec();
    return trips / (clock.elapsed() / 1000.0);
}

double lineBound(int requestBytes, int replyBytes)
{
    return double(ZVKBus::BitRate) / (ZVKBus::BitsPerByte * double(requestBytes + replyBytes));
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? qMax(0.5, QString::fromLocal8Bit(argv[1]).toDouble()) : 3.0;
    out << "ZVK request/reply pairs per second, " << seconds << " s per figure\n";
    out << "(GET_NODE_ADDR: 11-byte request, 11-byte answer; GET_NETWORK_STAT: 11 + 31 bytes)\n\n";

    // ---- loopback ----
    {
        ZVKBus bus{QString()};
        bus.setLoopback(true);
        Merlin45Stub stub(0x000001, &bus);
        DTSMotorProxy proxy(stub.addr(), &bus);
        const double bound = eventLoopRoundTrips(seconds);
        print("loopback GET_NODE_ADDR", measure(seconds, [&] { return proxy.getNodeAddr(); }),
              "event-loop round trip in process", bound);
        print("loopback GET_NETWORK_STAT", measure(seconds, [&] { return proxy.getNetworkStat(); }),
              "event-loop round trip in process", bound);
    }

    // ---- multicast on lo ----
    {
        const QHostAddress group(QStringLiteral("239.255.77.9"));
        ZVKMCastBus host(group, 47091, QStringLiteral("tool"), QHostAddress(QHostAddress::LocalHost));
        ZVKMCastBus site(group, 47091, QStringLiteral("site"), QHostAddress(QHostAddress::LocalHost));
        if (!host.open() || !site.open()) {
            out << "multicast: cannot open (" << host.errorString() << site.errorString() << ")\n";
        } else {
            Merlin45Stub stub(0x000002, &site);
            DTSMotorProxy proxy(stub.addr(), &host);
            const double bound = udpRoundTrips(seconds);
            print("multicast lo GET_NODE_ADDR", measure(seconds, [&] { return proxy.getNodeAddr(); }),
                  "raw UDP round trip on 127.0.0.1", bound);
            print("multicast lo GET_NETWORK_STAT", measure(seconds, [&] { return proxy.getNetworkStat(); }),
                  "raw UDP round trip on 127.0.0.1", bound);
        }
    }

    // ---- paced serial line ----
#ifdef CALVIO_BENCH_SOCAT
    {
        SocatPair pair;
        if (!pair.start()) {
            out << "serial: " << pair.errorString() << '\n';
        } else {
            ZVKBus host(pair.first());
            ZVKBus site(pair.second());
            if (!host.open() || !site.open()) {
                out << "serial: cannot open (" << host.errorString() << site.errorString() << ")\n";
            } else {
                Merlin45Stub stub(0x000003, &site);
                DTSMotorProxy proxy(stub.addr(), &host);
                const QString line = QStringLiteral("%1 bit/s, %2 bits per byte")
                                         .arg(ZVKBus::BitRate)
                                         .arg(ZVKBus::BitsPerByte);
                print(QStringLiteral("serial %1 GET_NODE_ADDR").arg(ZVKSimLine::of(&site)->isPaced() ? "paced" : "unpaced"),
                      measure(seconds, [&] { return proxy.getNodeAddr(); }), line, lineBound(11, 11));
                print(QStringLiteral("serial %1 GET_NETWORK_STAT").arg(ZVKSimLine::of(&site)->isPaced() ? "paced" : "unpaced"),
                      measure(seconds, [&] { return proxy.getNetworkStat(); }), line, lineBound(11, 31));
            }
        }
    }
#else
    out << "serial: not built (needs the test fixtures for socat)\n";
#endif
    return 0;
}

#include "bench_zvk.moc"
