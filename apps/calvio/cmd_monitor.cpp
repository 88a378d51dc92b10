// calvio monitor: follows the traffic of a bus live, decoded frame by frame,
// through the engine's traffic listener (so --db keeps the log); `show` prints a
// stored log and `export` writes it as CSV or pcapng.

#include "busarg.h"
#include "commands.h"
#include "console.h"
#include "interrupt.h"
#include "logexport.h"
#include "trafficmonitor.h"

#include <busfactory.h>
#include <zvk.h>
#include <zvklistenermodel.h>
#include <zvklistenerviewmodel.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

namespace {

int runLive(const QStringList &arguments)
{
    Cli::CommandLine cl(
        QStringLiteral("monitor"),
        QStringLiteral("Shows every frame on a bus, decoded, as it passes: time (s since the first\n"
                       "frame), sent or received, command, source and destination with their node\n"
                       "types, payload. Listens beside the other programs on a multicast group.\n"
                       "Ctrl+C (or SIGTERM) ends it with a summary.\n"
                       "\n"
                       "  calvio monitor show --db <log>     prints a stored log\n"
                       "  calvio monitor export --db <log>   writes it as CSV or pcapng"),
        QStringLiteral("[show|export]"));
    QCommandLineParser &parser = cl.parser();
    BusArgument::addOptions(parser);
    parser.addOption({QStringLiteral("db"),
                      QStringLiteral("Keep the traffic log in this SQLite file (created when missing; an "
                                     "existing log is continued). Default: in memory."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("One JSON object per frame (for scripts).")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;
    BusArgument bus;
    // Its --db is a traffic log, which knows no bus.
    const int busRead = BusArgument::read(cl, bus, QString(), false);
    if (busRead >= 0)
        return busRead;
    const QString dbFile = cl.value(QStringLiteral("db"));
    if (cl.isSet(QStringLiteral("db")) && dbFile.isEmpty())
        return cl.usageError(QStringLiteral("--db wants a file name"));
    const bool json = cl.isSet(QStringLiteral("json"));

    QString error;
    if (!bus.openInBusFactory(error))
        return cl.failure(QStringLiteral("cannot open bus %1: %2").arg(bus.text, error));
    TrafficMonitor monitor;
    if (!monitor.start(dbFile, TrafficMonitor::ToStdout, json, error))
        return cl.failure(error);

    InterruptWatcher interrupts;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, qApp, [] { QCoreApplication::exit(0); });
    // Also when stderr is no terminal: a script starting other programs on the
    // bus waits for this line.
    Cli::printNote(QStringLiteral("Monitoring %1 (Ctrl+C to stop)...").arg(BusFactory::instance()->busUUID()));
    QCoreApplication::exec();

    if (json)
        Cli::print(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("summary"), monitor.summaryJson()}}).toJson(QJsonDocument::Compact)));
    else
        Cli::print(monitor.summaryText());
    if (monitor.unsaved())
        return cl.failure(QStringLiteral("%1 frame(s) could not be written to the log %2")
                              .arg(monitor.unsaved())
                              .arg(dbFile));
    return Cli::Success;
}

// One condition of --filter: key=value.
struct Filter
{
    enum Key { Cmd, Node, Src, Dest, Type, Dir };
    Key key = Cmd;
    // The value in upper case. The name comparisons ignore case anyway, but Dir is tested against
    // SENT exactly and relies on it.
    QString text;
    // The value read as hexadecimal, with or without 0x: 1F and 0x1F both give 31. For Cmd it
    // counts only while isNumber is set.
    uint number = 0;
    bool isNumber = false;

