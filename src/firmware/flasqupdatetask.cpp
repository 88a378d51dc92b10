/*
 * Flashes a device through its bootloader with a state machine whose states each send a request or
 * handle one block. run() checks the package, swaps the device bus for a bootloader bus and builds
 * the machine: entry, spoiling the validity mark, a loop of read, decrypt and write per erase
 * block, then verification, the mark, and the restart. The states share the proxy, which holds the
 * bootloader's identity, and the task's package handle, cipher, written image and held-back mark
 * bytes. The identity must be read before anything is erased, since addresses and sizes come from
 * it. Whichever way the task ends, closeBLBus() gives the device bus back.
 */
#include "flasqupdatetask.h"

#include "busfactory.h"
#include "firmwarekeys.h"
#include "firmwareloader.h"
#include "firmwarepackage.h"
#include "objecttaskctorhelper.h"
#include "taskstates.h"
#include "zvkbus.h"
#include "zvkmodelobjects.h"
#include "zvkmotorobject.h"
#include "zvkstdobject.h"

#include <aescrypto.h>
#include <flasqbus.h>
#include <flasqmcastbus.h>
#include <flasqproxy.h>
#include <fwz.h>

#include <QFile>
#include <QFinalState>
#include <QLoggingCategory>
#include <QSignalTransition>
#include <QStateMachine>
#include <QTimer>

Q_LOGGING_CATEGORY(lcFlasqUpdate, "calvio.firmware.update")

namespace {
// Both tasks are registered under the same job name, but for different object types.
const ObjectTaskRegistration<FlasqUpdateTask, ZVKMotorObject> s_directUpdateTask("DirectUpdateFwJob");
const ObjectTaskRegistration<PendantBLUpdateTask, PendantObject> s_pendantDirectUpdateTask("DirectUpdateFwJob");

// The decrypted block or the package bytes a signal carried into a state.
bool byteArgument(QEvent *event, QByteArray &bytes)
{
    // A state entered by a signal transition receives a SignalEvent; one entered as an initial
    // state or by an unconditional transition does not, so the type has to be checked before the
    // cast.
    if (!event || event->type() != QEvent::StateMachineSignal)
        return false;
    const QList<QVariant> args = static_cast<QStateMachine::SignalEvent *>(event)->arguments();
    // The type of the first argument matters: an error signal's text also arrives as a signal
    // argument, and must not be taken for a block. WriteBlockState tells a new block from a retry
    // this way.
    if (args.isEmpty() || args.first().userType() != QMetaType::QByteArray)
        return false;
    bytes = args.first().toByteArray();
    return true;
}

// Where the model's bootloader keeps the application's validity mark (two
// bytes). The Wren28's application area runs to the end of memory while its
// mark lies below it, inside the area.
uint markAddress(ZVKObject::Type type, const Flasq::Identity &id)
{
    // Both mark bytes lie past the end address here, at +3 and +4.
    if (type == ZVKObject::Merlin45)
        return id.endAddr() + 3;
    if (type == ZVKObject::Wren28)
        return 0xDFFE;
    // With an end address of 0xBFFF the mark occupies 0xBFFE and 0xBFFF.
    return id.endAddr() - 1;
}

// A state that sends one bootloader request on entry and judges its reply.
class RequestState : public QState
{
    Q_OBJECT
public:
    RequestState(FlasqProxy *proxy, const char *name, QState *parent = nullptr) : QState(parent), m_proxy(proxy)
    {
        setObjectName(QLatin1String(name));
        // The watcher is connected once and given a new call for each request, so re-entering the
        // state, or calling setCall() from judge(), sends again without a new connection.
        connect(&m_watcher, &BusPendingCallWatcher::finished, this, &RequestState::onCallFinished);
    }

Q_SIGNALS:
    void success();
    void error(const QString &errorString);

protected:
    virtual BusPendingCall send() = 0;
    virtual void judge() = 0;
    void onEntry(QEvent *) override { m_watcher.setCall(send()); }
    void onCallFinished()
    {
        // A reply may come in after the machine has moved on. Judging it then would emit a signal
        // for a state that has been left.
        if (active())
            judge();
    }
    // Says that the call ended without a bus error, nothing about the reply's content; each
    // judge() that needs the content parses it after this check.
    bool ok() const { return m_watcher.error() == BusPendingCall::NoError; }

    FlasqProxy *m_proxy;
    BusPendingCallWatcher m_watcher;
};
} // namespace

namespace FlasqStates {

// Success means that a bootloader answered, and hands its identity to the proxy, from which the
// later states take addresses, block sizes and the writing tempo. The machine also uses this state
// as a probe: before the entry to see whether the bootloader is already running, and after the
// restart, where an error is the wished result.
class GetIdentityState : public RequestState
{
    Q_OBJECT
public:
    GetIdentityState(FlasqProxy *proxy, const char *name = "GetIdentityState", QState *parent = nullptr)
        : RequestState(proxy, name, parent)
    {
    }

protected:
    BusPendingCall send() override { return m_proxy->getIdentity(); }
    void judge() override
    {
        if (ok() && m_proxy->setIdentity(m_watcher.reply()))
            emit success();
        else
            emit error(QStringLiteral("Failed to enter bootloader mode"));
    }
};

// Never flashes a bootloader whose node address could not be read or is not
// the device's: on a shared line that would be another device.
class CheckNodeIDState : public RequestState
{
    Q_OBJECT
public:
    CheckNodeIDState(FlasqProxy *proxy, uint nodeId, QState *parent = nullptr)
        : CheckNodeIDState(proxy, nodeId, "CheckNodeIDState", parent)
    {
    }

Q_SIGNALS:
    // Kept apart from error() so that the machine can treat the two differently: an address that
    // could not be read may be asked for again, while one that was read and does not match ends
    // the update.
    void failure(const QString &errorString);

protected:
    CheckNodeIDState(FlasqProxy *proxy, uint nodeId, const char *name, QState *parent)
        : RequestState(proxy, name, parent), m_nodeId(nodeId)
    {
    }
    // The rule for a matching address is virtual, so a subclass can widen it and keep the request
    // and the judging as they are.
    virtual bool accepts(uint read) const { return read == m_nodeId; }
    BusPendingCall send() override { return m_proxy->getZVKNodeId(); }
    void judge() override
    {
        uint read = 0;
        if (!ok() || !m_proxy->getZVKNodeIdReply(m_watcher.reply(), read))
            emit error(QStringLiteral("Failed to get NodeID from bootloader"));
        else if (!accepts(read))
            emit failure(QStringLiteral("Wrong NodeID in bootloader mode (%1)").arg(ZVK::toString(ZVK::Addr(read))));
        else
            emit success();
    }

private:
    uint m_nodeId;
};

// A Pendant's bootloader may still carry the address every Pendant leaves the
// factory with.
class CheckPendantNodeIDState : public CheckNodeIDState
{
    Q_OBJECT
public:
    static constexpr uint FactoryNodeId = 0x112233;

