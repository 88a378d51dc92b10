// calvio release: brings back nodes that a discovery left silenced (a run
// killed before it could release them): every node is told, as a broadcast,
// to leave deaf mode and to answer discovery again; then a discovery query
// shows who answers. With a registry, every device it holds that did not
// answer is released one by one, each release acknowledged or named.

#include "busarg.h"
#include "commands.h"
#include "console.h"
#include "registrydb.h"

#include <busdiscovertask.h>
#include <busfactory.h>
#include <objectfactory.h>

#include <buspendingcall.h>
#include <dts.h>
#include <dtsstdproxy.h>
#include <zvkbus.h>
#include <zvkmessage.h>

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {
// Sends the release to the whole bus, asks who answers, and then turns to registry devices that
// stayed quiet. Calls on the bus are asynchronous; each is made to block here by a local event
// loop, so the steps run strictly one after the other. The registry is read before the bus is
// opened, which means a bad registry file ends the command before anything is sent. The answers to
// the query decide which known nodes get a release of their own, and any that do not acknowledge
// it turn the exit code into a failure.
BusPendingCall await(const BusPendingCall &call)
{
    BusPendingCallWatcher watcher(call);
    // A call that is already finished skips the loop, which ends only on the finished signal.
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &BusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return watcher;
}

// The node IDs of the registry's devices, ascending, without duplicates.
QList<ZVK::Addr> registryNodes(QString &error)
{
    QSqlQuery query(ObjectFactory::instance()->database());
    QList<ZVK::Addr> nodes;
    // The database does the sorting and removes duplicates; rows without a node ID are left out,
    // as they would read as 0. An empty list can mean an empty registry or a failed query, so the
    // caller has to look at error.
    if (!query.exec(QStringLiteral("SELECT DISTINCT nodeID FROM Devices WHERE nodeID IS NOT NULL ORDER BY nodeID"))) {
        error = query.lastError().text();
        return nodes;
    }
    while (query.next())
        nodes.append(ZVK::Addr(query.value(0).toUInt()));
    return nodes;
}

QString nodeNames(const QList<ZVK::Addr> &nodes)
{
    QStringList names;
    for (ZVK::Addr node : nodes)
        names.append(ZVK::toString(node));
    return names.join(QStringLiteral(", "));
}

QJsonArray nodeArray(const QList<ZVK::Addr> &nodes)
{
    QJsonArray array;
    for (ZVK::Addr node : nodes)
        array.append(ZVK::toString(node));
    return array;
}
} // namespace

int runReleaseCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("release"),
        QStringLiteral("Lets every node on a bus answer discovery again (after a discovery that was\n"
                       "killed before it released them) and takes it out of deaf mode, then shows\n"
                       "which nodes answer. With --db, every device of that registry that did not\n"
                       "answer is released on its own; exit code 1 when one of them does not\n"
                       "acknowledge it."));
    QCommandLineParser &parser = cl.parser();
    BusArgument::addOptions(parser);
    parser.addOption({QStringLiteral("db"),
                      QStringLiteral("Also release, one by one, the devices of this registry file "
                                     "(default: $CALVIO_DB)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print the result as JSON (for scripts).")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;
    const QString dbFile = RegistryDb::fileArgument(cl);
    // An empty name is an error only when --db was given. Without the option it means that no
    // registry is used, and the command does the broadcast part alone.
    if (cl.isSet(QStringLiteral("db")) && dbFile.isEmpty())
        return cl.usageError(QStringLiteral("--db wants a file name"));
    const bool withDb = !dbFile.isEmpty();
    BusArgument bus;
    const int busRead = BusArgument::read(cl, bus, dbFile);
    if (busRead >= 0)
        return busRead;
    const bool json = cl.isSet(QStringLiteral("json"));

    QString error;
    QList<ZVK::Addr> known;
    if (withDb) {
        if (!RegistryDb::openExisting(dbFile, error))
            return cl.failure(error);
        known = registryNodes(error);
        if (!error.isEmpty())
            return cl.failure(QStringLiteral("cannot read the registry %1: %2").arg(dbFile, error));
    }
    if (!bus.openInBusFactory(error))
        return cl.failure(QStringLiteral("cannot open bus %1: %2").arg(bus.text, error));
    ZVKBus *zvk = BusFactory::instance()->bus();

    // The broadcasts discovery starts with: out of deaf mode, discovery
    // enabled. Neither is acknowledged; the query after them tells.
    DTSStdProxy everyone(ZVK::makeAddr(ZVK::NODETYPE_ALL, ZVK::BroadcastId), zvk);
    const BusPendingCall wake = await(everyone.setNetworkConfig(0xFF, 0xFF, 0xFF, 0xFFFF, 0x00, 0xFF));
    const BusPendingCall clear = await(everyone.setNodeDiscovery(true));
    // Both broadcasts have gone out before either result is looked at, so a failure of the first
    // does not hold back the second. An error here means the sending failed, as no node
    // acknowledges a broadcast.
    for (const BusPendingCall &sent : {wake, clear}) {
        if (sent.error() != BusPendingCall::NoError)
            return cl.failure(QStringLiteral("cannot send the release on %1 (error %2)").arg(bus.text).arg(sent.error()));
    }
    const BusPendingCall query = await(everyone.getNodeAddr());
    if (query.error() != BusPendingCall::NoError)
        return cl.failure(QStringLiteral("discovery query on %1 failed (error %2)").arg(bus.text).arg(query.error()));
    // A set, because a node may answer more than once. Invalid messages and senders that are no
    // device address are dropped, and nodeId() leaves the bare ID, the form in which the
    // registry's nodes are compared below.
    QSet<ZVK::Addr> answering;
    const QList<BusMessage> replies = query.replies();
    for (const BusMessage &reply : replies) {
        const ZVKMessage message(reply);
        if (message.isValid() && BusDiscoverTask::isDeviceAddress(message.srcAddr(true)))
            answering.insert(ZVK::nodeId(message.srcAddr(true)));
    }
    QList<ZVK::Addr> answered = answering.values();
    // QSet has no fixed order; sorting makes the output the same for the same set of nodes.
    std::sort(answered.begin(), answered.end());

    // Devices of the registry that kept quiet: one release each, acknowledged.
    QList<ZVK::Addr> released, silent;
    // Without a registry known is empty and the loop does nothing. It runs in ascending order, so
    // released and silent need no sorting of their own.
    for (ZVK::Addr node : qAsConst(known)) {
        // A row no single node can have is never a destination.
        if (answering.contains(node) || !ZVK::isSingleNode(node))
            continue;
        // The registry query reads only the node ID and not the type, so the address is built with
        // NODETYPE_ANY.
        DTSStdProxy one(ZVK::makeAddr(ZVK::NODETYPE_ANY, node), zvk);
        bool acknowledged = false;
        for (int attempt = 0; attempt < BusDiscoverTask::MaxAttempts && !acknowledged; ++attempt) {
            const BusPendingCall call = await(one.setNodeDiscovery(true));
            // Both conditions are needed: a call can end without an error and still bring a reply
            // that is no acknowledgement. Such a reply counts as a failed attempt and the release
            // is sent again, up to MaxAttempts times in all.
            acknowledged = call.error() == BusPendingCall::NoError
                && ZVKMessage(call.reply()).cmd() == DTS::AckCmd;
        }
        (acknowledged ? released : silent).append(node);
    }

    if (json) {
        QJsonObject document{{QStringLiteral("bus"), BusFactory::instance()->busUUID()},
                             {QStringLiteral("answering"), nodeArray(answered)}};
        // These keys appear only with a registry, so a script can tell "no registry was used" from
        // "nothing had to be released", which gives empty arrays.
        if (withDb) {
            document.insert(QStringLiteral("database"), dbFile);
            document.insert(QStringLiteral("released"), nodeArray(released));
            document.insert(QStringLiteral("notAcknowledged"), nodeArray(silent));
        }
        Cli::printJson(QJsonDocument(document));
    } else {
        Cli::print(QStringLiteral("Release sent on %1: %2 node(s) answer discovery%3%4.")
                       .arg(BusFactory::instance()->busUUID())
                       .arg(answered.size())
                       .arg(answered.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(nodeNames(answered)))
                       .arg(released.isEmpty() ? QString()
                                               : QStringLiteral("; released on their own: %1").arg(nodeNames(released))));
    }
    // Reported after the result, so the nodes that did answer are shown even when the command
    // fails.
    if (!silent.isEmpty())
        return cl.failure(QStringLiteral("%1 device(s) of the registry did not acknowledge their release: %2")
                              .arg(silent.size())
                              .arg(nodeNames(silent)));
    return Cli::Success;
}
