#pragma once

#include "calvio_export.h"
#include "zvkobject.h"

#include <dtsstdproxy.h>

#include <QExplicitlySharedDataPointer>
#include <QMap>
#include <QMetaType>
#include <QString>

class FirmwareInfoData;

// One firmware package of the catalogue: its file, the device family it is for
// and the application version it carries. A default-constructed record is the
// null record (not valid); only the catalogue makes valid ones.
class CALVIO_EXPORT FirmwareInfo
{
public:
    // What the package's signature says (checked when the catalogue scans;
    // the catalogue leaves out a package whose signature is Invalid).
    enum Signature {
        Unsigned = 0,     // no signature
        UntrustedKey = 1, // a sound signature by a key the settings do not trust
        Trusted = 2,      // a sound signature by a trusted key
        Invalid = 3,      // a signature that does not verify: the package was changed
    };

    FirmwareInfo();
    FirmwareInfo(const FirmwareInfo &other);
    FirmwareInfo &operator=(const FirmwareInfo &other);
    ~FirmwareInfo();

    bool isValid() const;
    void clear();

    QString fileName() const;
    uint hwid() const;
    DTSStdProxy::AppVersion version() const;
    Signature signature() const;

    // Smaller HWID first; for one HWID by version, and equal versions by file name.
    bool operator<(const FirmwareInfo &other) const;

protected:
    FirmwareInfo(const QString &fileName, uint hwid, const DTSStdProxy::AppVersion &version,
                 Signature signature = Unsigned);

private:
    QExplicitlySharedDataPointer<FirmwareInfoData> d;
};

// The latest package per device type, as the catalogue answers it.
typedef QMap<ZVKObject::Type, FirmwareInfo> FirmwareInfoMap;

Q_DECLARE_METATYPE(FirmwareInfo)
Q_DECLARE_METATYPE(FirmwareInfoMap)