    CheckPendantNodeIDState(FlasqProxy *proxy, uint nodeId, QState *parent = nullptr)
        : CheckNodeIDState(proxy, nodeId, "CheckPendantNodeIDState", parent)
    {
    }

protected:
    // For a device at 0x000A01, the replies 0x000A01 and 0x112233 pass, while 0x000A02 ends in
    // failure().
    bool accepts(uint read) const override { return read == FactoryNodeId || CheckNodeIDState::accepts(read); }
};

// Spoils the application's validity mark, so that a device whose update stops
// half-way stays in its bootloader. The 32-bit family's mark is two zero bytes,
// so zeros there would mark the half-written image valid: that family gets the
// erased-flash value instead.
class EraseBootFlagState : public RequestState
{
    Q_OBJECT
public:
    EraseBootFlagState(FlasqProxy *proxy, ZVKObject::Type type, QState *parent = nullptr)
        : RequestState(proxy, "EraseBootFlagState", parent), m_type(type)
    {
    }

protected:
    BusPendingCall send() override
    {
        const bool wide = m_proxy->type() == FlasqProxy::Addr32;
        // Kept in a member because judge() compares the bootloader's checksum with that of these
        // same two bytes.
        m_bytes = QByteArray(2, wide ? char(0xFF) : '\0');
        return m_proxy->writeData(markAddress(m_type, m_proxy->identity()), 2, m_bytes);
    }
    void judge() override
    {
        ushort checksum = 0;
        // An acknowledged write is not enough: the checksum in the reply must also match the bytes
        // sent. The order counts too, as the reply is parsed only after a call without error.
        if (ok() && m_proxy->getWriteDataReply(m_watcher.reply(), &checksum) && checksum == FlasqBus::crc(m_bytes))
            emit success();
        else
            emit error(QStringLiteral("Failed to erase the validity mark"));
    }

private:
    ZVKObject::Type m_type;
    QByteArray m_bytes;
};

// Erases the block whose address was set last. setBlockAddr() has to be called before the state is
// entered, because send() reads the address at entry; entered again without a new address, it
// erases the same block.
class EraseBlockState : public RequestState
{
    Q_OBJECT
public:
    explicit EraseBlockState(FlasqProxy *proxy, QState *parent = nullptr)
        : RequestState(proxy, "EraseBlockState", parent)
    {
    }
    void setBlockAddr(uint addr) { m_addr = addr; }

protected:
    BusPendingCall send() override { return m_proxy->erase(m_addr); }
    void judge() override
    {
        if (ok() && m_proxy->getEraseReply(m_watcher.reply()))
            emit success();
        else
            emit error(QStringLiteral("Failed to erase block"));
    }

private:
    uint m_addr = 0;
};

// Writes one erase block page by page, a page in chunks of at most 256 bytes,
// each followed by the bootloader's writing tempo. A reply whose checksum is
// not the checksum of the bytes sent is a failed write. A short last page is
// written with its own length: nothing beyond the package's data is touched.
class WritePageState : public QState
{
    Q_OBJECT
public:
    explicit WritePageState(FlasqProxy *proxy, QState *parent = nullptr) : QState(parent), m_proxy(proxy)
    {
        setObjectName(QStringLiteral("WritePageState"));
        m_tempo.setSingleShot(true);
        connect(&m_tempo, &QTimer::timeout, this, &WritePageState::endOfTempo);
        connect(&m_watcher, &BusPendingCallWatcher::finished, this, &WritePageState::onCallFinished);
    }
    // Leaves the page offset alone; a new attempt at a block also needs clearPageOffset().
    void setBlock(uint addr, const QByteArray &block)
    {
        m_blockAddr = addr;
        m_block = block;
    }
    // pageNext re-enters this state for the following page, so the offset has to survive
    // onEntry(). Cleared there, the first page would be written over and over; WriteBlockState
    // clears it at the start of each attempt instead.
    void clearPageOffset() { m_pageOffset = 0; }

Q_SIGNALS:
    void error(const QString &errorString);
    void success();
    void pageNext();
    // The block's bytes acknowledged so far.
    void written(int blockBytes);

public Q_SLOTS:
    void onCallFinished()
    {
        if (!active())
            return;
        // The reply is not judged yet: endOfTempo() does that once the tempo, in milliseconds, has
        // passed, so the next chunk is never sent before the pause is over.
        const int tempo = m_proxy->identity().writingTempo();
        if (tempo == 0)
            endOfTempo();
        else
            m_tempo.start(tempo);
    }
    void endOfTempo()
    {
        if (!active())
            return;
        ushort checksum = 0;
        // m_chunk still holds the bytes just sent, since sendChunk() replaces it only further
        // down.
        if (m_watcher.error() != BusPendingCall::NoError || !m_proxy->getWriteDataReply(m_watcher.reply(), &checksum)
            || checksum != FlasqBus::crc(m_chunk)) {
            emit error(QStringLiteral("Failed to write page"));
            return;
        }
        // Counts from the start of the block, not of the chunk: after the second 256-byte chunk of
        // the first page the value is 512.
        emit written(m_chunkEnd);
        ++m_chunkIndex;
        // Goes on within the page while it has chunks left. With 512-byte pages and a block of
        // 1100 bytes, the chunks start at 0 and 256, then 512 and 768, then 1024 with 76 bytes.
        // After that the page offset becomes 1536, which is past 1100, and the block is done.
        if (sendChunk())
            return;
        m_chunkIndex = 0;
        m_pageOffset += m_pageSize;
        if (m_pageOffset < m_block.size())
            emit pageNext();
        else
            emit success();
    }

protected:
    void onEntry(QEvent *) override
    {
        // Read at entry rather than in the constructor, because the identity is not known while
        // the machine is being built.
        m_pageSize = int(m_proxy->identity().writePageSize());
        m_chunkIndex = 0;
        if (m_pageSize <= 0) {
            emit error(QStringLiteral("Internal WritePage size error"));
            return;
        }
        // No chunk at entry means that the block is empty or the page offset is already at its
        // end. Nothing was sent then, so no reply would ever move the state on.
        if (!sendChunk())
            emit error(QStringLiteral("Internal WritePage size error"));
    }
    // Leaving the state during the pause must not let the timer fire into a later entry, where it
    // would judge a reply that has not come.
    void onExit(QEvent *) override { m_tempo.stop(); }

private:
    // Sends chunk m_chunkIndex of the current page; false when there is none.
    bool sendChunk()
    {
        // Pages smaller than 256 bytes go out in a single chunk: a page size of 128 gives 128.
        const int chunk = qMin(m_pageSize, 256);
        const int offset = m_pageOffset + chunk * m_chunkIndex;
        // The block's end cuts a short last page, and the test below then ends the page at its
        // last real byte.
        const int pageEnd = qMin(m_pageOffset + m_pageSize, m_block.size());
        if (offset >= pageEnd)
            return false;
        m_chunk = m_block.mid(offset, qMin(chunk, pageEnd - offset));
        m_chunkEnd = offset + m_chunk.size();
        // The chunk's address is the block's plus its offset: 0x2000 and 768 give 0x2300. A chunk
        // has at most 256 bytes, so its length fits a ushort.
        m_watcher.setCall(m_proxy->writeData(m_blockAddr + uint(offset), ushort(m_chunk.size()), m_chunk));
        return true;
    }

