/*
 * Reads a folder of packages into a sorted list and shows it as a table model. Both constructors
 * and setPath lead to scan, which passes each file to FirmwareLoaderPrivate::read and puts the
 * result into firmwares or rejected. The list is sorted by FirmwareInfo::operator<, and isLatest
 * and getLatest rely on that order to find the newest package of an HWID without comparing
 * versions. The static HWID table translates between device types and HWIDs for the displayed text
 * and the lookups.
 */
#include "firmwareloader.h"

#include "firmwarekeys.h"
#include "firmwarepackage.h"
#include "settings.h"

#include <aescrypto.h>
#include <fwz.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

Q_LOGGING_CATEGORY(lcFirmware, "calvio.firmware")

namespace {
const char kPathKey[] = "firmwarePath";

// The HWID table, both ways.
struct HwidTable
{
    QMap<uint, ZVKObject::Type> toType;
    QMap<ZVKObject::Type, uint> toHwid;

    HwidTable()
    {
        // Each type and each HWID may stand in one row only: QMap::insert replaces the value of an
        // existing key, so a repeated one would make the two maps disagree.
        const QList<QPair<ZVKObject::Type, uint>> rows = {
            {ZVKObject::Corvo40, 8241735u},
            {ZVKObject::Merlin45, 8473019u},
            {ZVKObject::Wren28, 8597264u},
            {ZVKObject::Pendant, 8350482u},
        };
        for (const auto &row : rows) {
            toType.insert(row.second, row.first);
            toHwid.insert(row.first, row.second);
        }
    }
};

const HwidTable &hwidTable()
{
    static const HwidTable table;
    return table;
}

// Filled when the library is loaded.
const HwidTable &s_hwidTable = hwidTable();

QString signatureText(FirmwareInfo::Signature signature)
{
    switch (signature) {
    case FirmwareInfo::Trusted: return QStringLiteral("trusted");
    case FirmwareInfo::UntrustedKey: return QStringLiteral("untrusted");
    case FirmwareInfo::Invalid: return QStringLiteral("invalid");
    case FirmwareInfo::Unsigned: break;
    }
    return QStringLiteral("unsigned");
}
} // namespace

class FirmwareLoaderPrivate
{
public:
    QString path;
    QList<FirmwareInfo> firmwares;
    QList<FirmwareLoader::Rejected> rejected;

    // One package read as the catalogue reads it; a null record when it is
    // left out, with the reason in `reason`.
    FirmwareInfo read(const QString &fullName, const QString &fileName, const QList<QByteArray> &trusted,
                      QString &reason) const;
};

// A package that inherits the catalogue's right to make valid records.
class CatalogueEntry : public FirmwareInfo
{
public:
    // The base constructor is protected, hence this subclass. Assigning an entry to a FirmwareInfo
    // cuts it down to the base part, which loses nothing because no field is added here.
    CatalogueEntry(const QString &fileName, uint hwid, const DTSStdProxy::AppVersion &version, Signature signature)
        : FirmwareInfo(fileName, hwid, version, signature)
    {
    }
};

