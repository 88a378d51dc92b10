// calvio control: moves or stops every member of a group address, or every node
// of one node type, with a single frame that nobody answers. The command ends
// once the frame has left on the bus.

#include "busarg.h"
#include "commands.h"
#include "console.h"
#include "devicejobtable.h"
#include "registrydb.h"

#include <bcastcontrol.h>
#include <busfactory.h>
#include <groupcontrol.h>

#include <zvkbus.h>
#include <zvkmessage.h>

#include <QCommandLineParser>
#include <QEventLoop>
#include <QJsonObject>
#include <QMetaEnum>
#include <QTimer>

#include <functional>

namespace {

// How long a frame may wait for the line before the command gives up on it.
constexpr int kLeaveMs = 3000;

bool parseNodeType(const QString &text, ZVK::NodeType &type)
{
    // "all" is matched before the enum is searched. Without a match, type keeps the value the
    // caller gave it.
    if (text.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        type = ZVK::NODETYPE_ALL;
        return true;
    }
    const QMetaEnum types = QMetaEnum::fromType<ZVK::NodeType>();
    for (int i = 0; i < types.keyCount(); ++i) {
        // Cuts nine characters, the length of the prefix, without looking at them, so each key of
        // the enum is taken to begin with NODETYPE_.
        const QString key = QString::fromLatin1(types.key(i)).mid(int(qstrlen("NODETYPE_")));
        if (key.compare(text, Qt::CaseInsensitive) == 0) {
            type = ZVK::NodeType(types.value(i));
            return true;
        }
    }
    return false;
}

// Every node type but "all", which the texts name first.
QString nodeTypeNames()
{
    // Read from the same enum that parseNodeType() searches, so the help and the error text list
    // names that it accepts.
    QStringList names;
    const QMetaEnum types = QMetaEnum::fromType<ZVK::NodeType>();
    for (int i = 0; i < types.keyCount(); ++i) {
        if (types.value(i) != ZVK::NODETYPE_ALL)
            names << QString::fromLatin1(types.key(i)).mid(int(qstrlen("NODETYPE_"))).toLower();
    }
    return names.join(QStringLiteral(", "));
}

// The request as the four calls both controls offer; `send` makes it on one.
struct Request
{
    // Completes the sentence "Sent ... to ..." and goes into the JSON report as it stands.
    QString text;
    // Both functions are set together by a successful makeRequest(), and the caller runs one of
    // them. They capture their values by copy, because they run after the locals of makeRequest()
    // are gone.
    std::function<void(ZVK::Addr group)> toGroup;
    std::function<void(ZVK::NodeType type)> toType;
};

// Only checks the words and prepares the calls; nothing is sent here. It can therefore run before
// a bus is chosen, and a mistyped request ends as a usage error with no bus opened.
bool makeRequest(const QStringList &args, const Cli::CommandLine &cl, Request &out, QString &error)
{
    const QString usage = QStringLiteral("usage: control down|up [--for <seconds>] | stop | to ip|pulse|percent <n> "
                                         "| next down|up");
    const QString what = args.value(0);
    const bool timed = cl.isSet(QStringLiteral("for"));
    if ((what == QLatin1String("down") || what == QLatin1String("up")) && args.size() == 1) {
        const bool up = what == QLatin1String("up");
        if (!timed) {
            out.text = up ? QStringLiteral("move to the up end") : QStringLiteral("move to the down end");
            out.toGroup = [up](ZVK::Addr g) {
                GroupControl::instance()->moveTo(g, up ? GroupControl::MVTO_UP : GroupControl::MVTO_DOWN, 0);
            };
            out.toType = [up](ZVK::NodeType t) {
                BCastControl::instance()->moveTo(t, up ? BCastControl::MVTO_UP : BCastControl::MVTO_DOWN, 0);
            };
            return true;
        }
        // The duration is counted in tenths of a second and sent as one byte: 2.5 s is 25, and the
        // longest, 25.5 s, is 255, the highest value a uchar holds.
        int tenths = 0;
        if (!DeviceJobTable::parseDuration(cl.value(QStringLiteral("for")), tenths, error))
            return false;
        const uchar duration = uchar(tenths);
        out.text = QStringLiteral("move %1 for %2 s").arg(what).arg(tenths / 10.0);
        out.toGroup = [up, duration](ZVK::Addr g) {
            GroupControl::instance()->move(g, up ? GroupControl::MV_UP : GroupControl::MV_DOWN, duration);
        };
        out.toType = [up, duration](ZVK::NodeType t) {
            BCastControl::instance()->move(t, up ? BCastControl::MV_UP : BCastControl::MV_DOWN, duration);
        };
        return true;
    }
    // The timed moves have returned by now, so --for beside stop, next or to is refused instead of
    // being dropped without a word.
    if (timed) {
        error = QStringLiteral("--for goes with control down or control up");
        return false;
    }
    if (what == QLatin1String("stop") && args.size() == 1) {
        out.text = QStringLiteral("stop");
        out.toGroup = [](ZVK::Addr g) { GroupControl::instance()->stop(g); };
        out.toType = [](ZVK::NodeType t) { BCastControl::instance()->stop(t); };
        return true;
    }
    if (what == QLatin1String("next") && args.size() == 2
        && (args.at(1) == QLatin1String("down") || args.at(1) == QLatin1String("up"))) {
        const bool up = args.at(1) == QLatin1String("up");
        out.text = QStringLiteral("move to the next position %1").arg(args.at(1));
        out.toGroup = [up](ZVK::Addr g) {
            GroupControl::instance()->moveOf(g, up ? GroupControl::MVOF_IP_UP : GroupControl::MVOF_IP_DOWN, 0);
        };
        out.toType = [up](ZVK::NodeType t) {
            BCastControl::instance()->moveOf(t, up ? BCastControl::MVOF_IP_UP : BCastControl::MVOF_IP_DOWN, 0);
        };
        return true;
    }
    if (what == QLatin1String("to") && args.size() == 3) {
        const QString kind = args.at(1);
        int value = 0;
        // Holds the move function as a plain number, because the two controls have an enum each.
        // The closures below cast this one number to either enum, so the MoveToFunction values of
        // GroupControl and BCastControl must agree.
        int function = 0;
        if (!DeviceJobTable::parseMoveTarget(kind, args.at(2), function, value, error))
            return false;
        // The cast to 16 bits cuts off higher bits, so it counts on parseMoveTarget() having
        // refused a value that does not fit.
        const ushort position = ushort(value);
        out.text = QStringLiteral("move to %1 %2").arg(kind).arg(value);
        out.toGroup = [function, position](ZVK::Addr g) {
            GroupControl::instance()->moveTo(g, GroupControl::MoveToFunction(function), position);
        };
        out.toType = [function, position](ZVK::NodeType t) {
            BCastControl::instance()->moveTo(t, BCastControl::MoveToFunction(function), position);
        };
        return true;
    }
    // Reached by an unknown word, by no word at all and by a known word with the wrong number of
    // arguments.
    error = usage;
    return false;
}

} // namespace

