/*
 * Turns node addresses and node types into text and makes the protocol's value types known to Qt's
 * meta-type system. A static object runs the registration while the library loads, so callers need
 * not do it before they use these types.
 */
#include "zvk.h"

#include "dtsmotor.h"
#include "dtsstdproxy.h"
#include "motordiagnostic.h"
#include "zvklogging.h"
#include "zvkmessage.h"

#include <QMetaEnum>

Q_LOGGING_CATEGORY(lcZvk, "zvk")
// Hex dumps of every frame; off unless asked for with QT_LOGGING_RULES.
Q_LOGGING_CATEGORY(lcZvkLowLevel, "zvk.lowlevel", QtWarningMsg)

QString ZVK::toString(Addr addr)
{
    // The mask drops the type bits and zeros pad the ID to six digits, so 0x0700002A gives
    // "00002A".
    return QStringLiteral("%1").arg(addr & NodeIdMask, 6, 16, QLatin1Char('0')).toUpper();
}

QString ZVK::toString(NodeType type)
{
    const QMetaEnum e = QMetaEnum::fromType<NodeType>();
    // Null for a number without an enumerator, such as 9, hence the check before the conversion.
    const char *key = e.valueToKey(int(type));
    return key ? QString::fromLatin1(key) : QString();
}

void ZVK::registerMetaTypes()
{
    // A typedef is a plain unsigned int to the compiler; the name given here lets a queued signal
    // declared with ZVK::Addr find its type.
    qRegisterMetaType<ZVK::Addr>("ZVK::Addr");
    qRegisterMetaType<ZVK::NodeType>("ZVK::NodeType");
    qRegisterMetaType<ZVKMessage>("ZVKMessage");
    qRegisterMetaType<DTSStdProxy::AppVersion>("DTSStdProxy::AppVersion");
    qRegisterMetaType<DTSStdProxy::NetworkStat>("DTSStdProxy::NetworkStat");
    qRegisterMetaType<DTSStdProxy::NetworkErrorStat>("DTSStdProxy::NetworkErrorStat");
    qRegisterMetaType<DTSStdProxy::NetworkConfig>("DTSStdProxy::NetworkConfig");
    qRegisterMetaType<MotorDiagnostic>("MotorDiagnostic");
    qRegisterMetaType<DTSMotor::TurnDirection>("DTSMotor::TurnDirection");
    qRegisterMetaType<DTSMotor::MoveToFunction>("DTSMotor::MoveToFunction");
    qRegisterMetaType<DTSMotor::MoveOfFunction>("DTSMotor::MoveOfFunction");
    qRegisterMetaType<DTSMotor::MoveFunction>("DTSMotor::MoveFunction");
}

namespace {
// Registered when the library is loaded, so signals and QVariants can carry the
// protocol's types before anyone asks.
struct MetaTypeRegistration
{
    MetaTypeRegistration() { ZVK::registerMetaTypes(); }
};
const MetaTypeRegistration registration;
} // namespace
