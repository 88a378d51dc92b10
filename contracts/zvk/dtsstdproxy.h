#pragma once

#include "zvk.h"
#include "zvk_export.h"
#include "zvknode.h"

#include <buspendingcall.h>

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

class ZVKBus;
class ZVKMessage;
class AppVersionData;
class NetworkStatData;
class NetworkErrorStatData;
class NetworkConfigData;

// Requests every DTS node answers (identity, label, groups, network
// configuration and statistics, discovery), sent to the node at addr().
//
// Each request method sends one frame and returns its pending call at once (a
// finished call with BusNotAvailableError when there is no bus, InvalidCallError
// for arguments the protocol cannot carry). Each ...Reply() parser takes a reply
// and returns true only for the expected reply command with a well-formed
// payload; only then are its out-parameters written. Parsers are static and never
// read past the frame.
//
// With the broadcast node ID (0xFFFFFF) as address the requests go to every node
// of the address's node type and the call collects all answers (replies());
// otherwise only the addressed node's single answer closes the call.
class ZVK_EXPORT DTSStdProxy : public ZVKNode
{
    Q_OBJECT
public:
    static constexpr int MaxLabelSize = 16;
    static constexpr int MaxSerialNumberSize = 16;
    static constexpr int GroupCount = 16;

    // Which statistics SET_NETWORK_STAT resets.
    enum StatSet { NETWORK_STAT = 0, NETWORK_ERROR_STAT = 1 };
    Q_ENUM(StatSet)

    // Firmware version: reference number, index letter ('A'..'Z') and index number.
    // Text form "8816302-C07" (index number two digits at least); a trailing
    // "-NN" build part is accepted on reading and not kept.
    class ZVK_EXPORT AppVersion
    {
    public:
        AppVersion();
        AppVersion(quint32 reference, quint8 idxLetter, quint8 idxNum);
        AppVersion(const AppVersion &other);
        AppVersion &operator=(const AppVersion &other);
        ~AppVersion();

        quint32 reference() const;
        quint8 idxLetter() const;
        quint8 idxNum() const;
        void setReference(quint32 reference);
        void setIdxLetter(quint8 letter);
        void setIdxNum(quint8 num);

        // A reference other than 0 and an index letter 'A'..'Z'.
        bool isValid() const;
        void clear();
        // Empty for an invalid version.
        QString toString() const;
        // An invalid (cleared) version when the text does not parse.
        static AppVersion AppVersionFromString(const QString &text);

        // Six payload bytes: reference (32-bit), letter, number.
        QByteArray toPayload() const;
        static bool fromPayload(const QByteArray &payload, AppVersion &version);

        bool operator==(const AppVersion &other) const;
        bool operator!=(const AppVersion &other) const { return !(*this == other); }
        // Reference, then letter, then number.
        bool operator<(const AppVersion &other) const;

    private:
        QSharedDataPointer<AppVersionData> d;
    };

    // Traffic counters of a node since power-up or the last reset.
    class ZVK_EXPORT NetworkStat
    {
    public:
        NetworkStat();
        NetworkStat(const NetworkStat &other);
        NetworkStat &operator=(const NetworkStat &other);
        ~NetworkStat();

        int maxRetryCount() const;       // most retries one frame needed
        uint frameSent() const;          // frames this node sent
        uint frameSeen() const;          // valid frames it saw on the bus
        uint frameReceived() const;      // frames addressed to it
        int busyCount() const;           // transmissions deferred for a busy line
        int maxSlot() const;             // highest reply slot it used
        int supervisionFailure() const;  // supervision time-outs
        void setMaxRetryCount(int value);
        void setFrameSent(uint value);
        void setFrameSeen(uint value);
        void setFrameReceived(uint value);
        void setBusyCount(int value);
        void setMaxSlot(int value);
        void setSupervisionFailure(int value);

        void clear();
        bool isNull() const;

        // 20 payload bytes: the three frame counters (32-bit) after maxRetryCount,
        // then busyCount, maxSlot, supervisionFailure (16-bit each); see PROTOCOL.md.
        QByteArray toPayload() const;
        static bool fromPayload(const QByteArray &payload, NetworkStat &stat);

        bool operator==(const NetworkStat &other) const;
        bool operator!=(const NetworkStat &other) const { return !(*this == other); }

    private:
        QSharedDataPointer<NetworkStatData> d;
    };

    // Error counters of a node.
    class ZVK_EXPORT NetworkErrorStat
    {
    public:
        NetworkErrorStat();
        NetworkErrorStat(const NetworkErrorStat &other);
        NetworkErrorStat &operator=(const NetworkErrorStat &other);
        ~NetworkErrorStat();

        int txFailures() const;
        int collisions() const;
        int rxDataError() const;
        int unknownMessage() const;
        int msgLengthError() const;
        int rxFifoFull() const;
        int txFifoFull() const;
        int crcError() const;
        int bundleSizeError() const;
        void setTxFailures(int value);
        void setCollisions(int value);
        void setRxDataError(int value);
        void setUnknownMessage(int value);
        void setMsgLengthError(int value);
        void setRxFifoFull(int value);
        void setTxFifoFull(int value);
        void setCrcError(int value);
        void setBundleSizeError(int value);

        void clear();
        bool isNull() const;

        // 18 payload bytes: the nine counters in the order above, 16-bit each.
        QByteArray toPayload() const;
        static bool fromPayload(const QByteArray &payload, NetworkErrorStat &stat);