// Checks the request, then the target, then the bus argument, and opens the bus only when all
// three hold. The frame is sent last, once the code that watches for it is in place.
int runControlCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("control"),
        QStringLiteral("Moves or stops every motor of a group address (--group) or every node of one\n"
                       "node type (--broadcast) with one frame. Nothing answers such a frame: the\n"
                       "command ends once it has left on the bus, and cannot tell who acted on it.\n"
                       "Node types: all, %1.")
            .arg(nodeTypeNames()),
        QStringLiteral("down|up [--for <seconds>] | stop | to ip|pulse|percent <n> | next down|up"));
    BusArgument::addOptions(cl.parser());
    cl.parser().addOption({QStringLiteral("db"),
                           QStringLiteral("A registry file whose bus to use when --bus is not given (default: "
                                          "$CALVIO_DB)."),
                           QStringLiteral("file")});
    cl.parser().addOption({QStringLiteral("group"), QStringLiteral("The group address (hexadecimal)."),
                           QStringLiteral("address")});
    cl.parser().addOption({QStringLiteral("broadcast"), QStringLiteral("Every node of this type (or all)."),
                           QStringLiteral("type")});
    cl.parser().addOption({QStringLiteral("for"),
                           QStringLiteral("Run for this long (0.1 to 25.5 seconds) instead of to the end."),
                           QStringLiteral("seconds")});
    cl.parser().addOption({QStringLiteral("json"), QStringLiteral("Print what was sent as JSON.")});
    // The longest request, such as "to percent 50", has three words.
    const int parsed = cl.parse(arguments, 3);
    if (parsed >= 0)
        return parsed;

    QString error;
    Request request;
    if (!makeRequest(cl.positional(), cl, request, error))
        return cl.usageError(error);
    const bool toGroup = cl.isSet(QStringLiteral("group"));
    // The two flags are equal when both options are given and when neither is, so one test refuses
    // both cases.
    if (toGroup == cl.isSet(QStringLiteral("broadcast")))
        return cl.usageError(QStringLiteral("say who moves: --group <address> or --broadcast <type>"));
    ZVK::Addr group = 0;
    ZVK::NodeType type = ZVK::NODETYPE_ALL;
    QString target;
    if (toGroup) {
        bool ok = false;
        const QString text = cl.value(QStringLiteral("group"));
        // The digits are read as hexadecimal with or without 0x: "100" is group 256, and "A001"
        // and "0x00A001" are the same group.
        group = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toUInt(&ok, 16)
                                                                           : text.toUInt(&ok, 16);
        if (!ok || group == 0 || group > ZVK::NodeIdMask)
            return cl.usageError(QStringLiteral("--group '%1' is not a group address (hexadecimal, 1 to FFFFFF)").arg(text));
        target = QStringLiteral("group %1").arg(ZVK::toString(group));
    } else {
        const QString text = cl.value(QStringLiteral("broadcast"));
        if (!parseNodeType(text, type))
            return cl.usageError(QStringLiteral("--broadcast '%1' is not a node type (all, %2)").arg(text, nodeTypeNames()));
        target = type == ZVK::NODETYPE_ALL ? QStringLiteral("every node") : QStringLiteral("every %1").arg(text);
    }
    BusArgument bus;
    const int busRead = BusArgument::read(cl, bus, RegistryDb::fileArgument(cl));
    if (busRead >= 0)
        return busRead;
    if (!bus.openInBusFactory(error))
        return cl.failure(QStringLiteral("cannot open bus %1: %2").arg(bus.text, error));

    // The controls send on the factory's bus; the command waits until the frame
    // is on the line.
    ZVKBus *line = BusFactory::instance()->bus();
    // Tells the two ends of the wait apart: the loop quits when the frame has left and also when
    // time runs out, and only the first sets this.
    bool left = false;
    QEventLoop loop;
    // Connected before the request is made, so a frame written during that call is seen too.
    QObject::connect(line, &Bus::bytesWritten, &loop, [&](const QByteArray &frame) {
        const ZVKMessage sent(frame);
        // Other traffic may be written on this bus, so only a valid frame with this host as its
        // source counts as the command's own.
        if (sent.isValid() && sent.srcAddr(true) == ZVK::hostAddr()) {
            left = true;
            loop.quit();
        }
    });
    QTimer::singleShot(kLeaveMs, &loop, &QEventLoop::quit);
    if (toGroup)
        request.toGroup(group);
    else
        request.toType(type);
    // If the frame left during the call above, quit() ran on a loop that had not started and had
    // no effect; exec() would then sit out the full three seconds.
    if (!left)
        loop.exec();
    if (!left)
        return cl.failure(QStringLiteral("the frame to %1 did not leave on %2").arg(target, bus.text));

    if (cl.json()) {
        // "sent" can be a constant, because a frame that did not leave has returned as a failure
        // above.
        Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("command"), QStringLiteral("control")},
                                                 {QStringLiteral("bus"), BusFactory::instance()->busUUID()},
                                                 {QStringLiteral("target"), target},
                                                 {QStringLiteral("request"), request.text},
                                                 {QStringLiteral("sent"), true},
                                                 {QStringLiteral("exitCode"), 0}}));
    } else {
        Cli::print(QStringLiteral("Sent %1 to %2.").arg(request.text, target));
    }
    return Cli::Success;
}