    FlasqProxy *m_proxy;
    BusPendingCallWatcher m_watcher;
    QTimer m_tempo;
    QByteArray m_block;
    QByteArray m_chunk;
    uint m_blockAddr = 0;
    int m_pageSize = 0;
    int m_pageOffset = 0;
    int m_chunkIndex = 0;
    int m_chunkEnd = 0;
};

// Erases and writes one block; a failure of either step erases and writes the
// whole block again, 20 times at most. The validity mark's bytes in a block are
// written erased (0xFF) and kept in `mark`, to be written once the image is whole.
class WriteBlockState : public QState
{
    Q_OBJECT
public:
    // `written` and `mark` belong to the caller and must outlive this state. It appends finished
    // blocks to the first and saves the image's own mark bytes in the second, for VerifyState and
    // MarkValidState to use later.
    WriteBlockState(FlasqProxy *proxy, QByteArray *written, ZVKObject::Type type, QByteArray *mark,
                    QState *parent = nullptr)
        : QState(parent), m_proxy(proxy), m_written(written), m_type(type), m_mark(mark)
    {
        setObjectName(QStringLiteral("WriteBlockState"));
        m_erase = new EraseBlockState(proxy, this);
        m_page = new WritePageState(proxy, this);
        auto *failed = new ErrorState(this);
        setInitialState(m_erase);
        m_erase->addTransition(m_erase, &EraseBlockState::success, m_page);
        // A transition from the state to itself leaves and enters it again, which restarts the
        // chunk count for the next page.
        m_page->addTransition(m_page, &WritePageState::pageNext, m_page);
        auto *retry = new StateRetry(this, 20);
        retry->addErrorTransition(m_erase, SIGNAL(error(QString)), failed);
        retry->addErrorTransition(m_page, SIGNAL(error(QString)), nullptr);
        connect(m_page, &WritePageState::success, this, &WriteBlockState::onSuccess);
        connect(m_page, &WritePageState::written, this, &WriteBlockState::written);
        // Counted at the erase: the way to the inner error state re-enters this state too.
        connect(m_erase, &QState::entered, this, [this] { emit started(m_attempts++ > 0); });
        connect(failed, &ErrorState::error, this, &WriteBlockState::error);
    }

Q_SIGNALS:
    void success();
    void error(const QString &error);
    // Each attempt at the block: the first (false) or again after a failure.
    void started(bool retry);
    void written(int blockBytes);

public Q_SLOTS:
    void onSuccess()
    {
        // Appended only once the whole block is acknowledged, so failed attempts leave no trace.
        // The bytes are those sent to the device, with the mark blanked to 0xFF, which is what
        // VerifyState must find when it reads back.
        m_written->append(m_block);
        // Advances by a whole erase block whatever the length of the data. This and the append
        // come before the signal, as the task's handler for it reads the size of the written
        // image.
        m_blockAddr += m_proxy->identity().erasePageSize();
        emit success();
    }

protected:
    void onEntry(QEvent *event) override
    {
        QByteArray block;
        const bool fresh = byteArgument(event, block);
        // 0xFFFFFFFF stands for an address not set yet. The identity is unknown when the state is
        // constructed, so the start address is fetched at the first entry; from then on
        // onSuccess() moves it forward.
        if (m_blockAddr == 0xFFFFFFFF) {
            m_blockAddr = m_proxy->identity().startAddr();
            m_markAddr = markAddress(m_type, m_proxy->identity());
        }
        if (fresh) {
            m_block = block; // a retry keeps the block in hand
            // Must run once per block. A second run on a retry would find the 0xFF it put there
            // itself and overwrite the saved mark with it.
            holdBackMark();
            m_attempts = 0;
        }
        // Qt enters a parent state before its initial child, so the address and data set here are
        // in place when the erase request goes out.
        m_erase->setBlockAddr(m_blockAddr);
        m_page->setBlock(m_blockAddr, m_block);
        m_page->clearPageOffset();
    }

private:
    void holdBackMark()
    {
        for (uint i = 0; i < 2; ++i) {
            // Reckoned in 64 bits so that a mark below the block comes out negative instead of
            // wrapping round. For a mark at 0xDFFE, a 1024-byte block at 0xDC00 gives 1022 and
            // 1023, while the block at 0xE000 gives -2 and -1 and is skipped. Each byte is looked
            // up by itself, so a mark split between two blocks is still collected whole.
            const qint64 at = qint64(m_markAddr) + i - m_blockAddr;
            if (at < 0 || at >= m_block.size())
                continue;
            if (m_mark->isEmpty()) // a mark byte beyond the image stays erased
                *m_mark = QByteArray(2, char(0xFF));
            (*m_mark)[int(i)] = m_block.at(int(at));
            // Changes the block in hand itself, so retries, the write checksum and the later
            // comparison all see the blanked byte.
            m_block[int(at)] = char(0xFF);
        }
    }

    FlasqProxy *m_proxy;
    QByteArray *m_written;
    ZVKObject::Type m_type;
    uint m_markAddr = 0;
    QByteArray *m_mark;
    EraseBlockState *m_erase;
    WritePageState *m_page;
    QByteArray m_block;
    uint m_blockAddr = 0xFFFFFFFF;
    // Erases begun for the block in hand: the first one emits started(false), those after it
    // started(true).
    int m_attempts = 0;
};

// Turns one package block into plain bytes. The cipher is shared with InitDecryptionState, which
// has to have set it up from the header. Each block passes through here once, in file order: a
// failed write is repeated inside WriteBlockState with the plain block it keeps.
class DecryptBlockState : public QState
{
    Q_OBJECT
public:
    explicit DecryptBlockState(AesCrypto *cipher, QState *parent = nullptr) : QState(parent), m_cipher(cipher)
    {
        setObjectName(QStringLiteral("DecryptBlockState"));
    }

Q_SIGNALS:
    void blockReady(const QByteArray &block);
    void error(const QString &error);

protected:
    void onEntry(QEvent *event) override
    {
        QByteArray in, out;
        // The output must be as long as the input, because block addresses and the byte counts
        // assume that decryption does not change the length.
        if (byteArgument(event, in) && m_cipher->cryptByteArray(in, out) && out.size() == in.size())
            emit blockReady(out);
        else
            emit error(QStringLiteral("Decryption failed"));
    }

private:
    AesCrypto *m_cipher;
};

// Reads back what was written and compares it byte for byte, before the
// device is restarted into it. A read that fails is sent again (up to
// ReadAttempts in all); so is one that differs, once: on a noisy line a late
// answer to an earlier read may take its place. What differs twice has failed.
class VerifyState : public RequestState
{
    static constexpr int ReadAttempts = 5;

