// Any bytes as a site snapshot a user hands `calvio snapshot diff`, `snapshot
// restore` or `report`: parsed as the loader parses it and checked. A check
// fails exactly when it says why; a document that passes is compared with
// itself and with nothing, as the diff does, and flattened as the restore
// does. A file against itself differs only where a read failed, and against
// an empty site every device of it is missing (or new) once.

#include "snapshot.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qtjsonleak.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    return 0;
}

namespace {
void expectOnly(const QList<Snapshot::Difference> &differences, int count, const QString &what)
{
    if (differences.size() != count)
        std::abort(); // a device counted twice or not at all
    for (const Snapshot::Difference &d : differences)
        if (d.what != what || !d.setting.isEmpty())
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QJsonParseError parse;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        return 0;
    QString error;
    const bool ok = Snapshot::check(doc.object(), error);
    if (ok != error.isEmpty())
        std::abort(); // a refusal without its reason, or a reason with a pass
    if (!ok)
        return 0;

    const QJsonArray devices = doc.object().value(QStringLiteral("devices")).toArray();
    for (const Snapshot::Difference &d : Snapshot::diff(devices, devices)) {
        if (d.what != QLatin1String("read failed"))
            std::abort(); // a file differs from itself
        const QJsonObject failed = [&] {
            for (const QJsonValue &v : devices)
                if (v.toObject().value(QStringLiteral("uuid")).toString() == d.uuid)
                    return v.toObject().value(QStringLiteral("failed")).toObject();
            return QJsonObject();
        }();
        if (!failed.contains(d.setting.section(QLatin1Char('.'), 0, 0)))
            std::abort(); // a failed read the device does not have
    }
    expectOnly(Snapshot::diff(devices, QJsonArray()), devices.size(), QStringLiteral("missing"));
    expectOnly(Snapshot::diff(QJsonArray(), devices), devices.size(), QStringLiteral("new"));

    for (const QJsonValue &v : devices) {
        const QJsonObject flat = Snapshot::flatten(v.toObject().value(QStringLiteral("settings")).toObject());
        for (auto it = flat.begin(); it != flat.end(); ++it)
            (void)Snapshot::valueText(it.value());
    }
    return 0;
}
