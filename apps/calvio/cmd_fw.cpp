// calvio fw: firmware packages and the catalogue. pack makes a package from an
// image, keygen makes keys, info shows what a package holds and whether it is
// sound, list shows the catalogue of a folder, check compares devices' versions
// with it.
//
// Keys never come from the command line (where other users see them in the
// process list) and are never printed: the firmware AES key comes from a key
// file, the environment or the settings (see FirmwareKeys).

#include "busarg.h"
#include "commands.h"
#include "console.h"
#include "devicecommand.h"
#include "firmwarecheck.h"
#include "firmwareupdate.h"
#include "interrupt.h"
#include "project.h"
#include "registrydb.h"
#include "selection.h"

#include <busfactory.h>
#include <firmwarekeys.h>
#include <firmwareloader.h>
#include <firmwarepackage.h>
#include <heximage.h>

#include <aescrypto.h>
#include <fwz.h>
#include <signing.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// An upper bound for key files, far above the 64 hexadecimal characters and newline that fw keygen
// writes. It turns away a wrongly named large file, such as a firmware image, before readKeyFile
// reads it into memory.
const qint64 kMaxKeyFile = 4096;
// Taken from HexImage so that the limit for plain binaries follows the default span of HEX images
// when that one is changed.
const qint64 kMaxBinaryImage = HexImage::DefaultMaxSpan;

// Always 0x and eight digits, which keeps the columns of fw info aligned: 0x8004000 becomes
// 0x08004000. Only the digits go through toUpper, so the prefix stays a lower-case 0x. A quint32
// has at most eight hexadecimal digits, so nothing is ever wider.
QString hex32(quint32 value)
{
    return QStringLiteral("0x%1").arg(QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0')));
}

// ZVKObj, the base type, is what the lookup gives for an HWID it does not know. That is no error
// here: fw pack accepts any HWID with --hwid, so packages for types this build does not know must
// still be described.
QString typeOfHwid(quint32 hwid)
{
    const ZVKObject::Type type = FirmwareLoader::HWIDToType(hwid);
    return type != ZVKObject::ZVKObj ? ZVKObject::typeToString(type) : QStringLiteral("unknown type");
}

// A tag other than these two gives a dash rather than an error. fw info puts the raw tag beside
// the name in both its outputs, so an unknown partition can still be told apart.
QString tagName(quint32 tag)
{
    switch (tag) {
    case FWZ_TAG_VERSION: return QStringLiteral("version");
    case FWZ_TAG_APP: return QStringLiteral("application");
    default: return QStringLiteral("-");
    }
}

// The switch has no default, so a compiler can warn when a new enumerator is not handled. Unsigned
// breaks out to the last return, which also gives the function a result for a value outside the
// enumeration. The words are part of the JSON of fw info, so changing them changes what scripts
// read.
QString signatureText(FirmwareInfo::Signature signature)
{
    switch (signature) {
    case FirmwareInfo::Trusted: return QStringLiteral("trusted");
    case FirmwareInfo::UntrustedKey: return QStringLiteral("untrusted key");
    case FirmwareInfo::Invalid: return QStringLiteral("invalid");
    case FirmwareInfo::Unsigned: break;
    }
    return QStringLiteral("unsigned");
}

// The first line of a small key file, trimmed. The text is a secret: errors
// name the file, never what it holds.
bool readKeyFile(const QString &path, QByteArray &text, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the key file %1: %2").arg(path, file.errorString());
        return false;
    }
    // Tested before readAll, so a file over the limit is never loaded. Exactly 4096 bytes still
    // pass.
    if (file.size() > kMaxKeyFile) {
        error = QStringLiteral("%1 is not a key file (larger than %2 bytes)").arg(path).arg(kMaxKeyFile);
        return false;
    }
    // Takes the whole content without the blanks and line ends around it, which removes the
    // newline fw keygen puts after a key. Nothing is checked here: an empty file gives an empty
    // text and true, and runPack tests whether the text is a key, since the AES key and the
    // signing key have different tests.
    text = file.readAll().trimmed();
    return true;
}

// A new file only this user can read; refuses to replace an existing one.
bool writePrivateFile(const QString &path, const QByteArray &bytes, QString &error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the test for an existing file and its creation one step, so no other process
    // can slip a file or a symbolic link in between. The mode is given at creation because a later
    // chmod would leave a moment in which others could open the file. The umask can only take bits
    // away from 0600. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // A short write counts as a failure too, because half a key is of no use.
    bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // The call stands left of && ok on purpose: with ok first, a failed write would skip fsync
    // and, on the next line, close, and the descriptor would leak. Both calls run in every case,
    // and one failure is enough to make ok false.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // Success is reported only once write, fsync and close have all succeeded. Otherwise the
    // partial file is removed, because with O_EXCL a leftover would make the next attempt under
    // the same name fail. The message is built before unlink, which may itself change errno.
    if (!ok) {
        error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(name.constData());
    }
    return ok;
}

// Reads decimal, or hexadecimal after 0x in either case: "31" and "0x1F" both give 31. The base is
// always given, so "010" is ten and not octal eight. A bare "0x" leaves no digits and fails. On
// failure hwid keeps its old value.
bool parseHwid(const QString &text, quint32 &hwid)
{
    bool ok = false;
    const qulonglong value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        ? text.mid(2).toULongLong(&ok, 16)
        : text.toULongLong(&ok, 10);
    // The number is parsed in 64 bits so that 4294967296 is seen as too large instead of wrapping
    // to 0. Zero is refused because runPack takes a zero from typeToHWID to mean that a type has
    // no firmware packages.
    if (!ok || value == 0 || value > 0xFFFFFFFFull)
        return false;
    hwid = quint32(value);
    return true;
}

// The firmware types with an HWID, for messages.
QString firmwareTypeNames()
{
    QStringList names;
    for (ZVKObject::Type type : FirmwareLoader::firmwareTypes())
        names.append(ZVKObject::typeToString(type));
    return names.join(QStringLiteral(", "));
}