    Q_OBJECT
public:
    VerifyState(FlasqProxy *proxy, const QByteArray *written, QState *parent = nullptr)
        : RequestState(proxy, "VerifyState", parent), m_written(written)
    {
    }

Q_SIGNALS:
    void verified(int bytes);
    void retried();

protected:
    void onEntry(QEvent *event) override
    {
        // Cleared before the base class sends, since send() takes its address and length from the
        // offset.
        m_offset = 0;
        m_failures = 0;
        m_differences = 0;
        RequestState::onEntry(event);
    }
    BusPendingCall send() override
    {
        // The last read is cut to what is left: an image of 1000 bytes is read as 256, 256, 256
        // and 232.
        m_count = qMin(256, m_written->size() - m_offset);
        return m_proxy->readData(m_proxy->identity().startAddr() + uint(m_offset), ushort(m_count));
    }
    void judge() override
    {
        QByteArray data;
        // A reply shorter than asked counts as a failed read, not as a difference; surplus bytes
        // are ignored by the comparison below.
        if (!ok() || !m_proxy->getReadDataReply(m_watcher.reply(), data) || data.size() < m_count) {
            // The first four failures at one offset send the read again, the fifth ends the
            // verification.
            if (++m_failures >= ReadAttempts) {
                emit error(QStringLiteral("Failed to read back the written image"));
                return;
            }
            emit retried();
            // Sent from within the state, because re-entering it would reset the offset and start
            // the verification from the beginning.
            m_watcher.setCall(send());
            return;
        }
        if (data.left(m_count) != m_written->mid(m_offset, m_count)) {
            // Counted apart from the failed reads, so a lost answer does not use up the one repeat
            // allowed for a difference.
            if (++m_differences > 1) {
                emit error(QStringLiteral("Verification failed: the image read back differs at 0x%1")
                               .arg(m_proxy->identity().startAddr() + uint(m_offset), 0, 16));
                return;
            }
            emit retried();
            m_watcher.setCall(send());
            return;
        }
        // The limits hold per piece of up to 256 bytes: a piece that matches clears both counts
        // for the next one.
        m_failures = 0;
        m_differences = 0;
        m_offset += m_count;
        emit verified(m_offset);
        if (m_offset < m_written->size())
            m_watcher.setCall(send());
        else
            emit success();
    }

private:
    const QByteArray *m_written;
    int m_offset = 0;
    int m_count = 0;
    int m_failures = 0;
    int m_differences = 0;
};

// Asks the bootloader to quit and start the application. On a lossy line its
// answer may be lost after the device has restarted, so a request left without
// answer is no failure yet: whether the bootloader still answers after the wait
// decides (RestartCheckState). A reply that refuses is one.
class QuitRestartState : public RequestState
{
    Q_OBJECT
public:
    QuitRestartState(FlasqProxy *proxy, int timeoutMs, QState *parent = nullptr)
        : RequestState(proxy, "QuitRestartState", parent), m_timeoutMs(timeoutMs)
    {
    }
    bool acknowledged() const { return m_acknowledged; }
    int attempts() const { return m_attempts; }

Q_SIGNALS:
    void unanswered();

protected:
    BusPendingCall send() override
    {
        // Not reset on entry, so it counts the requests over the whole run, which is what
        // RestartCheckState limits. The acknowledgement below is cleared instead, as just the
        // latest request matters there.
        ++m_attempts;
        m_acknowledged = false;
        return m_proxy->quitRestart(m_timeoutMs);
    }
    void judge() override
    {
        // No signal of success, but the machine leads both outcomes to the same wait;
        // acknowledged() keeps the difference for the check that follows.
        if (!ok()) {
            emit unanswered();
        } else if (m_proxy->getQuitRestartReply(m_watcher.reply())) {
            m_acknowledged = true;
            emit success();
        } else {
            emit error(QStringLiteral("Failed to leave bootloader mode"));
        }
    }

private:
    int m_timeoutMs;
    bool m_acknowledged = false;
    int m_attempts = 0;
};

// The bootloader still answers after the wait for the restart. When the
// restart request went unanswered, the request itself may have been lost: it
// is sent again, three times in all. An acknowledged request that left the
// bootloader running means the image did not start.
class RestartCheckState : public QState
{
    Q_OBJECT
public:
    static constexpr int QuitAttempts = 3;

    RestartCheckState(const QuitRestartState *quit, QState *parent = nullptr) : QState(parent), m_quit(quit)
    {
        setObjectName(QStringLiteral("RestartCheckState"));
    }

Q_SIGNALS:
    void again();
    void failed(const QString &errorString);

protected:
    void onEntry(QEvent *) override
    {
        // An acknowledged restart is not repeated. Without an acknowledgement, attempts 1 and 2
        // lead to another request, and after the third the update fails.
        if (m_quit->acknowledged())
            emit failed(QStringLiteral("The device did not start its new application: its bootloader still "
                                       "answers after the restart"));
        else if (m_quit->attempts() < QuitAttempts)
            emit again();
        else
            emit failed(QStringLiteral("Failed to leave bootloader mode"));
    }

private:
    const QuitRestartState *m_quit;
};

// Writes the validity mark the image carries, once everything else is
// written: until then a stopped update leaves an image the bootloader does not
// start. An image that does not reach the mark has none to write.
class MarkValidState : public RequestState
{
    Q_OBJECT
public:
    MarkValidState(FlasqProxy *proxy, ZVKObject::Type type, const QByteArray *mark, QState *parent = nullptr)
        : RequestState(proxy, "MarkValidState", parent), m_type(type), m_mark(mark)
    {
    }

protected:
    void onEntry(QEvent *event) override
    {
        // The mark buffer is either empty or two bytes long, since holdBackMark() creates it
        // whole. Empty means that no block covered the mark's address, and the step then passes
        // without a request.
        if (m_mark->size() == 2)
            RequestState::onEntry(event);
        else
            emit success();
    }
    BusPendingCall send() override
    {
        // The same address that EraseBootFlagState spoiled, so this write undoes the spoiling with
        // the image's own bytes.
        return m_proxy->writeData(markAddress(m_type, m_proxy->identity()), 2, *m_mark);
    }
    void judge() override
    {
        ushort checksum = 0;
        if (ok() && m_proxy->getWriteDataReply(m_watcher.reply(), &checksum) && checksum == FlasqBus::crc(*m_mark))
            emit success();
        else
            emit error(QStringLiteral("Failed to write the validity mark"));
    }

private:
    ZVKObject::Type m_type;
    const QByteArray *m_mark;
};

} // namespace FlasqStates

