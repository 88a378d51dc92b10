#pragma once

#include <zvkobject.h>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class InterruptWatcher;

// A site snapshot: every setting the read jobs can take from chosen devices,
// per device the value of each setting or the error of its read. A failed read
// stays an error in the document; nothing ever stands in for it.
//
// The document (format "calvio-snapshot"):
//   version   the format version (Snapshot::kVersion); a newer one is refused
//   savedAt   ISO 8601 time in UTC
//   savedBy   "calvio <version>"
//   site      {bus, database, selection}
//   devices   [{uuid, nodeID, model, settings: {name: value}, failed: {name: error}}]
namespace Snapshot {

constexpr int kVersion = 1;

struct Options
{
    bool statistics = false;  // the network statistics too
    bool diagnostics = false; // the motors' diagnostic counters too
};

// Reads the devices, one group job per setting over the devices whose model
// has it. False only when the run itself could not go on (`error` says why).
bool read(const QList<ZVKObject::UUID> &devices, const Options &options, InterruptWatcher *interrupts,
          QJsonArray &out, QString &error);

// The device entries of a document, checked: format, version (a newer one is
// refused), and every entry's fields of the right types. False with the reason.
bool check(const QJsonObject &document, QString &error);
bool load(const QString &path, QJsonObject &document, QString &error);
// Writes the whole document or nothing (the file is replaced only when complete).
bool save(const QString &path, const QJsonObject &document, QString &error);

// The settings of a device flattened to comparable scalars: "limits.down",
// "ips.3", "groups" ... Statistics and diagnostics are not compared (they
// count and change on their own).
QJsonObject flatten(const QJsonObject &settings);

// A difference: a device missing or new, or one setting of a device.
struct Difference
{
    QString uuid;
    QString nodeId;
    QString model;
    QString setting; // empty for a device missing or new
    QString before;  // text of the first side's value, or "failed: <error>"
    QString after;
    QString what;    // "changed", "missing", "new", "model", "read failed"
};
QList<Difference> diff(const QJsonArray &a, const QJsonArray &b);

// "—" for null, the number or text otherwise.
QString valueText(const QJsonValue &value);

} // namespace Snapshot