// ---- fw pack ----

int runPack(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("fw pack"),
        QStringLiteral("Makes a firmware package from an application image: an Intel HEX file (extended\n"
                       "addresses applied, gaps filled with 0xFF) or a plain binary. The image is\n"
                       "encrypted with the firmware AES key (--key-file, else $%1, else the\n"
                       "setting \"%2\") and the package signed when --sign names a private key.")
            .arg(QLatin1String(FirmwareKeys::AesKeyEnv), QLatin1String(FirmwareKeys::AesKeySetting)),
        QStringLiteral("<image>"));
    QCommandLineParser &parser = cl.parser();
    parser.addOption({QStringLiteral("type"),
                      QStringLiteral("The device type the package is for (%1).").arg(firmwareTypeNames()),
                      QStringLiteral("type")});
    parser.addOption({QStringLiteral("hwid"),
                      QStringLiteral("The hardware identifier instead of --type (decimal, or hexadecimal with 0x)."),
                      QStringLiteral("number")});
    parser.addOption({QStringLiteral("version"),
                      QStringLiteral("The application version the image is, e.g. 5122040-D04."),
                      QStringLiteral("version")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("The package file to write (*.fwz)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("format"),
                      QStringLiteral("hex or bin (default: hex for *.hex, *.ihex, *.ihx, else bin)."),
                      QStringLiteral("format")});
    parser.addOption({QStringLiteral("key-file"),
                      QStringLiteral("A file holding the firmware AES key (64 hexadecimal characters)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("sign"),
                      QStringLiteral("A private signing key file made by 'calvio fw keygen'."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print what was made as JSON.")});
    // A result of zero or more is an exit code to return at once, and a negative one means go on.
    // DeviceCommand::readShared and DeviceCommand::open follow the same convention in the device
    // commands below. A missing image is not caught by parse, hence the separate test after it.
    const int parsed = cl.parse(arguments, 1);
    if (parsed >= 0)
        return parsed;
    if (cl.positional().isEmpty())
        return cl.usageError(QStringLiteral("name the image to pack"));
    const QString imagePath = cl.positional().first();

    quint32 hwid = 0;
    // The two flags are equal when both options are given or neither is, so one comparison refuses
    // both cases. Past this line exactly one of them is set, which the else branch below relies on
    // when it reads --hwid without asking again.
    if (cl.isSet(QStringLiteral("type")) == cl.isSet(QStringLiteral("hwid")))
        return cl.usageError(QStringLiteral("give the device type (--type) or the HWID (--hwid), one of them"));
    if (cl.isSet(QStringLiteral("type"))) {
        ZVKObject::Type type = ZVKObject::ZVKObj;
        // Two different refusals share the message: a word that is no device type at all, and a
        // real type whose HWID is zero because no firmware packages exist for it. The order
        // matters, since type is only meaningful once parseType has succeeded.
        if (!DeviceSelection::parseType(cl.value(QStringLiteral("type")), type) || !FirmwareLoader::typeToHWID(type))
            return cl.usageError(QStringLiteral("'%1' is not a device type with firmware packages (%2)")
                                     .arg(cl.value(QStringLiteral("type")), firmwareTypeNames()));
        hwid = FirmwareLoader::typeToHWID(type);
    } else if (!parseHwid(cl.value(QStringLiteral("hwid")), hwid)) {
        return cl.usageError(QStringLiteral("'%1' is not an HWID").arg(cl.value(QStringLiteral("hwid"))));
    }
    const QString version = cl.value(QStringLiteral("version"));
    if (version.isEmpty())
        return cl.usageError(QStringLiteral("--version is required"));
    // Only a note, and packing goes on with the version as typed. fw check and fw update compare
    // against what devices report, so a version of another form is worth pointing out before the
    // package gets into a catalogue.
    if (!DTSStdProxy::AppVersion::AppVersionFromString(version).isValid())
        Cli::printNote(QStringLiteral("calvio fw pack: note: '%1' is not a version devices report "
                                      "(<reference>-<letter><number>); the catalogue will show \"invalid format\"")
                           .arg(version));
    const QString out = cl.value(QStringLiteral("out"));
    if (out.isEmpty())
        return cl.usageError(QStringLiteral("--out is required"));
    // An empty --format counts as not given. The suffix is what follows the last dot, in any case,
    // so app.v2.HEX is read as hex. A file with any other suffix, or with none, is taken as
    // binary.
    QString format = cl.value(QStringLiteral("format")).toLower();
    if (format.isEmpty()) {
        const QString suffix = QFileInfo(imagePath).suffix().toLower();
        format = (suffix == QLatin1String("hex") || suffix == QLatin1String("ihex") || suffix == QLatin1String("ihx"))
            ? QStringLiteral("hex")
            : QStringLiteral("bin");
    }
    if (format != QLatin1String("hex") && format != QLatin1String("bin"))
        return cl.usageError(QStringLiteral("--format is hex or bin, not '%1'").arg(format));

    QString error;
    FirmwarePackage::PackRequest request;
    request.output = out;
    request.hwid = hwid;
    request.version = version;
    // A key file that was named but cannot be read ends the command. It does not fall back to the
    // environment or the setting, because the package would then be encrypted with a different key
    // from the one the user asked for.
    if (cl.isSet(QStringLiteral("key-file"))) {
        QByteArray key;
        if (!readKeyFile(cl.value(QStringLiteral("key-file")), key, error))
            return cl.failure(error);
        request.aesKey = QString::fromLatin1(key);
    } else {
        request.aesKey = FirmwareKeys::aesKey();
    }
    // One test for a key from any source, which also catches the empty text left when no key is
    // configured. The message lists the places a key can come from and leaves out the text that
    // was found, as that may be a mistyped secret.
    if (!AesCrypto::isValidKeyText(request.aesKey))
        return cl.failure(QStringLiteral("no firmware AES key: give --key-file, or set $%1 or the setting \"%2\" "
                                         "(64 hexadecimal characters)")
                              .arg(QLatin1String(FirmwareKeys::AesKeyEnv), QLatin1String(FirmwareKeys::AesKeySetting)));
    if (cl.isSet(QStringLiteral("sign"))) {
        QByteArray text;
        if (!readKeyFile(cl.value(QStringLiteral("sign")), text, error))
            return cl.failure(error);
        request.signingKey = FirmwareKeys::keyFromHex(text);
        // This test must stay: an empty signingKey in the request stands for an unsigned package,
        // so without it an unreadable key would quietly produce an unsigned package although
        // --sign was given.
        if (request.signingKey.isEmpty())
            return cl.failure(QStringLiteral("%1 is not a signing key made by 'calvio fw keygen'")
                                  .arg(cl.value(QStringLiteral("sign"))));
    }

    // Known only for HEX images, whose records carry addresses. For a plain binary it stays 0 and
    // is left out of both outputs, so that nobody takes 0x00000000 for a real load address.
    quint32 base = 0;
    if (format == QLatin1String("hex")) {
        HexImage image;
        if (!HexImage::load(imagePath, image, error))
            return cl.failure(error);
        request.image = image.bytes;
        base = image.baseAddress;
    } else {
        QFile file(imagePath);
        if (!file.open(QIODevice::ReadOnly))
            return cl.failure(QStringLiteral("cannot read %1: %2").arg(imagePath, file.errorString()));
        // The size is tested before the read, so an oversized file is not loaded first. HEX images
        // are not measured here, as their file size says little about the span of addresses they
        // cover.
        if (file.size() > kMaxBinaryImage)
            return cl.failure(QStringLiteral("%1 is larger than %2 bytes").arg(imagePath).arg(kMaxBinaryImage));
        request.image = file.readAll();
        // readAll has no failure result of its own: after a read error it returns the bytes it got
        // so far. Without this test a truncated image would be packed as if it were whole.
        if (file.error() != QFile::NoError)
            return cl.failure(QStringLiteral("cannot read %1: %2").arg(imagePath, file.errorString()));
    }
    if (!FirmwarePackage::pack(request, error))
        return cl.failure(error);

    // The public half is worked out from the private key, so the output can name the signer
    // without showing the secret. An empty string stands for an unsigned package in both outputs
    // below.
    const QString signer = request.signingKey.isEmpty()
        ? QString()
        : QString::fromLatin1(Signing::publicKey(request.signingKey).toHex());
    if (cl.json()) {
        // The HWID is widened to qint64 because QJsonValue has no constructor for unsigned
        // numbers. As an int, an HWID above 2147483647 would come out negative.
        QJsonObject document{{QStringLiteral("package"), out},
                             {QStringLiteral("hwid"), qint64(hwid)},
                             {QStringLiteral("type"), typeOfHwid(hwid)},
                             {QStringLiteral("version"), version},
                             {QStringLiteral("imageSize"), request.image.size()},
                             {QStringLiteral("signed"), !signer.isEmpty()},
                             {QStringLiteral("exitCode"), 0}};
        if (format == QLatin1String("hex"))
            document.insert(QStringLiteral("baseAddress"), hex32(base));
        if (!signer.isEmpty())
            document.insert(QStringLiteral("signer"), signer);
        Cli::printJson(QJsonDocument(document));
    } else {
        Cli::print(QStringLiteral("Packed %1: %2 (HWID %3), version %4, %5 bytes of image%6, %7")
                       .arg(out, typeOfHwid(hwid))
                       .arg(hwid)
                       .arg(version)
                       .arg(request.image.size())
                       .arg(format == QLatin1String("hex") ? QStringLiteral(" from %1").arg(hex32(base)) : QString())
                       .arg(signer.isEmpty() ? QStringLiteral("unsigned") : QStringLiteral("signed by %1").arg(signer)));
    }
    return Cli::Success;
}

// ---- fw keygen ----

int runKeygen(const QStringList &arguments)
{
    Cli::CommandLine cl(QStringLiteral("fw keygen"),
                        QStringLiteral("Makes an Ed25519 signing key pair: <name>.key (the private key, readable\n"
                                       "only by you; keep it off the machines that flash) and <name>.pub (the\n"
                                       "public key, for the trusted keys setting \"%1\"). With --aes, makes a\n"
                                       "firmware AES key file instead. Existing files are never replaced.")
                            .arg(QLatin1String(FirmwareKeys::TrustedKeysSetting)),
                        QStringLiteral("<name>"));
    cl.parser().addOption({QStringLiteral("aes"), QStringLiteral("Write a new firmware AES key to <name>.")});
    cl.parser().addOption({QStringLiteral("json"), QStringLiteral("Print what was made as JSON.")});
    const int parsed = cl.parse(arguments, 1);
    if (parsed >= 0)
        return parsed;
    if (cl.positional().isEmpty())
        return cl.usageError(QStringLiteral("name the key files to write"));
    const QString name = cl.positional().first();
    QString error;
    if (cl.isSet(QStringLiteral("aes"))) {
        const QString key = AesCrypto::generateKey();
        if (key.isEmpty())
            return cl.failure(QStringLiteral("the random source failed"));
        // The newline makes it an ordinary text file, and readKeyFile trims it off again when the
        // file is given to fw pack as --key-file.
        if (!writePrivateFile(name, key.toLatin1() + '\n', error))
            return cl.failure(error);
        if (cl.json())
            Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("aesKeyFile"), name}, {QStringLiteral("exitCode"), 0}}));
        else
            Cli::print(QStringLiteral("Wrote a new firmware AES key to %1 (readable only by you).").arg(name));
        return Cli::Success;
    }
    QByteArray privateKey, publicKey;
    if (!Signing::generateKeyPair(privateKey, publicKey))
        return cl.failure(QStringLiteral("the random source failed"));
    const QString privatePath = name + QStringLiteral(".key");
    const QString publicPath = name + QStringLiteral(".pub");
    // Asked before the private key is written, so a .pub left from an earlier pair stops the
    // command while nothing has been created. An existing .key needs no such test, because
    // writePrivateFile refuses it by itself.
    if (QFile::exists(publicPath))
        return cl.failure(QStringLiteral("%1 exists already").arg(publicPath));
    if (!writePrivateFile(privatePath, privateKey.toHex() + '\n', error))
        return cl.failure(error);
    // NewOnly is the real guard against replacing a file, as one may have appeared since the test
    // above. An Ed25519 public key has 32 bytes, so 64 hexadecimal digits and the newline make the
    // 65 bytes expected. QFile buffers what is written, so a full disk may only show at flush,
    // which is why its result counts too.
    QFile pub(publicPath);
    if (!pub.open(QIODevice::WriteOnly | QIODevice::NewOnly) || pub.write(publicKey.toHex() + '\n') != 65
        || !pub.flush()) {
        const QString why = pub.errorString();
        // The two files are made together or not at all: a private key whose public half was never
        // stored would look like a finished pair.
        QFile::remove(privatePath);
        return cl.failure(QStringLiteral("cannot write %1: %2").arg(publicPath, why));
    }
    pub.close();
    if (cl.json()) {
        Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("privateKeyFile"), privatePath},
                                                 {QStringLiteral("publicKeyFile"), publicPath},
                                                 {QStringLiteral("publicKey"), QString::fromLatin1(publicKey.toHex())},
                                                 {QStringLiteral("exitCode"), 0}}));
    } else {
        Cli::print(QStringLiteral("Wrote %1 (private, readable only by you) and %2.").arg(privatePath, publicPath));
        Cli::print(QStringLiteral("Public key: %1").arg(QString::fromLatin1(publicKey.toHex())));
    }
    return Cli::Success;
}