namespace {

// Reads the encryption header from the start of the image's data and sets up the cipher with it.
// It has to run before ReadFirmwareState, whose first read then continues right behind the header,
// at the first encrypted byte.
class InitDecryptionState : public QState
{
    Q_OBJECT
public:
    InitDecryptionState(fwz_t **package, AesCrypto *cipher, QState *parent = nullptr)
        : QState(parent), m_package(package), m_cipher(cipher)
    {
        setObjectName(QStringLiteral("InitDecryptionState"));
    }

Q_SIGNALS:
    void error(const QString &errorString);
    void success();

protected:
    void onEntry(QEvent *) override
    {
        QByteArray header(AesCrypto::DEFAULT_HEADER_SIZE, '\0');
        const uint64_t n = *m_package ? fwz_read(*m_package, header.data(), uint64_t(header.size())) : 0;
        if (n == 0) {
            emit error(QStringLiteral("invalid read on header"));
            return;
        }
        header.truncate(int(n));
        const int zero = header.indexOf('\0');
        // The header is text padded with zero bytes: it ends at the first zero, or at the end of
        // what was read when there is none.
        if (m_cipher->initDecryptionHeader(QString::fromLatin1(zero < 0 ? header : header.left(zero))))
            emit success();
        else
            emit error(QStringLiteral("invalid encryption header"));
    }

private:
    // Points to the task's own handle, not to a copy, so a package the task has closed and set to
    // null is seen as null here.
    fwz_t **m_package;
    AesCrypto *m_cipher;
};

// Fetches one erase block of encrypted data per entry and decides how the loop goes on: another
// block, the end of the image, an interruption or an error. WriteBlockState's success leads back
// here, so the bytes counted so far have to survive from one entry to the next.
class ReadFirmwareState : public QState
{
    Q_OBJECT
public:
    // `expected`: the bytes of the image after its encryption header; a
    // package that ends before them (the file changed under us) is not a
    // whole image and is never restarted into.
    // `stop`: set when no further block may be started.
    ReadFirmwareState(FlasqProxy *proxy, fwz_t **package, quint64 expected, const bool *stop, QState *parent = nullptr)
        : QState(parent), m_proxy(proxy), m_package(package), m_expected(expected), m_stop(stop)
    {
        setObjectName(QStringLiteral("ReadFirmwareState"));
    }

Q_SIGNALS:
    void blockReady(const QByteArray &block);
    void endOfFile();
    void error(const QString &errorString);
    void interrupted();

protected:
    void onEntry(QEvent *) override
    {
        // Asked before the read, between two blocks. A block already being erased and written
        // therefore gets finished before an abort takes effect.
        if (*m_stop) {
            emit interrupted();
            return;
        }
        // Reading by the device's erase block size makes each package block fill exactly one erase
        // block, which WriteBlockState relies on when it advances its address.
        const quint32 size = m_proxy->identity().erasePageSize();
        if (size == 0 || size > 10239 || !*m_package) {
            emit error(QStringLiteral("Invalid block size"));
            return;
        }
        QByteArray block(int(size), '\0');
        const uint64_t n = fwz_read(*m_package, block.data(), size);
        // The end shows as an empty read. With blocks of 2048 and 5000 bytes expected, the reads
        // bring 2048, 2048, 904 and then 0, with a total of 5000, so the image is whole; any other
        // total is an error.
        if (n == 0) {
            if (m_total == m_expected)
                emit endOfFile();
            else
                emit error(QStringLiteral("The package could not be read whole"));
            return;
        }
        m_total += n;
        // Without the cut, a short last block would carry the buffer's zero filling into
        // decryption and onto the device.
        block.truncate(int(n));
        emit blockReady(block);
    }

private:
    FlasqProxy *m_proxy;
    fwz_t **m_package;
    quint64 m_expected;
    const bool *m_stop;
    quint64 m_total = 0;
};

// Sends the device's node a network configuration; the answer is not waited
// for beyond the call's end.
class SetNetworkConfigState : public QState
{
    Q_OBJECT
public:
    SetNetworkConfigState(ZVKObject *object, quint8 deaf, quint8 upload, int delayMs, const char *name,
                          QState *parent = nullptr)
        : QState(parent), m_object(object), m_deaf(deaf), m_upload(upload), m_delay(delayMs)
    {
        setObjectName(QLatin1String(name));
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &SetNetworkConfigState::success);
    }

Q_SIGNALS:
    void success();
    void error(const QString &errorString);

protected:
    void onEntry(QEvent *) override
    {
        auto *std = qobject_cast<ZVKStdObject *>(m_object.data());
        // Without a ZVKStdObject, or after the object has been deleted, there is no node to talk
        // to and the state reports an error.
        DTSStdProxy *node = std ? std->node() : nullptr;
        if (!node) {
            emit error(QStringLiteral("ZVKObject has no proxy"));
            return;
        }
        auto *watcher = new BusPendingCallWatcher(node->setNetworkConfig(255, 255, 255, 0, m_deaf, m_upload), this);
        // Runs when the call has ended, well or not: the result is not looked at, and success()
        // follows either way. Whether the request took effect shows in the next identity request.
        connect(watcher, &BusPendingCallWatcher::finished, this, [this, watcher] {
            // The watcher is in the middle of emitting its own signal, so it must not be deleted
            // on the spot.
            watcher->deleteLater();
            if (!active())
                return;
            // The delay holds the machine here after the request, before the next state is
            // entered; zero goes on at once.
            if (m_delay > 0)
                m_timer.start(m_delay);
            else
                emit success();
        });
    }
    void onExit(QEvent *) override { m_timer.stop(); }

private:
    QPointer<ZVKObject> m_object;
    quint8 m_deaf;
    quint8 m_upload;
    int m_delay;
    QTimer m_timer;
};

} // namespace

FlasqUpdateTask::FlasqUpdateTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : FirmwareUpdateTask(job, parent), m_object(qobject_cast<ZVKObject *>(object)), m_proxy(new FlasqProxy)
{
    m_abortGrace.setSingleShot(true);
    connect(&m_abortGrace, &QTimer::timeout, this, [this] { finishInterrupted(interruptedText()); });
    const QVariant latest = job.property("latestFirmwares");
    // Picks the package for this object's type. Without the property or a matching entry
    // m_firmware stays invalid, and checkPackage() then refuses the update.
    if (m_object && latest.canConvert<FirmwareInfoMap>())
        m_firmware = latest.value<FirmwareInfoMap>().value(m_object->type());
    const QVariant verify = job.property("verify");
    if (verify.isValid())
        m_verify = verify.toBool();
    const QVariant restart = job.property("restartDelay");
    // The optional properties replace the defaults only when set. Negative delays become 0, while
    // the restart timeout further down is at least 1.
    if (restart.isValid())
        m_restartDelay = qMax(0, restart.toInt());
    const QVariant upload = job.property("uploadDelay");
    if (upload.isValid())
        m_uploadDelay = qMax(0, upload.toInt());
    const QVariant restartTimeout = job.property("restartTimeout");
    if (restartTimeout.isValid())
        m_restartTimeout = qMax(1, restartTimeout.toInt());
    m_cipher = new AesCrypto(FirmwareKeys::aesKey());
}

