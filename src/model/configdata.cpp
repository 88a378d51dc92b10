/*
 * Implements layered configuration records as values over shared, polymorphic data objects. A
 * value class hands comparing, copying and erasing to its data class, which handles its own layer,
 * using dynamic_cast to see whether the other record has it, and passes assignment on to the next
 * shallower class. The pointer d must refer to an object at least as deep as the value class,
 * because the typed getters downcast without a check. Writers call detach() first, since the
 * explicitly shared pointer does not copy on write by itself.
 */
#include "configdata.h"

#include "recorddefaults_p.h"

namespace {

template <typename Data>
QExplicitlySharedDataPointer<ConfigDataData> unknownRecord()
{
    return RecordDefaults::takeAs<Data, ConfigDataData>();
}

} // namespace

// ---- ConfigDataData ------------------------------------------------------------

ConfigDataData::ConfigDataData() = default;

// QSharedData's copy constructor starts the new count at 0, so a clone begins unowned and the
// pointer that takes it raises the count to 1.
ConfigDataData::ConfigDataData(const ConfigDataData &other)
    : QSharedData(other)
{
}

ConfigDataData::~ConfigDataData() = default;

// Virtual, so that detach() copies the object in its real class. A deeper class must override it,
// or its own layer would be cut off in the copy.
ConfigDataData *ConfigDataData::clone() const
{
    return new ConfigDataData(*this);
}

ConfigDataData &ConfigDataData::operator=(const ConfigDataData &)
{
    // No fields; the reference count is never copied.
    return *this;
}

bool ConfigDataData::operator==(const ConfigDataData &) const
{
    return true;
}

bool ConfigDataData::operator!=(const ConfigDataData &other) const
{
    return !(*this == other);
}

// ---- StdConfigDataData ---------------------------------------------------------

StdConfigDataData::StdConfigDataData()
{
    networkConfig.clear();
    appVersion.clear();
}

StdConfigDataData::StdConfigDataData(const StdConfigDataData &other) = default;

StdConfigDataData::~StdConfigDataData() = default;

StdConfigDataData *StdConfigDataData::clone() const
{
    return new StdConfigDataData(*this);
}

StdConfigDataData &StdConfigDataData::operator=(const ConfigDataData &other)
{
    if (&other == this)
        return *this;
    if (const auto *std = dynamic_cast<const StdConfigDataData *>(&other)) {
        groups = std->groups;
        networkConfig = std->networkConfig;
        appVersion = std->appVersion;
        label = std->label;
        serialNumber = std->serialNumber;
    } else {
        StdConfigDataData::erase();
    }
    ConfigDataData::operator=(other);
    return *this;
}

StdConfigDataData &StdConfigDataData::operator=(const StdConfigDataData &other)
{
    // The cast selects the virtual overload; without it the call would recurse into this function.
    // A deeper object reached through a standard reference thus has its own layers assigned too.
    return operator=(static_cast<const ConfigDataData &>(other));
}

// A deeper record ends up here when its own cast fails: comparing a motor record with a standard
// one, MotorConfigDataData finds no motor layer in the other and falls back to this function,
// which runs compareStd(). Against a plain base record the result is true.
bool StdConfigDataData::operator==(const ConfigDataData &other) const
{
    if (const auto *std = dynamic_cast<const StdConfigDataData *>(&other))
        return compareStd(*std);
    return ConfigDataData::operator==(other);
}

bool StdConfigDataData::compareStd(const StdConfigDataData &other) const
{
    return groups == other.groups
        && networkConfig == other.networkConfig
        && appVersion == other.appVersion
        && label == other.label
        && serialNumber == other.serialNumber;
}

// True tells that the layers differed before the call, not that they are equal now: networkConfig
// keeps its own value.
bool StdConfigDataData::updateStdConfig(const StdConfigDataData &other)
{
    if (compareStd(other))
        return false;
    label = other.label;
    serialNumber = other.serialNumber;
    appVersion = other.appVersion;
    groups = other.groups;
    return true;
}

void StdConfigDataData::erase()
{
    groups.clear();
    networkConfig.clear();
    appVersion.clear();
    // A null array stands for unknown. isLabelValid() and isSerialValid() test for null, so an
    // empty but non-null label still counts as known.
    label = QByteArray();
    serialNumber = QByteArray();
}

// ---- MotorConfigDataData -------------------------------------------------------

MotorConfigDataData::MotorConfigDataData() = default;

