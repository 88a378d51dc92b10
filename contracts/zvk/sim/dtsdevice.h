#pragma once

#include "dts.h"
#include "dtsstdproxy.h"
#include "zvk_export.h"
#include "zvkdevice.h"

#include <QByteArray>
#include <QScopedPointer>

class ZVKBus;
class ZVKSimLine;
class DTSDevicePrivate;

// A simulated DTS node: what every node of the network answers.
//
// It holds a label, a serial number, 16 group slots, its application and stack
// versions, its network configuration and its discovery mark, and counts its
// network and error statistics from the frames it really sees and sends.
//
// How it answers, as a node on a shared line would:
// - a request addressed to it (its node ID, or the broadcast ID, for its node
//   type or any) is answered once the request could have arrived at the line
//   rate; a broadcast is answered in a random reply slot out of its
//   configured slot count, ZVKCall::SlotMs each; group requests are carried out
//   and never answered; a setting is acknowledged only when the acknowledge
//   flag asks for it;
// - a request it cannot carry out gets a negative acknowledge saying why
//   (unknown command, wrong payload size, value out of range, not offered by
//   this node type, ...), except when it came as a broadcast;
// - in deaf mode it ignores everything but the network configuration requests;
// - while its discovery mark is set it does not answer GET_NODE_ADDR; the
//   SET_NODE_DISCOVERY broadcast with mark 0 clears it on every node;
// - a network configuration asking for upload mode is acknowledged, then the
//   node leaves the network (it answers nothing more) and emits
//   uploadModeRequested(), so that a host can put a bootloader in its place;
//   restart() brings it back.
// Its frames go out through the line of its bus (ZVKSimLine), which paces them
// on a serial line and lets overlapping answers collide when asked to.
class ZVK_EXPORT DTSDevice : public ZVKDevice
{
    Q_OBJECT
    Q_PROPERTY(QByteArray label READ label WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(QByteArray serialNumber READ serialNumber WRITE setSerialNumber)
    Q_PROPERTY(bool deaf READ isDeaf NOTIFY networkConfigChanged)
    Q_PROPERTY(bool discoveryEnabled READ isDiscoveryEnabled WRITE setDiscoveryEnabled NOTIFY discoveryChanged)
    Q_PROPERTY(bool uploadMode READ isUploadMode NOTIFY uploadModeChanged)
public:
    using AppVersion = DTSStdProxy::AppVersion;
    using NetworkConfig = DTSStdProxy::NetworkConfig;
    using NetworkStat = DTSStdProxy::NetworkStat;
    using NetworkErrorStat = DTSStdProxy::NetworkErrorStat;

    static constexpr int GroupCount = DTSStdProxy::GroupCount;
    // Reply slots of a node that has not been configured otherwise.
    static constexpr quint8 DefaultSlotCount = 255;

    explicit DTSDevice(ZVK::Addr addr = 0, ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~DTSDevice() override;

    // A model's node type is part of what it is: an address given with another
    // type (or none) gets the model's type.
    void setAddr(ZVK::Addr addr) override;

    // At most DTSStdProxy::MaxLabelSize bytes; a longer text is cut.
    QByteArray label() const;
    void setLabel(const QByteArray &label);
    QByteArray serialNumber() const;
    void setSerialNumber(const QByteArray &serialNumber);

    int groupCount() const;
    // The group address of a slot (24 bits); 0 for an empty slot or a slot that
    // does not exist.
    quint32 groupAddr(quint8 index) const;
    // False (nothing changed) for a slot that does not exist.
    bool setGroupAddr(quint8 index, quint32 address);
    bool isMember(ZVK::Addr group) const override;

    AppVersion appVersion() const;
    void setAppVersion(const AppVersion &version);
    AppVersion stackVersion() const;
    void setStackVersion(const AppVersion &version);

    NetworkConfig networkConfig() const;
    // Takes the fields as they are, except that a slot count of 0 keeps the
    // current one and upload mode is never entered this way.
    void setNetworkConfig(const NetworkConfig &config);
    bool isDeaf() const;
    void setDeaf(bool deaf);

    // Whether the node answers GET_NODE_ADDR (its discovery mark is clear).
    bool isDiscoveryEnabled() const;
    void setDiscoveryEnabled(bool enabled);

    // Set after an upload-mode request: the node answers nothing until restart().
    bool isUploadMode() const;

    NetworkStat networkStat() const;
    NetworkErrorStat networkErrorStat() const;
    void resetNetworkStat();
    void resetNetworkErrorStat();

    // The line the device sends on (null without bus).
    ZVKSimLine *line() const;

public Q_SLOTS:
    // A power-up of the node's application: upload mode and deaf mode end, the
    // statistics start again from zero; settings are kept.
    virtual void restart();

Q_SIGNALS:
    void labelChanged(const QByteArray &label);
    void groupsChanged();
    void networkConfigChanged();
    void discoveryChanged(bool enabled);
    void uploadModeChanged(bool uploadMode);
    // The node was asked to enter its bootloader; it has left the network.
    void uploadModeRequested();
    // A request addressed to this node was handled; reply is the command byte
    // answered (0x7F, 0x6F, a read reply) or 0 when nothing was sent.
    void requestHandled(quint8 cmd, quint8 reply);

protected:
    DTSDevice(DTSDevicePrivate &dd, ZVK::Addr addr, ZVKBus *bus, QObject *parent);

    void receive(const BusMessage &message) override;
    void request(const ZVKMessage &message) override;
    void invalidFrame(const BusMessage &message) override;
    // Through the line of the bus, at the time the current answer is due.
    int sendFrame(const ZVKMessage &frame) override;

    // Carries out one well-formed request of a known command; false when this
    // node type does not offer the command. Subclasses handle theirs and pass
    // the others on.
    virtual bool handleRequest(const ZVKMessage &message);

    // Answers that keep the rules above (group, acknowledge flag, reply slot).
    void answer(const ZVKMessage &request, quint8 cmd, const QByteArray &payload = QByteArray());
    void acknowledge(const ZVKMessage &request);
    void refuse(const ZVKMessage &request, DTS::NackStatus status);

    // The node type every address of this device carries (see setAddr());
    // 0 leaves the type of the address as given.
    void setModelNodeType(quint8 type);

    // Factory settings of the node part.
    void resetNodeSettings(bool label, bool groups, bool network);

    // Supervision is on and no frame came for the configured time.
    virtual void supervisionFailed();
    // A frame of this device has left the line (whole, garbled or refused).
    virtual void frameLeft(const QByteArray &frame);

    QScopedPointer<DTSDevicePrivate> d_dev;

private:
    void init(ZVKBus *bus);
    void onAttached(Bus *bus);
    void onDetached(Bus *bus);
    void onBusMessage(const BusMessage &message);
    void enterUploadMode();
    void updateSupervision();
    void handleSetNetworkConfig(const ZVKMessage &message);
    void handleSetNetworkStat(const ZVKMessage &message);

    Q_DECLARE_PRIVATE_D(d_dev, DTSDevice)
    Q_DISABLE_COPY(DTSDevice)
};