        bool operator==(const NetworkErrorStat &other) const;
        bool operator!=(const NetworkErrorStat &other) const { return !(*this == other); }

    private:
        QSharedDataPointer<NetworkErrorStatData> d;
    };

    // Network configuration of a node. In a SET_NETWORK_CONFIG request 0xFF
    // (0xFFFF for the time-out) leaves a field unchanged; a cleared record holds
    // these values everywhere ("unknown").
    class ZVK_EXPORT NetworkConfig
    {
    public:
        static constexpr quint8 Keep = 0xFF;
        static constexpr quint16 KeepTimeout = 0xFFFF;

        NetworkConfig();
        NetworkConfig(quint8 slotCount, quint8 supervision, quint8 maxRetry,
                      quint16 supervisionTimeout, quint8 deafMode, quint8 uploadMode);
        NetworkConfig(const NetworkConfig &other);
        NetworkConfig &operator=(const NetworkConfig &other);
        ~NetworkConfig();

        // Number of reply slots (1..254) the node spreads broadcast answers over.
        quint8 slotCount() const;
        // Supervision of the host: 0 off, 1 on.
        quint8 supervision() const;
        // Transmit retries after a collision.
        quint8 maxRetry() const;
        // Seconds without traffic after which supervision fails; 0 never.
        quint16 supervisionTimeout() const;
        // 1: the node ignores everything but network configuration requests
        // addressed to it; 0: normal.
        quint8 deafMode() const;
        // In a request 1 asks the node to enter its bootloader (upload mode); read
        // back it is 0.
        quint8 uploadMode() const;
        void setSlotCount(quint8 value);
        void setSupervision(quint8 value);
        void setMaxRetry(quint8 value);
        void setSupervisionTimeout(quint16 value);
        void setDeafMode(quint8 value);
        void setUploadMode(quint8 value);

        void clear();
        bool isValid() const; // any field known

        // Seven payload bytes in the order of the constructor (time-out 16-bit).
        QByteArray toPayload() const;
        static bool fromPayload(const QByteArray &payload, NetworkConfig &config);

        bool operator==(const NetworkConfig &other) const;
        bool operator!=(const NetworkConfig &other) const { return !(*this == other); }

    private:
        QSharedDataPointer<NetworkConfigData> d;
    };

    explicit DTSStdProxy(ZVK::Addr addr = 0, ZVKBus *bus = nullptr, QObject *parent = nullptr);
    ~DTSStdProxy() override;

    // Discovery: every node whose discovery is enabled answers POST_NODE_ADDR.
    BusPendingCall getNodeAddr();
    static bool getNodeAddrReply(const BusMessage &reply, ZVK::Addr &addr);
    // enabled false marks the node as discovered: it no longer answers GET_NODE_ADDR.
    BusPendingCall setNodeDiscovery(bool enabled);

    BusPendingCall getGroupAddr(quint8 index);
    static bool getGroupAddrReply(const BusMessage &reply, quint8 &index, quint32 &address);
    BusPendingCall setGroupAddr(quint8 index, quint32 address);

    BusPendingCall getNodeLabel();
    static bool getNodeLabelReply(const BusMessage &reply, QByteArray &label);
    // Up to MaxLabelSize bytes; a longer label is refused (InvalidCallError).
    BusPendingCall setNodeLabel(const QByteArray &label);

    BusPendingCall getNodeSerialNumber();
    static bool getNodeSerialNumberReply(const BusMessage &reply, QByteArray &serialNumber);

    BusPendingCall getNodeAppVersion();
    static bool getNodeAppVersionReply(const BusMessage &reply, AppVersion &version);
    BusPendingCall getNodeStackVersion();
    static bool getNodeStackVersionReply(const BusMessage &reply, AppVersion &version);

    BusPendingCall getNetworkConfig();
    static bool getNetworkConfigReply(const BusMessage &reply, NetworkConfig &config);
    BusPendingCall setNetworkConfig(uchar slotCount, uchar supervision, uchar maxRetry,
                                    ushort supervisionTimeout, uchar deafMode, uchar uploadMode);
    BusPendingCall setNetworkConfig(const NetworkConfig &config);

    BusPendingCall getNetworkStat();
    static bool getNetworkStatReply(const BusMessage &reply, NetworkStat &stat);
    BusPendingCall getNetworkErrorStat();
    static bool getNetworkErrorStatReply(const BusMessage &reply, NetworkErrorStat &stat);
    // which: StatSet; counter: 255 resets every counter of the set, otherwise the
    // counter at that position (in payload order).
    BusPendingCall setNetworkStat(quint8 which, quint8 counter = 255);

protected:
    // Sends command `cmd` with `payload` to addr() with the node's address type.
    BusPendingCall sendRequest(quint8 cmd, const QByteArray &payload = QByteArray());
    // A reply is accepted when it is valid, carries `cmd` and a payload of
    // minSize..maxSize bytes; then `message` holds it.
    static bool checkReply(const BusMessage &reply, quint8 cmd, int minSize, int maxSize,
                           ZVKMessage *message = nullptr);
};

Q_DECLARE_METATYPE(DTSStdProxy::AppVersion)
Q_DECLARE_METATYPE(DTSStdProxy::NetworkStat)
Q_DECLARE_METATYPE(DTSStdProxy::NetworkErrorStat)
Q_DECLARE_METATYPE(DTSStdProxy::NetworkConfig)
