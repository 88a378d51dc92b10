#pragma once

#include "models.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// Project files for the commands: a site loaded into the engine's simulated
// devices (StubsFactory) through its project loader, and what the commands
// show of the devices it holds.
namespace Project {

// Loads `file` (JSON, or the Hubline export for a name ending in ".buco") into
// StubsFactory. False with the reason in `error`; what the loader skipped is
// printed on stderr as one note per problem, prefixed with `command`, and
// counted in `problems`.
bool load(const QString &command, const QString &file, QString &error, int *problems = nullptr);
// Writes every device of StubsFactory to `file` as a JSON project.
bool save(const QString &file, QString &error);
// Whether `file` can be written later (an existing file that can be written,
// or a new one in a folder that exists); false with the reason.
bool checkWritable(const QString &file, QString &error);

// The devices of StubsFactory, in node ID order.
QList<SiteDevice> site();
// One device of StubsFactory as JSON: nodeID, type, nodeType, downLimit,
// label, groups (every slot up to the last one in use).
QJsonObject deviceJson(ZVK::Addr nodeId);

} // namespace Project
