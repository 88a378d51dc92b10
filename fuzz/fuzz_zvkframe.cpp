// Any bytes as one received ZVK frame: the frame accessors and every reply parser
// must answer without reading outside the frame, whatever arrives. Most inputs
// are given a length field and checksum that fit, so that the parsers behind
// the checksum are reached.

#include "fuzzframe.h"

#include <dts.h>
#include <dtsmotorproxy.h>
#include <dtsstdproxy.h>
#include <zvkmessage.h>

#include <cstddef>
#include <cstdint>

// Feeds one frame to the accessors and then to each reply parser in turn. The parsers' results are
// ignored, since any answer will do: a run fails only by crashing or by what a sanitizer reports.
// The first byte picks the form of the frame: five bytes starting with 0x08 give the other four
// untouched (8 % 8 is 0), while starting with 0x09 they are padded to MinSize and given a
// checksum.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const BusMessage reply(FuzzFrame::fromInput(data, size));
    const ZVKMessage frame(reply);
    // The accessors are called only on a valid frame. The parsers below get the reply either way,
    // so each must cope with a short or broken one by itself.
    if (frame.isValid()) {
        (void)frame.cmd();
        (void)frame.len();
        (void)frame.srcAddr(true);
        (void)frame.destAddr(false);
        (void)frame.payload();
    }
    (void)DTS::getNackReply(reply);

    // Scratch outputs, reused from call to call. They start without a value and are not read here,
    // so a parser that refuses the frame need not set them.
    ZVK::Addr addr;
    quint8 index, a8, b8, c8;
    quint16 a16, b16;
    quint32 a32;
    bool on1, on2;
    QByteArray bytes;
    DTSStdProxy::AppVersion version;
    DTSStdProxy::NetworkConfig config;
    DTSStdProxy::NetworkStat stat;
    DTSStdProxy::NetworkErrorStat errors;
    DTSMotor::TurnDirection direction;

    DTSStdProxy::getNodeAddrReply(reply, addr);
    DTSStdProxy::getGroupAddrReply(reply, index, a32);
    DTSStdProxy::getNodeLabelReply(reply, bytes);
    DTSStdProxy::getNodeSerialNumberReply(reply, bytes);
    DTSStdProxy::getNodeAppVersionReply(reply, version);
    DTSStdProxy::getNodeStackVersionReply(reply, version);
    DTSStdProxy::getNetworkConfigReply(reply, config);
    DTSStdProxy::getNetworkStatReply(reply, stat);
    DTSStdProxy::getNetworkErrorStatReply(reply, errors);
    DTSMotorProxy::getMotorPositionReply(reply, &a16, &a8, &b8, &c8);
    DTSMotorProxy::getMotorDirectionReply(reply, direction);
    DTSMotorProxy::getMotorLimitsReply(reply, a16, &b16);
    DTSMotorProxy::getMotorIPReply(reply, &a8, &a16, &b8);
    DTSMotorProxy::getMotorRollingSpeedReply(reply, a8, b8, &c8);
    DTSMotorProxy::getMotorSoftStartStopReply(reply, on1, a8, on2, b8);
    DTSMotorProxy::diagGetTotalMoveCountReply(reply, a32);
    DTSMotorProxy::diagGetTotalRevCountReply(reply, a32);
    DTSMotorProxy::diagGetThermalCountReply(reply, a16, b16);
    DTSMotorProxy::diagGetObstacleCountReply(reply, a16, b16);
    DTSMotorProxy::diagGetPowerCountReply(reply, a16);
    DTSMotorProxy::diagGetResetCountReply(reply, a16);
    DTSMotorProxy::diagGetEncoderErrorsReply(reply, a16);
    return 0;
}
