/*
 * Reads device settings into JSON, stores and validates such snapshots, and compares two of them.
 * read runs one job per setting over the devices that have it and sorts the results into settings
 * and failed. Its array is what check expects under "devices" in a document, and load passes a
 * document on only after check accepts it. diff pairs the devices of two arrays by uuid and
 * compares their settings in the flat form made by flatten. The setting names in the table are
 * also the JSON keys, so read, check, flatten and diff all depend on them.
 */
#include "snapshot.h"

#include "devicejobs.h"
#include "devicejobtable.h"
#include "grouprun.h"

#include <objectfactory.h>
#include <zvkdcmotorobject.h>
#include <zvkmotorobject.h>
#include <zvkstdobject.h>

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <limits>

namespace Snapshot {

namespace {

// The object class a device must have before a setting is asked of it; has() maps each value to a
// class.
enum Needs { Std, Motor, DCMotor };

// A setting, the job that reads it, and the models that have it.
struct Setting
{
    const char *name;
    // Selects the job for GroupRun and the matching capture in DeviceJobTable, so both have to
    // know the name.
    const char *job;
    Needs needs;
    const char *key; // the one captured field that is the value; null keeps the whole capture
};

// The settings are read in this order. A name here becomes a key in saved snapshots, so renaming
// one makes older files differ from new ones, and check() lists the expected type of each name as
// well.
const QList<Setting> &settings()
{
    static const QList<Setting> table = {
        {"label", "GetLabelJob", Std, "label"},
        {"groups", "GetGroupsJob", Std, "groups"},
        {"version", "GetFwVersionJob", Std, "version"},
        {"direction", "GetDirectionJob", Motor, "direction"},
        {"limits", "GetEndLimitsJob", Motor, nullptr},
        {"ips", "GetMotorIpsJob", Motor, "ips"},
        {"speeds", "GetSpeedJob", DCMotor, nullptr},
        {"ramps", "GetRampJob", DCMotor, nullptr},
    };
    return table;
}

// Tests the object's real class, so a class derived from the one asked for qualifies too.
bool has(const ZVKObject *object, Needs needs)
{
    switch (needs) {
    case Std:
        return qobject_cast<const ZVKStdObject *>(object);
    case Motor:
        return qobject_cast<const ZVKMotorObject *>(object);
    case DCMotor:
        return qobject_cast<const ZVKDCMotorObject *>(object);
    }
    return false;
}

// Plain decimal without padding, the one spelling that check() accepts. Text also keeps the number
// clear of JSON's floating-point numbers.
QString uuidText(ZVKObject::UUID uuid)
{
    return QString::number(uuid);
}

// Padded to six upper-case digits: 0x1A2B becomes "001A2B".
QString nodeText(ZVK::Addr node)
{
    return QStringLiteral("%1").arg(uint(node), 6, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// A device that fails to answer does not fail the call; its error goes under "failed". False means
// that a run as a whole did not go through, and out is then untouched, because devices are
// appended only at the end.
bool read(const QList<ZVKObject::UUID> &devices, const Options &options, InterruptWatcher *interrupts,
          QJsonArray &out, QString &error)
{
    // A copy, so the two optional readings join this call alone and not the static table.
    QList<Setting> table = settings();
    if (options.statistics)
        table.append({"statistics", "GetNetworkStatsJob", Std, nullptr});
    if (options.diagnostics)
        table.append({"diagnostics", "GetMotorDiagnosticJob", Motor, nullptr});

    struct Entry
    {
        QJsonObject head;
        QJsonObject values;
        QJsonObject failed;
    };
    QHash<ZVKObject::UUID, Entry> entries;
    // Holds the shared pointers until the end, so the objects stay alive across the runs.
    QHash<ZVKObject::UUID, QSharedPointer<ZVKObject>> objects;
    for (ZVKObject::UUID uuid : devices) {
        // A reference into the hash is good until the next insertion, so it is fetched anew for
        // each device.
        Entry &e = entries[uuid];
        e.head.insert(QStringLiteral("uuid"), uuidText(uuid));
        QSharedPointer<ZVKObject> object = ObjectFactory::instance()->object(uuid);
        if (!object) {
            // The entry stays in the result with this one failure and without nodeID or model,
            // which is why check() does not insist on a model.
            e.failed.insert(QStringLiteral("device"), QStringLiteral("not in the registry"));
            continue;
        }
        objects.insert(uuid, object);
        e.head.insert(QStringLiteral("nodeID"), nodeText(object->address()));
        e.head.insert(QStringLiteral("model"), ZVKObject::typeToString(object->type()));
    }

    for (const Setting &s : table) {
        QList<ZVKObject::UUID> chosen;
        for (ZVKObject::UUID uuid : devices)
            if (objects.contains(uuid) && has(objects.value(uuid).data(), s.needs))
                chosen.append(uuid);
        // No run is started for a setting that none of the devices has; its name then appears
        // neither as a value nor as a failure.
        if (chosen.isEmpty())
            continue;
        const QString job = QString::fromLatin1(s.job);
        GroupRun run(job, chosen);
        run.setCapture([job](const ZVKObject &object) { return DeviceJobTable::capture(job, {}, object); });
        const bool ran = run.exec(QStringLiteral("Reading %1").arg(QLatin1String(s.name)), interrupts);
        if (!ran) {
            error = run.errorString();
            return false;
        }
        const QString name = QString::fromLatin1(s.name);
        for (const DeviceOutcome &outcome : run.outcomes()) {
            Entry &e = entries[outcome.uuid];
            if (!outcome.ok) {
                e.failed.insert(name, outcome.error.isEmpty() ? QStringLiteral("failed") : outcome.error);
                continue;
            }
            // With a key, one field is lifted out, so "label" holds the text itself. Without one,
            // the whole captured object becomes the value, as for "limits".
            const QJsonValue value = s.key ? outcome.values.value(QLatin1String(s.key)) : QJsonValue(outcome.values);
            // A job can succeed and still capture nothing. That counts as a failed read, but an
            // empty array is a value: a device without groups gives [].
            if (value.isUndefined() || (value.isObject() && value.toObject().isEmpty()))
                e.failed.insert(name, QStringLiteral("the job left no value"));
            else
                e.values.insert(name, value);
        }
    }

    // Follows the caller's list, since the hash has no order of its own.
    for (ZVKObject::UUID uuid : devices) {
        Entry e = entries.value(uuid);
        QJsonObject device = e.head;
        device.insert(QStringLiteral("settings"), e.values);
        device.insert(QStringLiteral("failed"), e.failed);
        out.append(device);
    }
    return true;
}

// Stops at the first problem and names the device by its place in the list, counted from 1.
// Settings with unknown names pass, as do missing ones, because a model may lack them.
bool check(const QJsonObject &document, QString &error)
{
    if (document.value(QStringLiteral("format")).toString() != QLatin1String("calvio-snapshot")) {
        error = QStringLiteral("not a calvio snapshot (no \"format\": \"calvio-snapshot\")");
        return false;
    }
    const QJsonValue version = document.value(QStringLiteral("version"));
    // toInt() gives 0 for a number that is not whole, so 1.5 fails the comparison with 0, and 0 or
    // a negative number fails the last test.
    if (!version.isDouble() || version.toDouble() != double(version.toInt()) || version.toInt() < 1) {
        error = QStringLiteral("the snapshot has no valid version");
        return false;
    }
    if (version.toInt() > kVersion) {
        error = QStringLiteral("the snapshot is of format version %1; this calvio reads versions up to %2 "
                               "(use a newer calvio)")
                    .arg(version.toInt())
                    .arg(kVersion);
        return false;
    }
    const QJsonValue devices = document.value(QStringLiteral("devices"));
    if (!devices.isArray()) {
        error = QStringLiteral("the snapshot has no device list");
        return false;
    }
    QSet<QString> seen;
    int index = 0;
    for (const QJsonValue &value : devices.toArray()) {
        ++index;
        // An entry that is not an object gives an empty one here, so the lines down to the test
        // below work on empty values.
        const QJsonObject d = value.toObject();
        const QString uuid = d.value(QStringLiteral("uuid")).toString();
        // Written the one way this tool writes it: a restore takes the number as a
        // registry uuid, so " 12", "012" or a value beyond 32 bits (which would wrap
        // onto another device) is no uuid.
        bool number = false;
        const qulonglong uuidValue = uuid.toULongLong(&number);
        number = number && uuidValue > 0 && uuidValue <= std::numeric_limits<ZVKObject::UUID>::max()
            && QString::number(uuidValue) == uuid;
        const auto bad = [&](const QString &why) {
            error = QStringLiteral("device %1 of the snapshot: %2").arg(index).arg(why);
            return false;
        };
        if (!value.isObject() || !number)
            return bad(QStringLiteral("no valid uuid (a registry uuid, 1 to 4294967295, in decimal)"));
        // diff looks devices up by uuid, so a repeated one would hide another entry. The text can
        // be compared as it stands because the test above admits one spelling per number.
        if (seen.contains(uuid))
            return bad(QStringLiteral("uuid %1 appears twice").arg(uuid));
        seen.insert(uuid);
        // Both are required even when they are empty, as read() writes them for each device.
        if (!d.value(QStringLiteral("settings")).isObject() || !d.value(QStringLiteral("failed")).isObject())
            return bad(QStringLiteral("settings and failed must be objects"));
        if (d.contains(QStringLiteral("model")) && !d.value(QStringLiteral("model")).isString())
            return bad(QStringLiteral("model is not text"));
        const QJsonObject failed = d.value(QStringLiteral("failed")).toObject();
        for (auto it = failed.begin(); it != failed.end(); ++it)
            if (!it.value().isString())
                return bad(QStringLiteral("the error of %1 is not text").arg(it.key()));
        const QJsonObject s = d.value(QStringLiteral("settings")).toObject();
        // Keeps the rule that read() sets up: a setting has either a value or an error, so diff
        // need not choose between them.
        for (auto it = s.begin(); it != s.end(); ++it)
            if (failed.contains(it.key()))
                return bad(QStringLiteral("%1 is both a value and a failed read").arg(it.key()));
        // True for an absent setting too; only a value that is present must have the type that
        // read() gives it.
        const auto type = [&](const char *name, QJsonValue::Type t) {
            return !s.contains(QLatin1String(name)) || s.value(QLatin1String(name)).type() == t;
        };
        if (!type("label", QJsonValue::String) || !type("groups", QJsonValue::Array) || !type("version", QJsonValue::String)
            || !type("direction", QJsonValue::String) || !type("limits", QJsonValue::Object)
            || !type("ips", QJsonValue::Array) || !type("speeds", QJsonValue::Object) || !type("ramps", QJsonValue::Object))
            return bad(QStringLiteral("a setting has the wrong type"));
    }
    return true;
}

// document is assigned before it is checked, so after a false result it may hold the refused
// content and must not be used.
bool load(const QString &path, QJsonObject &document, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        error = QStringLiteral("%1 is not a JSON document: %2").arg(path, parse.errorString());
        return false;
    }
    document = doc.object();
    if (!check(document, error)) {
        error = QStringLiteral("%1: %2").arg(path, error);
        return false;
    }
    return true;
}

bool save(const QString &path, const QJsonObject &document, QString &error)
{
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a failure on
    // the way leaves an existing snapshot as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
    // A short write ends the save before commit(). The size test comes first so that incomplete
    // text does not replace the old file.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString valueText(const QJsonValue &value)
{
    // An object whole, so that a reader sees which number is which.
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return DeviceJobs::valueText(value);
}

// Gives each comparable value a name of its own, so that diff can report one field and not a whole
// object. A field x of "speeds" becomes "speeds.x", while a plain value keeps its name.
QJsonObject flatten(const QJsonObject &settings)
{
    QJsonObject flat;
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const QString key = it.key();
        // These are read on request and are not settings to compare, so they get no flat names.
        if (key == QLatin1String("statistics") || key == QLatin1String("diagnostics"))
            continue;
        if (key == QLatin1String("ips") && it.value().isArray()) {
            for (const QJsonValue &ip : it.value().toArray()) {
                const QJsonObject o = ip.toObject();
                // Named by the ip number and not by the position in the array, so a different
                // order is no difference. The entry with ip 3 becomes "ips.3" with its pulses and
                // percent joined by a slash.
                flat.insert(QStringLiteral("ips.%1").arg(o.value(QStringLiteral("ip")).toInt()),
                            QStringLiteral("%1/%2").arg(valueText(o.value(QStringLiteral("pulses"))),
                                                        valueText(o.value(QStringLiteral("percent")))));
            }
        } else if (it.value().isObject()) {
            const QJsonObject o = it.value().toObject();
            for (auto f = o.begin(); f != o.end(); ++f)
                flat.insert(key + QLatin1Char('.') + f.key(), f.value().isNull() ? QJsonValue(QStringLiteral("-")) : f.value());
        } else {
            // Other arrays, such as "groups", become one text and so are compared as one value; a
            // change in one group shows the list before and after.
            flat.insert(key, it.value().isArray() ? QJsonValue(valueText(it.value())) : it.value());
        }
    }
    return flat;
}

namespace {
// The failed reads, under the flat names their values would have had.
bool failedFor(const QJsonObject &failed, const QString &flatKey, QString &error)
{
    // A failed read is recorded under the setting's name, but the other side may have its fields:
    // "speeds.x" is therefore looked up as "speeds".
    const QString head = flatKey.section(QLatin1Char('.'), 0, 0);
    if (!failed.contains(head))
        return false;
    error = failed.value(head).toString();
    return true;
}
} // namespace

// a is the earlier state and b the later one. Devices of a come first in their order, then those
// found only in b. Both arrays are expected to hold a uuid once, as check() makes sure for loaded
// files. The node ID is carried along for display and is not compared.
QList<Difference> diff(const QJsonArray &a, const QJsonArray &b)
{
    QList<Difference> out;
    QHash<QString, QJsonObject> second;
    // Remembers the order of b for the new devices at the end, which the hash would lose.
    QStringList order;
    for (const QJsonValue &v : b) {
        second.insert(v.toObject().value(QStringLiteral("uuid")).toString(), v.toObject());
        order << v.toObject().value(QStringLiteral("uuid")).toString();
    }
    QSet<QString> firstUuids;
    for (const QJsonValue &v : a) {
        const QJsonObject d = v.toObject();
        const QString uuid = d.value(QStringLiteral("uuid")).toString();
        firstUuids.insert(uuid);
        Difference base{uuid, d.value(QStringLiteral("nodeID")).toString(), d.value(QStringLiteral("model")).toString(),
                        QString(), QString(), QString(), QString()};
        if (!second.contains(uuid)) {
            // The row has no setting, as the whole device is absent from b.
            base.what = QStringLiteral("missing");
            out << base;
            continue;
        }
        const QJsonObject o = second.value(uuid);
        // A different model under the same uuid gives this single row. Its settings are not
        // compared, since the two models may not have the same ones.
        if (o.value(QStringLiteral("model")).toString() != base.model) {
            base.what = QStringLiteral("model");
            base.before = base.model;
            base.after = o.value(QStringLiteral("model")).toString();
            out << base;
            continue;
        }
        const QJsonObject fa = flatten(d.value(QStringLiteral("settings")).toObject());
        const QJsonObject fb = flatten(o.value(QStringLiteral("settings")).toObject());
        const QJsonObject ea = d.value(QStringLiteral("failed")).toObject();
        const QJsonObject eb = o.value(QStringLiteral("failed")).toObject();
        // The union of both sides, so a value present on one side alone gets a row as well.
        QStringList keys = fa.keys();
        for (const QString &k : fb.keys())
            if (!keys.contains(k))
                keys << k;
        // A failed read on one side and no value on either has no flat names: it is one row.
        for (const QJsonObject &failed : {ea, eb})
            for (const QString &name : failed.keys())
                if (std::none_of(keys.cbegin(), keys.cend(), [&](const QString &k) {
                        return k.section(QLatin1Char('.'), 0, 0) == name;
                    }))
                    keys << name;
        // Text order makes the output repeatable, though it puts "ips.10" before "ips.2".
        std::sort(keys.begin(), keys.end());
        for (const QString &k : keys) {
            // flatten has dropped their values, but the loop above brings the names back when such
            // a read failed.
            if (k == QLatin1String("statistics") || k == QLatin1String("diagnostics"))
                continue;
            Difference d2 = base;
            d2.setting = k;
            QString errA, errB;
            const bool failA = failedFor(ea, k, errA);
            const bool failB = failedFor(eb, k, errB);
            d2.before = failA ? QStringLiteral("failed: %1").arg(errA) : valueText(fa.value(k));
            d2.after = failB ? QStringLiteral("failed: %1").arg(errB) : valueText(fb.value(k));
            // A failure on either side is reported even when both sides failed alike, because the
            // values then remain unknown and cannot be called equal.
            if (failA || failB) {
                d2.what = QStringLiteral("read failed");
                // Compares the JSON values and not their texts. A key missing on one side is
                // undefined there, which differs from whatever the other side holds.
                out << d2;
            } else if (fa.value(k) != fb.value(k)) {
                d2.what = QStringLiteral("changed");
                out << d2;
            }
        }
    }
    // Devices of b that a did not have, with the description taken from b and no setting named.
    for (const QString &uuid : order) {
        if (firstUuids.contains(uuid))
            continue;
        const QJsonObject o = second.value(uuid);
        out << Difference{uuid, o.value(QStringLiteral("nodeID")).toString(), o.value(QStringLiteral("model")).toString(),
                          QString(), QString(), QString(), QStringLiteral("new")};
    }
    return out;
}

} // namespace Snapshot
