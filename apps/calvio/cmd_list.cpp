// calvio list: the device table of a registry file, as the user interface
// shows it: in the order of its device table model, sorted by one column.

#include "commands.h"
#include "console.h"
#include "devicetable.h"
#include "registrydb.h"

#include <QJsonObject>

#include <cerrno>
#include <cstring>

int runListCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("list"),
        QStringLiteral("Shows the devices of the registry (uuid, node ID, type, how many rows share\n"
                       "the node ID, label), sorted by one column; labels sort without regard to case,\n"
                       "types by name. Reading the table writes nothing to the file."));
    QCommandLineParser &parser = cl.parser();
    parser.addOption({QStringLiteral("db"),
                      QStringLiteral("The device registry file (default: $CALVIO_DB, else an empty "
                                     "registry in memory)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("sort"),
                      QStringLiteral("Sort by this column: %1 (default nodeid).").arg(DeviceTable::sortColumnNames()),
                      QStringLiteral("column")});
    parser.addOption({QStringLiteral("desc"), QStringLiteral("Sort in descending order.")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print the table as JSON (for scripts).")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;

    ObjectQueryModel::Role sortBy = ObjectQueryModel::NodeIDRole;
    if (cl.isSet(QStringLiteral("sort")) && !DeviceTable::parseSortColumn(cl.value(QStringLiteral("sort")), sortBy))
        return cl.usageError(QStringLiteral("unknown column '%1' (known: %2)")
                                 .arg(cl.value(QStringLiteral("sort")), DeviceTable::sortColumnNames()));
    const Qt::SortOrder order = cl.isSet(QStringLiteral("desc")) ? Qt::DescendingOrder : Qt::AscendingOrder;
    const QString dbFile = RegistryDb::fileArgument(cl);
    if (cl.isSet(QStringLiteral("db")) && dbFile.isEmpty())
        return cl.usageError(QStringLiteral("--db wants a file name"));

    QString error;
    const bool opened = dbFile.isEmpty() ? RegistryDb::open(QString(), error) && RegistryDb::check(error)
                                         : RegistryDb::openExisting(dbFile, error);
    if (!opened)
        return cl.failure(error);

    if (cl.isSet(QStringLiteral("json"))) {
        QByteArray devices;
        int count = 0;
        if (!DeviceTable::readJson(sortBy, order, devices, count, error))
            return cl.failure(error);
        const QJsonObject document{
            {QStringLiteral("database"), dbFile.isEmpty() ? QStringLiteral(":memory:") : dbFile},
            {QStringLiteral("sortBy"), DeviceTable::columnName(sortBy).toLower()},
            {QStringLiteral("order"),
             order == Qt::DescendingOrder ? QStringLiteral("descending") : QStringLiteral("ascending")},
            {QStringLiteral("count"), count},
        };
        if (!Cli::printJson(document, QStringLiteral("devices"), devices))
            return cl.failure(QStringLiteral("cannot write the table: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return Cli::Success;
    }
    // Printed as it is read: a site of a hundred thousand devices is never
    // held whole.
    const int printed = DeviceTable::printAll(sortBy, order, error);
    if (printed < 0)
        return cl.failure(error);
    if (printed == 0) {
        Cli::print(QStringLiteral("The registry holds no device."));
        return Cli::Success;
    }
    Cli::print(QStringLiteral("%1 device%2, by %3 %4.")
                   .arg(printed)
                   .arg(printed == 1 ? QString() : QStringLiteral("s"))
                   .arg(DeviceTable::columnName(sortBy).toLower(),
                        order == Qt::DescendingOrder ? QStringLiteral("descending") : QStringLiteral("ascending")));
    return Cli::Success;
}