FlasqUpdateTask::~FlasqUpdateTask()
{
    if (m_machine)
        m_machine->stop();
    // Detaches the proxy, so it has to come before the proxy is deleted. It also reopens the
    // device bus when the task is destroyed in the middle of an update.
    closeBLBus();
    if (m_package)
        fwz_close(m_package);
    delete m_cipher;
    delete m_machine;
    delete m_proxy;
}

// Runs all checks before the device is touched. The exact reason for a refusal goes to the log, as
// run() reports one text for every case. On success the handle stands at the application partition
// and m_imageSize is set.
bool FlasqUpdateTask::checkPackage()
{
    if (!m_firmware.isValid() || !m_object)
        return false;
    const uint hwid = FirmwareLoader::typeToHWID(m_object->type());
    const QString file = m_firmware.fileName();
    QString problem;
    if (!FirmwarePackage::checkAuthenticity(file, problem)) {
        qCWarning(lcFlasqUpdate).noquote() << "[FlasqUpdateTask]: package refused:" << problem;
        return false;
    }
    if (!FirmwarePackage::checkKey(file, hwid, FirmwareKeys::aesKey(), problem)) {
        qCWarning(lcFlasqUpdate).noquote() << "[FlasqUpdateTask]: package refused:" << problem;
        return false;
    }
    m_package = fwz_open(QFile::encodeName(file).constData(), 0);
    if (!m_package) {
        qCWarning(lcFlasqUpdate) << "[FlasqUpdateTask]: failed to open fwz file";
        return false;
    }
    // From here on a refusal leaves the package open; the destructor or finishInterrupted() closes
    // it.
    if (fwz_check_crc(m_package) != 0) {
        qCWarning(lcFlasqUpdate) << "[FlasqUpdateTask]: header crc checksum failed on fwz file";
        return false;
    }
    uint32_t stored = 0;
    if (fwz_find(m_package, FWZ_TAG_APP, hwid, 0, &stored) != 0) {
        qCWarning(lcFlasqUpdate) << "[FlasqUpdateTask]: failed to find app partition";
        return false;
    }
    if (fwz_compute_data_crc(m_package) != stored) {
        qCWarning(lcFlasqUpdate) << "[FlasqUpdateTask]: app partition crc mismatch";
        return false;
    }
    // The checksum run has gone through the partition's data, so the partition is looked up again
    // before the states read from the same handle.
    if (fwz_find(m_package, FWZ_TAG_APP, hwid, 0, &stored) != 0) {
        qCWarning(lcFlasqUpdate) << "[FlasqUpdateTask]: failed to find app partition(2)";
        return false;
    }
    m_imageSize = 0;
    fwz_partition p;
    for (int i = 0; i < fwz_count(m_package); ++i) {
        if (fwz_partition_at(m_package, i, &p) == 0 && p.tag == FWZ_TAG_APP && p.hwid == hwid) {
            // The image is what follows the encryption header. A partition 5000 bytes longer than
            // the header gives 5000; one no longer than the header gives 0 instead of wrapping
            // round, and is refused below.
            m_imageSize = p.size > AesCrypto::DEFAULT_HEADER_SIZE ? p.size - AesCrypto::DEFAULT_HEADER_SIZE : 0;
            break;
        }
    }
    if (m_imageSize == 0) {
        qCWarning(lcFlasqUpdate) << "[FlasqUpdateTask]: the app partition holds no image";
        return false;
    }
    return true;
}

bool FlasqUpdateTask::openBLBus()
{
    // The entry states may call this again after run() has; an open bus is kept.
    if (m_blBus)
        return true;
    BusFactory *factory = BusFactory::instance();
    ZVKBus *bus = factory->bus();
    if (!bus) {
        fail(QStringLiteral("Bus not available"));
        return false;
    }
    m_busUUID = factory->busUUID();
    // The device bus has to let go before the bootloader bus opens the same port or group. The
    // flag is set right away, so that closeBLBus() restores the device bus even when the opening
    // below fails.
    bus->close();
    m_deviceBusClosed = true;
    QString port;
    QHostAddress group, bind;
    ushort mport = 0;
    if (factory->isSerialUUID(m_busUUID) && factory->parseSerialUUID(m_busUUID, port))
        m_blBus = new FlasqBus(port, this);
    else if (factory->isMCastUUID(m_busUUID) && factory->parseMCastUUID(m_busUUID, group, mport, bind))
        m_blBus = new FlasqMCastBus(group, mport, bind, this);
    if (m_blBus && m_blBus->open()) {
        m_proxy->attach(m_blBus);
        return true;
    }
    closeBLBus();
    fail(QStringLiteral("Unknown Bus type for Flasq"));
    return false;
}

void FlasqUpdateTask::closeBLBus()
{
    // Makes repeated calls harmless: error, finish, interruption and the destructor all come
    // through here, and only the first after an openBLBus() does the work.
    if (!m_deviceBusClosed)
        return;
    // Detached first, so that the proxy never holds a pointer to a deleted bus.
    m_proxy->detach();
    delete m_blBus;
    m_blBus = nullptr;
    m_deviceBusClosed = false;
    BusFactory *factory = BusFactory::instance();
    bool reopened = false;
    if (factory->bus())
        reopened = factory->bus()->open();
    else
        reopened = factory->openUUID(m_busUUID);
    if (!reopened)
        qCWarning(lcFlasqUpdate).noquote() << "[FlasqUpdateTask]: failed to reopen the device bus" << m_busUUID;
}

void FlasqUpdateTask::onErrorState(const QString &errorString)
{
    m_abortGrace.stop();
    // The device bus is back before the failure is reported, so whoever reacts to it can talk to
    // the device. The step is set before fail() for the same reason: front ends see the final step
    // when the task ends.
    closeBLBus();
    if (isRunning()) {
        setStep(Failed);
        fail(errorString);
    }
}

void FlasqUpdateTask::onTaskFinished()
{
    m_abortGrace.stop();
    closeBLBus();
    // The machine also finishes by way of the error state, which leads to the final state. The
    // task has already failed by then, and this test keeps it from being reported as done.
    if (isRunning()) {
        setStep(Done);
        setState(Job::Finished);
    }
    if (m_package) {
        fwz_close(m_package);
        m_package = nullptr;
    }
}

QString FlasqUpdateTask::interruptedText() const
{
    switch (step()) {
    case Idle:
    case CheckingPackage:
    case EnteringBootloader:
        // Once the upload mode has been requested, the device may have left its application
        // although nothing was erased.
        if (m_uploadRequested)
            return tr("Update interrupted before flashing: nothing was written; the device may wait in its "
                      "bootloader with its old image, run the update again to bring it back");
        return tr("Update interrupted before flashing: nothing was written");
    case Verifying:
        return tr("Update interrupted while verifying: the image is written but not checked; the device stays "
                  "in its bootloader, run the update again to finish it");
    default:
        break;
    }
    // Only finished blocks count: an interruption during the fourth of twelve reports 3 of 12.
    return tr("Update interrupted after %1 of %2 blocks: the device stays in its bootloader; run the update "
              "again to finish it")
        .arg(blocksWritten())
        .arg(blocksTotal());
}

