#pragma once

// What the standard-update suites share: a small simulated site on one
// multicast line (an outdated Wren28 that goes through its firmware life
// cycle, three neighbours, a log of their deaf periods, every deaf command
// the tool sends), and a Pendant waiting in its bootloader.

#include "updatefixtures.h"

#include <deaflog.h>
#include <dtsstdproxy.h>
#include <stdupdatetask.h>


namespace StdUpdateFixtures {
inline const DTSStdProxy::AppVersion kOld(5122040, 'D', 7);
inline const DTSStdProxy::AppVersion kNew(5122040, 'E', 1);
// The deaf command's payload, silencing and releasing.
inline const QByteArray kSilence = QByteArray::fromHex("FF00FF000001FF");
inline const QByteArray kRelease = QByteArray::fromHex("FF00FF000000FF");
} // namespace StdUpdateFixtures

using namespace StdUpdateFixtures;

class StdUpdateFixture : public UpdateFixture
{
protected:
    // The devices' side of the multicast line, with the target motor and its
    // neighbours, and what the tool sent on it.
    struct Network
    {
        QScopedPointer<ZVKMCastBus> line;
        QScopedPointer<Wren28Stub> target;
        QScopedPointer<SimFirmwareHost> host;
        QList<QSharedPointer<DTSDevice>> neighbours;
        QList<QSharedPointer<ZVKObject>> objects;
        QSharedPointer<ZVKStdObject> object;
        DeafLog log;
        QList<ZVKMessage> deafCommands;
    };

    bool openNetwork(Network &net, const DTSStdProxy::AppVersion &targetVersion)
    {
        BusFactory *buses = BusFactory::instance();
        buses->close();
        if (!buses->openMCast(kGroup, kPort, QString(), QHostAddress(QHostAddress::LocalHost)))
            return false;
        m_uuid = buses->busUUID();
        net.line.reset(new ZVKMCastBus(kGroup, kPort, QStringLiteral("site"), QHostAddress(QHostAddress::LocalHost)));
        if (!net.line->open())
            return false;
        connect(net.line.data(), &Bus::message, this, [&net](const BusMessage &message) {
            const ZVKMessage m(message);
            if (m.isValid() && m.cmd() == DTS::SET_NETWORK_CONFIG && m.srcAddr(false) == ZVK::nodeId(ZVK::hostAddr()))
                net.deafCommands.append(m);
        });
        net.target.reset(new Wren28Stub(ZVK::makeAddr(ZVK::NODETYPE_WREN28, kNodeId), net.line.data()));
        net.target->setAppVersion(targetVersion);
        net.host.reset(new SimFirmwareHost(net.target.data(), ZVKObject::Wren28, [](QObject *parent) -> FlasqBus * {
            return new FlasqMCastBus(kGroup, kPort, QHostAddress(QHostAddress::LocalHost), parent);
        }));
        net.host->setBootTime(20);
        SimFirmwareHost *host = net.host.data();
        connect(host, &SimFirmwareHost::bootloaderEntered, this, [host] {
            Flasq::Identity id = host->bootloader()->identity();
            id.data()->writingTempo = 0;
            host->bootloader()->setIdentity(id);
        });
        net.log.watch(net.target.data());
        net.object = createStd(ZVKObject::Wren28, kNodeId, buses->bus());
        if (!net.object)
            return false;
        addNeighbour(net, QSharedPointer<DTSDevice>(new Merlin45Stub(0x0B0001, net.line.data())), ZVKObject::Merlin45);
        addNeighbour(net, QSharedPointer<DTSDevice>(new Corvo40Stub(0x0B0002, net.line.data())), ZVKObject::Corvo40);
        addNeighbour(net, QSharedPointer<DTSDevice>(new AltairStub(0x0B0003, net.line.data())), ZVKObject::Altair);
        return true;
    }

    void addNeighbour(Network &net, const QSharedPointer<DTSDevice> &device, ZVKObject::Type type)
    {
        net.neighbours.append(device);
        net.log.watch(device.data());
        if (type != ZVKObject::ZVKObj)
            net.objects.append(createStd(type, device->nodeId(), BusFactory::instance()->bus()));
    }

    QString wholePackage()
    {
        // The Wren28's image starts at 0x3400: fewer, larger blocks than the
        // other families, the shortest whole update there is.
        QByteArray image = imageFor(P644x512);
        image.replace(0xDFD0 - 0x3400, 16, QByteArray("5122040-E01").leftJustified(16, ' '));
        return package(QStringLiteral("whole.fwz"), ZVKObject::Wren28, image);
    }

    // Runs "UpdateFwJob" on the device's worker with the package as the
    // catalogue's latest; the job stays for the caller to read.
    bool startUpdate(ZVKObject *object, const QString &file, QmlJob &job)
    {
        job.setName(QStringLiteral("UpdateFwJob"));
        FirmwareInfoMap map;
        map.insert(object->type(), Entry(file, FirmwareLoader::typeToHWID(object->type())));
        job.setProperty("latestFirmwares", QVariant::fromValue(map));
        job.setProperty("restartDelay", 100);
        job.setProperty("uploadDelay", 10);
        m_worker = ObjectFactory::instance()->objectWorker(object->uuid());
        return m_worker && m_worker->enqueue(job, 0);
    }

    static bool waitFinished(QmlJob &job)
    {
        return waitWhileProgressing(job, 90000);
    }

    // The point-to-point deaf commands to one node, by payload.
    static QList<QByteArray> pointToPoint(const Network &net, uint node)
    {
        QList<QByteArray> out;
        for (const ZVKMessage &m : net.deafCommands) {
            if (m.destAddr(false) == node)
                out.append(m.payload());
        }
        return out;
    }

    static int broadcasts(const Network &net, const QByteArray &payload)
    {
        int n = 0;
        for (const ZVKMessage &m : net.deafCommands)
            n += m.destAddr(false) == 0xFFFFFF && m.payload() == payload;
        return n;
    }

    static bool everyPeriodClosed(const Network &net)
    {
        return !net.log.periods().isEmpty() && net.log.openPeriods().isEmpty();
    }

    // A Pendant of the registry, in its bootloader on the line with the
    // given node address, and the package of a short image for it.
    struct Pendant
    {
        QScopedPointer<FlasqMCastBus> line;
        QScopedPointer<Bootloader<ATMega644PBLStub>> bootloader;
        QSharedPointer<ZVKObject> object;
        QByteArray image;
        QString package;
    };

    bool openPendant(Pendant &p, uint bootloaderId)
    {
        p.line.reset(new FlasqMCastBus(kGroup, kPort, QHostAddress(QHostAddress::LocalHost)));
        if (!p.line->isOpen())
            return false;
        if (bootloaderId != 0) {
            p.bootloader.reset(new Bootloader<ATMega644PBLStub>(p.line.data()));
            p.bootloader->startAlways = true;
            if (!p.bootloader->createDummyApp() || !p.bootloader->setNodeID(bootloaderId))
                return false;
            Flasq::Identity id = p.bootloader->identity();
            id.data()->writingTempo = 0;
            p.bootloader->setIdentity(id);
        }
        p.object = ObjectFactory::instance()->createObject(ZVKObject::Pendant, kPendantId, false);
        p.image = shortImage(P644, 100);
        p.package = package(QStringLiteral("pendant.fwz"), ZVKObject::Pendant, p.image);
        return p.object && !p.package.isEmpty();
    }

    static constexpr uint kPendantId = 0x0D0001;

    QSharedPointer<ZVKObjectWorker> m_worker;

    void cleanupSite()
    {
        m_worker.reset();
        UpdateFixture::cleanupSite();
    }
};