    // Returns false with error set when the expression is refused. By then key and text may
    // already be filled in, so out is usable only after true.
    static bool parse(const QString &expression, Filter &out, QString &error)
    {
        static const QMap<QString, Key> keys{{QStringLiteral("cmd"), Cmd},   {QStringLiteral("node"), Node},
                                             {QStringLiteral("src"), Src},   {QStringLiteral("dest"), Dest},
                                             {QStringLiteral("type"), Type}, {QStringLiteral("dir"), Dir}};
        // Only the first equals sign splits. Without one indexOf gives -1, and with "=5" it gives
        // 0; the test for less than 1 below refuses both.
        const int equals = expression.indexOf(QLatin1Char('='));
        const QString key = expression.left(equals).trimmed().toLower();
        const QString value = expression.mid(equals + 1).trimmed();
        if (equals < 1 || !keys.contains(key) || value.isEmpty()) {
            error = QStringLiteral("bad filter '%1' (expected cmd=<name or hex byte>, node=<hex id>, src=, "
                                   "dest=, type=<node type> or dir=sent|received)")
                        .arg(expression);
            return false;
        }
        out.key = keys.value(key);
        out.text = value.toUpper();
        bool ok = false;
        QString digits = value;
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            digits = digits.mid(2);
        out.number = digits.toUInt(&ok, 16);
        out.isNumber = ok;
        // An ID that is no hexadecimal number or lies above the mask is refused here, instead of
        // becoming a filter that quietly matches no frame.
        if ((out.key == Node || out.key == Src || out.key == Dest) && (!ok || out.number > ZVK::NodeIdMask)) {
            error = QStringLiteral("bad node ID '%1' in filter '%2' (hexadecimal, up to FFFFFF)").arg(value, expression);
            return false;
        }
        if (out.key == Dir && out.text != QLatin1String("SENT") && out.text != QLatin1String("RECEIVED")) {
            error = QStringLiteral("bad direction in filter '%1' (sent or received)").arg(expression);
            return false;
        }
        // A command byte given in hex reads as such only when it is no name.
        if (out.key == Cmd && value.size() > 4)
            out.isNumber = false;
        return true;
    }

    bool matches(const MonitorLog::Frame &f) const
    {
        switch (key) {
        case Cmd:
            // Both the name and the byte are tried, because a short name can also be valid
            // hexadecimal. A value of more than four characters lost its number in parse(), so a
            // long name made of hex digits matches by name alone, while 0x1F still counts as a
            // byte.
            return f.cmd.compare(text, Qt::CaseInsensitive) == 0 || (isNumber && number == f.cmdByte);
        case Node:
            return (f.src.toUInt(nullptr, 16) == number) || (f.dest.toUInt(nullptr, 16) == number);
        case Src:
            return f.src.toUInt(nullptr, 16) == number;
        case Dest:
            return f.dest.toUInt(nullptr, 16) == number;
        case Type:
            return f.srcType.compare(text, Qt::CaseInsensitive) == 0
                || f.destType.compare(text, Qt::CaseInsensitive) == 0;
        case Dir:
            // parse() lets only SENT and RECEIVED through, so one comparison covers both: for
            // RECEIVED the right side is false, which equals f.sent for a received frame.
            return f.sent == (text == QLatin1String("SENT"));
        }
        return false;
    }
};

// A positive number of an option; -1 to go on, else the exit code.
int readCount(const Cli::CommandLine &cl, const QString &name, qint64 &out)
{
    // An option that was not given leaves out untouched, so the caller's initial value is the
    // default: 1 for --from, and -1, meaning no limit, for --count.
    if (!cl.isSet(name))
        return -1;
    bool ok = false;
    out = cl.value(name).toLongLong(&ok);
    if (!ok || out < 1)
        return cl.usageError(QStringLiteral("--%1 wants a positive number, not '%2'").arg(name, cl.value(name)));
    return -1;
}