// The common end of all interruptions: abort(), the grace timer and the machine's interrupted
// state. The text is passed in because interruptedText() depends on the step, which is changed
// here.
void FlasqUpdateTask::finishInterrupted(const QString &text)
{
    m_abortGrace.stop();
    if (m_machine)
        m_machine->stop();
    closeBLBus();
    if (m_package) {
        fwz_close(m_package);
        m_package = nullptr;
    }
    // The bus and the package are released in any case; a job that is already finished just gets
    // no second report.
    if (state() == Job::Finished)
        return;
    qCInfo(lcFlasqUpdate).noquote() << "[FlasqUpdateTask]:" << text;
    setStep(Interrupted);
    finishAborted(text);
}

void FlasqUpdateTask::abort()
{
    // With no running machine there is no block to wait for, so the task ends at once.
    if (!isRunning() || !m_machine || !m_machine->isRunning()) {
        finishInterrupted(interruptedText());
        return;
    }
    switch (step()) {
    case Erasing:
    case Writing:
        // The block in hand ends first: ReadFirmwareState starts no further one.
        if (!m_abortRequested) {
            // Read by ReadFirmwareState through a pointer. The timer ends the task should the
            // block not finish in time, and a second abort() does not extend that time.
            m_abortRequested = true;
            m_abortGrace.start(AbortGraceMs);
        }
        return;
    case MarkingValid:
    case Restarting:
        // The image is whole and checked: the restart runs to its end.
        return;
    default:
        // During the entry and the verification nothing is half-written, so the machine can be
        // stopped at once.
        finishInterrupted(interruptedText());
        return;
    }
}

// Builds the ways to `flashing` and returns the initial state. A device already in its bootloader
// answers `pre` and has its address checked directly. Otherwise the network is silenced and the
// upload mode requested over the device bus, then identity and address are read over the
// bootloader bus.
QState *FlasqUpdateTask::buildEntry(uint nodeId, QState *errorState, QState *flashing)
{
    using namespace FlasqStates;
    auto *std = qobject_cast<ZVKStdObject *>(m_object.data());
    auto *pre = new GetIdentityState(m_proxy, "preGetIdentityState", m_machine);
    auto *check1 = new CheckNodeIDState(m_proxy, nodeId, m_machine);
    auto *deaf = new SetNetworkConfigState(std, 0, 255, 0, "SetDeafModeState", m_machine);
    auto *upload = new SetNetworkConfigState(std, 0, 1, m_uploadDelay, "SetUploadModeState", m_machine);
    auto *identity = new GetIdentityState(m_proxy, "GetIdentityState", m_machine);
    auto *check2 = new CheckNodeIDState(m_proxy, nodeId, m_machine);

    pre->addTransition(pre, &GetIdentityState::success, check1);
    QSignalTransition *toDeaf = (new StateRetry(pre, 1))->addErrorTransition(pre, SIGNAL(error(QString)), deaf);
    // The two configuration requests that follow go to the node over the device bus, which is
    // closed while the bootloader bus is open.
    connect(toDeaf, &QAbstractTransition::triggered, this, &FlasqUpdateTask::closeBLBus);
    for (CheckNodeIDState *check : {check1, check2}) {
        check->addTransition(check, &CheckNodeIDState::success, flashing);
        // An unanswered read is asked again: on a noisy line one lost answer
        // should not end the update.
        (new StateRetry(check, 3))->addErrorTransition(check, SIGNAL(error(QString)), errorState);
        // A wrong address gets no retry.
        check->addTransition(check, &CheckNodeIDState::failure, errorState);
    }
    deaf->addTransition(deaf, &SetNetworkConfigState::success, upload);
    // Silencing the network is not a condition for the update: both outcomes go on to the upload
    // request.
    deaf->addTransition(deaf, &SetNetworkConfigState::error, upload);
    QSignalTransition *toIdentity = upload->addTransition(upload, &SetNetworkConfigState::success, identity);
    // Qt emits triggered() before it enters the target state, so the bootloader bus is open when
    // the identity request is sent.
    connect(toIdentity, &QAbstractTransition::triggered, this, &FlasqUpdateTask::openBLBus);
    upload->addTransition(upload, &SetNetworkConfigState::error, errorState);
    identity->addTransition(identity, &GetIdentityState::success, check2);
    (new StateRetry(identity, 4))->addErrorTransition(identity, SIGNAL(error(QString)), errorState);

    connect(upload, &QState::entered, this, [this] { m_uploadRequested = true; });
    return pre;
}

bool FlasqUpdateTask::acceptsObject(const ZVKObject &object) const
{
    // The default entry needs the object's node for its network configuration requests, and
    // ZVKStdObject is the type that has one.
    return qobject_cast<const ZVKStdObject *>(&object) != nullptr;
}

