#pragma once

#include <dtsstdproxy.h>
#include <zvk.h>
#include <zvkobject.h>

#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

class QRandomGenerator;

// The motor models that can be simulated, by the names a user types.
struct SimModel
{
    const char *name;
    ZVKObject::Type type;   // the registry's device type
    ZVK::NodeType nodeType; // the node type the model answers with
};

// One simulated device asked for: a model and a node ID.
struct SiteDevice
{
    const SimModel *model = nullptr;
    ZVK::Addr nodeId = 0;
    DTSStdProxy::AppVersion appVersion; // the application version it reports; invalid: the model's own
};

namespace SimModels {

const QVector<SimModel> &all();
// Case-insensitive; null for an unknown name.
const SimModel *find(const QString &name);
const SimModel *find(ZVKObject::Type type);
// "Corvo40, Merlin45, Wren28, Altair"
QString names();

// Node IDs in hexadecimal, with or without 0x: 1 to FFFFFD (FFFFFF addresses
// every node and FFFFFE is the tool itself).
bool parseNodeId(const QString &text, ZVK::Addr &nodeId, QString &error);
// "<model>:<node id>[:<application version>]", e.g. "Corvo40:1A2B3C" or
// "Corvo40:1A2B3C:5122040-D04".
bool parseStub(const QString &text, SiteDevice &planned, QString &error);
// `count` devices of models taken in turn, on node IDs drawn at random that are
// not in `taken` (which receives them).
QList<SiteDevice> randomSite(int count, QSet<ZVK::Addr> &taken, QRandomGenerator &random);

} // namespace SimModels
