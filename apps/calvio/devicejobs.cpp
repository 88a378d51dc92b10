/*
 * Checks label and group texts, runs the matching job over a list of devices and shows the result
 * of each as a table row or a JSON entry. The read and write functions go through runJob, which
 * fills a list of DeviceOutcome. writeLabels splits its work into one run per label text, and
 * writeGroups follows its write with a read that can change the outcomes. Neither repeats the
 * checks of checkLabel and parseGroups, so a caller has to make them first. The flags of an
 * outcome then choose the result word and whether a value or an error is shown.
 */
#include "devicejobs.h"

#include "console.h"

#include <labeltext.h>
#include <dtsstdproxy.h>

#include <QHash>
#include <QJsonObject>
#include <QVariantList>

namespace DeviceJobs {

namespace {
// The largest 24-bit number, which is also what the six hexadecimal digits of groupText can show.
constexpr quint32 kMaxGroupAddress = 0xFFFFFF;

// `error` is assigned only when the run could not go on, so after a true return it still holds
// what the caller put there. An empty `property` is for jobs that take no parameter, as the two
// reads do.
bool runJob(const QString &jobName, const QString &what, const QList<ZVKObject::UUID> &devices,
            const QString &property, const QVariant &value, InterruptWatcher *interrupts,
            QList<DeviceOutcome> &outcomes, QString &error)
{
    GroupRun run(jobName, devices);
    if (!property.isEmpty())
        run.setJobProperty(property, value);
    const bool ran = run.exec(what, interrupts);
    // Taken before the result is tested: after a run that stopped early the caller still gets the
    // devices it did reach.
    outcomes = run.outcomes();
    if (!ran)
        error = run.errorString();
    return ran;
}

// The order of the tests matters: an unverified outcome has ok false too, so without the second
// test it would be shown as failed or not run.
QString resultName(const DeviceOutcome &outcome)
{
    if (outcome.ok)
        return QStringLiteral("ok");
    if (outcome.unverified)
        return QStringLiteral("unverified");
    // Never reached (the run stopped first): nothing was done to it.
    return outcome.ran ? QStringLiteral("failed") : QStringLiteral("not run");
}

// Empty when every written slot reads back the same. Slots beyond the written ones are not
// compared, since the write left them alone. Writing A01 and A40 and reading A01 and 0 gives "slot
// 1 reads back 000000, not 000A40".
QString mismatchText(const QList<quint32> &written, const QList<quint32> &read)
{
    QStringList wrong;
    for (int i = 0; i < written.size(); ++i) {
        if (i < read.size() && read.at(i) == written.at(i))
            continue;
        wrong.append(i < read.size() ? QStringLiteral("slot %1 reads back %2, not %3")
                                           .arg(i)
                                           .arg(groupText(read.at(i)), groupText(written.at(i)))
                                     : QStringLiteral("slot %1 was not read back").arg(i));
    }
    return wrong.join(QStringLiteral("; "));
}
} // namespace

bool checkLabel(const QString &label, QString &error)
{
    for (const QChar c : label) {
        if (c.category() == QChar::Other_Control) {
            // Escaped, or the message itself would send the control character to the terminal.
            error = QStringLiteral("a label holds no control characters; '%1' has one").arg(Cli::escapeControls(label));
            return false;
        }
    }
    // The limit counts bytes, not characters: an "é" takes two of them.
    const int size = label.toUtf8().size();
    if (size > DTSStdProxy::MaxLabelSize) {
        error = QStringLiteral("a label holds at most %1 bytes; '%2' is %3 bytes in UTF-8")
                    .arg(DTSStdProxy::MaxLabelSize)
                    .arg(Cli::escapeControls(label))
                    .arg(size);
        return false;
    }
    return true;
}

// After a false return `groups` may hold the addresses before the bad one, so it is only of use
// after a true one.
bool parseGroups(const QString &text, QList<quint32> &groups, QString &error)
{
    groups.clear();
    if (text.trimmed().isEmpty())
        return true;
    // Empty parts are kept: "A01,,A40" is three items and the middle one is refused below, where
    // dropping it would move A40 from slot 2 to slot 1.
    const QStringList items = text.split(QLatin1Char(','));
    if (items.size() > DTSStdProxy::GroupCount) {
        error = QStringLiteral("a device has %1 group slots; %2 addresses given")
                    .arg(DTSStdProxy::GroupCount)
                    .arg(items.size());
        return false;
    }
    for (const QString &item : items) {
        QString digits = item.trimmed();
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            digits = digits.mid(2);
        bool ok = false;
        // With no digits left, as after a bare "0x", `ok` stays false and the item is refused. The
        // length counts as well as the value: 0x0A01 gives 2561, but 0000A01 is refused for its
        // seven digits.
        const qulonglong value = digits.isEmpty() ? 0 : digits.toULongLong(&ok, 16);
        if (!ok || digits.size() > 6 || value > kMaxGroupAddress) {
            error = QStringLiteral("'%1' is not a group address (hexadecimal, 0 to FFFFFF; 0 empties a slot)")
                        .arg(item.trimmed());
            return false;
        }
        groups.append(quint32(value));
    }
    return true;
}

bool readLabels(const QList<ZVKObject::UUID> &devices, InterruptWatcher *interrupts,
                QList<DeviceOutcome> &outcomes, QString &error)
{
    return runJob(QStringLiteral("GetLabelJob"), QStringLiteral("Reading labels"), devices, QString(),
                  QVariant(), interrupts, outcomes, error);
}

bool writeLabel(const QList<ZVKObject::UUID> &devices, const QString &label, InterruptWatcher *interrupts,
                QList<DeviceOutcome> &outcomes, QString &error)
{
    return runJob(QStringLiteral("SetLabelJob"), QStringLiteral("Writing labels"), devices,
                  QStringLiteral("label"), label, interrupts, outcomes, error);
}

// Jobs run in the order in which their texts first appear. Labels A, B, A for devices 1, 2, 3 make
// one job for 1 and 3, then one for 2, and the outcomes come back as 1, 2, 3. Each device should
// be listed once, as outcomes are matched by uuid and a later one replaces an earlier one.
bool writeLabels(const QList<QPair<ZVKObject::UUID, QString>> &labels, InterruptWatcher *interrupts,
                 QList<DeviceOutcome> &outcomes, QString &error)
{
    // Keeps the order of first appearance, which iterating over the QHash would not give.
    QStringList texts;
    QHash<QString, QList<ZVKObject::UUID>> devicesOf;
    for (const auto &entry : labels) {
        if (!devicesOf.contains(entry.second))
            texts.append(entry.second);
        devicesOf[entry.second].append(entry.first);
    }
    QHash<ZVKObject::UUID, DeviceOutcome> byUuid;
    bool ran = true;
    for (const QString &text : texts) {
        const QList<ZVKObject::UUID> devices = devicesOf.value(text);
        QList<DeviceOutcome> some;
        // Once a run has stopped, `ran` stays false and `error` keeps its reason, which goes into
        // the outcome of each device left over.
        if (ran) {
            ran = writeLabel(devices, text, interrupts, some, error);
        } else {
            // Not started: the run stopped before this label's turn.
            for (ZVKObject::UUID uuid : devices)
                some.append(GroupRun::notRun(uuid, QStringLiteral("not run (%1)").arg(error)));
        }
        for (const DeviceOutcome &outcome : some)
            byUuid.insert(outcome.uuid, outcome);
    }
    outcomes.clear();
    for (const auto &entry : labels)
        outcomes.append(byUuid.value(entry.first));
    return ran;
}

bool readGroups(const QList<ZVKObject::UUID> &devices, InterruptWatcher *interrupts,
                QList<DeviceOutcome> &outcomes, QString &error)
{
    return runJob(QStringLiteral("GetGroupsJob"), QStringLiteral("Reading groups"), devices, QString(),
                  QVariant(), interrupts, outcomes, error);
}

// The outcomes of the write are kept as the list to report and are then corrected in place from
// the reading. A false return can therefore come from either run, the second one after all devices
// were written.
bool writeGroups(const QList<ZVKObject::UUID> &devices, const QList<quint32> &groups,
                 InterruptWatcher *interrupts, QList<DeviceOutcome> &outcomes, QString &error)
{
    QVariantList list;
    for (quint32 address : groups)
        list.append(address);
    // Runs for an empty list too, so that each device still gets an outcome.
    const bool wrote = runJob(QStringLiteral("SetGroupsJob"), QStringLiteral("Writing groups"), devices,
                              QStringLiteral("groups"), list, interrupts, outcomes, error);
    // Nothing written, nothing to confirm.
    if (groups.isEmpty())
        return wrote;
    // A device whose write ended well has acknowledged every slot; what it
    // holds now is only known once it is read back.
    const auto unverified = [](DeviceOutcome &outcome, const QString &why) {
        // Both flags change together: ok must go so that the device does not count as a success,
        // and unverified keeps it from being shown as failed.
        outcome.ok = false;
        outcome.unverified = true;
        outcome.error = QStringLiteral("written, not verified (%1)").arg(why);
    };
    // The run has stopped, so no reading is started. Devices that had already taken the write
    // become unverified, the others keep the outcome they have.
    if (!wrote) {
        for (DeviceOutcome &outcome : outcomes) {
            if (outcome.ok)
                unverified(outcome, QStringLiteral("not read back: %1").arg(error));
        }
        return false;
    }

    QList<ZVKObject::UUID> written;
    for (const DeviceOutcome &outcome : outcomes) {
        if (outcome.ok)
            written.append(outcome.uuid);
    }
    // Still true: the run itself went to its end, and the failures are in the outcomes.
    if (written.isEmpty())
        return true;
    QList<DeviceOutcome> readBack;
    const bool ran = readGroups(written, interrupts, readBack, error);
    // Matched by uuid because positions differ: if device 2 of 1, 2, 3 refused the write, only 1
    // and 3 are read back.
    QHash<ZVKObject::UUID, DeviceOutcome> byUuid;
    for (const DeviceOutcome &outcome : readBack)
        byUuid.insert(outcome.uuid, outcome);
    for (DeviceOutcome &outcome : outcomes) {
        if (!outcome.ok)
            continue;
        const DeviceOutcome read = byUuid.value(outcome.uuid);
        if (!read.ok) {
            unverified(outcome, QStringLiteral("reading back: %1").arg(read.error));
            continue;
        }
        // Stored before the comparison, so a device that fails it also carries the slots it really
        // holds.
        outcome.groups = read.groups;
        const QString mismatch = mismatchText(groups, read.groups);
        if (!mismatch.isEmpty()) {
            outcome.ok = false;
            outcome.error = mismatch;
        }
    }
    return ran;
}

// Bits above the 24 of an address are dropped, and the rest is padded to six digits: 0xA01 becomes
// "000A01".
QString groupText(quint32 address)
{
    return QStringLiteral("%1").arg(address & kMaxGroupAddress, 6, 16, QLatin1Char('0')).toUpper();
}

// Leaves out empty slots, so a position in the text is not a slot number; groupsJson keeps them as
// "000000".
QString groupsText(const QList<quint32> &groups)
{
    QStringList used;
    for (quint32 address : groups) {
        if (address != 0)
            used.append(groupText(address));
    }
    return used.isEmpty() ? QStringLiteral("no group") : used.join(QStringLiteral(", "));
}

QJsonArray groupsJson(const QList<quint32> &groups)
{
    QJsonArray array;
    for (quint32 address : groups)
        array.append(groupText(address));
    return array;
}

// Calls itself for the items of arrays and objects. Field names are dropped and the fields follow
// the key order of QJsonObject: [{"a":1,"b":true},null] becomes "1/on,-".
QString valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("-");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    case QJsonValue::Double:
        return QString::number(value.toDouble());
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QStringList items;
        for (const QJsonValue &item : value.toArray())
            items << valueText(item);
        return items.join(QLatin1Char(','));
    }
    case QJsonValue::Object: {
        QStringList fields;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            fields << valueText(it.value());
        return fields.join(QLatin1Char('/'));
    }
    }
    return QString();
}

