// calvio run and the short verbs (move, stop, wink, position, limits, direction,
// ips, speed, ramp, factory-reset, stats, diagnostics): one job of the catalogue
// over chosen devices of the registry, as one group job, with a result line per
// device showing what the job stored or its error.

#include "commands.h"
#include "console.h"
#include "devicecommand.h"
#include "devicejobtable.h"
#include "interrupt.h"

#include <motortasks.h>

#include <dtsmotor.h>

#include <QCommandLineParser>
#include <QJsonObject>

#include <functional>

namespace {

// The job a command line asks for.
struct DeviceJob
{
    // The makers below fill a DeviceJob by position with braces, so the order of these fields is
    // part of their code. Job and done are both strings, and swapping them would still compile.
    QString job;
    // Keyed by the property names of the job; runJob sets each entry on the run with
    // setJobProperty, under its key.
    QVariantMap parameters;
    QString done;          // "Moved", for the summary line
    QStringList columns;   // a column per value instead of one values column
};

// Both ways in, calvio run and the short verbs, end here with a finished DeviceJob. The result is
// the exit code of the command. The parameters are checked before the devices are opened, so a bad
// value costs no bus traffic.
int runJob(Cli::CommandLine &cl, const DeviceCommandOptions &options, const DeviceJob &what)
{
    QString error;
    // Nothing is sent for a value the job cannot carry.
    if (!DeviceJobTable::checkParameters(what.job, what.parameters, error))
        return cl.usageError(error);
    QList<ZVKObject::UUID> devices;
    // Zero or more is an exit code to return at once; a negative result means the devices are open
    // and the run can go on. The parse and readShared calls further down follow the same
    // convention.
    const int opened = DeviceCommand::open(cl, options, devices);
    if (opened >= 0)
        return opened;

    // Declared before the run, so it is destroyed after it; exec is given a pointer to it and must
    // not be left with a dead one.
    InterruptWatcher interrupts;
    GroupRun run(what.job, devices);
    // The properties have to be on the run before exec starts it. QVariantMap walks its keys in
    // sorted order, not in the order of the command line, so no parameter may depend on another
    // having been set first.
    for (auto it = what.parameters.cbegin(); it != what.parameters.cend(); ++it)
        run.setJobProperty(it.key(), it.value());
    // Copied so that the capture function below can hold its own job name and parameters by value
    // instead of a reference to the caller's struct.
    const QString job = what.job;
    const QVariantMap parameters = what.parameters;
    // Set before exec, since this is what turns a job object into the values shown for a device.
    // The parameters go along with the job name, so what is shown can depend on what was asked.
    run.setCapture(
        [job, parameters](const ZVKObject &object) { return DeviceJobTable::capture(job, parameters, object); });
    const bool ran = run.exec(job, &interrupts);
    // Goes into the report beside the outcomes, so that a reader of the output can tell which job
    // ran and with which parameters.
    QJsonObject extra{{QStringLiteral("job"), job},
                      {QStringLiteral("parameters"), QJsonObject::fromVariantMap(what.parameters)}};
    // The report is made even when exec returns false: the outcomes are passed either way, and
    // only then does the run's own error text go with them. Its return value is the exit code.
    return DeviceCommand::report(cl, options, what.done, run.outcomes(), DeviceJobs::Values, ran,
                                 ran ? QString() : run.errorString(), extra, what.columns);
}

// Reads a decimal whole number and accepts it with both bounds included. On failure the error
// names the argument: "300" for an up speed of 1 to 255 gives "up speed '300' is not a number from
// 1 to 255". Value is written in that case too (300 here, 0 for text that is no number), so
// callers must go by the return value.
bool parseNumber(const QString &text, const char *what, qlonglong min, qlonglong max, qlonglong &value,
                 QString &error)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    if (ok && value >= min && value <= max)
        return true;
    error = QStringLiteral("%1 '%2' is not a number from %3 to %4").arg(QLatin1String(what), text).arg(min).arg(max);
    return false;
}

// An end limit or direction word.
bool limitOf(const QString &text, int &limit, QString &error)
{
    if (text == QLatin1String("down") || text == QLatin1String("up")) {
        // The text is already known to be one of the two words, so whatever is not "up" is "down"
        // here. The match is exact, and "Up" is refused.
        limit = text == QLatin1String("up") ? DTSMotor::UP_LIMIT : DTSMotor::DOWN_LIMIT;
        return true;
    }
    error = QStringLiteral("'%1' is not an end limit (down or up)").arg(text);
    return false;
}

