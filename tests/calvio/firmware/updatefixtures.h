#pragma once

// What the update suites share: simulated bootloaders of every family that
// can misbehave on request, packages made at run time, and a multicast line on
// the loopback interface opened the way the tool opens its device bus.

#include "../tasks/tasktestsupport.h"
#include "packagefixtures.h"

#include <busfactory.h>
#include <firmwarekeys.h>
#include <firmwareloader.h>
#include <flasqupdatetask.h>
#include <zvkobjectworker.h>

#include <aescrypto.h>
#include <flasqmcastbus.h>
#include <flasqmessage.h>
#include <flasqstubs.h>
#include <qmljob.h>
#include <simfirmwarehost.h>
#include <stubs.h>
#include <zvkmcastbus.h>

#include <linerelay.h>
#include <mcastrelay.h>
#include <socatpair.h>

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using namespace TaskTest;

namespace UpdateFixtures {
inline const QHostAddress kGroup(QStringLiteral("239.255.41.19"));
// kPort: each suite its own, defined before this header is included.
constexpr unsigned kNodeId = 0x000A17;

enum Preset { P644, P644x512, PSTM8 };

// A bootloader that, told to quit, starts the application when its image is
// valid (it leaves the line: the bootloader no longer answers) and otherwise
// stays. Optionally spoils one write after answering it, or answers one with
// a wrong checksum.
template<class Base>
class Bootloader : public Base
{
public:
    using Base::Base;
    int spoilWrite = -1;     // the index of the write whose bytes are changed after the reply
    int badChecksum = -1;    // the index of the write answered with a wrong checksum
    int badChecksumFrom = -1; // every write from this index on is answered so
    int writes = 0;
    int reads = 0;
    int unansweredRead = -1; // the index of the read request left without answer (a lost frame)
    int lostQuits = 0;        // restart requests lost on the line before one arrives
    bool quitAnswerLost = false; // the device restarts, but its answer is lost
    QList<quint8> requests;
    bool started = false;
    // Starts whatever it holds, for images too short to carry the mark.
    bool startAlways = false;
    // Called after each write was answered, with its index.
    std::function<void(int)> onWrite;

    // Whether the last write's bytes covered `addr`.
    bool lastWriteCovers(quint32 addr) const { return addr >= m_lastWrite && addr < m_lastWriteEnd; }

protected:
    void dispatch(const BusMessage &message) override
    {
        const FlasqMessage request(message);
        requests.append(request.cmd());
        const bool write = request.cmd() == Flasq::WriteDataCmd;
        const int index = write ? writes++ : -1;
        if (request.cmd() == Flasq::ReadDataCmd && reads++ == unansweredRead)
            return;
        if (request.cmd() == Flasq::QuitRestartCmd && lostQuits > 0) {
            --lostQuits;
            return;
        }
        if (request.cmd() == Flasq::QuitRestartCmd && quitAnswerLost && (startAlways || this->isAppValid())) {
            started = true;
            this->detach();
            return;
        }
        if (write && (index == badChecksum || (badChecksumFrom >= 0 && index >= badChecksumFrom))) {
            // The line changed a data byte and the frame checksum still held:
            // the device writes and acknowledges other bytes than were sent.
            FlasqMessage altered(message);
            const int at = (this->identity().startAddr() == 0xB000 ? 13 : 11) + 1;
            altered.data()[at] = char(altered.data().at(at) ^ 0x40);
            altered.prepare();
            Base::dispatch(altered);
            return;
        }
        Base::dispatch(message);
        if (write) {
            const QByteArray b = request.data();
            const int at = this->identity().startAddr() == 0xB000 ? 11 : 9; // the count after the address
            m_lastWrite = addrOf(request);
            m_lastWriteEnd = m_lastWrite + (quint32(quint8(b[at])) << 8 | quint8(b[at + 1]));
        }
        if (write && onWrite)
            onWrite(index);
        if (write && index == spoilWrite) {
            QByteArray byte;
            this->readNVMem(addrOf(request), 1, byte);
            ushort checksum = 0;
            this->writeNVMem(addrOf(request), QByteArray(1, char(~byte.at(0))), checksum);
        }
        if (request.cmd() == Flasq::QuitRestartCmd && (startAlways || this->isAppValid())) {
            started = true;
            // Once its answer has left (on a serial line answers keep the line's pace).
            QTimer::singleShot(20, this, [this] { this->detach(); });
        }
    }

private:
    quint32 m_lastWrite = 0;
    quint32 m_lastWriteEnd = 0;

