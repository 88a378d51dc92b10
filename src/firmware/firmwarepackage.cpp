/*
 * Reads firmware packages to judge them and writes new ones. The reading functions share one path:
 * open() gives an owning handle, a partition is made current on it, and readEncryptionHeader() or
 * verifySignature() then works from that handle. inspect() collects findings for problem() to
 * rank, while checkAuthenticity() and checkKey() stop at the first obstacle and return its text.
 * pack() runs the other way: it encrypts, writes a temporary file, reads that back through the
 * same bodyDigest() and signedMessage() that verification uses, and renames it last. No state is
 * kept between calls.
 */
#include "firmwarepackage.h"

#include "firmwarekeys.h"

#include <aescrypto.h>
#include <fwz.h>
#include <signing.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {
// Part of every signed message, so changing even one character makes all signatures made before it
// fail to verify.
const char kSignatureContext[] = "calvio-fwz-signature-v1\n";
constexpr int kChunk = 1 << 16;

// unique_ptr skips its deleter for a null pointer, so fwz_close() is not called after a failed
// open.
struct Closer
{
    void operator()(fwz_t *h) const { fwz_close(h); }
};
using Handle = std::unique_ptr<fwz_t, Closer>;

// The text is copied into the QString before the local buffer goes out of scope.
QString fwzText(fwz_error error)
{
    char text[160];
    return QString::fromLatin1(fwz_error_text(error, text, sizeof text));
}

// `error` is written only on failure; pack() relies on that to tell a failed open from a failed
// read.
Handle open(const QString &fileName, int flags, QString &error)
{
    fwz_error e{FWZ_OK, -1};
    Handle h(fwz_open_error(QFile::encodeName(fileName).constData(), flags, &e));
    if (!h)
        error = QStringLiteral("%1: %2").arg(QFileInfo(fileName).fileName(), fwzText(e));
    return h;
}

// SHA-256 of the body, read through the handle.
bool bodyDigest(fwz_t *h, QByteArray &digest)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    const quint64 size = fwz_body_size(h);
    // A body of 150000 bytes is read at offsets 0, 65536 and 131072, the last read giving 18928
    // bytes. An empty body skips the loop and yields the digest of no data. A read of 0 bytes
    // before the end is a failure, which also keeps the loop from running forever.
    for (quint64 offset = 0; offset < size;) {
        const quint64 got = fwz_read_body(h, offset, buffer.data(), quint64(kChunk));
        if (got == 0)
            return false;
        hash.addData(buffer.constData(), int(got));
        offset += got;
    }
    digest = hash.result();
    return true;
}

// The encryption header at the start of the current partition, as the update
// procedure hands it to the cipher: text up to the first zero byte.
bool readEncryptionHeader(fwz_t *h, QString &header)
{
    // Works on whichever partition is current, so the caller must have succeeded with fwz_find()
    // first. A partition shorter than the header size fails here.
    QByteArray bytes(AesCrypto::DEFAULT_HEADER_SIZE, '\0');
    if (fwz_read(h, bytes.data(), quint64(bytes.size())) != quint64(bytes.size()))
        return false;
    const int zero = bytes.indexOf('\0');
    header = QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
    return true;
}
} // namespace

