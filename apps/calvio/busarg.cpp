/*
 * Turns the text of a bus argument into a BusArgument and opens or builds the bus it describes.
 * read() picks the text from the command line, the environment or the registry and hands it to
 * parse(), which tries the serial prefix, then the mcast prefix, and takes other text as a
 * multicast URI. The remaining methods work from the fields a successful parse has filled,
 * choosing by kind and isUri, so they need a parse that returned true.
 */
#include "busarg.h"

#include "console.h"
#include "registrydb.h"

#include <busfactory.h>
#include <zvkbus.h>
#include <zvkmcastbus.h>

#include <QCommandLineParser>
#include <QFileInfo>

namespace {
const QString kSerialPrefix = QStringLiteral("serial:");
const QString kMCastPrefix = QStringLiteral("mcast:");
const QString kForms = QStringLiteral(
    "expected serial:<port>, mcast:<group>:<port>:<bind address> or a multicast URI <group>:<port>");

// Writes no message: each caller words its own, and port keeps its old value on failure.
bool parsePort(const QString &text, quint16 &port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // The range is tested before the cast to 16 bits, which would otherwise turn 65537 into port
    // 1.
    if (!ok || value == 0 || value > 65535)
        return false;
    port = quint16(value);
    return true;
}

bool parseGroup(const QString &text, QHostAddress &group, QString &error)
{
    if (!group.setAddress(text)) {
        error = QStringLiteral("'%1' is not a multicast group address").arg(text);
        return false;
    }
    // isMulticast() also holds for IPv6 groups such as ff02::1, which the bracketed URI form can
    // carry.
    if (!group.isMulticast()) {
        error =
            QStringLiteral("%1 is not a multicast group address (224.0.0.0 to 239.255.255.255)").arg(text);
        return false;
    }
    return true;
}

bool parseBind(const QString &text, QHostAddress &bind, QString &error)
{
    if (!bind.setAddress(text)) {
        error = QStringLiteral("'%1' is not a bind address").arg(text);
        return false;
    }
    return true;
}
} // namespace

