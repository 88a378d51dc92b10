// Writes each preset bootloader's whole application area, erase page by erase
// page and write page by write page (at most 256 data bytes a request), the way
// the update procedure does, and waits the family's writing tempo after each
// write reply. Every figure is printed beside its floor:
//   serial     – a socat pseudo-terminal pair; the simulated bootloader answers
//                at the line rate (38400 bit/s, 11 bits a byte: 3490.9 bytes/s).
//                Floor: every byte of every request and reply (with its two
//                frame marks) at that rate, plus the tempos. Goal: 1.15x.
//   multicast  – two buses on one group on lo. Nothing paces a datagram, so the
//                floor is the tempos alone; the serial floor is shown beside it.
// The image is read back from the bootloader's memory and compared at the end;
// a mismatch or a refused request is reported and makes the exit code 1.
//
// bench_flasq [pages]   (limit each image to its first `pages` erase pages)

#include <flasqbus.h>
#include <flasqmcastbus.h>
#include <flasqproxy.h>
#include <flasqstubs.h>

#ifdef CALVIO_BENCH_SOCAT
#include "socatpair.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <memory>

namespace {
// For each preset, main opens a pair of buses, puts the simulated bootloader on one and a proxy on
// the other, and hands both to flash. There, each request goes through await, which runs an event
// loop until the reply is in and adds the traffic to a Result. report turns that Result into a
// measured time beside its floor, and its return value feeds the exit code. The serial and
// multicast parts use the same presets and the same procedure, so their figures differ only by the
// bus.
QTextStream out(stdout);

// 38400 bits at 11 bits a byte give 3490.9 bytes a second. The cast makes this a floating-point
// division; report prints the rounded number as fixed text, so the two must change together.
constexpr double LineBytesPerSecond = double(FlasqBus::BitRate) / FlasqBus::BitsPerByte;
constexpr int MaxChunk = 256;

// await and flash fill in the counts while the update runs, so the floors describe the requests
// really made and not a planned number.
struct Result
{
    bool ok = true;
    QString error;
    double seconds = 0;
    qint64 lineBytes = 0; // requests and replies, with their frame marks
    int tempos = 0;
    int tempoMs = 0;
    int requests = 0;
    int imageBytes = 0;
    // Lower limit for a serial run: 34909 line bytes take 10.0 s, and 100 tempos of 5 ms add 0.5
    // s, so the floor is 10.5 s.
    double lineFloor() const { return lineBytes / LineBytesPerSecond + tempos * tempoMs / 1000.0; }
    double tempoFloor() const { return tempos * tempoMs / 1000.0; }
};

// Turns an asynchronous call into a blocking one with a local event loop, so events of this thread
// are still delivered during the wait. On an error it returns an empty message, and the caller's
// decoding step decides what that means.
BusMessage await(const BusPendingCall &call, Result &r)
{
    BusPendingCallWatcher watcher(call);
    QEventLoop loop;
    QObject::connect(&watcher, &BusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    loop.exec();
    ++r.requests;
    // The 2 stands for the frame marks: a 20-byte request and a 10-byte reply count as 22 + 12 =
    // 34 line bytes. A request without a valid reply still counts its own bytes.
    r.lineBytes += call.request().size() + 2;
    if (watcher.error() != BusPendingCall::NoError)
        return BusMessage();
    r.lineBytes += watcher.reply().size() + 2;
    return watcher.reply();
}

// Waits in an event loop and not in a thread sleep, so pending events are still handled. The
// precise timer matters because a coarse one may be off by some percent, and that error would
// repeat with every write.
void sleepMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Each byte is derived from its address, so data stored one place off no longer matches. From
// address 0 the first bytes are 7 >> 3 = 0, 138 >> 3 = 17 and 269 >> 3 = 33; the unsigned
// arithmetic may wrap without harm.
QByteArray imageFor(quint32 start, int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char(((start + quint32(i)) * 131u + 7u) >> 3);
    return image;
}

// Runs identity, erase and write through the proxy, and stops at the first refusal with the reason
// in the Result. The device is passed in only for reading its memory back at the end.
Result flash(FlasqProxy &proxy, FlasqDevice &device, int pageLimit)
{
    Result r;
    auto fail = [&r](const QString &why) {
        r.ok = false;
        r.error = why;
        return r;
    };
    QElapsedTimer clock;
    clock.start();
    // The identity must be stored in the proxy first, as all addresses, page sizes and the tempo
    // come from it. This request is part of the measured time and of the line bytes.
    if (!proxy.setIdentity(await(proxy.getIdentity(), r)))
        return fail(QStringLiteral("no identity"));
    const Flasq::Identity id = proxy.identity();
    const quint32 erasePage = id.erasePageSize();
    const quint32 writePage = id.writePageSize();
    // A zero erase page would divide by zero below, and a zero write page would keep the offset
    // loop from ever moving on.
    if (!erasePage || !writePage)
        return fail(QStringLiteral("page size 0"));
    // The end address is the last one included: from 0 to 1023 with 256-byte pages, (1023 + 256) /
    // 256 gives 4. An area that ends inside a page counts that page as a whole.
    int pages = int((id.endAddr() - id.startAddr() + erasePage) / erasePage);
    if (pageLimit > 0)
        pages = qMin(pages, pageLimit);
    r.imageBytes = pages * int(erasePage);
    r.tempoMs = id.writingTempo();
    const QByteArray image = imageFor(id.startAddr(), r.imageBytes);
    for (int p = 0; p < pages; ++p) {
        const quint32 block = id.startAddr() + quint32(p) * erasePage;
        if (!proxy.getEraseReply(await(proxy.erase(block), r)))
            return fail(QStringLiteral("erase of %1 refused").arg(block, 0, 16));
        // Relies on the erase page being a multiple of the write page, so that the last write page
        // ends where the erase page does.
        for (quint32 offset = 0; offset < erasePage; offset += writePage) {
            for (quint32 chunk = 0; chunk < writePage; chunk += MaxChunk) {
                const quint32 at = p * erasePage + offset + chunk;
                // A 512-byte write page goes out as two requests of 256 bytes, and a 128-byte page
                // as a single one of 128.
                const int n = int(qMin<quint32>(MaxChunk, writePage - chunk));
                const QByteArray data = image.mid(int(at), n);
                ushort checksum = 0;
                // The reply must be decoded first, as that fills in the checksum compared on the
                // next line with the one computed from the data sent.
                if (!proxy.getWriteDataReply(await(proxy.writeData(id.startAddr() + at, ushort(n), data), r), &checksum)
                    || checksum != FlasqBus::crc(data))
                    return fail(QStringLiteral("write at %1 refused").arg(id.startAddr() + at, 0, 16));
                // Every write request is followed by its wait, including the last one, and each
                // wait is counted so that the floor holds the same number of tempos as the run. A
                // family with tempo 0 skips both.
                if (r.tempoMs) {
                    sleepMs(r.tempoMs);
                    ++r.tempos;
                }
            }
        }
    }
    // The time is taken before the read-back, so checking the image does not count as update time.
    r.seconds = clock.nsecsElapsed() / 1e9;
    QByteArray written;
    for (int at = 0; at < r.imageBytes; at += MaxChunk) {
        QByteArray part;
        // Reads straight from the simulated device and not over the bus, so it adds no requests or
        // line bytes. The last part may be shorter than MaxChunk.
        if (device.readNVMem(id.startAddr() + quint32(at), ushort(qMin(MaxChunk, r.imageBytes - at)), part)
            != FlasqDevice::Done)
            return fail(QStringLiteral("image unreadable at %1").arg(id.startAddr() + quint32(at), 0, 16));
        written += part;
    }
    if (written != image)
        return fail(QStringLiteral("the image read back differs from what was written"));
    return r;
}

using Maker = std::function<FlasqDevice *(FlasqBus *)>;
// Pairs the name to print with a function that creates the device on a given bus. The caller owns
// the pointer returned by make and puts it in a unique_ptr.
struct PresetInfo
{
    const char *name;
    Maker make;
};

const PresetInfo Presets[] = {
    {"ATMega644PBLStub", [](FlasqBus *b) -> FlasqDevice * { return new ATMega644PBLStub(b); }},
    {"ATMega644PBL512Stub", [](FlasqBus *b) -> FlasqDevice * { return new ATMega644PBL512Stub(b); }},
    {"STM8S207S8BLStub", [](FlasqBus *b) -> FlasqDevice * { return new STM8S207S8BLStub(b); }},
};

// Returns false only when the update itself failed. A missed goal is printed but returns true, so
// it does not change the exit code.
bool report(const QString &what, const Result &r, bool serial)
{
    // The field width stays set on the stream until it is changed, so it goes back to 0 at once;
    // otherwise every later item would be padded too.
    out << qSetFieldWidth(36) << Qt::left << what << qSetFieldWidth(0);
    if (!r.ok) {
        out << "FAILED: " << r.error << '\n';
        out.flush();
        return false;
    }
    const double floor = serial ? r.lineFloor() : r.tempoFloor();
    out << QString::number(r.seconds, 'f', 3) << " s  " << r.imageBytes << " bytes, " << r.requests
        << " requests, " << r.tempos << " tempos of " << r.tempoMs << " ms";
    if (serial) {
        out << "\n" << qSetFieldWidth(36) << "" << qSetFieldWidth(0) << "line floor "
            << QString::number(floor, 'f', 2) << " s (" << r.lineBytes << " line bytes at 3490.9 bytes/s + tempos)"
            << "  ratio " << QString::number(r.seconds / floor, 'f', 3) << "x  goal <= 1.15x  "
            << (r.seconds / floor <= 1.15 ? "met" : "NOT MET");
    } else {
        out << "\n" << qSetFieldWidth(36) << "" << qSetFieldWidth(0) << "tempo floor "
            << QString::number(floor, 'f', 3) << " s";
        // A preset with no writing tempo has a floor of 0 here, and the ratio would divide by it.
        // The serial floor needs no such test, because a successful run has sent at least the
        // identity request.
        if (floor > 0)
            out << " (ratio " << QString::number(r.seconds / floor, 'f', 3) << "x)";
        out << ", " << QString::number(r.requests / r.seconds, 'f', 0) << " requests/s; serial line floor "
            << QString::number(r.lineFloor(), 'f', 2) << " s";
    }
    out << '\n';
    out.flush();
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number gives 0, and values of 0 or less mean no limit, so the whole
    // application area is written.
    const int pageLimit = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    out << "Flasq: whole application images written to the simulated bootloaders";
    if (pageLimit > 0)
        out << " (first " << pageLimit << " erase pages each)";
    out << "\n\n";
    bool ok = true;

#ifdef CALVIO_BENCH_SOCAT
    {
        // The pair lives in this block, so it outlasts the buses that use its two ends and is gone
        // before the multicast part starts.
        SocatPair pair;
        if (!pair.start()) {
            out << "serial: " << pair.errorString() << '\n';
            ok = false;
        } else {
            for (const PresetInfo &preset : Presets) {
                FlasqBus host(pair.first());
                FlasqBus site(pair.second());
                if (!host.open() || !site.open()) {
                    out << "serial: cannot open (" << host.errorString() << site.errorString() << ")\n";
                    ok = false;
                    break;
                }
                // Device and proxy are declared after the buses they use and are therefore
                // destroyed before them. Each preset gets new ones, so no memory content carries
                // over from the preset before.
                std::unique_ptr<FlasqDevice> device(preset.make(&site));
                FlasqProxy proxy(&host);
                // report comes before ok in the && so that later presets still run and print after
                // one has failed.
                ok = report(QStringLiteral("serial %1").arg(QLatin1String(preset.name)),
                            flash(proxy, *device, pageLimit), true) && ok;
            }
        }
    }
#else
    out << "serial: not built (needs the test fixtures for socat)\n";
#endif

    {
        const QHostAddress group(QStringLiteral("239.255.77.17"));
        const QHostAddress local(QHostAddress::LocalHost);
        for (const PresetInfo &preset : Presets) {
            // Both buses join the same group and port on the loopback interface, which is how host
            // and simulated bootloader reach each other without a network.
            FlasqMCastBus host(group, 47117, local);
            FlasqMCastBus site(group, 47117, local);
            if (!host.open() || !site.open()) {
                out << "multicast: cannot open (" << host.errorString() << site.errorString() << ")\n";
                ok = false;
                // Leaves the multicast part at the first bus that does not open; the failure is
                // kept in ok and reaches the exit code.
                break;
            }
            std::unique_ptr<FlasqDevice> device(preset.make(&site));
            FlasqProxy proxy(&host);
            ok = report(QStringLiteral("multicast lo %1").arg(QLatin1String(preset.name)),
                        flash(proxy, *device, pageLimit), false) && ok;
        }
    }
    return ok ? 0 : 1;
}