// ---- fw info ----

int runInfo(const QStringList &arguments)
{
    Cli::CommandLine cl(QStringLiteral("fw info"),
                        QStringLiteral("Shows a package: HWID, version, partitions with their checksums, the\n"
                                       "encryption header, whether the configured firmware key opens it, and\n"
                                       "its signature. Exit code 1 when the package is damaged, its signature\n"
                                       "does not verify, or the configured key is not its key."),
                        QStringLiteral("<package>"));
    cl.parser().addOption({QStringLiteral("json"), QStringLiteral("Print it as JSON.")});
    const int parsed = cl.parse(arguments, 1);
    if (parsed >= 0)
        return parsed;
    if (cl.positional().isEmpty())
        return cl.usageError(QStringLiteral("name the package to show"));
    const QString path = cl.positional().first();
    const QString name = QFileInfo(path).fileName();
    if (!QFileInfo(path).isFile())
        return cl.failure(QStringLiteral("%1: no such file").arg(path));

    FirmwarePackage::Info info;
    QString error;
    if (!FirmwarePackage::inspect(path, FirmwareKeys::trustedKeys(), info, error))
        return cl.failure(error);
    // What is wrong with the package itself takes precedence. The key checks below fill problem
    // only while it is empty, so a checksum error is not hidden behind a message about the key.
    QString problem = FirmwarePackage::problem(info);

    // The key check only when a key is configured; the key itself is never shown.
    const QString key = FirmwareKeys::aesKey();
    QString keyState = QStringLiteral("no firmware key configured");
    // A key that is configured but malformed makes the command fail, while no key at all does not:
    // a machine without the firmware key can still check checksums and signature.
    if (!key.isEmpty() && !AesCrypto::isValidKeyText(key)) {
        keyState = QStringLiteral("the configured firmware key is not 64 hexadecimal characters");
        if (problem.isEmpty())
            problem = keyState;
    } else if (!key.isEmpty() && info.hasApplication) {
        QString keyError; // says the same as keyState, with the file's name
        if (FirmwarePackage::checkKey(path, info.hwid, key, keyError)) {
            keyState = QStringLiteral("the configured firmware key opens it");
        } else {
            keyState = QStringLiteral("the configured firmware key does not open it");
            if (problem.isEmpty())
                problem = QStringLiteral("invalid encryption header (the configured firmware key is not its key)");
        }
    }

    if (cl.json()) {
        QJsonArray parts;
        for (int i = 0; i < info.partitions.size(); ++i) {
            const FirmwarePackage::Partition &p = info.partitions.at(i);
            parts.append(QJsonObject{{QStringLiteral("index"), i},
                                     {QStringLiteral("tag"), hex32(p.tag)},
                                     {QStringLiteral("name"), tagName(p.tag)},
                                     {QStringLiteral("hwid"), qint64(p.hwid)},
                                     {QStringLiteral("size"), qint64(p.size)},
                                     {QStringLiteral("crc"), hex32(p.storedCrc)},
                                     {QStringLiteral("crcOk"), p.crcOk}});
        }
        // A package without a version partition gets a JSON null, which a script can tell from a
        // version that is present but empty. The sound flag, the error text and the exit code all
        // derive from problem, so they cannot contradict each other.
        QJsonObject document{{QStringLiteral("package"), path},
                             {QStringLiteral("hwid"), qint64(info.hwid)},
                             {QStringLiteral("type"), typeOfHwid(info.hwid)},
                             {QStringLiteral("version"), info.hasVersion ? QJsonValue(info.version) : QJsonValue()},
                             {QStringLiteral("headerCrcOk"), info.headerCrcOk},
                             {QStringLiteral("partitions"), parts},
                             {QStringLiteral("encrypted"), info.encrypted},
                             {QStringLiteral("key"), keyState},
                             {QStringLiteral("signature"), signatureText(info.signature)},
                             {QStringLiteral("sound"), problem.isEmpty()}};
        if (!info.signerKey.isEmpty())
            document.insert(QStringLiteral("signer"), QString::fromLatin1(info.signerKey.toHex()));
        if (!problem.isEmpty())
            document.insert(QStringLiteral("error"), QStringLiteral("%1: %2").arg(name, problem));
        document.insert(QStringLiteral("exitCode"), problem.isEmpty() ? 0 : int(Cli::CommandLine::failureCode()));
        Cli::printJson(QJsonDocument(document));
    } else {
        Cli::print(QStringLiteral("Package     %1").arg(path));
        Cli::print(QStringLiteral("HWID        %1 (%2)").arg(info.hwid).arg(typeOfHwid(info.hwid)));
        // The version is text out of the package file and could hold control characters that a
        // terminal would act on, so they are escaped here. The JSON branch passes it unchanged
        // because JSON writing escapes control characters anyway.
        Cli::print(QStringLiteral("Version     %1").arg(info.hasVersion ? Cli::escapeControls(info.version)
                                                                     : QStringLiteral("(no version partition)")));
        Cli::print(QStringLiteral("Header      checksum %1").arg(info.headerCrcOk ? QStringLiteral("ok")
                                                                               : QStringLiteral("MISMATCH")));
        Cli::Table table({QStringLiteral("#"), QStringLiteral("TAG"), QStringLiteral("HOLDS"), QStringLiteral("HWID"),
                          QStringLiteral("SIZE"), QStringLiteral("CRC-32"), QStringLiteral("CHECK")});
        for (int i = 0; i < info.partitions.size(); ++i) {
            const FirmwarePackage::Partition &p = info.partitions.at(i);
            table.addRow({QString::number(i), hex32(p.tag), tagName(p.tag), QString::number(p.hwid),
                          QString::number(p.size), hex32(p.storedCrc),
                          p.crcOk ? QStringLiteral("ok") : QStringLiteral("MISMATCH")});
        }
        table.print();
        Cli::print(QStringLiteral("Encryption  %1; %2")
                       .arg(!info.hasApplication ? QStringLiteral("no application partition")
                            : info.encrypted     ? QStringLiteral("AES-256-CTR header")
                                                 : QStringLiteral("NOT ENCRYPTED"),
                            keyState));
        // The signer is shown whenever the package carries a key, also when that key is not
        // trusted, so that the user can compare it with the one expected.
        QString signature = signatureText(info.signature);
        if (!info.signerKey.isEmpty())
            signature += QStringLiteral(" (signer %1)").arg(QString::fromLatin1(info.signerKey.toHex()));
        Cli::print(QStringLiteral("Signature   %1").arg(signature));
        Cli::print(problem.isEmpty() ? QStringLiteral("The package is sound.")
                                     : QStringLiteral("The package is refused: %1.").arg(problem));
    }
    // Comes after the output in both modes, so a script using --json gets the complete document as
    // well as the failing exit code.
    if (!problem.isEmpty())
        return cl.failure(QStringLiteral("%1: %2").arg(name, problem));
    return Cli::Success;
}