MotorConfigDataData::MotorConfigDataData(const MotorConfigDataData &other) = default;

MotorConfigDataData::~MotorConfigDataData() = default;

MotorConfigDataData *MotorConfigDataData::clone() const
{
    return new MotorConfigDataData(*this);
}

MotorConfigDataData &MotorConfigDataData::operator=(const ConfigDataData &other)
{
    if (&other == this)
        return *this;
    if (const auto *motor = dynamic_cast<const MotorConfigDataData *>(&other)) {
        rotDirection = motor->rotDirection;
        upEndLimit = motor->upEndLimit;
        downEndLimit = motor->downEndLimit;
        ips = motor->ips;
    } else {
        MotorConfigDataData::erase();
    }
    // The qualified name turns virtual dispatch off; a plain call would come straight back to this
    // override.
    StdConfigDataData::operator=(other);
    return *this;
}

MotorConfigDataData &MotorConfigDataData::operator=(const MotorConfigDataData &other)
{
    return operator=(static_cast<const ConfigDataData &>(other));
}

bool MotorConfigDataData::operator==(const ConfigDataData &other) const
{
    if (const auto *motor = dynamic_cast<const MotorConfigDataData *>(&other))
        return compareMotor(*motor) && compareStd(*motor);
    return StdConfigDataData::operator==(other);
}

bool MotorConfigDataData::compareMotor(const MotorConfigDataData &other) const
{
    return ips == other.ips
        && upEndLimit == other.upEndLimit
        && downEndLimit == other.downEndLimit
        && rotDirection == other.rotDirection;
}

bool MotorConfigDataData::updateMotorConfig(const MotorConfigDataData &other)
{
    if (compareMotor(other) && compareStd(other))
        return false;
    rotDirection = other.rotDirection;
    upEndLimit = other.upEndLimit;
    downEndLimit = other.downEndLimit;
    ips = other.ips;
    return true;
}

// Not virtual and limited to the motor layer: label, groups and the other standard fields stay as
// they are. The values set here are the ones the validity checks of MotorConfigData reject.
void MotorConfigDataData::erase()
{
    upEndLimit = 0xFFFF;
    downEndLimit = 0xFFFF;
    rotDirection = DTSMotor::UNKNOWN_DIRECTION;
    ips.clear();
}

// ---- DCMotorConfigDataData -----------------------------------------------------

DCMotorConfigDataData::DCMotorConfigDataData() = default;

DCMotorConfigDataData::DCMotorConfigDataData(const DCMotorConfigDataData &other) = default;

DCMotorConfigDataData::~DCMotorConfigDataData() = default;

DCMotorConfigDataData *DCMotorConfigDataData::clone() const
{
    return new DCMotorConfigDataData(*this);
}

// Example: assigning a standard record to a DC motor object sets the speeds to 0 and the ramp
// values to 255 here, then MotorConfigDataData sets the end limits to 0xFFFF and clears the
// positions, and StdConfigDataData copies the standard fields. The object keeps its class
// throughout.
DCMotorConfigDataData &DCMotorConfigDataData::operator=(const ConfigDataData &other)
{
    if (&other == this)
        return *this;
    if (const auto *dc = dynamic_cast<const DCMotorConfigDataData *>(&other)) {
        upRollingSpeed = dc->upRollingSpeed;
        downRollingSpeed = dc->downRollingSpeed;
        slowRollingSpeed = dc->slowRollingSpeed;
        softStartValue = dc->softStartValue;
        softStopValue = dc->softStopValue;
        softStartStatus = dc->softStartStatus;
        softStopStatus = dc->softStopStatus;
    } else {
        DCMotorConfigDataData::erase();
    }
    MotorConfigDataData::operator=(other);
    return *this;
}

DCMotorConfigDataData &DCMotorConfigDataData::operator=(const DCMotorConfigDataData &other)
{
    return operator=(static_cast<const ConfigDataData &>(other));
}

bool DCMotorConfigDataData::operator==(const ConfigDataData &other) const
{
    if (const auto *dc = dynamic_cast<const DCMotorConfigDataData *>(&other))
        return compareDCMotor(*dc) && compareMotor(*dc) && compareStd(*dc);
    return MotorConfigDataData::operator==(other);
}

