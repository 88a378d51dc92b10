// calvio label: reads or writes the node label of chosen devices of the
// registry, as one group job over them, or writes each device its own label
// from a file, with one result per device.

#include "commands.h"
#include "console.h"
#include "devicecommand.h"
#include "interrupt.h"
#include "labelfile.h"

#include <dtsstdproxy.h>

#include <QJsonArray>
#include <QJsonObject>

namespace {
// Every problem of a label file on its own line, then the failure: nothing
// has been written.
int refuseFile(const Cli::CommandLine &cl, const DeviceCommandOptions &options, const QStringList &problems,
               int code)
{
    // With 3 problems in a file given as "-" this reads "3 problems in <stdin>; no label was
    // written"; a single problem drops the s. The last two values are filled in by one arg() call,
    // so a file name containing something like %2 is not itself taken for a placeholder.
    const QString summary = QStringLiteral("%1 problem%2 in %3; no label was written")
                                .arg(problems.size())
                                .arg(problems.size() == 1 ? QString() : QStringLiteral("s"),
                                     options.value == QLatin1String("-") ? QStringLiteral("<stdin>") : options.value);
    for (const QString &problem : problems)
        Cli::printError(cl.command(), problem);
    // The JSON object carries the file argument as typed, so stdin stays "-" here, and repeats the
    // exit code for scripts that read only the output.
    if (options.json)
        Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("command"), QStringLiteral("label import")},
                                                 {QStringLiteral("file"), options.value},
                                                 {QStringLiteral("error"), summary},
                                                 {QStringLiteral("errors"), QJsonArray::fromStringList(problems)},
                                                 {QStringLiteral("exitCode"), code}}));
    return code == Cli::Usage ? cl.usageError(summary) : cl.failure(summary);
}
} // namespace

// Takes the arguments through three possible actions: get and set work on the devices that open()
// selects, import on the devices named in the file. Whatever can be checked without the registry
// is checked before it is opened. Each action fills the same outcomes list, so one report call
// serves all three.
int runLabelCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("label"),
        QStringLiteral("Reads (get) or writes (set <text>) the label of devices the registry knows,\n"
                       "one job over all of them, and shows every device's result: ok with the\n"
                       "label, or the error. A label holds up to %1 bytes of UTF-8 and no control\n"
                       "characters. Exit code 1 when any device failed.\n"
                       "\n"
                       "import <file> writes each device its own label from a CSV file (UTF-8; '-'\n"
                       "reads stdin), one device a line: a node ID and the label, or with the\n"
                       "header line \"uuid,label\" a uuid and the label (quote a label holding a\n"
                       "comma). The whole file is checked against the registry before anything\n"
                       "is written: one bad line and no device is touched.")
            .arg(DTSStdProxy::MaxLabelSize),
        QStringLiteral("get | set <text> | import <file>"));
    DeviceCommandOptions options;
    // The extra argument names import as an action of this command; the groups command passes
    // none.
    const int parsed = DeviceCommand::parse(cl, arguments, options, QStringLiteral("import"));
    if (parsed >= 0)
        return parsed;
    const bool set = options.action == QLatin1String("set");
    const bool import = options.action == QLatin1String("import");
    QString error;
    if (set && !DeviceJobs::checkLabel(options.value, error))
        return cl.usageError(error);
    QList<LabelLine> lines;
    QStringList problems;
    // First of two passes over the file: this one runs before the registry is open, and its
    // problems end as a usage error. The lines it fills in are handed on to resolve().
    if (import && !LabelFile::read(options.value, lines, problems))
        return refuseFile(cl, options, problems, Cli::Usage);

    QList<ZVKObject::UUID> devices;
    const int opened = DeviceCommand::open(cl, options, devices);
    if (opened >= 0)
        return opened;
    // Second pass, which has to follow open() because it checks the lines against the registry.
    // Problems found here end as a failure instead of a usage error, since the file itself could
    // be read.
    if (import && !LabelFile::resolve(options.value, lines, problems))
        return refuseFile(cl, options, problems, Cli::Failure);

    InterruptWatcher interrupts;
    QList<DeviceOutcome> outcomes;
    QJsonObject extra;
    bool ran = false;
    if (import) {
        // The targets are the uuids in the file's lines, not the devices list, and the pairs keep
        // the file's order. The uuids are taken only after resolve() has succeeded.
        QList<QPair<ZVKObject::UUID, QString>> labels;
        for (const LabelLine &line : lines)
            labels.append({line.uuid, line.label});
        ran = DeviceJobs::writeLabels(labels, &interrupts, outcomes, error);
        extra.insert(QStringLiteral("file"), options.value);
    } else if (set) {
        // One text for the whole devices list, where import pairs a text with each device.
        ran = DeviceJobs::writeLabel(devices, options.value, &interrupts, outcomes, error);
        extra.insert(QStringLiteral("label"), options.value);
    } else {
        ran = DeviceJobs::readLabels(devices, &interrupts, outcomes, error);
    }
    // Import is reported as a write, just like set; the extra field tells them apart, "file" for
    // import and "label" for set.
    return DeviceCommand::report(cl, options, set || import ? QStringLiteral("Label written") : QStringLiteral("Label read"),
                                 outcomes, DeviceJobs::Label, ran, error, extra);
}