// ---- fw list ----

// The catalogue of --dir, else of the "firmwarePath" setting. Null with the
// exit code in `code` when the folder does not exist.
FirmwareLoader *openCatalogue(const Cli::CommandLine &cl, int &code)
{
    FirmwareLoader *loader = cl.isSet(QStringLiteral("dir"))
        ? new FirmwareLoader(cl.value(QStringLiteral("dir")), nullptr)
        : new FirmwareLoader(nullptr);
    if (!QFileInfo(loader->path()).isDir()) {
        code = cl.failure(QStringLiteral("the firmware folder %1 does not exist").arg(loader->path()));
        delete loader;
        return nullptr;
    }
    return loader;
}

// Shared by fw list, fw check and fw update. openCatalogue looks the option up by the same name,
// so the two must change together, and a command that calls openCatalogue has to call this before
// parsing.
void addDirOption(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("dir"),
                      QStringLiteral("The folder of packages (default: the setting \"firmwarePath\", else the "
                                     "application's data folder)."),
                      QStringLiteral("folder")});
}

// Packages that were left out do not make the command fail: they are listed with their reasons and
// the exit code stays 0. A script that cares must look at the "rejected" array.
int runList(const QStringList &arguments)
{
    Cli::CommandLine cl(QStringLiteral("fw list"),
                        QStringLiteral("Shows the firmware catalogue: the sound packages of the folder sorted by\n"
                                       "HWID and version, the latest per device family marked. Packages that\n"
                                       "are damaged or not encrypted are left out and named on stderr."));
    addDirOption(cl.parser());
    cl.parser().addOption({QStringLiteral("json"), QStringLiteral("Print the catalogue as JSON.")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;
    int code = Cli::Success;
    const QScopedPointer<FirmwareLoader> loader(openCatalogue(cl, code));
    if (!loader)
        return code;

    const QList<FirmwareInfo> packages = loader->firmwares();
    // Reads a cell through the model interface, so the command shows the same texts as any other
    // user of the model. The loops use one row number for this, for packages.at(row) and for
    // isLatest(row), which holds only while firmwares() lists the packages in the order of the
    // model's rows.
    const auto cell = [&loader](int row, FirmwareLoader::Role role) {
        return loader->data(loader->index(row, 0), role).toString();
    };
    if (cl.json()) {
        QJsonArray list;
        for (int row = 0; row < packages.size(); ++row)
            list.append(QJsonObject{{QStringLiteral("file"), cell(row, FirmwareLoader::FileNameRole)},
                                    {QStringLiteral("path"), cell(row, FirmwareLoader::FullNameRole)},
                                    {QStringLiteral("type"), cell(row, FirmwareLoader::ProductTypeRole)},
                                    {QStringLiteral("hwid"), qint64(packages.at(row).hwid())},
                                    {QStringLiteral("version"), cell(row, FirmwareLoader::VersionRole)},
                                    {QStringLiteral("signature"), cell(row, FirmwareLoader::SignatureRole)},
                                    {QStringLiteral("latest"), loader->isLatest(row)}});
        QJsonArray rejected;
        for (const FirmwareLoader::Rejected &r : loader->rejected())
            rejected.append(QJsonObject{{QStringLiteral("file"), r.fileName}, {QStringLiteral("reason"), r.reason}});
        Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("folder"), loader->path()},
                                                 {QStringLiteral("packages"), list},
                                                 {QStringLiteral("rejected"), rejected},
                                                 {QStringLiteral("exitCode"), 0}}));
        return Cli::Success;
    }
    Cli::Table table({QStringLiteral("FILE"), QStringLiteral("TYPE"), QStringLiteral("HWID"),
                      QStringLiteral("VERSION"), QStringLiteral("SIGNATURE"), QStringLiteral("LATEST")});
    for (int row = 0; row < packages.size(); ++row)
        table.addRow({cell(row, FirmwareLoader::FileNameRole), cell(row, FirmwareLoader::ProductTypeRole),
                      QString::number(packages.at(row).hwid()), cell(row, FirmwareLoader::VersionRole),
                      cell(row, FirmwareLoader::SignatureRole),
                      loader->isLatest(row) ? QStringLiteral("latest") : QString()});
    Cli::print(QStringLiteral("Firmware catalogue of %1: %2 package%3")
                   .arg(loader->path())
                   .arg(packages.size())
                   .arg(packages.size() == 1 ? QString() : QStringLiteral("s")));
    if (!packages.isEmpty())
        table.print();
    // File names may contain control characters, so they are escaped before they reach the
    // terminal. These notes are kept apart from the table, which stays clean for a pipe.
    for (const FirmwareLoader::Rejected &r : loader->rejected())
        Cli::printNote(QStringLiteral("calvio fw list: left out %1: %2").arg(Cli::escapeControls(r.fileName), r.reason));
    return Cli::Success;
}