bool DCMotorConfigDataData::compareDCMotor(const DCMotorConfigDataData &other) const
{
    return upRollingSpeed == other.upRollingSpeed
        && downRollingSpeed == other.downRollingSpeed
        && slowRollingSpeed == other.slowRollingSpeed
        && softStartValue == other.softStartValue
        && softStopValue == other.softStopValue
        && softStartStatus == other.softStartStatus
        && softStopStatus == other.softStopStatus;
}

bool DCMotorConfigDataData::updateDCMotorConfig(const DCMotorConfigDataData &other)
{
    if (compareDCMotor(other) && compareMotor(other) && compareStd(other))
        return false;
    // Copied field by field, because operator= would also overwrite the motor and standard layers,
    // which only take part in the comparison above.
    upRollingSpeed = other.upRollingSpeed;
    downRollingSpeed = other.downRollingSpeed;
    slowRollingSpeed = other.slowRollingSpeed;
    softStartValue = other.softStartValue;
    softStopValue = other.softStopValue;
    softStartStatus = other.softStartStatus;
    softStopStatus = other.softStopStatus;
    return true;
}

void DCMotorConfigDataData::erase()
{
    upRollingSpeed = UNKNOWN_ROLLING_SPEED;
    downRollingSpeed = UNKNOWN_ROLLING_SPEED;
    slowRollingSpeed = UNKNOWN_ROLLING_SPEED;
    softStartValue = UNKNOWN_SOFTSTARTSTOP;
    softStopValue = UNKNOWN_SOFTSTARTSTOP;
    // The flags have no unknown value, so after an erase false can also mean not known;
    // isRampValid() looks at the ramp values alone.
    softStartStatus = false;
    softStopStatus = false;
}

// ---- ConfigData ----------------------------------------------------------------

ConfigData::ConfigData()
    : d(unknownRecord<ConfigDataData>())
{
}

ConfigData::ConfigData(const ConfigData &other) = default;

// Takes a share in the object, which is deleted with its last reference. Null must not be passed,
// since getConstData() dereferences d without a test.
ConfigData::ConfigData(ConfigDataData *data)
    : d(data)
{
}

ConfigData::ConfigData(const QExplicitlySharedDataPointer<ConfigDataData> &data)
    : d(data)
{
}

ConfigData::~ConfigData() = default;

ConfigData &ConfigData::operator=(const ConfigData &other)
{
    d = other.d;
    return *this;
}

const ConfigDataData &ConfigData::getConstData() const
{
    return *d;
}

bool ConfigData::isValid() const
{
    return true;
}

bool ConfigData::operator==(const ConfigData &other) const
{
    // Values sharing one object are equal without a look at the fields. Otherwise the left
    // object's virtual operator== compares the layers both have. This equality is not transitive:
    // two motor records with different end limits can both equal the same standard record.
    return d == other.d || *d == *other.d;
}

bool ConfigData::operator!=(const ConfigData &other) const
{
    return !(*this == other);
}

void ConfigData::detach()
{
    // With a count of 1 this value is the sole owner and may write in place. Otherwise it moves to
    // a clone, giving up its reference to the old object, which the other owners keep unchanged.
    if (d->ref.loadRelaxed() != 1)
        d = d->clone();
}

// ---- StdConfigData -------------------------------------------------------------

StdConfigData::StdConfigData()
    : ConfigData(unknownRecord<StdConfigDataData>())
{
}

StdConfigData::StdConfigData(const StdConfigData &other) = default;

StdConfigData::StdConfigData(const ConfigData &other)
    : StdConfigData()
{
    // The delegated constructor has to run first: it gives d an object with a standard layer, and
    // assignLayered() assigns into that object when `other` lacks the layer.
    StdConfigData::operator=(other);
}

StdConfigData::StdConfigData(StdConfigDataData *data)
    : ConfigData(data)
{
}

StdConfigData::StdConfigData(const QExplicitlySharedDataPointer<ConfigDataData> &data)
    : ConfigData(data)
{
}

StdConfigData::~StdConfigData() = default;

StdConfigData &StdConfigData::operator=(const StdConfigData &other)
{
    // Through the virtual assignment: a deeper record behind this reference
    // keeps its own rules.
    operator=(static_cast<const ConfigData &>(other));
    return *this;
}

// If `other` carries a standard layer, d simply points to its object afterwards, so assigning a
// motor record brings the motor layer along even though this type does not show it.
StdConfigData &StdConfigData::operator=(const ConfigData &other)
{
    assignLayered<StdConfigDataData>(other);
    return *this;
}