namespace FirmwarePackage {

// The context text without its terminating zero, then the raw digest: 24 + 32 = 56 bytes. Signing
// and verifying must both build the message here, or they would no longer agree.
QByteArray signedMessage(const QByteArray &bodyDigest)
{
    return QByteArray(kSignatureContext) + bodyDigest;
}

namespace {
// The returned text reports only a failure. No signature and a valid signature by an unlisted key
// both return an empty text, so callers must look at `signature` as well. Kept apart from verify()
// so that inspect() can use it without a second pass over the partition checksums.
QString verifySignature(fwz_t *h, const QList<QByteArray> &trustedKeys, FirmwareInfo::Signature &signature,
                        QByteArray *signerKey)
{
    signature = FirmwareInfo::Unsigned;
    QByteArray key(FWZ_SIGNATURE_KEY_SIZE, '\0');
    QByteArray sig(FWZ_SIGNATURE_SIZE, '\0');
    if (!fwz_signature(h, reinterpret_cast<uint8_t *>(key.data()), reinterpret_cast<uint8_t *>(sig.data())))
        return QString();
    // Handed out before the check, so the signer's key is known for an invalid signature too.
    if (signerKey)
        *signerKey = key;
    QByteArray digest;
    if (!bodyDigest(h, digest))
        return fwzText(fwz_last_error(h));
    if (!Signing::verify(key, signedMessage(digest), sig)) {
        signature = FirmwareInfo::Invalid;
        return QStringLiteral("invalid signature (the package was changed after it was signed)");
    }
    signature = trustedKeys.contains(key) ? FirmwareInfo::Trusted : FirmwareInfo::UntrustedKey;
    return QString();
}
} // namespace

QString verify(fwz_t *h, const QList<QByteArray> &trustedKeys, FirmwareInfo::Signature &signature,
               QByteArray *signerKey)
{
    // A checksum failure returns with this value still in place, so `signature` means something
    // only when the returned text is empty.
    signature = FirmwareInfo::Unsigned;
    for (int i = 0; i < fwz_count(h); ++i) {
        if (fwz_check_partition_crc(h, i) != 0)
            return fwzText(fwz_last_error(h));
    }
    return verifySignature(h, trustedKeys, signature, signerKey);
}

bool inspect(const QString &fileName, const QList<QByteArray> &trustedKeys, Info &info, QString &error)
{
    // Clears what an earlier call left in a reused record, as partitions are appended below and
    // hasVersion decides which version is taken.
    info = Info();
    // Opened without the header check, so that a damaged header can be shown.
    Handle h = open(fileName, FWZ_OPEN_NO_HEADER_CRC, error);
    if (!h)
        return false;
    info.hwid = fwz_hwid(h.get());
    // A mismatch is recorded and reading goes on; problem() later reports it ahead of everything
    // else.
    info.headerCrcOk = fwz_check_crc(h.get()) == 0;
    for (int i = 0; i < fwz_count(h.get()); ++i) {
        fwz_partition p;
        fwz_partition_at(h.get(), i, &p);
        Partition part;
        part.tag = p.tag;
        part.hwid = p.hwid;
        part.size = p.size;
        part.storedCrc = p.data_crc;
        part.crcOk = fwz_check_partition_crc(h.get(), i) == 0;
        info.partitions.append(part);
    }
    uint64_t size = 0;
    for (quint32 tag; (tag = fwz_next(h.get(), &size, nullptr, nullptr)) != FWZ_END;) {
        // The first version partition that reads in full wins. A short read leaves hasVersion
        // false, so a later one can still supply the text.
        if (tag == FWZ_TAG_VERSION && !info.hasVersion) {
            QByteArray text(int(size), '\0'); // at most FWZ_MAX_VERSION_SIZE, checked at opening
            if (fwz_read(h.get(), text.data(), size) == size) {
                const int zero = text.indexOf('\0');
                info.version = QString::fromLatin1(zero < 0 ? text : text.left(zero));
                info.hasVersion = true;
            }
        }
    }
    // Looks for the package's own HWID, and makes that partition current for
    // readEncryptionHeader().
    if (fwz_find(h.get(), FWZ_TAG_APP, info.hwid, 0, nullptr) == 0) {
        info.hasApplication = true;
        QString header;
        info.encrypted = readEncryptionHeader(h.get(), header) && AesCrypto(QString()).initDecryptionHeader(header);
    }
    // The checksums were looked at partition by partition above.
    verifySignature(h.get(), trustedKeys, info.signature, &info.signerKey);
    return true;
}

// The order of the tests decides which reason is shown when several apply: damage comes before
// missing content. Unsigned packages and those with an unlisted key pass, since refusing them is
// left to checkAuthenticity().
QString problem(const Info &info)
{
    if (!info.headerCrcOk)
        return QStringLiteral("header checksum mismatch");
    // Partitions are numbered from 0, so in a package made by pack() a damaged application
    // partition is reported as "partition 1".
    for (int i = 0; i < info.partitions.size(); ++i) {
        if (!info.partitions.at(i).crcOk)
            return QStringLiteral("partition %1: data checksum mismatch").arg(i);
    }
    if (info.signature == FirmwareInfo::Invalid)
        return QStringLiteral("invalid signature (the package was changed after it was signed)");
    if (!info.hasVersion)
        return QStringLiteral("no version partition");
    if (!info.hasApplication)
        return QStringLiteral("no application partition for HWID %1").arg(info.hwid);
    if (!info.encrypted)
        return QStringLiteral("the application partition is not encrypted");
    return QString();
}

bool checkAuthenticity(const QString &fileName, QString &error)
{
    const QString name = QFileInfo(fileName).fileName();
    Handle h = open(fileName, 0, error);
    if (!h)
        return false;
    FirmwareInfo::Signature signature = FirmwareInfo::Unsigned;
    const QString problemText = verify(h.get(), FirmwareKeys::trustedKeys(), signature);
    // Must come before the switch: a damaged partition leaves `signature` at Unsigned, which would
    // be accepted where unsigned packages are allowed.
    if (!problemText.isEmpty()) {
        error = QStringLiteral("%1: %2").arg(name, problemText);
        return false;
    }
    switch (signature) {
    case FirmwareInfo::Trusted:
        return true;
    case FirmwareInfo::Unsigned:
        if (FirmwareKeys::allowUnsigned())
            return true;
        error = QStringLiteral("%1 is not signed (unsigned packages are refused unless the setting \"%2\" allows them)")
                    .arg(name, QLatin1String(FirmwareKeys::AllowUnsignedSetting));
        return false;
    case FirmwareInfo::UntrustedKey:
        error = QStringLiteral("%1 is signed by a key that is not trusted").arg(name);
        return false;
    // verify() pairs Invalid with a text, so it has normally been refused above; leaving the
    // switch ends in a refusal in any case.
    case FirmwareInfo::Invalid:
        break;
    }
    error = QStringLiteral("%1 has an invalid signature").arg(name);
    return false;
}

// `hwid` comes from the caller and not from the package, so a package without an application for
// that HWID is refused even if the key fits.
bool checkKey(const QString &fileName, quint32 hwid, const QString &aesKey, QString &error)
{
    const QString name = QFileInfo(fileName).fileName();
    AesCrypto crypto(aesKey);
    // Tested first, so that a missing or malformed key is not reported as a wrong one.
    if (!crypto.hasKey()) {
        error = QStringLiteral("the firmware key is not set or is not 64 hexadecimal characters");
        return false;
    }
    Handle h = open(fileName, 0, error);
    if (!h)
        return false;
    QString header;
    if (fwz_find(h.get(), FWZ_TAG_APP, hwid, 0, nullptr) != 0) {
        error = QStringLiteral("%1: no application partition for HWID %2").arg(name).arg(hwid);
        return false;
    }
    if (!readEncryptionHeader(h.get(), header)) {
        error = QStringLiteral("%1: invalid read on header").arg(name);
        return false;
    }
    if (!crypto.initDecryptionHeader(header)) {
        error = QStringLiteral("%1: invalid encryption header (wrong firmware key, or not encrypted)").arg(name);
        return false;
    }
    return true;
}

bool pack(const PackRequest &request, QString &error)
{
    const QByteArray version = request.version.toLatin1();
    // toLatin1() replaces characters it cannot encode, so converting back exposes them: "5Ω"
    // becomes "5?" and no longer matches. Latin-1 takes one byte per character, so the byte size
    // is also the character count.
    if (request.version.isEmpty() || QString::fromLatin1(version) != request.version
        || version.size() > FWZ_MAX_VERSION_SIZE) {
        error = QStringLiteral("the version must be 1 to %1 Latin-1 characters").arg(FWZ_MAX_VERSION_SIZE);
        return false;
    }
    if (request.image.isEmpty()) {
        error = QStringLiteral("the image is empty");
        return false;
    }
    AesCrypto crypto(request.aesKey);
    if (!crypto.hasKey()) {
        error = QStringLiteral("the firmware key is not set or is not 64 hexadecimal characters");
        return false;
    }
    // Stays empty for an unsigned package, and is what the signing step below tests. A signing key
    // that yields no public key is an error, so a bad key cannot silently produce an unsigned
    // package.
    QByteArray publicKey;
    if (!request.signingKey.isEmpty()) {
        publicKey = Signing::publicKey(request.signingKey);
        if (publicKey.isEmpty()) {
            error = QStringLiteral("the signing key is not an Ed25519 private key");
            return false;
        }
    }
    // The header has to be made before the image is encrypted with the same object. Its size must
    // be exact because readEncryptionHeader() takes that fixed number of bytes from the start of
    // the partition.
    QByteArray app = crypto.initEncryptionHeader();
    QByteArray encrypted;
    if (app.size() != AesCrypto::DEFAULT_HEADER_SIZE || !crypto.cryptByteArray(request.image, encrypted)) {
        error = QStringLiteral("encryption failed");
        return false;
    }
    app += encrypted;

    // Written and signed under a temporary name beside the output, then
    // renamed over it: no failure leaves a partial package under the name.
    const QString temp = request.output + QStringLiteral(".partial");
    const QByteArray tempName = QFile::encodeName(temp);
    fwz_writer_t *w = fwz_writer_create(tempName.constData(), request.hwid);
    if (!w) {
        error = QStringLiteral("out of memory");
        return false;
    }
    if (fwz_writer_add(w, FWZ_TAG_VERSION, request.hwid, version.constData(), quint64(version.size())) != 0
        || fwz_writer_add(w, FWZ_TAG_APP, request.hwid, app.constData(), quint64(app.size())) != 0) {
        fwz_writer_abort(w);
        error = QStringLiteral("out of memory");
        return false;
    }
    // Always returns false, so that a failing step can clean up and leave in one statement. Its
    // argument is evaluated before the body runs, so an errno text is taken before removing the
    // file can change errno.
    const auto failWrite = [&](const QString &why) {
        QFile::remove(temp);
        error = QStringLiteral("cannot write %1: %2").arg(request.output, why);
        return false;
    };
    // Cleared so that a leftover value is not reported as the cause, and saved right after the
    // call, before the folder check can overwrite it.
    errno = 0;
    const int written = fwz_writer_finish(w);
    const int writeErrno = errno;
    if (written == FWZ_ERR_IO) {
        // The package library's own text for this is about reading; say why
        // the write failed instead (most often a folder that is not there).
        const QFileInfo target(request.output);
        if (!target.absoluteDir().exists())
            return failWrite(QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(target.path())));
        return failWrite(writeErrno != 0 ? QString::fromLocal8Bit(std::strerror(writeErrno))
                                         : QStringLiteral("the file cannot be written"));
    }
    if (written != 0)
        return failWrite(fwzText(fwz_error{fwz_status(written), -1}));
    // The digest is taken from the finished file and not from memory, so the signature covers the
    // bytes that were really written.
    if (!publicKey.isEmpty()) {
        QString openError;
        Handle h = open(temp, 0, openError);
        QByteArray digest;
        if (!h || !bodyDigest(h.get(), digest))
            return failWrite(openError.isEmpty() ? QStringLiteral("cannot read it back") : openError);
        // The reading handle is closed before the same file is extended with the signature.
        h.reset();
        const QByteArray sig = Signing::sign(request.signingKey, signedMessage(digest));
        // fwz_append_signature() receives a bare pointer without a length, so a shorter result
        // must be stopped here.
        if (sig.size() != FWZ_SIGNATURE_SIZE)
            return failWrite(QStringLiteral("signing failed"));
        const int appended = fwz_append_signature(tempName.constData(),
                                                  reinterpret_cast<const uint8_t *>(publicKey.constData()),
                                                  reinterpret_cast<const uint8_t *>(sig.constData()));
        if (appended != 0)
            return failWrite(fwzText(fwz_error{fwz_status(appended), -1}));
    }
    // Comes after signing, so a package that was meant to be signed does not appear under the
    // output name without its signature.
    if (std::rename(tempName.constData(), QFile::encodeName(request.output).constData()) != 0)
        return failWrite(QString::fromLocal8Bit(strerror(errno)));
    return true;
}

} // namespace FirmwarePackage
