// calvio forget: removes chosen devices from the registry (a motor that was
// replaced, a device moved to another site), all of them or none.

#include "commands.h"
#include "console.h"
#include "devicejobs.h"
#include "registrydb.h"
#include "selection.h"

#include <objectfactory.h>

#include <QJsonObject>

// Deletes the selected devices from an existing registry file inside one transaction and gives
// them all the same verdict. The selection is resolved to UUIDs, the details of each device are
// copied into outcomes, and then the rows are destroyed; the copy has to come first because the
// report is printed after the rows are gone. The first device that cannot be removed ends the loop
// and rolls everything back.
int runForgetCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("forget"),
        QStringLiteral("Removes the chosen devices from the registry file, in one transaction: either\n"
                       "every one of them goes or, when the file cannot be written, none does.\n"
                       "Nothing is sent to the devices; a device still on the bus comes back with\n"
                       "the next discovery. Exit code 1 when the registry could not be changed."));
    QCommandLineParser &parser = cl.parser();
    parser.addOption({QStringLiteral("db"),
                      QStringLiteral("The device registry file (default: $CALVIO_DB)."),
                      QStringLiteral("file")});
    DeviceSelection::addOptions(parser);
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print the result as JSON (for scripts).")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;

    const QString database = RegistryDb::fileArgument(cl);
    // Discovery can do with a registry in memory, but here that would hold nothing to forget, so a
    // file is required.
    if (database.isEmpty())
        return cl.usageError(QStringLiteral("--db is required (or CALVIO_DB in the environment)"));
    DeviceSelection selection;
    QString error;
    if (!DeviceSelection::fromCommandLine(cl, selection, error))
        return cl.usageError(error);
    if (!RegistryDb::openExisting(database, error))
        return cl.failure(error);
    QList<ZVKObject::UUID> devices;
    if (!selection.resolve(devices, error))
        return cl.failure(error);

    // What each device was, for the report, before its row goes.
    ObjectFactory *registry = ObjectFactory::instance();
    QList<DeviceOutcome> outcomes;
    for (ZVKObject::UUID uuid : devices) {
        DeviceOutcome outcome;
        outcome.uuid = uuid;
        // A UUID without an object still gets an outcome, with just its uuid filled in, and still
        // goes through the deletion below.
        if (QSharedPointer<ZVKObject> object = registry->object(uuid)) {
            outcome.known = true;
            outcome.nodeId = object->address();
            outcome.type = object->type();
            outcome.label = object->label();
        }
        outcomes.append(outcome);
    }

    // Empty means success from here on: the rollback, the outcomes, the report and the exit code
    // all test this string.
    QString failure;
    if (!registry->beginTransaction()) {
        failure = registry->lastError();
    } else {
        for (const DeviceOutcome &outcome : outcomes) {
            if (registry->destroyObject(outcome.uuid))
                continue;
            // A refusal without an error text is taken to mean that the row was already gone.
            failure = registry->lastError().isEmpty()
                          ? QStringLiteral("device %1 is no longer in the registry").arg(outcome.uuid)
                          : QStringLiteral("device %1: %2").arg(outcome.uuid).arg(registry->lastError());
            // The rest need not be tried. If the second of three devices fails, the third is not
            // touched and the rollback brings the first back.
            break;
        }
        if (!failure.isEmpty())
            registry->rollbackTransaction();
        else if (!registry->commitTransaction())
            failure = registry->lastError();
    }
    // The verdict is shared: in that example all three devices are marked as not forgotten, with
    // the second one's reason.
    for (DeviceOutcome &outcome : outcomes) {
        outcome.ran = true;
        outcome.ok = failure.isEmpty();
        if (!outcome.ok)
            outcome.error = QStringLiteral("not forgotten: %1").arg(failure);
    }

    const QString plural = outcomes.size() == 1 ? QString() : QStringLiteral("s");
    const int code = failure.isEmpty() ? int(Cli::Success) : Cli::CommandLine::failureCode();
    // The two-string form of arg fills %2 and %3 in one pass, so a percent sequence inside the
    // failure text is not replaced.
    const QString failureText = QStringLiteral("%1 device%2 not forgotten: %3").arg(outcomes.size()).arg(plural, failure);
    if (cl.isSet(QStringLiteral("json"))) {
        QJsonObject document{
            {QStringLiteral("database"), database},
            {QStringLiteral("selection"), selection.describe()},
            {QStringLiteral("devices"), DeviceJobs::outcomesJson(outcomes, DeviceJobs::Label)},
            {QStringLiteral("forgotten"), failure.isEmpty() ? outcomes.size() : 0},
            {QStringLiteral("exitCode"), code},
        };
        if (!failure.isEmpty())
            document.insert(QStringLiteral("error"), failureText);
        Cli::printJson(QJsonDocument(document));
    } else {
        DeviceJobs::printOutcomes(outcomes, DeviceJobs::Label);
        if (failure.isEmpty())
            Cli::print(QStringLiteral("%1 device%2 forgotten.").arg(outcomes.size()).arg(plural));
    }
    return failure.isEmpty() ? int(Cli::Success) : cl.failure(failureText);
}
