// calvio report: a snapshot as one self-contained HTML page to hand over with
// the site: summary, devices, a group matrix, firmware against the catalogue,
// and every read that failed. No script, no file besides the page, and a
// style that prints on paper.

#include "commands.h"
#include "console.h"
#include "snapshot.h"

#include <firmwareloader.h>

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QScopedPointer>
#include <QSet>

#include <algorithm>

namespace {

// Turns a snapshot's JSON into an HTML page and writes it to a file. The command loads the
// snapshot, looks for a folder of firmware packages, and passes both to a builder that appends one
// section after another to a single string. Small helpers produce the cells: one escapes the text,
// another picks what to show for a setting, be it a value, a failure or a dash. The builder makes
// a first pass over the devices for the totals and the group list, because the summary at the top
// of the page needs them.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// The text is escaped here, so callers pass it raw; escaping it beforehand would show entities
// such as &amp; on the page. The class name is not escaped and has to be a plain literal.
QString cell(const QString &text, const char *cls = nullptr)
{
    return cls ? QStringLiteral("<td class=\"%1\">%2</td>").arg(QLatin1String(cls), esc(text))
               : QStringLiteral("<td>%1</td>").arg(esc(text));
}

// Gives the text for one setting of a device. A recorded failure comes before a stored value, and
// a setting found in neither place shows as a dash, which keeps "could not be read" apart from
// "not in the snapshot".
QString setting(const QJsonObject &device, const char *name)
{
    const QString key = QLatin1String(name);
    const QJsonObject failed = device.value(QStringLiteral("failed")).toObject();
    if (failed.contains(key))
        return QStringLiteral("failed: ") + failed.value(key).toString();
    const QJsonObject s = device.value(QStringLiteral("settings")).toObject();
    if (!s.contains(key))
        return QStringLiteral("-");
    const QJsonValue v = s.value(key);
    if (key == QLatin1String("limits"))
        return QStringLiteral("down %1, up %2")
            .arg(Snapshot::valueText(v.toObject().value(QStringLiteral("down"))),
                 Snapshot::valueText(v.toObject().value(QStringLiteral("up"))));
    // Zero addresses are unused slots and are skipped, so a device with nothing but zeros reads
    // "no group" instead of a row of zeros.
    if (key == QLatin1String("groups")) {
        QStringList used;
        for (const QJsonValue &g : v.toArray())
            if (g.toString().toUInt(nullptr, 16) != 0)
                used << g.toString();
        return used.isEmpty() ? QStringLiteral("no group") : used.join(QStringLiteral(", "));
    }
    return Snapshot::valueText(v);
}

// Finds the type for a model name by comparing it with the name of each type in the range, since
// the snapshot stores only the text. A model that matches none gives ZVKObj, and the firmware
// lookup then goes on with that value.
ZVKObject::Type typeOf(const QString &model)
{
    for (int value = ZVKObject::DtsStd; value <= ZVKObject::TypeMax; ++value)
        if (ZVKObject::typeToString(ZVKObject::Type(value)) == model)
            return ZVKObject::Type(value);
    return ZVKObject::ZVKObj;
}

// A null latest means that there is no catalogue, which is not the same as an empty map: with a
// map the table names models without a package, with null each verdict reads "no catalogue".
QString page(const QJsonObject &doc, const FirmwareInfoMap *latest, const QString &catalogue)
{
    const QJsonArray devices = doc.value(QStringLiteral("devices")).toArray();
    const QJsonObject site = doc.value(QStringLiteral("site")).toObject();
    int failedReads = 0;
    QStringList groups;
    // Counts the failed reads and collects each non-zero group address once. The sorted list fixes
    // the columns of the matrix, so the header and each device row must go through the same list
    // in the same order.
    for (const QJsonValue &v : devices) {
        failedReads += v.toObject().value(QStringLiteral("failed")).toObject().size();
        for (const QJsonValue &g : v.toObject().value(QStringLiteral("settings")).toObject().value(QStringLiteral("groups")).toArray())
            if (g.toString().toUInt(nullptr, 16) != 0 && !groups.contains(g.toString()))
                groups << g.toString();
    }
    std::sort(groups.begin(), groups.end());

    QString h;
    h += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\" />\n"
                        "<title>Site report</title>\n<style>\n"
                        "body { font-family: sans-serif; font-size: 10pt; margin: 1.5em; }\n"
                        "table { border-collapse: collapse; margin-bottom: 1.5em; }\n"
                        "th, td { border: 1px solid #888; padding: 2px 6px; text-align: left; }\n"
                        "th { background: #eee; }\n td.member { text-align: center; }\n"
                        ".failed { color: #a00; }\n"
                        "@media print { body { margin: 0; } table { page-break-inside: auto; }"
                        " tr { page-break-inside: avoid; } h2 { page-break-after: avoid; } }\n"
                        "</style>\n</head>\n<body>\n");
    h += QStringLiteral("<h1>Site report</h1>\n<h2>Summary</h2>\n<table id=\"summary\">\n");
    // Escapes the key and the value itself and appends to h by reference, so its calls must stay
    // between the opening and the closing tag of the summary table.
    const auto row = [&](const QString &k, const QString &v) {
        h += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(esc(k), esc(v));
    };
    row(QStringLiteral("Saved"), doc.value(QStringLiteral("savedAt")).toString());
    row(QStringLiteral("Saved by"), doc.value(QStringLiteral("savedBy")).toString());
    row(QStringLiteral("Bus"), site.value(QStringLiteral("bus")).toString());
    row(QStringLiteral("Registry"), site.value(QStringLiteral("database")).toString());
    row(QStringLiteral("Devices chosen"), site.value(QStringLiteral("selection")).toString());
    row(QStringLiteral("Devices"), QString::number(devices.size()));
    row(QStringLiteral("Group addresses"), QString::number(groups.size()));
    row(QStringLiteral("Failed reads"), QString::number(failedReads));
    h += QStringLiteral("</table>\n");