QString valuesText(const QJsonObject &values)
{
    if (values.isEmpty())
        return QStringLiteral("done");
    QStringList parts;
    // Both texts are filled in by one arg() call, so a "%1" inside a key or value is not taken for
    // a placeholder.
    for (auto it = values.begin(); it != values.end(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key(), valueText(it.value()));
    return parts.join(QLatin1Char(' '));
}

void printValueColumns(const QList<DeviceOutcome> &outcomes, const QStringList &columns)
{
    QStringList headers = {QStringLiteral("UUID"), QStringLiteral("NODE ID"), QStringLiteral("TYPE"),
                           QStringLiteral("RESULT")};
    headers << columns << QStringLiteral("ERROR");
    Cli::Table table(headers);
    for (const DeviceOutcome &outcome : outcomes) {
        QStringList row = {QString::number(outcome.uuid),
                           outcome.known ? ZVK::toString(outcome.nodeId) : QStringLiteral("?"),
                           outcome.known ? ZVKObject::typeToString(outcome.type) : QStringLiteral("?"),
                           resultName(outcome)};
        // An empty cell means that the device did not succeed, while "-" means that it did but has
        // no value under this name.
        for (const QString &column : columns)
            row << (outcome.ok ? valueText(outcome.values.value(column)) : QString());
        row << (outcome.ok ? QString() : outcome.error);
        table.addRow(row);
    }
    table.print();
}

void printOutcomes(const QList<DeviceOutcome> &outcomes, Shown shown)
{
    QString last = QStringLiteral("GROUPS / ERROR");
    if (shown == Label)
        last = QStringLiteral("LABEL / ERROR");
    else if (shown == Values)
        last = QStringLiteral("VALUES / ERROR");
    Cli::Table table({QStringLiteral("UUID"), QStringLiteral("NODE ID"), QStringLiteral("TYPE"),
                      QStringLiteral("RESULT"), last});
    for (const DeviceOutcome &outcome : outcomes) {
        // Starts as the error and is replaced only for a device that succeeded, so a failed,
        // unverified or unreached one shows its reason whatever `shown` is.
        QString detail = outcome.error;
        if (outcome.ok && shown == Label)
            detail = QStringLiteral("\"%1\"").arg(DeviceLabels::text(outcome.label));
        else if (outcome.ok && shown == Groups)
            detail = groupsText(outcome.groups);
        else if (outcome.ok && shown == Values)
            detail = valuesText(outcome.values);
        else if (outcome.ok)
            detail = QStringLiteral("nothing written");
        table.addRow({QString::number(outcome.uuid),
                      outcome.known ? ZVK::toString(outcome.nodeId) : QStringLiteral("?"),
                      outcome.known ? ZVKObject::typeToString(outcome.type) : QStringLiteral("?"),
                      resultName(outcome), detail});
    }
    table.print();
}

QJsonArray outcomesJson(const QList<DeviceOutcome> &outcomes, Shown shown)
{
    QJsonArray array;
    for (const DeviceOutcome &outcome : outcomes) {
        // An unknown node ID or type is null here, where the tables print "?". The cast is needed
        // because QJsonValue has no constructor for unsigned integers.
        QJsonObject entry{
            {QStringLiteral("uuid"), qint64(outcome.uuid)},
            {QStringLiteral("nodeID"), outcome.known ? QJsonValue(ZVK::toString(outcome.nodeId)) : QJsonValue()},
            {QStringLiteral("type"),
             outcome.known ? QJsonValue(ZVKObject::typeToString(outcome.type)) : QJsonValue()},
            {QStringLiteral("ok"), outcome.ok},
            {QStringLiteral("result"), resultName(outcome)},
        };
        // An entry gets an error or a value, not both; with NothingWritten a successful one gets
        // neither.
        if (!outcome.ok)
            entry.insert(QStringLiteral("error"), outcome.error);
        else if (shown == Label)
            entry.insert(QStringLiteral("label"), DeviceLabels::text(outcome.label));
        else if (shown == Groups)
            entry.insert(QStringLiteral("groups"), groupsJson(outcome.groups));
        else if (shown == Values)
            entry.insert(QStringLiteral("values"), outcome.values);
        array.append(entry);
    }
    return array;
}

} // namespace DeviceJobs