// A verb: its name, what it does, its arguments, and how they become a job.
struct Verb
{
    // Compared as a whole with the name runVerbCommand gets, so it must equal the string in the
    // matching run...Command function below.
    const char *name;
    const char *description;
    const char *syntax;
    // The most words the verb's longest form takes, without options; runVerbCommand hands it to
    // the parser. A new form with more words needs a higher number here as well as a change in its
    // maker.
    int maxPositional;
    // Returns false with a text in error, which runVerbCommand turns into a usage error. The job
    // may be half filled by then and must not be used. Makers only look at words and options; they
    // touch no device.
    std::function<bool(const QStringList &args, const Cli::CommandLine &cl, DeviceJob &job, QString &error)> make;
};

// Checks only the number of words, both bounds included. The makers that call it can then use
// args.first() freely, but still have to check the exact count of each form before they reach for
// a later word.
bool wantArgs(const QStringList &args, int min, int max, const char *usage, QString &error)
{
    if (args.size() >= min && args.size() <= max)
        return true;
    error = QStringLiteral("usage: %1").arg(QLatin1String(usage));
    return false;
}

// Chooses between two jobs: a move down or up with --for becomes MotorCtrlMoveJob with a duration,
// and every other form becomes MotorControlJob with a command and, for a position, a value. For
// example "to percent 40" passes through parseMoveTarget, which fills in both the command and the
// value.
bool makeMove(const QStringList &args, const Cli::CommandLine &cl, DeviceJob &out, QString &error)
{
    const char *usage = "move down|up [--for <seconds>] | to ip|pulse|percent <n> | next down|up";
    if (!wantArgs(args, 1, 3, usage, error))
        return false;
    const QString what = args.first();
    out.done = QStringLiteral("Move started");
    const bool timed = cl.isSet(QStringLiteral("for"));
    // The count is part of the test, so "move down 5" does not start a full move with the 5
    // ignored; it falls through to the usage error at the end.
    if ((what == QLatin1String("down") || what == QLatin1String("up")) && args.size() == 1) {
        const int command = what == QLatin1String("up") ? MotorControlTask::MoveUp : MotorControlTask::MoveDown;
        if (!timed) {
            out.job = QStringLiteral("MotorControlJob");
            out.parameters = {{QStringLiteral("command"), command}};
            return true;
        }
        // The duration travels in tenths of a second, while the option is given in seconds: the
        // 0.1 to 25.5 of the help text are 1 to 255 tenths.
        int tenths = 0;
        if (!DeviceJobTable::parseDuration(cl.value(QStringLiteral("for")), tenths, error))
            return false;
        out.job = QStringLiteral("MotorCtrlMoveJob");
        out.parameters = {{QStringLiteral("command"), command}, {QStringLiteral("duration"), tenths}};
        return true;
    }
    // The timed moves have returned above, so --for with any form that gets this far is refused
    // rather than silently dropped. Otherwise "move next up --for 3" would run on to the next
    // position with no time limit.
    if (timed) {
        error = QStringLiteral("--for goes with move down or move up");
        return false;
    }
    // Shared by the two forms that remain, next and to; they differ in the parameters alone. If
    // neither matches, the job name stays set, but the false result keeps it from being used.
    out.job = QStringLiteral("MotorControlJob");
    if (what == QLatin1String("next") && args.size() == 2) {
        int limit = 0;
        if (!limitOf(args.at(1), limit, error))
            return false;
        // The cast stores a plain int in the map, the same type the down and up commands above are
        // stored as.
        out.parameters = {
            {QStringLiteral("command"), int(limit == DTSMotor::UP_LIMIT ? MotorControlTask::NextIpUp : MotorControlTask::NextIpDown)}};
        return true;
    }
    if (what == QLatin1String("to") && args.size() == 3) {
        // The commands 2 to 4 are the move-to functions of the same numbers.
        int function = 0;
        int value = 0;
        if (!DeviceJobTable::parseMoveTarget(args.at(1), args.at(2), function, value, error))
            return false;
        out.parameters = {{QStringLiteral("command"), function}, {QStringLiteral("value"), value}};
        return true;
    }
    error = QStringLiteral("usage: %1").arg(QLatin1String(usage));
    return false;
}