const StdConfigDataData &StdConfigData::getConstData() const
{
    return static_cast<const StdConfigDataData &>(*d);
}

// Do not hold the reference across a copy of this value: the copy shares the object, and a later
// write through the old reference would change both.
StdConfigDataData &StdConfigData::getData()
{
    detach();
    return static_cast<StdConfigDataData &>(*d);
}

bool StdConfigData::isValid() const
{
    return isVersionValid() && isGroupValid() && isLabelValid();
}

bool StdConfigData::isVersionValid() const
{
    return getConstData().appVersion.isValid();
}

bool StdConfigData::isLabelValid() const
{
    return !getConstData().label.isNull();
}

bool StdConfigData::isSerialValid() const
{
    return !getConstData().serialNumber.isNull();
}

bool StdConfigData::isGroupValid() const
{
    // An empty list is unknown, while {0, 0}, two empty slots, is a known configuration and
    // passes.
    return !getConstData().groups.isEmpty();
}

bool StdConfigData::compareStd(const StdConfigData &other) const
{
    return getConstData().compareStd(other.getConstData());
}

bool StdConfigData::updateStdConfig(const StdConfigData &other)
{
    // Nothing to change: keep sharing rather than detach.
    if (d == other.d || compareStd(other))
        return false;
    return getData().updateStdConfig(other.getConstData());
}

void StdConfigData::eraseData()
{
    // Erases the standard layer even if the object is deeper; a motor layer in it survives.
    getData().StdConfigDataData::erase();
}

// Stays on the standard layer even when both objects are motor records: values differing in
// upEndLimit alone are equal here but unequal when compared as ConfigData.
bool StdConfigData::operator==(const StdConfigData &other) const
{
    return d == other.d || compareStd(other);
}

bool StdConfigData::operator!=(const StdConfigData &other) const
{
    return !(*this == other);
}

// ---- MotorConfigData -----------------------------------------------------------

MotorConfigData::MotorConfigData()
    : StdConfigData(unknownRecord<MotorConfigDataData>())
{
}

MotorConfigData::MotorConfigData(const MotorConfigData &other) = default;

MotorConfigData::MotorConfigData(const ConfigData &other)
    : MotorConfigData()
{
    // From a standard record, the result takes the standard fields and an unknown motor layer, so
    // its isValid() is false.
    MotorConfigData::operator=(other);
}

MotorConfigData::MotorConfigData(MotorConfigDataData *data)
    : StdConfigData(data)
{
}

MotorConfigData::MotorConfigData(const QExplicitlySharedDataPointer<ConfigDataData> &data)
    : StdConfigData(data)
{
}

MotorConfigData::~MotorConfigData() = default;

MotorConfigData &MotorConfigData::operator=(const MotorConfigData &other)
{
    operator=(static_cast<const ConfigData &>(other));
    return *this;
}

MotorConfigData &MotorConfigData::operator=(const ConfigData &other)
{
    assignLayered<MotorConfigDataData>(other);
    return *this;
}

const MotorConfigDataData &MotorConfigData::getConstData() const
{
    return static_cast<const MotorConfigDataData &>(*d);
}

MotorConfigDataData &MotorConfigData::getData()
{
    detach();
    return static_cast<MotorConfigDataData &>(*d);
}

bool MotorConfigData::isValid() const
{
    return isDirectionValid() && isEndLimitsValid() && isMotorIpsValid();
}

bool MotorConfigData::isDirectionValid() const
{
    return getConstData().rotDirection != DTSMotor::UNKNOWN_DIRECTION;
}

bool MotorConfigData::isEndLimitsValid() const
{
    const MotorConfigDataData &data = getConstData();
    // 0 is a known limit: 0 and 1200 pass, while 0 and 0xFFFF do not.
    return data.downEndLimit != 0xFFFF && data.upEndLimit != 0xFFFF;
}

// One incomplete slot spoils the whole list: {500, 40} and {900, 0xFF} together are invalid,
// because the second pct is unknown. An empty list is invalid as well.
bool MotorConfigData::isMotorIpsValid() const
{
    const QList<MotorIpPosition> &ips = getConstData().ips;
    if (ips.isEmpty())
        return false;
    for (const MotorIpPosition &ip : ips) {
        if (ip.pulse == 0xFFFF || ip.pct == 0xFF)
            return false;
    }
    return true;
}