    h += QStringLiteral("<h2>Devices</h2>\n<table id=\"devices\">\n<tr><th>UUID</th><th>Node</th><th>Model</th>"
                        "<th>Label</th><th>Direction</th><th>End limits</th><th>Groups</th><th>Firmware</th></tr>\n");
    for (const QJsonValue &v : devices) {
        const QJsonObject d = v.toObject();
        h += QStringLiteral("<tr>") + cell(d.value(QStringLiteral("uuid")).toString())
             + cell(d.value(QStringLiteral("nodeID")).toString(), "node") + cell(d.value(QStringLiteral("model")).toString())
             + cell(setting(d, "label")) + cell(setting(d, "direction")) + cell(setting(d, "limits"))
             + cell(setting(d, "groups")) + cell(setting(d, "version")) + QStringLiteral("</tr>\n");
    }
    h += QStringLiteral("</table>\n");

    h += QStringLiteral("<h2>Group matrix</h2>\n");
    if (groups.isEmpty()) {
        h += QStringLiteral("<p>No device is a member of a group.</p>\n");
    } else {
        h += QStringLiteral("<table id=\"groups\">\n<tr><th>Node</th><th>Label</th>");
        for (const QString &g : groups)
            h += QStringLiteral("<th>%1</th>").arg(esc(g));
        h += QStringLiteral("</tr>\n");
        for (const QJsonValue &v : devices) {
            const QJsonObject d = v.toObject();
            // Holds this device's addresses as a set, so each column needs just one lookup. Zero
            // addresses may get in, but they have no column and therefore never show.
            QSet<QString> member;
            for (const QJsonValue &g : d.value(QStringLiteral("settings")).toObject().value(QStringLiteral("groups")).toArray())
                member.insert(g.toString());
            h += QStringLiteral("<tr>") + cell(d.value(QStringLiteral("nodeID")).toString()) + cell(setting(d, "label"));
            for (const QString &g : groups)
                h += cell(member.contains(g) ? QStringLiteral("x") : QString(), "member");
            h += QStringLiteral("</tr>\n");
        }
        h += QStringLiteral("</table>\n");
    }

    h += QStringLiteral("<h2>Firmware</h2>\n<p>%1</p>\n").arg(esc(catalogue));
    h += QStringLiteral("<table id=\"firmware\">\n<tr><th>Node</th><th>Model</th><th>Installed</th><th>Latest in the "
                        "catalogue</th><th>Verdict</th></tr>\n");
    for (const QJsonValue &v : devices) {
        const QJsonObject d = v.toObject();
        const QString installed = setting(d, "version");
        QString newest = QStringLiteral("-");
        QString verdict = QStringLiteral("no catalogue");
        // Without a catalogue the dash and the "no catalogue" verdict set above stay as they are.
        if (latest) {
            const FirmwareInfo info = latest->value(typeOf(d.value(QStringLiteral("model")).toString()));
            newest = info.isValid() ? info.version().toString() : QStringLiteral("none");
            // The order of these tests matters. A failed version read makes installed a text
            // starting with "failed:", which would differ from any version and read as "not the
            // latest", so it is caught before the comparison. A model without a package comes
            // first, as there is nothing to compare with.
            if (!info.isValid())
                verdict = QStringLiteral("no package for this model");
            else if (d.value(QStringLiteral("failed")).toObject().contains(QStringLiteral("version")))
                verdict = QStringLiteral("unknown (read failed)");
            else
                verdict = installed == newest ? QStringLiteral("latest") : QStringLiteral("not the latest");
        }
        h += QStringLiteral("<tr>") + cell(d.value(QStringLiteral("nodeID")).toString())
             + cell(d.value(QStringLiteral("model")).toString()) + cell(installed) + cell(newest) + cell(verdict)
             + QStringLiteral("</tr>\n");
    }
    h += QStringLiteral("</table>\n");

