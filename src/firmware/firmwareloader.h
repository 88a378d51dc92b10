#pragma once

#include "calvio_export.h"
#include "firmwareinfo.h"
#include "zvkobject.h"

#include <QAbstractTableModel>
#include <QScopedPointer>
#include <QString>

class FirmwareLoaderPrivate;

// The catalogue of firmware packages the tool can flash: every sound package
// (*.fwz, *.fwz2) of one directory that carries a version and an encrypted
// application partition, sorted by HWID and version, as a four-column table.
// It answers which package is the latest for a device type.
//
// A scan reads each package through: a package whose checksums or signature do
// not hold is left out with a warning, so that nothing is listed that the
// update would refuse for being damaged. Signatures by keys the settings do
// not trust are listed and marked (SignatureRole).
class CALVIO_EXPORT FirmwareLoader : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Column { FileNameColumn = 0, FullNameColumn = 1, ProductTypeColumn = 2, VersionColumn = 3 };
    Q_ENUM(Column)
    enum Role {
        FileNameRole = Qt::UserRole,
        FullNameRole,
        ProductTypeRole,
        VersionRole,
        // "unsigned", "untrusted" or "trusted"; not a column of the table.
        SignatureRole,
    };
    Q_ENUM(Role)

    // Scans the folder of the "firmwarePath" setting (by default the
    // application's data folder).
    explicit FirmwareLoader(QObject *parent = nullptr);
    // Scans `path` without reading or writing the setting (for programs that
    // look at a folder once).
    FirmwareLoader(const QString &path, QObject *parent);
    ~FirmwareLoader() override;

    QString path() const;
    // Takes a directory (a "file://" URL of a local one too); an existing
    // directory other than the current one is stored, scanned and written to
    // the settings as "firmwarePath".
    void setPath(const QString &path);
    int count() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The packages in table order.
    QList<FirmwareInfo> firmwares() const;
    // The files of the last scan that were left out, with the reason
    // ("cannot be read", "header checksum mismatch", "is not encrypted"...).
    struct Rejected
    {
        QString fileName; // as listed in the folder
        QString reason;
    };
    QList<Rejected> rejected() const;

    // The last package of its HWID's run (the newest of its family).
    Q_INVOKABLE bool isLatest(int index) const;
    // One entry per type of the HWID table, the null record where there is no package.
    Q_INVOKABLE FirmwareInfoMap getLatestFirmwares() const;
    Q_INVOKABLE FirmwareInfo getLatest(ZVKObject::Type type) const;
    Q_INVOKABLE QString getLatestVersionStr(ZVKObject::Type type) const;

    static int toColumn(Role role);
    // 0 (ZVKObj) for an HWID that is not in the table.
    static ZVKObject::Type HWIDToType(uint hwid);
    // 0 for a type without an HWID.
    static uint typeToHWID(ZVKObject::Type type);
    // The types that have an HWID, in type order.
    static QList<ZVKObject::Type> firmwareTypes();

Q_SIGNALS:
    void pathChanged();
    void countChanged();

private:
    bool scan();

    Q_DECLARE_PRIVATE_D(f_ptr, FirmwareLoader)
    QScopedPointer<FirmwareLoaderPrivate> f_ptr;
};