int runShow(const QStringList &arguments)
{
    Cli::CommandLine cl(QStringLiteral("monitor show"),
                        QStringLiteral("Prints the frames of a stored traffic log, decoded."));
    QCommandLineParser &parser = cl.parser();
    parser.addOption({QStringLiteral("db"), QStringLiteral("The log file."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("from"), QStringLiteral("First frame to show, by id (default 1)."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("count"), QStringLiteral("Show at most N frames (default: all)."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("filter"),
                      QStringLiteral("Only frames with cmd=<name or hex byte>, node=<hex id> (source or "
                                     "destination), src=, dest=, type=<node type>, dir=sent|received; "
                                     "repeatable, all must hold."),
                      QStringLiteral("key=value")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print the frames as JSON.")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;
    qint64 from = 1;
    qint64 count = -1;
    int bad = readCount(cl, QStringLiteral("from"), from);
    if (bad >= 0)
        return bad;
    bad = readCount(cl, QStringLiteral("count"), count);
    if (bad >= 0)
        return bad;
    QList<Filter> filters;
    for (const QString &expression : cl.values(QStringLiteral("filter"))) {
        Filter filter;
        QString error;
        if (!Filter::parse(expression, filter, error))
            return cl.usageError(error);
        filters.append(filter);
    }
    const QString file = cl.value(QStringLiteral("db"));
    if (file.isEmpty()) // a bad command line, as every missing option is
        return cl.usageError(QStringLiteral("--db is required: the log file to read"));
    QString error;
    if (!MonitorLog::openExisting(file, error))
        return cl.failure(error);

    int code = Cli::Success;
    {
        ZVKListenerModel model;
        ZVKListenerViewModel view(&model);
        MonitorLog::Reader reader(&view);
        const bool json = cl.isSet(QStringLiteral("json"));
        QJsonArray frames;
        qint64 shown = 0;
        if (!json)
            Cli::print(QStringLiteral("%1 %2  %3  %4  %5    %6  %7")
                           .arg(QStringLiteral("id"), 7)
                           .arg(QStringLiteral("time (s)"), 10)
                           .arg(QStringLiteral("dir "), QStringLiteral("command").leftJustified(26),
                                QStringLiteral("source").leftJustified(16),
                                QStringLiteral("destination").leftJustified(16), QStringLiteral("data")));
        for (qint64 row = from - 1; row < view.rowCount() && (count < 0 || shown < count); ++row) {
            const MonitorLog::Frame frame = reader.frame(int(row));
            if (!std::all_of(filters.cbegin(), filters.cend(), [&](const Filter &f) { return f.matches(frame); }))
                continue;
            ++shown;
            if (json)
                frames.append(frame.json());
            else
                Cli::print(frame.text());
        }
        if (json)
            Cli::printJson(QJsonDocument(QJsonObject{{QStringLiteral("log"), file},
                                                     {QStringLiteral("total"), view.rowCount()},
                                                     {QStringLiteral("frames"), frames}}));
        else
            Cli::printNote(QStringLiteral("%1 of %2 frames shown.").arg(shown).arg(view.rowCount()));
    }
    MonitorLog::close();
    return code;
}

int runExport(const QStringList &arguments)
{
    Cli::CommandLine cl(QStringLiteral("monitor export"),
                        QStringLiteral("Writes a stored traffic log as CSV (for spreadsheets) or pcapng (for\n"
                                       "packet analysers: link type 147, one packet per frame, time stamps\n"
                                       "and direction kept)."));
    QCommandLineParser &parser = cl.parser();
    parser.addOption({QStringLiteral("db"), QStringLiteral("The log file."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("format"), QStringLiteral("csv or pcapng."), QStringLiteral("format")});
    parser.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                      QStringLiteral("The file to write (replaced only once it is complete)."),
                      QStringLiteral("file")});
    const int parsed = cl.parse(arguments);
    if (parsed >= 0)
        return parsed;
    const QString formatName = cl.value(QStringLiteral("format")).toLower();
    LogExport::Format format = LogExport::Csv;
    if (formatName == QLatin1String("pcapng"))
        format = LogExport::Pcapng;
    else if (formatName != QLatin1String("csv"))
        return cl.usageError(cl.isSet(QStringLiteral("format"))
                                 ? QStringLiteral("unknown format '%1' (csv or pcapng)").arg(formatName)
                                 : QStringLiteral("--format is required (csv or pcapng)"));
    const QString output = cl.value(QStringLiteral("output"));
    if (output.isEmpty())
        return cl.usageError(QStringLiteral("-o <file> is required"));
    const QString file = cl.value(QStringLiteral("db"));
    if (file.isEmpty()) // a bad command line, as every missing option is
        return cl.usageError(QStringLiteral("--db is required: the log file to read"));
    QString error;
    if (!MonitorLog::openExisting(file, error))
        return cl.failure(error);

    qint64 frames = 0;
    bool written = false;
    {
        ZVKListenerModel model;
        ZVKListenerViewModel view(&model);
        QSaveFile out(output);
        if (!out.open(QIODevice::WriteOnly))
            error = QStringLiteral("cannot write %1: %2").arg(output, out.errorString());
        else if (!LogExport::write(&view, format, QStringLiteral("calvio:%1").arg(file), &out, frames, error))
            error = QStringLiteral("cannot write %1: %2").arg(output, error);
        else if (!out.commit())
            error = QStringLiteral("cannot write %1: %2").arg(output, out.errorString());
        else
            written = true;
    }
    MonitorLog::close();
    if (!written)
        return cl.failure(error);
    Cli::printNote(QStringLiteral("%1 frames written to %2 (%3).").arg(frames).arg(output, formatName));
    return Cli::Success;
}

} // namespace

int runMonitorCommand(const QStringList &arguments)
{
    // value(0) gives an empty text for an empty list, so a bare "monitor" goes live. The words
    // show and export count only as the very first argument, and mid(1) takes them off before the
    // rest is parsed.
    const QString first = arguments.value(0);
    if (first == QLatin1String("show"))
        return runShow(arguments.mid(1));
    if (first == QLatin1String("export"))
        return runExport(arguments.mid(1));
    return runLive(arguments);
}
