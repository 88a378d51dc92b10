#pragma once

#include "calvio_export.h"
#include "firmwareinfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct fwz;

// Firmware packages as a whole, on top of the fwz reader and the cipher: what
// one holds and whether it is sound (inspect), whether it may be flashed
// (checkAuthenticity, checkKey), and making one (pack).
//
// Sound means: the structure opens, the header checksum and every partition's
// data checksum hold, the application partition starts with an encryption
// header, and a signature, when there is one, verifies. The catalogue lists
// only sound packages; the update procedures check authenticity and the key
// before anything is sent to a device.
namespace FirmwarePackage {

struct Partition
{
    quint32 tag = 0;
    quint32 hwid = 0;
    quint64 size = 0;
    quint32 storedCrc = 0;
    bool crcOk = false;
};

struct Info
{
    quint32 hwid = 0;
    QString version;            // the version partition's text; empty without one
    bool hasVersion = false;
    bool hasApplication = false; // an application partition for the package's HWID
    bool encrypted = false;     // that partition starts with a well-formed encryption header
    bool headerCrcOk = false;
    QList<Partition> partitions;
    FirmwareInfo::Signature signature = FirmwareInfo::Unsigned;
    QByteArray signerKey;       // the public key in the signature, raw
};

// The message that precedes a package's body digest in its signature.
CALVIO_EXPORT QByteArray signedMessage(const QByteArray &bodyDigest);

// Reads a package through and verifies its checksums and signature (against
// `trustedKeys`, raw public keys). False, with the reason, only when the file
// does not open as a package; a package that opens but fails a check gives
// true and says so in `info` (problem() names the first failure).
CALVIO_EXPORT bool inspect(const QString &fileName, const QList<QByteArray> &trustedKeys, Info &info,
                           QString &error);
// The first reason not to trust the package's content, or an empty text.
CALVIO_EXPORT QString problem(const Info &info);

// The checks of inspect() on an open package: every data checksum and the
// signature. An empty text when sound, else the first failure.
CALVIO_EXPORT QString verify(fwz *h, const QList<QByteArray> &trustedKeys, FirmwareInfo::Signature &signature,
                             QByteArray *signerKey = nullptr);

// Whether the package may be flashed under the user's settings: signed by a
// trusted key, or unsigned while unsigned packages are allowed. False with
// the reason ("... is not signed", "... is signed by a key that is not trusted",
// "... has an invalid signature").
CALVIO_EXPORT bool checkAuthenticity(const QString &fileName, QString &error);

// Whether `aesKey` is the key the application partition for `hwid` was
// encrypted with (by its encryption header), without decrypting anything.
// The message never holds the key.
CALVIO_EXPORT bool checkKey(const QString &fileName, quint32 hwid, const QString &aesKey, QString &error);

struct PackRequest
{
    QString output;         // the package file to write
    quint32 hwid = 0;
    QString version;        // application version text, e.g. "5122040-D04"
    QByteArray image;       // the plain application image
    QString aesKey;         // 64 hexadecimal characters
    QByteArray signingKey;  // raw Ed25519 private key; empty for an unsigned package
};

// Writes a package: the version partition, then the application partition
// (encryption header and encrypted image), signed when a signing key is given.
// A failure leaves no file under the output name.
CALVIO_EXPORT bool pack(const PackRequest &request, QString &error);

} // namespace FirmwarePackage