    quint32 addrOf(const FlasqMessage &request) const
    {
        const QByteArray b = request.data();
        if (this->identity().startAddr() == 0xB000) // the 32-bit family
            return quint32(quint8(b[7])) << 24 | quint32(quint8(b[8])) << 16 | quint32(quint8(b[9])) << 8 | quint8(b[10]);
        return quint32(quint8(b[7])) << 8 | quint8(b[8]);
    }
};

inline FlasqDevice *makeBootloader(Preset preset, FlasqBus *bus)
{
    switch (preset) {
    case P644: return new Bootloader<ATMega644PBLStub>(bus);
    case P644x512: return new Bootloader<ATMega644PBL512Stub>(bus);
    case PSTM8: break;
    }
    return new Bootloader<STM8S207S8BLStub>(bus);
}

template<class F>
void eachKind(FlasqDevice *d, F f)
{
    if (auto *b = dynamic_cast<Bootloader<ATMega644PBLStub> *>(d))
        f(*b);
    else if (auto *b2 = dynamic_cast<Bootloader<ATMega644PBL512Stub> *>(d))
        f(*b2);
    else if (auto *b3 = dynamic_cast<Bootloader<STM8S207S8BLStub> *>(d))
        f(*b3);
}

inline QByteArray memory(FlasqDevice *device, quint32 from, int count)
{
    QByteArray out;
    while (out.size() < count) {
        QByteArray chunk;
        const int n = qMin(256, count - out.size());
        if (device->readNVMem(from + quint32(out.size()), ushort(n), chunk) != FlasqDevice::Done)
            return QByteArray();
        out += chunk;
    }
    return out;
}

// Waits for a firmware job to finish as long as its update moves on: the limit
// counts from the last change of progress its task reported (a step taken, a
// block written, a retry), not from the start, so that a busy machine that
// slows every block still sees a whole image through, and an update that
// stopped moving still ends the wait.
inline bool waitWhileProgressing(Job &job, int quietMs)
{
    FirmwareUpdateTask::Progress last;
    QDeadlineTimer deadline(quietMs);
    while (!QTest::qWaitFor([&job] { return job.state() == Job::Finished; }, 50)) {
        if (auto *task = qobject_cast<FirmwareUpdateTask *>(job.task())) {
            if (task->progress() != last) {
                last = task->progress();
                deadline.setRemainingTime(quietMs);
            }
        }
        if (deadline.hasExpired())
            return false;
    }
    return true;
}

// A catalogue entry made without a catalogue, for packages it would refuse.
class Entry : public FirmwareInfo
{
public:
    Entry(const QString &file, uint hwid) : FirmwareInfo(file, hwid, DTSStdProxy::AppVersion(5122040, 'E', 1)) {}
};
} // namespace UpdateFixtures

using namespace UpdateFixtures;

class UpdateFixture : public QObject
{
protected:
    QTemporaryDir m_dir;
    QString m_key;
    QString m_uuid; // of the device bus openSite() opened
    // Called with the task of each update() as it starts.
    std::function<void(FlasqUpdateTask *)> onTask;

    // The tool's line and the device's: the same multicast group and port, a
    // socat serial pair, or either with a faulty relay between the two.
    enum LineKind { Multicast, Serial, LossySerial, LossyMulticast };

    struct Site
    {
        // Declared first, gone last: the buses' ports go with them.
        QScopedPointer<SocatPair> toolPair;
        QScopedPointer<SocatPair> devicePair;
        QScopedPointer<LineRelay> relay;
        QScopedPointer<McastRelay> mcastRelay;
        QScopedPointer<FlasqBus> line;
        QScopedPointer<FlasqDevice> device;
        QSharedPointer<ZVKStdObject> object;
        int frames = 0;
        // The device's end of the serial line, for one that is to come back.
        QString devicePort;
    };

    bool openSite(Site &site, ZVKObject::Type type, Preset preset, int tempo = 1, LineKind kind = Multicast,
                  const LineRelay::Faults &faults = LineRelay::Faults(), quint32 seed = 1)
    {
        BusFactory *buses = BusFactory::instance();
        buses->close();
        const QHostAddress lo(QHostAddress::LocalHost);
        switch (kind) {
        case Multicast:
        case LossyMulticast:
            if (!buses->openMCast(kGroup, kPort, QString(), lo))
                return false;
            if (kind == LossyMulticast) {
                site.mcastRelay.reset(new McastRelay(seed, kGroup, kPort, kPort + 1));
                site.mcastRelay->setFaults(faults);
                if (!site.mcastRelay->start()) {
                    qWarning() << site.mcastRelay->errorString();
                    return false;
                }
            }
            site.line.reset(new FlasqMCastBus(kGroup, kind == Multicast ? kPort : kPort + 1, lo));
            break;
        case Serial:
        case LossySerial:
            site.toolPair.reset(new SocatPair);
            if (!site.toolPair->start()) {
                qWarning() << site.toolPair->errorString();
                return false;
            }
            site.devicePort = site.toolPair->second();
            if (kind == LossySerial) {
                site.devicePair.reset(new SocatPair);
                site.relay.reset(new LineRelay(seed));
                site.relay->setFaults(faults);
                if (!site.devicePair->start() || !site.relay->start(site.toolPair->second(), site.devicePair->second())) {
                    qWarning() << site.devicePair->errorString() << site.relay->errorString();
                    return false;
                }
                site.devicePort = site.devicePair->first();
            }
            if (!buses->openSerial(site.toolPair->first()))
                return false;
            site.line.reset(new FlasqBus(site.devicePort));
            if (!site.line->open())
                return false;
            break;
        }
        m_uuid = buses->busUUID();
        if (!site.line->isOpen())
            return false;
        connect(site.line.data(), &Bus::message, this, [&site](const BusMessage &) { ++site.frames; });
        site.device.reset(makeBootloader(preset, site.line.data()));
        if (!site.device->createDummyApp() || !site.device->setNodeID(kNodeId))
            return false;
        Flasq::Identity id = site.device->identity();
        id.data()->writingTempo = quint8(tempo);
        site.device->setIdentity(id);
        site.object = createStd(type, kNodeId, buses->bus());
        return !site.object.isNull();
    }