bool MotorConfigData::compareMotor(const MotorConfigData &other) const
{
    return getConstData().compareMotor(other.getConstData());
}

bool MotorConfigData::updateMotorConfig(const MotorConfigData &other)
{
    if (d == other.d || (compareMotor(other) && compareStd(other)))
        return false;
    return getData().updateMotorConfig(other.getConstData());
}

void MotorConfigData::eraseData()
{
    getData().MotorConfigDataData::erase();
}

bool MotorConfigData::operator==(const MotorConfigData &other) const
{
    return d == other.d || (compareMotor(other) && compareStd(other));
}

bool MotorConfigData::operator!=(const MotorConfigData &other) const
{
    return !(*this == other);
}

// ---- DCMotorConfigData ---------------------------------------------------------

DCMotorConfigData::DCMotorConfigData()
    : MotorConfigData(unknownRecord<DCMotorConfigDataData>())
{
}

DCMotorConfigData::DCMotorConfigData(const DCMotorConfigData &other) = default;

DCMotorConfigData::DCMotorConfigData(const ConfigData &other)
    : DCMotorConfigData()
{
    DCMotorConfigData::operator=(other);
}

DCMotorConfigData::DCMotorConfigData(DCMotorConfigDataData *data)
    : MotorConfigData(data)
{
}

DCMotorConfigData::DCMotorConfigData(const QExplicitlySharedDataPointer<ConfigDataData> &data)
    : MotorConfigData(data)
{
}

DCMotorConfigData::~DCMotorConfigData() = default;

DCMotorConfigData &DCMotorConfigData::operator=(const DCMotorConfigData &other)
{
    operator=(static_cast<const ConfigData &>(other));
    return *this;
}

DCMotorConfigData &DCMotorConfigData::operator=(const ConfigData &other)
{
    // A motor record is too shallow to be shared here; its motor and standard layers are copied
    // and the DC layer becomes unknown.
    assignLayered<DCMotorConfigDataData>(other);
    return *this;
}

const DCMotorConfigDataData &DCMotorConfigData::getConstData() const
{
    return static_cast<const DCMotorConfigDataData &>(*d);
}

DCMotorConfigDataData &DCMotorConfigData::getData()
{
    detach();
    return static_cast<DCMotorConfigDataData &>(*d);
}

bool DCMotorConfigData::isValid() const
{
    // isValid() is virtual, so checking the lower layers of this value takes qualified calls such
    // as MotorConfigData::isValid().
    return isSpeedValid() && isRampValid();
}

bool DCMotorConfigData::isSpeedValid() const
{
    const DCMotorConfigDataData &data = getConstData();
    // 0 stands for unknown, so speeds of 17, 24 and 0 fail on the third.
    return data.upRollingSpeed != DCMotorConfigDataData::UNKNOWN_ROLLING_SPEED
        && data.downRollingSpeed != DCMotorConfigDataData::UNKNOWN_ROLLING_SPEED
        && data.slowRollingSpeed != DCMotorConfigDataData::UNKNOWN_ROLLING_SPEED;
}

bool DCMotorConfigData::isRampValid() const
{
    const DCMotorConfigDataData &data = getConstData();
    // Here 255 is the unknown value and 0 is a known one, unlike the speeds.
    return data.softStartValue != DCMotorConfigDataData::UNKNOWN_SOFTSTARTSTOP
        && data.softStopValue != DCMotorConfigDataData::UNKNOWN_SOFTSTARTSTOP;
}

bool DCMotorConfigData::compareDCMotor(const DCMotorConfigData &other) const
{
    return getConstData().compareDCMotor(other.getConstData());
}

bool DCMotorConfigData::updateDCMotorConfig(const DCMotorConfigData &other)
{
    if (d == other.d || (compareDCMotor(other) && compareMotor(other) && compareStd(other)))
        return false;
    return getData().updateDCMotorConfig(other.getConstData());
}

void DCMotorConfigData::eraseData()
{
    getData().DCMotorConfigDataData::erase();
}

bool DCMotorConfigData::operator==(const DCMotorConfigData &other) const
{
    // Chosen by static type, for two DCMotorConfigData operands; with a MotorConfigData on the
    // right, the inherited comparison applies and stops at the motor and standard layers.
    return d == other.d || (compareDCMotor(other) && compareMotor(other) && compareStd(other));
}

bool DCMotorConfigData::operator!=(const DCMotorConfigData &other) const
{
    return !(*this == other);
}