void FlasqUpdateTask::run()
{
    using namespace FlasqStates;
    setState(Job::Running);
    if (!isRunning())
        return; // aborted from its started() signal
    setStep(CheckingPackage);
    if (!checkPackage()) {
        setStep(Failed);
        fail(QStringLiteral("Failed to find firmware file"));
        return;
    }
    Progress begun = progress();
    begun.bytesTotal = qint64(m_imageSize);
    begun.step = EnteringBootloader;
    setProgress(begun);
    ZVKObject *object = m_object.data();
    if (!object || !acceptsObject(*object)) {
        setStep(Failed);
        fail(QStringLiteral("StdObject unavailable"));
        return;
    }
    if (!openBLBus()) {
        setStep(Failed);
        // openBLBus() has already called fail(), so only the step is left to set.
        return;
    }

    m_machine = new QStateMachine;
    auto *errorState = new ErrorState(m_machine);
    auto *final = new QFinalState(m_machine);
    // An unconditional transition: the error state reports its text and the machine then ends,
    // which brings onTaskFinished() after onErrorState().
    errorState->addTransition(final);
    // Created before the entry states, because they need it as the target of their last
    // transition.
    auto *flashing = new EraseBootFlagState(m_proxy, object->type(), m_machine);
    m_machine->setInitialState(buildEntry(object->address(), errorState, flashing));

    // The flashing chain.
    flashing->setObjectName(QStringLiteral("eraseBootFlagState"));
    auto *init = new InitDecryptionState(&m_package, m_cipher, m_machine);
    // Receives the address of m_abortRequested, so that abort() can reach the loop while the
    // machine is running.
    auto *read = new ReadFirmwareState(m_proxy, &m_package, m_imageSize, &m_abortRequested, m_machine);
    auto *decrypt = new DecryptBlockState(m_cipher, m_machine);
    auto *write = new WriteBlockState(m_proxy, &m_written, object->type(), &m_markBytes, m_machine);
    auto *verify = new VerifyState(m_proxy, &m_written, m_machine);
    auto *mark = new MarkValidState(m_proxy, object->type(), &m_markBytes, m_machine);

    auto *quit = new QuitRestartState(m_proxy, m_restartTimeout, m_machine);
    auto *delay = new DelayState(m_restartDelay, m_machine);
    auto *post = new GetIdentityState(m_proxy, "postGetIdentityState", m_machine);
    auto *stillThere = new RestartCheckState(quit, m_machine);

    flashing->addTransition(flashing, &EraseBootFlagState::success, init);
    (new StateRetry(flashing, 5))->addErrorTransition(flashing, SIGNAL(error(QString)), errorState);
    init->addTransition(init, &InitDecryptionState::success, read);
    init->addTransition(init, &InitDecryptionState::error, errorState);
    read->addTransition(read, &ReadFirmwareState::blockReady, decrypt);
    // Without verification the mark is written as soon as the package has ended.
    read->addTransition(read, &ReadFirmwareState::endOfFile, m_verify ? static_cast<QState *>(verify) : mark);
    read->addTransition(read, &ReadFirmwareState::error, errorState);
    auto *interrupted = new QState(m_machine);
    read->addTransition(read, &ReadFirmwareState::interrupted, interrupted);
    decrypt->addTransition(decrypt, &DecryptBlockState::blockReady, write);
    decrypt->addTransition(decrypt, &DecryptBlockState::error, errorState);
    write->addTransition(write, &WriteBlockState::success, read);
    write->addTransition(write, &WriteBlockState::error, errorState);
    verify->addTransition(verify, &VerifyState::success, mark);
    verify->addTransition(verify, &VerifyState::error, errorState);
    mark->addTransition(mark, &MarkValidState::success, quit);
    (new StateRetry(mark, 5))->addErrorTransition(mark, SIGNAL(error(QString)), errorState);
    quit->addTransition(quit, &QuitRestartState::success, delay);
    quit->addTransition(quit, &QuitRestartState::unanswered, delay);
    quit->addTransition(quit, &QuitRestartState::error, errorState);
    delay->addTransition(delay, &DelayState::success, post);
    // Here silence is the good outcome: a bootloader that no longer answers has handed over to the
    // application, so the error ends the machine as a success. An answer means that it is still
    // running, and RestartCheckState decides what to do.
    post->addTransition(post, &GetIdentityState::error, final);
    post->addTransition(post, &GetIdentityState::success, stillThere);
    stillThere->addTransition(stillThere, &RestartCheckState::again, quit);
    stillThere->addTransition(stillThere, &RestartCheckState::failed, errorState);

    connect(errorState, &ErrorState::error, this, &FlasqUpdateTask::onErrorState);
    connect(m_machine, &QStateMachine::finished, this, &FlasqUpdateTask::onTaskFinished);
    // This state has no way out; entering it finishes the task, which stops the machine.
    connect(interrupted, &QState::entered, this, [this] { finishInterrupted(interruptedText()); });

    // Progress.
    connect(flashing, &QState::entered, this, [this] {
        Progress p = progress();
        // The step is still Erasing when the state is entered again for a retry, whereas the first
        // entry comes from EnteringBootloader.
        if (p.step == Erasing)
            ++p.retries;
        p.step = Erasing;
        const quint32 block = m_proxy->identity().erasePageSize();
        // Rounded up, so a short last block counts: 5000 bytes in blocks of 2048 give 7047 / 2048
        // = 3.
        if (block > 0)
            p.blocksTotal = int((m_imageSize + block - 1) / block);
        setProgress(p);
    });
    connect(read, &QState::entered, this, [this] { setStep(Writing); });
    connect(write, &WriteBlockState::started, this, [this](bool retry) {
        Progress p = progress();
        // Falls back to the finished blocks: after a failure at 4608 bytes with two blocks of 2048
        // done, the count returns to 4096.
        p.bytesWritten = m_written.size();
        if (retry)
            ++p.retries;
        setProgress(p);
    });
    connect(write, &WriteBlockState::written, this, [this](int blockBytes) {
        Progress p = progress();
        // blockBytes already runs from the start of the block, so it is added to the finished
        // blocks and not to the previous figure.
        p.bytesWritten = m_written.size() + blockBytes;
        setProgress(p);
    });
    connect(write, &WriteBlockState::success, this, [this] {
        Progress p = progress();
        p.bytesWritten = m_written.size();
        ++p.blocksWritten;
        setProgress(p);
    });
    connect(verify, &QState::entered, this, [this] { setStep(Verifying); });
    connect(verify, &VerifyState::retried, this, [this] {
        Progress p = progress();
        ++p.retries;
        setProgress(p);
    });
    connect(verify, &VerifyState::verified, this, [this](int bytes) {
        Progress p = progress();
        p.bytesVerified = bytes;
        setProgress(p);
    });
    connect(mark, &QState::entered, this, [this] {
        // As with the erasing, finding the step already set means a repeated attempt.
        if (step() == MarkingValid) {
            Progress p = progress();
            ++p.retries;
            setProgress(p);
        }
        setStep(MarkingValid);
    });
    connect(quit, &QState::entered, this, [this] { setStep(Restarting); });
    // Started last, when all transitions and progress connections are in place.
    m_machine->start();
}

// PendantBLUpdateTask

PendantBLUpdateTask::PendantBLUpdateTask(Worker &worker, QObject *object, const Job &job, QObject *parent)
    : FlasqUpdateTask(worker, object, job, parent)
{
}

PendantBLUpdateTask::~PendantBLUpdateTask() = default;

bool PendantBLUpdateTask::acceptsObject(const ZVKObject &) const
{
    // The entry built below sends nothing through the object's node, so the object need not be a
    // ZVKStdObject.
    return true;
}

QState *PendantBLUpdateTask::buildEntry(uint nodeId, QState *errorState, QState *flashing)
{
    using namespace FlasqStates;
    // No upload-mode request: the Pendant is put in its bootloader by hand.
    auto *identity = new GetIdentityState(m_proxy, "getIdentityState", m_machine);
    auto *check = new CheckPendantNodeIDState(m_proxy, nodeId, m_machine);
    QSignalTransition *failed =
        (new StateRetry(identity, 1))->addErrorTransition(identity, SIGNAL(error(QString)), errorState);
    // Closing here and again in onErrorState() does no harm: the second call finds the bus already
    // given back.
    connect(failed, &QAbstractTransition::triggered, this, &PendantBLUpdateTask::closeBLBus);
    identity->addTransition(identity, &GetIdentityState::success, check);
    check->addTransition(check, &CheckNodeIDState::success, flashing);
    // Unlike the standard entry, an address that cannot be read ends the update without being
    // asked for again.
    check->addTransition(check, &CheckNodeIDState::error, errorState);
    check->addTransition(check, &CheckNodeIDState::failure, errorState);
    return identity;
}

#include "flasqupdatetask.moc"