    h += QStringLiteral("<h2>What failed</h2>\n");
    // Tests the same count that the summary shows, so the two parts of the page agree.
    if (!failedReads) {
        h += QStringLiteral("<p>Every read succeeded.</p>\n");
    } else {
        h += QStringLiteral("<table id=\"failures\">\n<tr><th>Node</th><th>Model</th><th>Setting</th><th>Error</th></tr>\n");
        for (const QJsonValue &v : devices) {
            const QJsonObject d = v.toObject();
            const QJsonObject failed = d.value(QStringLiteral("failed")).toObject();
            // One row for each failed setting, so a device with three failures takes three rows
            // and one without any takes none.
            for (auto it = failed.begin(); it != failed.end(); ++it)
                h += QStringLiteral("<tr class=\"failed\">") + cell(d.value(QStringLiteral("nodeID")).toString())
                     + cell(d.value(QStringLiteral("model")).toString()) + cell(it.key()) + cell(it.value().toString())
                     + QStringLiteral("</tr>\n");
        }
        h += QStringLiteral("</table>\n");
    }
    h += QStringLiteral("</body>\n</html>\n");
    return h;
}

} // namespace

int runReportCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(QStringLiteral("report"),
                        QStringLiteral("Writes a snapshot as one self-contained HTML page to hand over: site summary,\n"
                                       "the device table, a group matrix, firmware versions against the catalogue\n"
                                       "(--dir, else the setting \"firmwarePath\"), and every read that failed."),
                        QStringLiteral("<snapshot>"));
    cl.parser().addOption({{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("The HTML file to write."),
                           QStringLiteral("file")});
    cl.parser().addOption({QStringLiteral("dir"), QStringLiteral("The folder of firmware packages."),
                           QStringLiteral("folder")});
    const int parsed = cl.parse(arguments, 1);
    if (parsed >= 0)
        return parsed;
    if (cl.positional().size() != 1)
        return cl.usageError(QStringLiteral("say which snapshot to report"));
    const QString output = cl.value(QStringLiteral("output"));
    if (output.isEmpty())
        return cl.usageError(QStringLiteral("say where to write the report: -o <file>"));
    QJsonObject doc;
    QString error;
    if (!Snapshot::load(cl.positional().first(), doc, error))
        return cl.failure(error);

    // With --dir the loader gets that folder, otherwise it finds its own path. The code below asks
    // loader->path() in both cases and need not know which one applied.
    QScopedPointer<FirmwareLoader> loader(cl.isSet(QStringLiteral("dir"))
                                              ? new FirmwareLoader(cl.value(QStringLiteral("dir")), nullptr)
                                              : new FirmwareLoader(nullptr));
    const bool haveCatalogue = QFileInfo(loader->path()).isDir();
    // A folder named on the command line must exist. When the loader's own path is no folder, the
    // report is still written, just without a catalogue.
    if (cl.isSet(QStringLiteral("dir")) && !haveCatalogue)
        return cl.failure(QStringLiteral("the firmware folder %1 does not exist").arg(loader->path()));
    // Kept in a local variable because page() gets a pointer to it, which has to stay valid for
    // the whole call.
    const FirmwareInfoMap latest = haveCatalogue ? loader->getLatestFirmwares() : FirmwareInfoMap();
    const QString catalogue = haveCatalogue ? QStringLiteral("Catalogue: %1").arg(loader->path())
                                            : QStringLiteral("No firmware catalogue was given.");

    QSaveFile file(output);
    // The page declares utf-8 in its head, so the bytes must be made with toUtf8().
    const QByteArray bytes = page(doc, haveCatalogue ? &latest : nullptr, catalogue).toUtf8();
    // The steps run from left to right and stop at the first failure. A short write counts as one,
    // so commit() never puts half a page in place, and an earlier report under that name survives.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return cl.failure(QStringLiteral("cannot write %1: %2").arg(output, file.errorString()));
    // The device count goes in before the file name, so a percent sign in the name is not taken
    // for a marker.
    Cli::print(QStringLiteral("Wrote the report of %1 devices to %2.")
                   .arg(doc.value(QStringLiteral("devices")).toArray().size())
                   .arg(output));
    return Cli::Success;
}