// Walks the partitions once for the version text and the encryption header, and only then has
// FirmwarePackage::verify go through checksums and signature, so a package already ruled out is
// spared that work.
FirmwareInfo FirmwareLoaderPrivate::read(const QString &fullName, const QString &fileName,
                                         const QList<QByteArray> &trusted, QString &reason) const
{
    // In the local 8-bit encoding, so that a folder or file named in UTF-8 opens.
    fwz_error error{FWZ_OK, -1};
    fwz_t *h = fwz_open_error(QFile::encodeName(fullName).constData(), 0, &error);
    if (!h) {
        char text[160];
        reason = QString::fromLatin1(fwz_error_text(error, text, sizeof text));
        return FirmwareInfo();
    }
    QString version;
    bool failed = false;
    bool encrypted = false;
    uint64_t size = 0;
    uint32_t hwid = 0;
    for (uint32_t tag; (tag = fwz_next(h, &size, nullptr, &hwid)) != FWZ_END;) {
        if (tag == FWZ_TAG_VERSION) {
            // fwz refuses a version partition larger than FWZ_MAX_VERSION_SIZE.
            QByteArray text(int(size), '\0');
            if (fwz_read(h, text.data(), size) < size) {
                qCWarning(lcFirmware).noquote() << "[FirmwareLoader]: failed to read version partition in"
                                                << fileName;
                reason = QStringLiteral("failed to read the version partition");
                failed = true;
            } else {
                // The version ends at the first zero byte, or at the end of the partition if there
                // is none: the characters 1.2 followed by two zero bytes give the text 1.2.
                const int zero = text.indexOf('\0');
                version = QString::fromLatin1(zero < 0 ? text : text.left(zero));
            }
        } else if (tag == FWZ_TAG_APP) {
            QByteArray header(AesCrypto::DEFAULT_HEADER_SIZE, '\0');
            if (fwz_read(h, header.data(), quint64(header.size())) < quint64(header.size())) {
                qCWarning(lcFirmware).noquote() << "[FirmwareLoader]: failed to read encryption keyword in"
                                                << fileName;
                reason = QStringLiteral("failed to read the encryption header");
                failed = true;
            } else {
                // Built with an empty key, because the catalogue asks only whether AesCrypto
                // accepts the header as one of its own. The configured key comes into play in
                // FirmwarePackage::checkKey.
                AesCrypto crypto{QString()};
                const int zero = header.indexOf('\0');
                encrypted = crypto.initDecryptionHeader(QString::fromLatin1(zero < 0 ? header : header.left(zero)));
                if (!encrypted) {
                    qCWarning(lcFirmware).noquote() << "[FirmwareLoader]:" << fileName << "is not encrypted";
                    reason = QStringLiteral("the application partition is not encrypted");
                }
            }
        }
    }
    FirmwareInfo info;
    if (!failed && encrypted) {
        FirmwareInfo::Signature signature = FirmwareInfo::Unsigned;
        // An empty text does not mean signed: unsigned packages and those signed by an untrusted
        // key pass too, and their state goes into the record through signature.
        const QString problem = FirmwarePackage::verify(h, trusted, signature);
        if (problem.isEmpty())
            info = CatalogueEntry(fullName, hwid, DTSStdProxy::AppVersion::AppVersionFromString(version), signature);
        else
            qCWarning(lcFirmware).noquote() << "[FirmwareLoader]:" << fileName << "left out:" << problem;
        reason = problem;
    } else if (reason.isEmpty()) {
        // The failures above each set a reason, so an empty one means that the loop met no
        // application partition.
        reason = QStringLiteral("no application partition");
    }
    fwz_close(h);
    return info;
}

FirmwareLoader::FirmwareLoader(QObject *parent) : QAbstractTableModel(parent), f_ptr(new FirmwareLoaderPrivate)
{
    Q_D(FirmwareLoader);
    d->path = Settings::instance()
                  ->value(QLatin1String(kPathKey),
                          QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                  .toString();
    scan();
}

FirmwareLoader::FirmwareLoader(const QString &path, QObject *parent)
    : QAbstractTableModel(parent), f_ptr(new FirmwareLoaderPrivate)
{
    d_func()->path = path;
    scan();
}

FirmwareLoader::~FirmwareLoader() = default;

QString FirmwareLoader::path() const
{
    return d_func()->path;
}

void FirmwareLoader::setPath(const QString &path)
{
    Q_D(FirmwareLoader);
    QString dir = path;
    if (dir.startsWith(QLatin1String("file://"))) {
        const QUrl url(dir);
        if (url.isLocalFile())
            dir = url.toLocalFile();
    }
    if (!QDir(dir).exists() || dir == d->path)
        return;
    // Stored before the signal and the scan, because scan and any listener that calls path() read
    // this member.
    d->path = dir;
    emit pathChanged();
    scan();
    Settings::instance()->setValue(QLatin1String(kPathKey), dir);
}

int FirmwareLoader::count() const
{
    return rowCount();
}

bool FirmwareLoader::scan()
{
    Q_D(FirmwareLoader);
    const QDir dir(d->path);
    // Returns before anything is cleared, so the previous rows and rejections stay in place.
    if (d->path.isEmpty() || !dir.exists())
        return false;
    // Views must not use old indexes while the list is rebuilt, so the changes to it stay between
    // this call and endResetModel.
    beginResetModel();
    d->firmwares.clear();
    d->rejected.clear();
    // Read once, so that one scan judges its packages by the same keys. A later change of the keys
    // shows in SignatureRole only after another scan.
    const QList<QByteArray> trusted = FirmwareKeys::trustedKeys();
    const QStringList names =
        dir.entryList({QStringLiteral("*.fwz"), QStringLiteral("*.fwz2")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        QString reason;
        const FirmwareInfo info = d->read(QStringLiteral("%1/%2").arg(d->path, name), name, trusted, reason);
        if (info.isValid())
            d->firmwares.append(info);
        else
            d->rejected.append({name, reason});
    }
    // Puts the packages of one HWID next to each other with the newest last, which isLatest and
    // getLatest depend on.
    std::sort(d->firmwares.begin(), d->firmwares.end());
    emit countChanged();
    endResetModel();
    return true;
}

int FirmwareLoader::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : d_func()->firmwares.size();
}

int FirmwareLoader::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant FirmwareLoader::data(const QModelIndex &index, int role) const
{
    Q_D(const FirmwareLoader);
    if (!index.isValid() || index.row() < 0 || index.row() >= d->firmwares.size())
        return QVariant();
    int column = index.column();
    // A custom role decides the column itself: VersionRole is Qt::UserRole + 3 and so reads column
    // 3 even through an index in column 0.
    if (role >= Qt::UserRole)
        column = toColumn(Role(role));
    else if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const FirmwareInfo &info = d->firmwares.at(index.row());
    switch (column) {
    case FileNameColumn:
        // Without a slash lastIndexOf gives -1 and the whole text is kept. For /fw/a.fwz the last
        // slash is at 3, and the text from 4 on is a.fwz.
        return info.fileName().mid(info.fileName().lastIndexOf(QLatin1Char('/')) + 1);
    case FullNameColumn:
        return info.fileName();
    case ProductTypeColumn: {
        const ZVKObject::Type type = HWIDToType(info.hwid());
        return type != ZVKObject::ZVKObj ? ZVKObject::typeToString(type) : tr("unknown type");
    }
    case VersionColumn:
        return info.version().isValid() ? info.version().toString() : tr("invalid format");
    // This value is 4, one past the last column. The test on role keeps a display request for a
    // column 4 from getting the signature text.
    case SignatureRole - Qt::UserRole:
        if (role == SignatureRole)
            return signatureText(info.signature());
        break;
    default:
        break;
    }
    return QVariant();
}

QHash<int, QByteArray> FirmwareLoader::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractTableModel::roleNames();
    names.insert(FileNameRole, "fileName");
    names.insert(FullNameRole, "fullName");
    names.insert(ProductTypeRole, "productType");
    names.insert(VersionRole, "version");
    names.insert(SignatureRole, "signature");
    return names;
}