// ---- fw check ----

int runCheck(const QStringList &arguments)
{
    Cli::CommandLine cl(QStringLiteral("fw check"),
                        QStringLiteral("Reads the application version of chosen devices and compares it with the\n"
                                       "latest package of the catalogue for each device's type: current,\n"
                                       "latest, and up to date or outdated per device. A device that cannot\n"
                                       "be read, or whose type has no package, has failed (exit code 1)."));
    QCommandLineParser &parser = cl.parser();
    DeviceCommand::addOptions(parser);
    addDirOption(parser);
    parser.addOption({QStringLiteral("exact"),
                      QStringLiteral("Only the very version of the latest package counts as up to date (a newer "
                                     "device is outdated too).")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;

    DeviceCommandOptions options;
    options.action = QStringLiteral("check");
    const int read = DeviceCommand::readShared(cl, options);
    if (read >= 0)
        return read;
    QString error;

    int code = Cli::Success;
    const QScopedPointer<FirmwareLoader> loader(openCatalogue(cl, code));
    if (!loader)
        return code;
    const FirmwareInfoMap latest = loader->getLatestFirmwares();

    QList<ZVKObject::UUID> devices;
    const int opened = DeviceCommand::open(cl, options, devices);
    if (opened >= 0)
        return opened;
    InterruptWatcher interrupts;
    QList<DeviceOutcome> outcomes;
    const bool ran =
        FirmwareCheck::run(devices, latest, cl.isSet(QStringLiteral("exact")), &interrupts, outcomes, error);

    // Each outcome falls into one of three groups, and up to date is what remains: with 10
    // devices, 2 failed and 3 outdated, 5 are up to date. The exit code then reports failure
    // because of the 2, while the 3 alone would leave it at success.
    const int failed = GroupRun::failures(outcomes);
    const int outdated = FirmwareCheck::outdated(outcomes);
    // The condition groups as (!ran || failed), since ?: binds more loosely than ||. The text
    // below is built in every case but used only when this code is not Success.
    const int resultCode = !ran || failed ? Cli::CommandLine::failureCode() : int(Cli::Success);
    const QString failureText = !ran ? error
                                     : QStringLiteral("%1 of %2 device%3 could not be checked")
                                           .arg(failed)
                                           .arg(outcomes.size())
                                           .arg(outcomes.size() == 1 ? QString() : QStringLiteral("s"));
    // Both outputs come before the failure message, so what was learned about the other devices is
    // still shown when some failed.
    if (options.json) {
        QJsonObject document{{QStringLiteral("command"), QStringLiteral("fw check")},
                             {QStringLiteral("bus"), BusFactory::instance()->busUUID()},
                             {QStringLiteral("database"), options.database},
                             {QStringLiteral("folder"), loader->path()},
                             {QStringLiteral("selection"), options.selection.describe()},
                             {QStringLiteral("devices"), FirmwareCheck::json(outcomes, latest)},
                             {QStringLiteral("upToDate"), outcomes.size() - failed - outdated},
                             {QStringLiteral("outdated"), outdated},
                             {QStringLiteral("failed"), failed},
                             {QStringLiteral("exitCode"), resultCode}};
        if (resultCode != Cli::Success)
            document.insert(QStringLiteral("error"), failureText);
        Cli::printJson(QJsonDocument(document));
    } else {
        FirmwareCheck::print(outcomes, latest);
        Cli::print(QStringLiteral("Checked %1 device%2 against %3: %4 up to date, %5 outdated, %6 failed.")
                       .arg(outcomes.size())
                       .arg(outcomes.size() == 1 ? QString() : QStringLiteral("s"))
                       .arg(loader->path())
                       .arg(outcomes.size() - failed - outdated)
                       .arg(outdated)
                       .arg(failed));
    }
    if (resultCode != Cli::Success)
        return cl.failure(failureText);
    return Cli::Success;
}


// ---- fw update ----

// The command line as a user would type it again (arguments with blanks or
// shell characters quoted).
QString commandText(const QStringList &arguments)
{
    QStringList words{QStringLiteral("calvio"), QStringLiteral("fw"), QStringLiteral("update")};
    // Lists the characters a shell leaves alone; an argument with any other gets single quotes.
    // The + also demands at least one character, so an empty argument becomes '' instead of
    // vanishing from the command.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@%+,-]+$"));
    // Inside single quotes a shell treats every character literally except the quote itself, so
    // each one closes the quoting, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'. The argument is copied first because replace changes the string in place.
    for (const QString &argument : arguments)
        words.append(plain.match(argument).hasMatch()
                         ? argument
                         : QStringLiteral("'%1'").arg(QString(argument).replace(QLatin1String("'"), QLatin1String("'\\''"))));
    return words.join(QLatin1Char(' '));
}

// QSaveFile writes to a temporary file and puts it in place of the old one only at commit. If any
// step fails, an earlier report under this name stays as it was. The file is discarded if commit
// is never reached.
bool writeReport(const QString &path, const QJsonObject &report, QString &error)
{
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(report).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("cannot write the report %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Everything that can be refused is tested before the devices are opened: options, report path,
// catalogue and job. After the run the result is put into one report object, which feeds both the
// --report file and the --json output, and the exit code is decided from the campaign's failures.
int runUpdate(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("fw update"),
        QStringLiteral("Brings chosen devices up to date with the latest package of the catalogue for\n"
                       "their type, one device after another. Each device's version is read first;\n"
                       "devices already up to date are left alone. By default the standard procedure\n"
                       "(the rest of the network silenced around the update, released after it);\n"
                       "with --direct the bootloader procedure alone. The written image is read back\n"
                       "before the device is restarted (unless --no-verify), and afterwards every\n"
                       "device must report the package's version. Ctrl+C lets the device in hand\n"
                       "finish its block and get its bus back, starts no further device, and the\n"
                       "table says what state each device was left in; running the same command\n"
                       "again finishes the campaign. Exit code 1 when any device did not end up\n"
                       "to date, 130 after Ctrl+C."));
    QCommandLineParser &parser = cl.parser();
    DeviceCommand::addOptions(parser);
    addDirOption(parser);
    parser.addOption({QStringLiteral("direct"),
                      QStringLiteral("The bootloader procedure alone, without silencing the other nodes.")});
    parser.addOption({QStringLiteral("no-verify"),
                      QStringLiteral("Do not read the written image back before restarting the device.")});
    parser.addOption({QStringLiteral("abort-on-error"),
                      QStringLiteral("Stop at the first device whose update fails; the others are not started.")});
    parser.addOption({QStringLiteral("report"),
                      QStringLiteral("Also write the campaign report (JSON) to this file."), QStringLiteral("file")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;

    DeviceCommandOptions options;
    options.action = QStringLiteral("update");
    const int read = DeviceCommand::readShared(cl, options);
    if (read >= 0)
        return read;
    QString error;
    const QString reportFile = cl.value(QStringLiteral("report"));
    // Tested now because a campaign can take long and changes devices: learning only at its end
    // that the report cannot be written would lose the record. writeReport can still fail later,
    // for instance on a full disk, and that is handled below.
    if (cl.isSet(QStringLiteral("report")) && !Project::checkWritable(reportFile, error))
        return cl.usageError(QStringLiteral("--report: %1").arg(error));

    int code = Cli::Success;
    const QScopedPointer<FirmwareLoader> loader(openCatalogue(cl, code));
    if (!loader)
        return code;
    FirmwareUpdate::Options update;
    update.latest = loader->getLatestFirmwares();
    // fw check goes on with an empty catalogue and lets each device fail, but here there would be
    // nothing to write to any device, so the command stops before opening them.
    if (update.latest.isEmpty())
        return cl.failure(QStringLiteral("the firmware folder %1 holds no sound package").arg(loader->path()));
    update.jobName = cl.isSet(QStringLiteral("direct")) ? QStringLiteral("DirectUpdateFwJob")
                                                        : QStringLiteral("UpdateFwJob");
    // The job is chosen by name, so a class that does not handle it would only show during the
    // campaign. Asking first ends the command while every device is still untouched.
    if (!FirmwareUpdate::servedJob(update.jobName))
        return cl.failure(QStringLiteral("no device class has a task for the job %1 in this build; --direct runs the "
                                         "bootloader procedure alone")
                              .arg(update.jobName));
    update.verify = !cl.isSet(QStringLiteral("no-verify"));
    update.abortOnError = cl.isSet(QStringLiteral("abort-on-error"));
    // Made from the same arguments, so a second run selects the same devices and options. Devices
    // already up to date are skipped then, which is why simply repeating the command finishes a
    // campaign.
    update.resumeCommand = commandText(arguments);

    QList<ZVKObject::UUID> devices;
    const int opened = DeviceCommand::open(cl, options, devices);
    if (opened >= 0)
        return opened;
    InterruptWatcher interrupts;
    // Only the address is stored, so the watcher must live as long as update is used for the run.
    // Both are locals of this function, and nothing uses update after it returns.
    update.interrupts = &interrupts;
    FirmwareUpdate::Campaign campaign;
    const bool ran = FirmwareUpdate::run(devices, update, campaign);

    const int failed = campaign.failures();
    const int resultCode = !ran || failed ? Cli::CommandLine::failureCode() : int(Cli::Success);
    // The one place that names the command finishing the campaign: a device
    // left half-written waits in its bootloader for it.
    const int halfWritten = campaign.count(FirmwareUpdate::State::HalfWritten);
    // Grows in steps. With 5 devices, 2 of them failed and 1 of those half-written, it reads "2 of
    // 5 devices not up to date (1 left half-written in its bootloader); run `...` again to
    // finish".
    QString notUpToDate = QStringLiteral("%1 of %2 device%3 not up to date")
                              .arg(failed)
                              .arg(campaign.devices.size())
                              .arg(campaign.devices.size() == 1 ? QString() : QStringLiteral("s"));
    if (halfWritten)
        notUpToDate += QStringLiteral(" (%1 left half-written in %2 bootloader)")
                           .arg(halfWritten)
                           .arg(halfWritten == 1 ? QStringLiteral("its") : QStringLiteral("their"));
    // The advice to run again appears only when work was cut short: after an interrupt, with a
    // half-written device, or with devices not started. A device that simply failed gives no such
    // hint, as repeating the command need not help it.
    if (campaign.interrupted || halfWritten || campaign.count(FirmwareUpdate::State::NotStarted))
        notUpToDate += QStringLiteral("; run `%1` again to finish").arg(update.resumeCommand);
    // The order decides which cause is named. An interrupt comes first, even if the run also
    // counts as not completed; then the campaign's own error; then the plain count of devices.
    // After a full success the text stays empty.
    QString failureText;
    if (campaign.interrupted)
        failureText = QStringLiteral("interrupted: ") + notUpToDate;
    else if (!ran)
        failureText = campaign.error;
    else if (failed)
        failureText = notUpToDate;

    QJsonObject report = FirmwareUpdate::json(campaign, update);
    // insert replaces a value that has the same key, so these entries win over anything of that
    // name FirmwareUpdate::json may have set.
    report.insert(QStringLiteral("command"), QStringLiteral("fw update"));
    report.insert(QStringLiteral("bus"), BusFactory::instance()->busUUID());
    report.insert(QStringLiteral("database"), options.database);
    report.insert(QStringLiteral("folder"), loader->path());
    report.insert(QStringLiteral("selection"), options.selection.describe());
    report.insert(QStringLiteral("exitCode"), resultCode);
    if (resultCode != Cli::Success)
        report.insert(QStringLiteral("error"), failureText);
    QString reportError;
    // True also when no report was asked for, so the tests below need to look at one flag only.
    const bool reportWritten = reportFile.isEmpty() || writeReport(reportFile, report, reportError);

    if (options.json) {
        // Added after the file was attempted, so this entry can appear only in the printed JSON
        // and never in the report file itself.
        if (!reportWritten)
            report.insert(QStringLiteral("reportError"), reportError);
        Cli::printJson(QJsonDocument(report));
    } else {
        FirmwareUpdate::print(campaign);
        // Devices without a matching package are counted under failed, so they do not disappear
        // from the summary. The time is divided as a double and rounded to one decimal: 12345 ms
        // is shown as 12.3 s.
        Cli::print(QStringLiteral("%1 device%2 in %3: %4 updated, %5 up to date, %6 failed, %7 half-written, "
                                  "%8 not started.")
                       .arg(campaign.devices.size())
                       .arg(campaign.devices.size() == 1 ? QString() : QStringLiteral("s"))
                       .arg(QString::number(double(campaign.elapsedMs) / 1000.0, 'f', 1) + QStringLiteral(" s"))
                       .arg(campaign.count(FirmwareUpdate::State::Updated))
                       .arg(campaign.count(FirmwareUpdate::State::UpToDate))
                       .arg(campaign.count(FirmwareUpdate::State::Failed) + campaign.count(FirmwareUpdate::State::NoPackage))
                       .arg(campaign.count(FirmwareUpdate::State::HalfWritten))
                       .arg(campaign.count(FirmwareUpdate::State::NotStarted)));
        if (!reportFile.isEmpty() && reportWritten)
            Cli::printNote(QStringLiteral("calvio fw update: report written to %1").arg(reportFile));
    }
    // When devices failed too, both messages are printed, the devices' first, and the first return
    // value is dropped on purpose. The report failure then gives the exit code, so a campaign in
    // which every device was updated still fails here.
    if (!reportWritten) {
        // A report that was asked for and not written is a failure of its own.
        if (resultCode != Cli::Success)
            cl.failure(failureText);
        return cl.failure(reportError);
    }
    if (resultCode != Cli::Success)
        return cl.failure(failureText);
    return Cli::Success;
}

// One row of the table of fw commands. run gets the arguments after the command's name and returns
// the exit code of the process. The strings are literals, so plain pointers to them stay valid for
// the whole run.
struct SubCommand
{
    const char *name;
    const char *summary;
    int (*run)(const QStringList &arguments);
};

// Drives both the dispatch and the help, so a new command needs just its function and a row here.
// The help lists the rows in this order.
const SubCommand kSubCommands[] = {
    {"pack", "make a package from an Intel HEX or binary image", &runPack},
    {"keygen", "make a signing key pair (or, with --aes, a firmware AES key file)", &runKeygen},
    {"info", "show a package: HWID, version, partitions, checksums, signature", &runInfo},
    {"list", "show the catalogue of a folder of packages, latest per type marked", &runList},
    {"check", "compare chosen devices' versions with the catalogue", &runCheck},
    {"update", "bring chosen devices up to date with the catalogue", &runUpdate},
};

} // namespace

// The only function here outside the unnamed namespace, and so the entry point for the rest of the
// program. It looks the first word up in the table and hands the remaining ones on. Names must
// match exactly, without abbreviations or other case.
int runFwCommand(const QStringList &arguments)
{
    // value(0) gives an empty string for an empty list, where at(0) would assert. The empty string
    // matches no row and later selects the "say which fw command to run" message.
    const QString sub = arguments.value(0);
    for (const SubCommand &command : kSubCommands) {
        if (sub == QLatin1String(command.name))
            return command.run(arguments.mid(1));
    }
    QStringList lines{QStringLiteral("Usage: calvio fw <command> [options]"), QString(),
                      QStringLiteral("Firmware packages and the catalogue. Commands:")};
    // Names are padded to seven characters so that the summaries line up: "pack" gets three
    // blanks, "keygen" one. A longer name would not be cut, but it would push its summary out of
    // the column.
    for (const SubCommand &command : kSubCommands)
        lines.append(QStringLiteral("  %1  %2").arg(QString::fromLatin1(command.name).leftJustified(7),
                                                  QLatin1String(command.summary)));
    lines.append(QStringLiteral("Each command has --help."));
    // Asking for help is a success and goes out as normal output. The same lines after a missing
    // or unknown command follow an error message, are printed as notes and end in the Usage code,
    // so a script can tell the two apart.
    if (sub == QLatin1String("--help") || sub == QLatin1String("-h")) {
        for (const QString &line : lines)
            Cli::print(line);
        return Cli::Success;
    }
    Cli::printError(QStringLiteral("fw"), sub.isEmpty() ? QStringLiteral("say which fw command to run")
                                                        : QStringLiteral("unknown fw command '%1'").arg(sub));
    for (const QString &line : lines)
        Cli::printNote(line);
    return Cli::Usage;
}
