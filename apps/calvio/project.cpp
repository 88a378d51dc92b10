/*
 * Moves simulated sites between project files and StubsFactory, and describes the devices held
 * there. Loading and saving go through a short-lived StubsLoader, which supplies the warnings and
 * the error text, while the devices themselves stay in the StubsFactory singleton. site and
 * deviceJson read them back from that singleton, so they show whatever it holds at the time of the
 * call. Both map a device's node type to a registry type and then to a SimModel, which may not
 * exist.
 */
#include "project.h"

#include "console.h"
#include "devicejobs.h"

#include <labeltext.h>
#include <qmlstub.h>
#include <stubsfactory.h>
#include <stubsloader.h>

#include <dtsmotordevice.h>

#include <QFileInfo>
#include <QJsonArray>

namespace Project {

bool load(const QString &command, const QString &file, QString &error, int *problems)
{
    StubsLoader loader;
    const bool ok = loader.load(file);
    // Counted and printed before the result is looked at, so a failed load reports its warnings
    // too.
    if (problems)
        *problems = loader.warnings().size();
    for (const QString &warning : loader.warnings())
        Cli::printNote(QStringLiteral("calvio %1: %2: %3").arg(command, file, warning));
    if (ok)
        return true;
    error = QStringLiteral("cannot load the project %1: %2").arg(file, loader.errorString());
    // The format goes by the exact name; say so when that is the likely cause.
    if (StubsLoader::typeOf(file) == StubsLoader::CONFIGTOOL && file.endsWith(QLatin1String(".buco"), Qt::CaseInsensitive))
        error += QStringLiteral(" (it was read as JSON: only names ending in \".buco\", in lower case, are read as "
                                "a Hubline export)");
    return false;
}

bool save(const QString &file, QString &error)
{
    StubsLoader loader;
    if (loader.save(file))
        return true;
    error = QStringLiteral("cannot save the project %1: %2").arg(file, loader.errorString());
    return false;
}

// Touches nothing on disk, so a command can test its output file before it starts the work. The
// answer holds for the moment of the call; a later save can still fail.
bool checkWritable(const QString &file, QString &error)
{
    const QFileInfo info(file);
    if (info.exists()) {
        if (info.isFile() && info.isWritable())
            return true;
        error = info.isFile() ? QStringLiteral("%1 cannot be written").arg(file)
                              : QStringLiteral("%1 is not a file").arg(file);
        return false;
    }
    // A file that does not exist yet depends on its folder. For a bare file name, absolutePath()
    // gives the current directory.
    const QFileInfo folder(info.absolutePath());
    if (folder.isDir() && folder.isWritable())
        return true;
    error = QStringLiteral("the folder %1 does not exist or cannot be written").arg(folder.filePath());
    return false;
}

QList<SiteDevice> site()
{
    QList<SiteDevice> devices;
    StubsFactory *factory = StubsFactory::instance();
    for (uint nodeId : factory->stubs()) {
        const QSharedPointer<QmlStub> stub = factory->get(nodeId);
        const SimModel *model = stub ? SimModels::find(StubsLoader::stubType(stub->device()->nodeType())) : nullptr;
        // A stub whose node type belongs to no SimModel is left out, so the list can be shorter
        // than the factory's. The version stays invalid, which stands for the model's own.
        if (model)
            devices.append({model, nodeId, {}});
    }
    return devices;
}

// An empty object when StubsFactory has no stub for the node ID. A device without a SimModel is
// still described, with "?" as its type.
QJsonObject deviceJson(ZVK::Addr nodeId)
{
    const QSharedPointer<QmlStub> stub = StubsFactory::instance()->get(nodeId);
    if (!stub)
        return {};
    const DTSMotorDevice *device = stub->device();
    QList<quint32> groups;
    for (int slot = 0; slot < device->groupCount(); ++slot)
        groups.append(device->groupAddr(quint8(slot)));
    // Drops unused slots from the end only, because the position in the list is the slot number:
    // 5, 0, 7, 0, 0 becomes 5, 0, 7. With no slot in use the list ends up empty.
    while (!groups.isEmpty() && groups.last() == 0)
        groups.removeLast();
    const SimModel *model = SimModels::find(StubsLoader::stubType(device->nodeType()));
    return QJsonObject{{QStringLiteral("nodeID"), ZVK::toString(nodeId)},
                       {QStringLiteral("type"), model ? QLatin1String(model->name) : QLatin1String("?")},
                       {QStringLiteral("nodeType"), int(device->nodeType())},
                       {QStringLiteral("downLimit"), int(device->downLimit())},
                       {QStringLiteral("label"), DeviceLabels::text(device->label())},
                       {QStringLiteral("groups"), DeviceJobs::groupsJson(groups)}};
}

} // namespace Project