bool BusArgument::parse(const QString &text, const QString &bindOption, BusArgument &out, QString &error)
{
    // Clears what an earlier parse left. A failed parse can leave some fields filled, so out
    // counts only when the result is true.
    out = BusArgument();
    out.text = text;
    const QString bindText = bindOption.isEmpty() ? QString::fromLatin1(DefaultBindAddress) : bindOption;

    if (text.isEmpty()) {
        error = QStringLiteral("no bus given (%1)").arg(kForms);
        return false;
    }

    // The prefix is case-sensitive: "Serial:COM3" falls through to the URI branch, where "Serial"
    // is no address and the text is refused as unknown.
    if (text.startsWith(kSerialPrefix)) {
        out.kind = Serial;
        out.portName = text.mid(kSerialPrefix.size());
        if (out.portName.isEmpty()) {
            error = QStringLiteral("bus identifier '%1' names no serial port").arg(text);
            return false;
        }
        return true;
    }

    out.kind = MCast;
    if (text.startsWith(kMCastPrefix)) {
        // The factory's own rule: exactly three ':' in all.
        const QStringList parts = text.mid(kMCastPrefix.size()).split(QLatin1Char(':'));
        if (parts.size() != 3) {
            error = QStringLiteral("'%1' is not a multicast bus identifier "
                                   "(expected mcast:<group>:<port>:<bind address>)")
                        .arg(text);
            return false;
        }
        if (!parseGroup(parts.at(0), out.group, error))
            return false;
        if (!parsePort(parts.at(1), out.port)) {
            error = QStringLiteral("bus identifier '%1' has no valid port ('%2')").arg(text, parts.at(1));
            return false;
        }
        return parseBind(parts.at(2).isEmpty() ? bindText : parts.at(2), out.bindAddress, error);
    }

    // A multicast URI: "<group>:<port>", the group in brackets when it is IPv6.
    out.isUri = true;
    QString host = text;
    QString portText;
    bool hasPort = false;
    if (text.startsWith(QLatin1Char('['))) {
        // For "[ff02::1]:45000" the bracket closes at index 8, which gives host "ff02::1", rest
        // ":45000" and portText "45000".
        const int close = text.indexOf(QLatin1Char(']'));
        if (close > 0) {
            host = text.mid(1, close - 1);
            const QString rest = text.mid(close + 1);
            hasPort = rest.startsWith(QLatin1Char(':'));
            portText = rest.mid(1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        // One ':' can only divide host from port. An IPv6 address without brackets has at least
        // two, stays whole and ends at the missing port.
        const int colon = text.indexOf(QLatin1Char(':'));
        host = text.left(colon);
        portText = text.mid(colon + 1);
        hasPort = true;
    }
    QHostAddress address;
    if (!address.setAddress(host)) {
        error = QStringLiteral("unknown bus identifier '%1' (%2)").arg(text, kForms);
        return false;
    }
    if (!hasPort || portText.isEmpty()) {
        error = QStringLiteral("Failed to parse MultiCast URI: %1 (no port; a multicast URI is "
                               "<group>:<port>, for example 239.255.0.1:45000)")
                    .arg(text);
        return false;
    }
    if (!parsePort(portText, out.port)) {
        error = QStringLiteral("Failed to parse MultiCast URI: %1 (bad port '%2')").arg(text, portText);
        return false;
    }
    if (!parseGroup(host, out.group, error))
        return false;
    return parseBind(bindText, out.bindAddress, error);
}

QString BusArgument::identifier() const
{
    if (kind == Serial)
        return kSerialPrefix + portName;
    return QStringLiteral("mcast:%1:%2:%3").arg(group.toString()).arg(port).arg(bindAddress.toString());
}

QString BusArgument::uri() const
{
    if (group.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(group.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(group.toString()).arg(port);
}

ZVKBus *BusArgument::createBus(QObject *parent) const
{
    if (kind == Serial)
        return new ZVKBus(portName, parent);
    return new ZVKMCastBus(group, port, identifier(), bindAddress, parent);
}

bool BusArgument::openInBusFactory(QString &error) const
{
    BusFactory *buses = BusFactory::instance();
    // A URI has no room for a bind address, so that travels as an argument of its own; an
    // identifier carries it inside.
    const bool opened =
        isUri ? buses->openMCast(text, QString(), bindAddress.toString()) : buses->openUUID(identifier());
    if (!opened)
        error = buses->lastError().isEmpty() ? QStringLiteral("the bus factory does not know this bus")
                                             : buses->lastError();
    return opened;
}

void BusArgument::addOptions(QCommandLineParser &parser)
{
    parser.addOption(
        {QStringLiteral("bus"),
         QStringLiteral("The bus: serial:<port>, mcast:<group>:<port>:<bind> or <group>:<port>."),
         QStringLiteral("bus")});
    parser.addOption(
        {QStringLiteral("bind"),
         QStringLiteral("Bind address of a multicast bus (default 127.0.0.1: this machine only)."),
         QStringLiteral("address")});
}

int BusArgument::read(const Cli::CommandLine &cl, BusArgument &out, const QString &database, bool withRegistry)
{
    QString text = cl.value(QStringLiteral("bus"));
    QString source = QStringLiteral("--bus");
    // Tests whether the option was given, not whether it is empty: an explicit empty --bus is left
    // for parse() to refuse and is not replaced by another source.
    if (!cl.isSet(QStringLiteral("bus"))) {
        text = qEnvironmentVariable("CALVIO_BUS");
        source = QStringLiteral("CALVIO_BUS");
    }
    if (!cl.isSet(QStringLiteral("bus")) && text.isEmpty() && !database.isEmpty()) {
        text = RegistryDb::rememberedBus(database);
        source = QStringLiteral("the registry %1").arg(database);
    }
    if (!cl.isSet(QStringLiteral("bus")) && text.isEmpty()) {
        QString why = withRegistry ? QStringLiteral("--bus is required (or CALVIO_BUS in the environment, or a "
                                                    "registry file an earlier discovery remembered its bus in)")
                                   : QStringLiteral("--bus is required (or CALVIO_BUS in the environment)");
        // A mistyped --db is the likelier fault then: say that the file is not there.
        if (!database.isEmpty() && !QFileInfo::exists(database))
            why += QStringLiteral("; there is no registry file %1").arg(database);
        return cl.usageError(why);
    }
    QString error;
    if (!parse(text, cl.value(QStringLiteral("bind")), out, error))
        return cl.usageError(source == QLatin1String("--bus") ? error
                                                              : QStringLiteral("%1 (bus from %2)").arg(error, source));
    // Set after parse(), which resets the whole of out.
    out.source = source;
    return -1;
}