// Get reads with GetEndLimitsJob; set, delete and adjust share SetEndLimitsJob and differ in the
// command number, with adjust adding a delta. So "adjust up 50" gives LIMIT_ADJUST, UP_LIMIT and a
// delta of 50.
bool makeLimits(const QStringList &args, const Cli::CommandLine &, DeviceJob &out, QString &error)
{
    const char *usage = "limits get | set down|up | delete down|up | adjust down|up <pulses>";
    if (!wantArgs(args, 1, 3, usage, error))
        return false;
    if (args.first() == QLatin1String("get") && args.size() == 1) {
        out = {QStringLiteral("GetEndLimitsJob"), {}, QStringLiteral("Limits read"), {}};
        return true;
    }
    // Serves both as the list of accepted words and as the translation to command numbers. Being
    // static, it is built once, on the first call that gets here.
    static const QHash<QString, int> commands = {{QStringLiteral("set"), DTSMotor::LIMIT_AT_CURRENT},
                                                 {QStringLiteral("delete"), DTSMotor::LIMIT_DELETE},
                                                 {QStringLiteral("adjust"), DTSMotor::LIMIT_ADJUST}};
    const bool adjust = args.first() == QLatin1String("adjust");
    // The exact count matters in both directions: adjust without pulses is refused, and so is "set
    // up 50", where the number would otherwise be lost without a word.
    if (!commands.contains(args.first()) || args.size() != (adjust ? 3 : 2)) {
        error = QStringLiteral("usage: %1").arg(QLatin1String(usage));
        return false;
    }
    int limit = 0;
    if (!limitOf(args.at(1), limit, error))
        return false;
    out = {QStringLiteral("SetEndLimitsJob"),
           {{QStringLiteral("command"), commands.value(args.first())}, {QStringLiteral("limit"), limit}},
           QStringLiteral("Limit written"),
           {}};
    if (adjust) {
        qlonglong delta = 0;
        // The bounds are those of a signed 16-bit number, -32768 to 32767. A negative number has
        // to follow "--" on the command line, or its minus sign would make it look like an option.
        if (!parseNumber(args.at(2), "adjustment", -0x8000, 0x7FFF, delta, error))
            return false;
        out.parameters.insert(QStringLiteral("delta"), delta);
    }
    return true;
}

// Needs no wantArgs: each of the two forms tests its own word count before it reads a word, and
// everything else, an empty command line included, ends in the usage text.
bool makeDirection(const QStringList &args, const Cli::CommandLine &, DeviceJob &out, QString &error)
{
    const char *usage = "direction get | set standard|reversed";
    if (args.size() == 1 && args.first() == QLatin1String("get")) {
        out = {QStringLiteral("GetDirectionJob"), {}, QStringLiteral("Direction read"), {}};
        return true;
    }
    if (args.size() == 2 && args.first() == QLatin1String("set")) {
        const QString d = args.at(1);
        if (d != QLatin1String("standard") && d != QLatin1String("reversed")) {
            error = QStringLiteral("'%1' is not a direction (standard or reversed)").arg(d);
            return false;
        }
        // The word was checked just above, so the choice between two constants cannot turn a
        // misspelt direction into the standard one.
        out = {QStringLiteral("SetDirectionJob"),
               {{QStringLiteral("direction"),
                 d == QLatin1String("reversed") ? DTSMotor::REVERSED_DIRECTION : DTSMotor::STANDARD_DIRECTION}},
               QStringLiteral("Direction written"),
               {}};
        return true;
    }
    error = QStringLiteral("usage: %1").arg(QLatin1String(usage));
    return false;
}

