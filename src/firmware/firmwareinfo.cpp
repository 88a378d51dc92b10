/*
 * Keeps a package's data behind an explicitly shared pointer: copies of a FirmwareInfo point at
 * one FirmwareInfoData, which nothing here writes to once the constructor has filled it. Validity
 * is a matter of pointer identity, so a record built from empty values still counts as valid.
 * Clearing swaps the pointer and leaves other copies as they were.
 */
#include "firmwareinfo.h"

class FirmwareInfoData : public QSharedData
{
public:
    QString fileName;
    uint hwid = 0;
    DTSStdProxy::AppVersion version;
    FirmwareInfo::Signature signature = FirmwareInfo::Unsigned;
};

namespace {
// The one null record every default-constructed FirmwareInfo shares, made when
// the library is loaded; validity is "not this record".
FirmwareInfoData *nullRecord()
{
    // The static pointer holds a reference of its own, so the record stays when the last
    // FirmwareInfo using it goes.
    static const QExplicitlySharedDataPointer<FirmwareInfoData> record(new FirmwareInfoData);
    return record.data();
}

const struct Registration
{
    Registration()
    {
        nullRecord();
        qRegisterMetaType<FirmwareInfo>("FirmwareInfo");
        qRegisterMetaType<FirmwareInfoMap>("FirmwareInfoMap");
    }
} s_registration;
} // namespace

FirmwareInfo::FirmwareInfo() : d(nullRecord()) {}

FirmwareInfo::FirmwareInfo(const QString &fileName, uint hwid, const DTSStdProxy::AppVersion &version,
                           Signature signature)
    : d(new FirmwareInfoData)
{
    d->fileName = fileName;
    d->hwid = hwid;
    d->version = version;
    d->signature = signature;
}

FirmwareInfo::FirmwareInfo(const FirmwareInfo &other) = default;
FirmwareInfo &FirmwareInfo::operator=(const FirmwareInfo &other) = default;
FirmwareInfo::~FirmwareInfo() = default;

bool FirmwareInfo::isValid() const
{
    return d.data() != nullRecord();
}

void FirmwareInfo::clear()
{
    d = nullRecord();
}

QString FirmwareInfo::fileName() const
{
    return d->fileName;
}

uint FirmwareInfo::hwid() const
{
    return d->hwid;
}

DTSStdProxy::AppVersion FirmwareInfo::version() const
{
    return d->version;
}

FirmwareInfo::Signature FirmwareInfo::signature() const
{
    return d->signature;
}

bool FirmwareInfo::operator<(const FirmwareInfo &other) const
{
    if (d->hwid != other.d->hwid)
        return d->hwid < other.d->hwid;
    // Without the file name, two packages of one version would compare as equivalent and a sort
    // could leave them in either order.
    if (d->version == other.d->version)
        return d->fileName < other.d->fileName;
    return d->version < other.d->version;
}
