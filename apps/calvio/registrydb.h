#pragma once

#include <zvk.h>
#include <zvkobject.h>

#include <QString>

namespace Cli {
class CommandLine;
}

// Where the device registry keeps its rows. The registry uses the application's
// default SQL connection, so the connection has to be open before the registry
// is first used; without it the registry would make an in-memory one itself.
namespace RegistryDb {

// The registry file a command works on: --db, else the environment variable
// CALVIO_DB; empty when neither names one.
QString fileArgument(const Cli::CommandLine &cl);

// Opens the default connection on a SQLite file (created when missing), or in
// memory for an empty name. False with the reason when it cannot be opened.
bool open(const QString &file, QString &error);

// Whether the registry could set up its tables on the open connection (a file
// that is not a SQLite database cannot hold them).
bool check(QString &error);

// For the commands that work on devices an earlier discovery entered: the file
// must exist already and hold the registry's tables. Nothing is written to a
// file that does not: it is neither created nor given a schema. False with
// the reason.
bool openExisting(const QString &file, QString &error);

// The uuid of the registry row for a node ID, 0 when there is none.
ZVKObject::UUID uuidOfNode(ZVK::Addr nodeId);

// The bus a registry file was last discovered on, so that later commands on
// the same site need not name it: written by discovery into the open registry,
// read from a file without opening the registry (empty when it holds none).
bool rememberBus(const QString &identifier, QString &error);
QString rememberedBus(const QString &file);

} // namespace RegistryDb
