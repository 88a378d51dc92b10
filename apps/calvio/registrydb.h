#pragma once

#include <zvk.h>
#include <zvkobject.h>

#include <QString>

// Where the device registry keeps its rows. The registry uses the application's
// default SQL connection, so the connection has to be open before the registry
// is first used; without it the registry would make an in-memory one itself.
namespace RegistryDb {

// Opens the default connection on a SQLite file (created when missing), or in
// memory for an empty name. False with the reason when it cannot be opened.
bool open(const QString &file, QString &error);

// For the commands that work on devices an earlier discovery entered: the file
// must exist already (it is never created), open as a SQLite database and hold
// the registry's tables. False with the reason.
bool openExisting(const QString &file, QString &error);

// The uuid of the registry row for a node ID, 0 when there is none.
ZVKObject::UUID uuidOfNode(ZVK::Addr nodeId);

} // namespace RegistryDb

namespace RegistryDb {
// Whether the registry could set up its tables on the open connection (a file
// that is not a SQLite database cannot hold them).
bool check(QString &error);
} // namespace RegistryDb