// All writing forms share SetMotorIpJob: the position number is read first, then the function and,
// where needed, a value are added. "set 3 percent 40" becomes ipIndex 3, function IP_AT_PCT and
// value 40; "set 3 here" and "delete 3" carry no value.
bool makeIps(const QStringList &args, const Cli::CommandLine &, DeviceJob &out, QString &error)
{
    const char *usage = "ips get | set <n> here|pulse <p>|percent <p> | delete <n>";
    if (args.size() == 1 && args.first() == QLatin1String("get")) {
        out = {QStringLiteral("GetMotorIpsJob"), {}, QStringLiteral("Positions read"), {}};
        return true;
    }
    qlonglong number = 0;
    // With fewer than two words the number is not looked at and error stays empty, which selects
    // the usage text; a bad number leaves parseNumber's more exact message in place. This relies
    // on the caller passing an empty error string, as runVerbCommand does.
    if (args.size() < 2 || !parseNumber(args.at(1), "intermediate position", 1, 16, number, error)) {
        if (error.isEmpty())
            error = QStringLiteral("usage: %1").arg(QLatin1String(usage));
        return false;
    }
    // The part common to set and delete. It is not complete yet: each path below that returns true
    // has first added the function.
    out = {QStringLiteral("SetMotorIpJob"), {{QStringLiteral("ipIndex"), number}}, QStringLiteral("Position written"),
           {}};
    if (args.first() == QLatin1String("delete") && args.size() == 2) {
        out.parameters.insert(QStringLiteral("function"), DTSMotor::IP_DELETE);
        return true;
    }
    // Delete with the right count has returned above, so only a set with at least a third word may
    // pass; that makes args.at(2) valid below.
    if (args.first() != QLatin1String("set") || args.size() < 3) {
        error = QStringLiteral("usage: %1").arg(QLatin1String(usage));
        return false;
    }
    const QString where = args.at(2);
    if (where == QLatin1String("here") && args.size() == 3) {
        out.parameters.insert(QStringLiteral("function"), DTSMotor::IP_AT_CURRENT);
        return true;
    }
    qlonglong value = 0;
    if (where == QLatin1String("pulse") && args.size() == 4) {
        // The highest pulse accepted is 65534, one less than the largest 16-bit number.
        if (!parseNumber(args.at(3), "pulse position", 0, 0xFFFE, value, error))
            return false;
        out.parameters.insert(QStringLiteral("function"), DTSMotor::IP_AT_PULSE);
    } else if (where == QLatin1String("percent") && args.size() == 4) {
        if (!parseNumber(args.at(3), "percent position", 0, 100, value, error))
            return false;
        out.parameters.insert(QStringLiteral("function"), DTSMotor::IP_AT_PCT);
    } else {
        error = QStringLiteral("usage: %1").arg(QLatin1String(usage));
        return false;
    }
    // Reached by pulse and percent only, which both put their number in value; the function
    // inserted above tells the job how to read it.
    out.parameters.insert(QStringLiteral("value"), value);
    return true;
}

bool makeSpeed(const QStringList &args, const Cli::CommandLine &, DeviceJob &out, QString &error)
{
    const char *usage = "speed get | set <up> <down> <slow> (rpm)";
    if (args.size() == 1 && args.first() == QLatin1String("get")) {
        out = {QStringLiteral("GetSpeedJob"), {}, QStringLiteral("Speeds read"), {}};
        return true;
    }
    if (args.size() != 4 || args.first() != QLatin1String("set")) {
        error = QStringLiteral("usage: %1").arg(QLatin1String(usage));
        return false;
    }
    qlonglong up = 0, down = 0, slow = 0;
    // The checks stop at the first bad number, so the error names that one. Zero is refused for
    // all three speeds, and a set always writes all three together.
    if (!parseNumber(args.at(1), "up speed", 1, 255, up, error) || !parseNumber(args.at(2), "down speed", 1, 255, down, error)
        || !parseNumber(args.at(3), "slow speed", 1, 255, slow, error))
        return false;
    out = {QStringLiteral("SetSpeedJob"),
           {{QStringLiteral("upSpeed"), up}, {QStringLiteral("downSpeed"), down}, {QStringLiteral("slowSpeed"), slow}},
           QStringLiteral("Speeds written"),
           {}};
    return true;
}

// "off", or the ramp's value (on).
bool rampOf(const QString &text, bool &on, qlonglong &value, QString &error)
{
    if (text == QLatin1String("off")) {
        on = false;
        return true;
    }
    on = true;
    return parseNumber(text, "ramp", 0, 255, value, error);
}