QList<FirmwareInfo> FirmwareLoader::firmwares() const
{
    return d_func()->firmwares;
}

QList<FirmwareLoader::Rejected> FirmwareLoader::rejected() const
{
    return d_func()->rejected;
}

bool FirmwareLoader::isLatest(int index) const
{
    Q_D(const FirmwareLoader);
    if (index < 0 || index >= d->firmwares.size())
        return false;
    // The last row has no successor to compare with. For the HWIDs 10, 10, 20 the rows 1 and 2 are
    // the latest: row 1 because the next HWID differs, row 2 by this test.
    if (index == d->firmwares.size() - 1)
        return true;
    return d->firmwares.at(index + 1).hwid() != d->firmwares.at(index).hwid();
}

FirmwareInfoMap FirmwareLoader::getLatestFirmwares() const
{
    FirmwareInfoMap map;
    for (const ZVKObject::Type type : firmwareTypes())
        map.insert(type, getLatest(type));
    return map;
}

FirmwareInfo FirmwareLoader::getLatest(ZVKObject::Type type) const
{
    Q_D(const FirmwareLoader);
    const uint hwid = typeToHWID(type);
    // 0 stands for a type without an HWID; going on would match a package whose own HWID is 0.
    if (hwid == 0)
        return FirmwareInfo();
    // The list is sorted: the last entry of the HWID's run is the newest.
    for (int i = d->firmwares.size() - 1; i >= 0; --i) {
        if (d->firmwares.at(i).hwid() == hwid)
            return d->firmwares.at(i);
    }
    return FirmwareInfo();
}

QString FirmwareLoader::getLatestVersionStr(ZVKObject::Type type) const
{
    const FirmwareInfo latest = getLatest(type);
    return latest.isValid() ? latest.version().toString() : tr("None");
}

int FirmwareLoader::toColumn(Role role)
{
    return int(role) - Qt::UserRole;
}

ZVKObject::Type FirmwareLoader::HWIDToType(uint hwid)
{
    // ZVKObj doubles as the not-found value, which data() turns into the unknown type text.
    return s_hwidTable.toType.value(hwid, ZVKObject::ZVKObj);
}

uint FirmwareLoader::typeToHWID(ZVKObject::Type type)
{
    return s_hwidTable.toHwid.value(type, 0);
}

QList<ZVKObject::Type> FirmwareLoader::firmwareTypes()
{
    return s_hwidTable.toHwid.keys();
}