    // Gives the site's bootloader a small application area from `start` to
    // `end` with its mark at `mark`, where the tool looks for it, so that whole
    // images stay a few blocks long on the paced line. A whole image for it.
    static QByteArray smallArea(Site &site, quint32 start, quint32 end, quint32 mark)
    {
        Flasq::Identity id = site.device->identity();
        id.data()->startAddr = start;
        id.data()->endAddr = end;
        site.device->setIdentity(id);
        FlasqDevice::Layout layout = site.device->layout();
        layout.validityMarkLocation = mark;
        site.device->setLayout(layout);
        if (!site.device->createDummyApp() || !site.device->isAppValid())
            return QByteArray();
        QByteArray image = PackageFixtures::image(int(end + 1 - start), 9);
        image.replace(int(mark - start), 2, layout.validityMark);
        return image;
    }

    QString package(const QString &name, ZVKObject::Type type, const QByteArray &image, const QString &key = QString())
    {
        const QString file = m_dir.filePath(name);
        if (!PackageFixtures::pack(file, FirmwareLoader::typeToHWID(type), QStringLiteral("5122040E01"),
                                   key.isEmpty() ? m_key : key, QByteArray(), image))
            return QString();
        return file;
    }

    Job::Error update(Site &site, const QString &file, QString &errorString, bool verify = true, int restartDelay = 200)
    {
        QmlJob job;
        job.setName(QStringLiteral("DirectUpdateFwJob"));
        FirmwareInfoMap map;
        map.insert(site.object->type(), Entry(file, FirmwareLoader::typeToHWID(site.object->type())));
        job.setProperty(QStringLiteral("latestFirmwares"), QVariant::fromValue(map));
        job.setProperty(QStringLiteral("restartDelay"), restartDelay);
        job.setProperty(QStringLiteral("uploadDelay"), 10);
        // Long enough for a loaded machine's answer, short for the rows that lose it.
        job.setProperty(QStringLiteral("restartTimeout"), 2000);
        job.setProperty(QStringLiteral("verify"), verify);
        if (onTask)
            connect(&job, &Job::started, this, [this, &job] {
                if (auto *task = qobject_cast<FlasqUpdateTask *>(job.task()))
                    onTask(task);
            });
        QSharedPointer<ZVKObjectWorker> worker = ObjectFactory::instance()->objectWorker(site.object->uuid());
        if (!worker || !worker->enqueue(job, 0))
            return Job::UnknownError;
        if (!waitWhileProgressing(job, 60000))
            return Job::UnknownError;
        errorString = job.errorString();
        return job.error();
    }

    // The device bus is open again, with the identifier it had.
    bool deviceBusRestored() const
    {
        BusFactory *buses = BusFactory::instance();
        return buses->bus() && buses->bus()->isOpen() && buses->busUUID() == m_uuid;
    }

    // Six blocks and `extra` bytes, no mark.
    static QByteArray shortImage(Preset preset, int extra)
    {
        return PackageFixtures::image((preset == P644x512 ? 512 : 256) * 6 + extra, 6);
    }

    static QByteArray imageFor(Preset preset)
    {
        // From the start address up to and with the validity mark.
        switch (preset) {
        case P644: {
            QByteArray image = PackageFixtures::image(0xE000, 3);
            image.replace(0xDFFE, 2, "UU");
            return image;
        }
        case P644x512: {
            QByteArray image = PackageFixtures::image(0xDFFE + 2 - 0x3400, 4);
            image.replace(0xDFFE - 0x3400, 2, "UU");
            return image;
        }
        case PSTM8: break;
        }
        QByteArray image = PackageFixtures::image(0x18000 - 0xB000, 5);
        image.replace(0x17FFE - 0xB000, 2, QByteArray(2, '\0'));
        return image;
    }

    void initKeys()
    {
        QVERIFY(m_dir.isValid());
        m_key = AesCrypto::generateKey();
        qputenv(FirmwareKeys::AesKeyEnv, m_key.toLatin1());
        qputenv(FirmwareKeys::AllowUnsignedEnv, "1");
    }

    // After each test: no task hook left over, no device in the registry, the
    // device bus closed, so that the next test opens its own site.
    void cleanupSite()
    {
        onTask = nullptr;
        clearRegistry();
        BusFactory::instance()->close();
    }
};
