// Any bytes as one frame a bootloader answers with (as the bus hands it on,
// without its marks), given to every reply parser of the proxy a firmware
// update reads replies with. A parser takes only a well-formed frame with its
// command, length and acceptance; what it hands on lies inside the frame; a
// refused identity leaves the proxy knowing no family.
//
// Input: a control byte, then the frame. Bit 0 of the control byte writes the
// frame's size into its length field, bits 1..3 put one of the reply commands
// in its command byte (0 and 7 leave the frame's own), bit 4 marks it accepted
// (status 0xFF), bits 5..6 choose
// the family the proxy knows before the reply (none, 16-bit, 32-bit), so that
// most inputs get past the frame checks to the parsers behind them.

#include <busmessage.h>
#include <flasq.h>
#include <flasqmessage.h>
#include <flasqproxy.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr int kHeader = 7; // length (2), control (3), type, command

quint8 at(const QByteArray &frame, int i)
{
    return quint8(frame.at(i));
}

// What every accepted status reply has: a frame whose length field is its
// size, the command asked for and the status 0xFF after the header.
void expectAccepted(const QByteArray &frame, quint8 cmd)
{
    if (frame.size() < 10 || ((at(frame, 0) << 8) | at(frame, 1)) != frame.size() || at(frame, 6) != cmd
        || at(frame, kHeader) != 0xFF)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // Every refused reply is a warning; the fuzzer makes millions of them.
    QLoggingCategory::setFilterRules(QStringLiteral("flasq.warning=false\nflasq.debug=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No bus hands on a longer frame (the stream and datagram harnesses hold
    // them to that).
    if (size == 0 || size - 1 > size_t(FlasqMessage::MaxSize))
        return 0;
    const quint8 control = data[0];
    QByteArray frame(reinterpret_cast<const char *>(data + 1), int(size - 1));
    if ((control & 0x01) && frame.size() >= 2 && frame.size() <= 0xFFFF) {
        frame[0] = char(frame.size() >> 8);
        frame[1] = char(frame.size() & 0xFF);
    }
    static const quint8 replies[] = {0,
                                     Flasq::IdentityReplyCmd,
                                     Flasq::EraseReplyCmd,
                                     Flasq::ReadDataReplyCmd,
                                     Flasq::WriteDataReplyCmd,
                                     Flasq::QuitRestartReplyCmd,
                                     Flasq::RestartedCmd,
                                     0};
    const quint8 command = replies[(control >> 1) & 0x07];
    if (command && frame.size() > 6)
        frame[6] = char(command);
    if ((control & 0x10) && frame.size() > kHeader)
        frame[kHeader] = char(0xFF);

    FlasqProxy proxy;
    const int family = (control >> 5) & 0x03;
    if (family == 1 || family == 2)
        proxy.setIdentity(family == 1 ? FlasqProxy::Addr16 : FlasqProxy::Addr32, Flasq::Identity());
    const BusMessage message(frame);

    if (proxy.getEraseReply(message))
        expectAccepted(frame, Flasq::EraseReplyCmd);

    QByteArray read;
    if (proxy.getReadDataReply(message, read)) {
        expectAccepted(frame, Flasq::ReadDataReplyCmd);
        // The data between the status and the checksum, nothing more.
        if (read != frame.mid(kHeader + 1, frame.size() - kHeader - 3) || read.size() > FlasqProxy::MaxReadCount)
            std::abort();
    }

    uint nodeId = 0xFFFFFFFF;
    if (proxy.getZVKNodeIdReply(message, nodeId)) {
        expectAccepted(frame, Flasq::ReadDataReplyCmd);
        if (frame.size() < 13 || nodeId > 0xFFFFFF)
            std::abort();
    }

    ushort checksum = 0;
    if (proxy.getWriteDataReply(message, &checksum)) {
        expectAccepted(frame, Flasq::WriteDataReplyCmd);
        if (frame.size() != 12 || checksum != ((at(frame, 8) << 8) | at(frame, 9)))
            std::abort();
    }

    if (proxy.getQuitRestartReply(message)) {
        const bool restarted = frame.size() == 9 && at(frame, 6) == Flasq::RestartedCmd;
        if (!restarted)
            expectAccepted(frame, Flasq::QuitRestartReplyCmd);
    }

    Flasq::Identity identity;
    if (proxy.getIdentityReply(message, identity)) {
        if (((at(frame, 0) << 8) | at(frame, 1)) != frame.size() || at(frame, 6) != Flasq::IdentityReplyCmd)
            std::abort();
        const FlasqProxy::Type wanted = frame.size() == 76 ? FlasqProxy::Addr32 : FlasqProxy::Addr16;
        if ((frame.size() != 60 && frame.size() != 76) || proxy.type() != wanted || proxy.identity() != identity)
            std::abort();
    } else if (proxy.type() != FlasqProxy::Unknown || proxy.identity() != Flasq::Identity()) {
        std::abort(); // a refused identity left a family behind
    }
    return 0;
}