// The start ramp goes in first, then the word count decides about the stop ramp. "set 20 off"
// gives softStartStatus true with softStartValue 20, ramps 1 and softStopStatus false; "set 20"
// gives the same start values with ramps 0 and no stop entries at all.
bool makeRamp(const QStringList &args, const Cli::CommandLine &, DeviceJob &out, QString &error)
{
    const char *usage = "ramp get | set <start> [<stop>] (each off or its value 0..255; one value sets both)";
    if (args.size() == 1 && args.first() == QLatin1String("get")) {
        out = {QStringLiteral("GetRampJob"), {}, QStringLiteral("Ramps read"), {}};
        return true;
    }
    if (args.size() < 2 || args.size() > 3 || args.first() != QLatin1String("set")) {
        error = QStringLiteral("usage: %1").arg(QLatin1String(usage));
        return false;
    }
    bool startOn = false;
    qlonglong startValue = 0;
    if (!rampOf(args.at(1), startOn, startValue, error))
        return false;
    out = {QStringLiteral("SetRampJob"), {{QStringLiteral("softStartStatus"), startOn}}, QStringLiteral("Ramps written"),
           {}};
    // The value is left out when the ramp is off, as there is no number to send; the status alone
    // says so.
    if (startOn)
        out.parameters.insert(QStringLiteral("softStartValue"), startValue);
    if (args.size() == 2) {
        // With one value, ramps 0 asks for both ramps alike, so the start entries stand for the
        // stop ramp too.
        out.parameters.insert(QStringLiteral("ramps"), 0);
        return true;
    }
    bool stopOn = false;
    qlonglong stopValue = 0;
    if (!rampOf(args.at(2), stopOn, stopValue, error))
        return false;
    // Marks that the two ramps are given separately; the stop entries below have to go with it.
    out.parameters.insert(QStringLiteral("ramps"), 1);
    out.parameters.insert(QStringLiteral("softStopStatus"), stopOn);
    if (stopOn)
        out.parameters.insert(QStringLiteral("softStopValue"), stopValue);
    return true;
}

bool makeFactoryReset(const QStringList &args, const Cli::CommandLine &, DeviceJob &out, QString &error)
{
    // A list rather than a hash, because the error text below names the parts in this order.
    static const QList<QPair<QString, int>> parts = {
        {QStringLiteral("all"), DTSMotor::FACTORY_ALL},         {QStringLiteral("groups"), DTSMotor::FACTORY_GROUPS},
        {QStringLiteral("network"), DTSMotor::FACTORY_NETWORK}, {QStringLiteral("direction"), DTSMotor::FACTORY_DIRECTION},
        {QStringLiteral("limits"), DTSMotor::FACTORY_LIMITS},   {QStringLiteral("ips"), DTSMotor::FACTORY_IPS},
        {QStringLiteral("speeds"), DTSMotor::FACTORY_SPEEDS},   {QStringLiteral("ramps"), DTSMotor::FACTORY_RAMPS},
        {QStringLiteral("label"), DTSMotor::FACTORY_LABEL}};
    // Without a word the whole motor is reset, not just a part, so the short form is the most
    // far-reaching one.
    const QString part = args.value(0, QStringLiteral("all"));
    for (const auto &p : parts) {
        if (p.first == part) {
            out = {QStringLiteral("SetFactoryDefaultJob"), {{QStringLiteral("command"), p.second}},
                   QStringLiteral("Factory settings restored"), {}};
            return true;
        }
    }
    QStringList names;
    for (const auto &p : parts)
        names << p.first;
    error = QStringLiteral("'%1' is not a part to reset (%2)").arg(part, names.join(QStringLiteral(", ")));
    return false;
}

// Both words are optional: plain "stats" reads, and "stats reset" alone resets both sets. Reading
// is the one form in this group of makers that fills in columns, which gives a table with a column
// per counter.
bool makeStats(const QStringList &args, const Cli::CommandLine &, DeviceJob &out, QString &error)
{
    const QString action = args.value(0, QStringLiteral("get"));
    if (action == QLatin1String("get") && args.size() <= 1) {
        out = {QStringLiteral("GetNetworkStatsJob"), {}, QStringLiteral("Statistics read"),
               DeviceJobTable::statisticsColumns()};
        return true;
    }
    if (action == QLatin1String("reset") && args.size() <= 2) {
        const QString which = args.value(1, QStringLiteral("all"));
        // "all" makes both flags true and a single name makes one true, so both being false can
        // only mean an unknown word. "reset errors" gives networkStats false and errorStats true.
        const bool network = which == QLatin1String("all") || which == QLatin1String("network");
        const bool errors = which == QLatin1String("all") || which == QLatin1String("errors");
        if (!network && !errors) {
            error = QStringLiteral("'%1' is not a set of statistics (network, errors or all)").arg(which);
            return false;
        }
        out = {QStringLiteral("SetNetworkStatsJob"),
               {{QStringLiteral("networkStats"), network}, {QStringLiteral("errorStats"), errors}},
               QStringLiteral("Statistics reset"),
               {}};
        return true;
    }
    error = QStringLiteral("usage: stats [get] | reset [network|errors|all]");
    return false;
}

