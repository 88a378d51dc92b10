/*
 * Checks the firmware of a list of devices with one GroupRun and presents the outcomes as
 * verdicts, a count, a table or JSON. The run fills the outcome list, and the other functions only
 * read it, so they can be called in any order afterwards. Presenting needs the map of latest
 * packages again, because an outcome holds the device's own version but not the one it was
 * compared with.
 */
#include "firmwarecheck.h"

#include "console.h"

#include <QFileInfo>
#include <QJsonObject>

namespace {
QString latestText(const DeviceOutcome &outcome, const FirmwareInfoMap &latest)
{
    // For a type the map lacks, value() hands back a default-constructed FirmwareInfo and leaves
    // the map as it was.
    const FirmwareInfo info = latest.value(outcome.type);
    return info.isValid() ? info.version().toString() : QStringLiteral("none");
}

QString currentText(const DeviceOutcome &outcome)
{
    return outcome.appVersion.isValid() ? outcome.appVersion.toString() : QStringLiteral("?");
}
} // namespace

namespace FirmwareCheck {

bool run(const QList<ZVKObject::UUID> &devices, const FirmwareInfoMap &latest, bool exactMatch,
         InterruptWatcher *interrupts, QList<DeviceOutcome> &outcomes, QString &error)
{
    GroupRun run(QStringLiteral("CheckFwJob"), devices);
    // Both parameters must be on the job before exec(), which queues it.
    run.setJobProperty(QStringLiteral("latestFirmwares"), QVariant::fromValue(latest));
    run.setJobProperty(QStringLiteral("exactMatch"), exactMatch);
    const bool ran = run.exec(QStringLiteral("Checking firmware"), interrupts);
    // Taken whether or not the run succeeded: after an interruption the list still holds the
    // devices already checked, and the rest carry a "not run" error.
    outcomes = run.outcomes();
    if (!ran)
        error = run.errorString();
    return ran;
}

QString verdict(const DeviceOutcome &outcome)
{
    if (!outcome.ok)
        return QStringLiteral("failed");
    return outcome.upToDate == ZVKObject::UpToDate ? QStringLiteral("up to date") : QStringLiteral("outdated");
}

int outdated(const QList<DeviceOutcome> &outcomes)
{
    int n = 0;
    // Each bool adds 0 or 1. A device whose check failed is left out even when its object still
    // holds Outdated.
    for (const DeviceOutcome &outcome : outcomes)
        n += outcome.ok && outcome.upToDate == ZVKObject::Outdated;
    return n;
}

void print(const QList<DeviceOutcome> &outcomes, const FirmwareInfoMap &latest)
{
    Cli::Table table({QStringLiteral("UUID"), QStringLiteral("NODE ID"), QStringLiteral("TYPE"),
                      QStringLiteral("CURRENT"), QStringLiteral("LATEST"), QStringLiteral("RESULT")});
    for (const DeviceOutcome &outcome : outcomes) {
        const QString result = outcome.ok ? verdict(outcome) : QStringLiteral("failed: %1").arg(outcome.error);
        table.addRow({QString::number(outcome.uuid),
                      outcome.known ? ZVK::toString(outcome.nodeId) : QStringLiteral("?"),
                      outcome.known ? ZVKObject::typeToString(outcome.type) : QStringLiteral("?"),
                      currentText(outcome), latestText(outcome, latest), result});
    }
    table.print();
}

QJsonArray json(const QList<DeviceOutcome> &outcomes, const FirmwareInfoMap &latest)
{
    QJsonArray array;
    for (const DeviceOutcome &outcome : outcomes) {
        const FirmwareInfo info = latest.value(outcome.type);
        // A default QJsonValue is null, so an unknown value keeps its key with null. Only "error"
        // is left out, when the device succeeded.
        QJsonObject entry{
            {QStringLiteral("uuid"), qint64(outcome.uuid)},
            {QStringLiteral("nodeID"), outcome.known ? QJsonValue(ZVK::toString(outcome.nodeId)) : QJsonValue()},
            {QStringLiteral("type"), outcome.known ? QJsonValue(ZVKObject::typeToString(outcome.type)) : QJsonValue()},
            {QStringLiteral("current"),
             outcome.appVersion.isValid() ? QJsonValue(outcome.appVersion.toString()) : QJsonValue()},
            {QStringLiteral("latest"), info.isValid() ? QJsonValue(info.version().toString()) : QJsonValue()},
            {QStringLiteral("package"),
             info.isValid() ? QJsonValue(QFileInfo(info.fileName()).fileName()) : QJsonValue()},
            {QStringLiteral("ok"), outcome.ok},
            {QStringLiteral("result"), verdict(outcome)}};
        if (!outcome.ok)
            entry.insert(QStringLiteral("error"), outcome.error);
        array.append(entry);
    }
    return array;
}

} // namespace FirmwareCheck