// The table is static and handed out by reference, so a pointer to one of its entries stays valid
// for the rest of the program; runVerbCommand keeps such a pointer.
const QList<Verb> &verbs()
{
    // Makes the maker of a verb that takes no words: it ignores its arguments and returns the same
    // job with empty parameters. The inner function keeps the bare pointers, which is fine for
    // string literals, as they live as long as the program; a temporary string must not be passed
    // here.
    const auto fixed = [](const char *job, const char *done) {
        return [job, done](const QStringList &, const Cli::CommandLine &, DeviceJob &out, QString &) {
            out = {QString::fromLatin1(job), {}, QString::fromLatin1(done), {}};
            return true;
        };
    };
    static const QList<Verb> table = {
        {"move", "Moves motors: to an end (down, up), for a time (--for), to a position, or to the next\n"
                 "intermediate position.",
         "down|up [--for <seconds>] | to ip|pulse|percent <n> | next down|up", 3, makeMove},
        {"stop", "Stops motors.", "", 0, fixed("MotorControlJob", "Stopped")},
        {"wink", "Makes motors jog briefly, so that one can see which is which.", "", 0,
         fixed("VisualFeedbackJob", "Winked")},
        {"position", "Reads the position of motors (pulses from the up limit, percent).", "", 0,
         fixed("GetPositionJob", "Position read")},
        {"limits", "Reads or sets the end limits: set makes the current position the limit, delete\n"
                   "forgets it, adjust moves it by a number of pulses. What the motor reports after\n"
                   "the change is shown.",
         "get | set down|up | delete down|up | adjust down|up <pulses> (a negative number goes last, after --)",
         3, makeLimits},
        {"direction", "Reads or sets the rotation direction.", "get | set standard|reversed", 2, makeDirection},
        {"ips", "Reads the 16 intermediate positions, or sets or deletes one; a position set is read\n"
                "back.",
         "get | set <n> here|pulse <p>|percent <p> | delete <n>", 4, makeIps},
        {"speed", "Reads or sets the rolling speeds of DC motors (rpm).", "get | set <up> <down> <slow>", 4,
         makeSpeed},
        {"ramp", "Reads or sets the soft start and soft stop ramps of DC motors; one value sets both\n"
                 "ramps alike.",
         "get | set <start> [<stop>]", 3, makeRamp},
        {"factory-reset", "Restores the factory settings of motors, all of them or one part.",
         "[all|groups|network|direction|limits|ips|speeds|ramps|label]", 1, makeFactoryReset},
        {"stats", "Reads the network statistics of devices as one table, a column per counter, or\n"
                  "resets them.",
         "[get] | reset [network|errors|all]", 2, makeStats},
        {"diagnostics", "Reads the diagnostic counters of motors (moves, revolutions, thermal and obstacle\n"
                        "events, power-ups, resets, encoder errors).",
         "", 0, fixed("GetMotorDiagnosticJob", "Diagnostics read")},
    };
    return table;
}

QString devicesHelp()
{
    return QStringLiteral("\nExit code 1 when any device failed; a value the job cannot carry is a usage\n"
                          "error (2) and nothing is sent.");
}

} // namespace

// Works like a verb, except that the job name and its parameters come straight from the command
// line. Name, parameters and shared options are checked in that order, and each failure returns
// before any device is opened in runJob.
int runRunCommand(const QStringList &arguments)
{
    Cli::CommandLine cl(QStringLiteral("run"),
                        QStringLiteral("Runs one job of the catalogue on devices the registry knows, one job over\n"
                                       "all of them, and shows every device's result: what the job stored, or\n"
                                       "the error. Parameters are name=value, by the names the job reads.\n"
                                       "Jobs: %1")
                                .arg(DeviceJobTable::jobNames().join(QStringLiteral(", ")))
                            + devicesHelp(),
                        QStringLiteral("<JobName> [name=value ...]"));
    DeviceCommand::addOptions(cl.parser());
    // The limit counts the job name as well, which leaves room for 63 parameters.
    const int parsed = cl.parse(arguments, 64);
    if (parsed >= 0)
        return parsed;
    QStringList positional = cl.positional();
    if (positional.isEmpty())
        return cl.usageError(QStringLiteral("say which job to run"));
    DeviceJob what;
    // Takes the name off the list, so what is left in positional is only the name=value words that
    // parseParameters reads.
    what.job = positional.takeFirst();
    if (!DeviceJobTable::isDeviceJob(what.job))
        return cl.usageError(QStringLiteral("'%1' is not a device job (%2)")
                                 .arg(what.job, DeviceJobTable::jobNames().join(QStringLiteral(", "))));
    QString error;
    if (!DeviceJobTable::parseParameters(what.job, positional, what.parameters, error))
        return cl.usageError(error);
    // There is no verb with a wording of its own here, so the summary line uses the job name.
    what.done = what.job;
    DeviceCommandOptions options;
    options.action = what.job;
    const int read = DeviceCommand::readShared(cl, options);
    if (read >= 0)
        return read;
    return runJob(cl, options, what);
}

// Finds the verb, parses with its limits, lets its maker build the job, reads the shared options
// and hands over to runJob. The maker comes before the shared options, so a mistake in the verb's
// own words is reported first.
static int runVerbCommand(const QString &name, const QStringList &arguments)
{
    const Verb *verb = nullptr;
    for (const Verb &candidate : verbs())
        if (name == QLatin1String(candidate.name))
            verb = &candidate;
    // Returns the usage code without printing anything. The functions below pass fixed names, so
    // this happens only if one of them and the table no longer agree.
    if (!verb)
        return Cli::Usage;
    Cli::CommandLine cl(name, QString::fromLatin1(verb->description) + devicesHelp(), QString::fromLatin1(verb->syntax));
    DeviceCommand::addOptions(cl.parser());
    // Only move knows --for. It has to be added before the parse, and makeMove is the one maker
    // that asks for it.
    if (name == QLatin1String("move"))
        cl.parser().addOption({QStringLiteral("for"),
                               QStringLiteral("Run for this long (0.1 to 25.5 seconds) instead of to the end."),
                               QStringLiteral("seconds")});
    const int parsed = cl.parse(arguments, verb->maxPositional);
    if (parsed >= 0)
        return parsed;
    DeviceJob what;
    QString error;
    if (!verb->make(cl.positional(), cl, what, error))
        return cl.usageError(error);
    // Stop uses a fixed maker, which leaves the parameters empty, so its command is added here.
    // Without it MotorControlJob would go to runJob with no command. It must stay after the call
    // of make, which overwrites the whole job.
    if (name == QLatin1String("stop"))
        what.parameters = {{QStringLiteral("command"), int(MotorControlTask::Stop)}};
    DeviceCommandOptions options;
    // The first word, such as "get" or "set", or an empty string for a verb given without words;
    // value(0) does not fail on an empty list.
    options.action = cl.positional().value(0);
    const int read = DeviceCommand::readShared(cl, options);
    if (read >= 0)
        return read;
    return runJob(cl, options, what);
}

// These functions differ only in the name they pass, which must be spelled as in the table of
// verbs.
int runMoveCommand(const QStringList &arguments) { return runVerbCommand(QStringLiteral("move"), arguments); }
int runStopCommand(const QStringList &arguments) { return runVerbCommand(QStringLiteral("stop"), arguments); }
int runWinkCommand(const QStringList &arguments) { return runVerbCommand(QStringLiteral("wink"), arguments); }
int runPositionCommand(const QStringList &arguments) { return runVerbCommand(QStringLiteral("position"), arguments); }
int runLimitsCommand(const QStringList &arguments) { return runVerbCommand(QStringLiteral("limits"), arguments); }
int runDirectionCommand(const QStringList &arguments) { return runVerbCommand(QStringLiteral("direction"), arguments); }
int runIpsCommand(const QStringList &arguments) { return runVerbCommand(QStringLiteral("ips"), arguments); }
int runSpeedCommand(const QStringList &arguments) { return runVerbCommand(QStringLiteral("speed"), arguments); }
int runRampCommand(const QStringList &arguments) { return runVerbCommand(QStringLiteral("ramp"), arguments); }
int runFactoryResetCommand(const QStringList &arguments)
{
    return runVerbCommand(QStringLiteral("factory-reset"), arguments);
}
int runStatsCommand(const QStringList &arguments) { return runVerbCommand(QStringLiteral("stats"), arguments); }
int runDiagnosticsCommand(const QStringList &arguments)
{
    return runVerbCommand(QStringLiteral("diagnostics"), arguments);
}
