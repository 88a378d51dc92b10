/*
 * Turns a command's results, errors and progress into bytes on stdout and stderr, and its
 * arguments into options and an exit code. Constructing a CommandLine records the command's name,
 * which the JSON printers then add to their objects. Both JSON printers also set a shared flag,
 * and CommandLine reads it so that an error adds no second document after a result. Text for
 * people goes through writeLine(), and table cells and error texts are escaped on the way.
 */
#include "console.h"

#include "interrupt.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cstdio>
#include <unistd.h>

namespace Cli {

namespace {
// Set by the CommandLine constructor; while it is empty, printJson() adds no "command" member.
QString s_command;
bool s_jsonPrinted = false;

// The newline joins the bytes before the write, so a line and its end go out in one call. The
// length is taken after the conversion to the local encoding, where one character may need several
// bytes.
void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

bool stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

// The text goes out as it is: a caller that quotes a device or a file passes it through
// escapeControls() first, as Table does for its rows.
void print(const QString &line)
{
    writeLine(stdout, line);
}

void printError(const QString &command, const QString &text)
{
    const QString prefix =
        command.isEmpty() ? QStringLiteral("calvio: ") : QStringLiteral("calvio %1: ").arg(command);
    // An error may quote what a device or a file said.
    writeLine(stderr, prefix + escapeControls(text));
}

void printNote(const QString &text)
{
    writeLine(stderr, text);
}

void printJson(const QJsonDocument &document, bool oneLine)
{
    QJsonDocument named = document;
    // A top-level array is left alone, and so is a "command" the caller has set itself.
    if (document.isObject() && !s_command.isEmpty() && !document.object().contains(QStringLiteral("command"))) {
        QJsonObject object = document.object();
        object.insert(QStringLiteral("command"), s_command);
        named.setObject(object);
    }
    const bool pretty = stdoutIsTerminal() && !oneLine;
    QByteArray bytes = named.toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact);
    // Qt ends indented JSON with a newline but not compact JSON; either way the output gets
    // exactly one.
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    s_jsonPrinted = true;
}

bool printJson(const QJsonObject &object, const QString &key, const QByteArray &array)
{
    QJsonObject named = object;
    if (!s_command.isEmpty() && !named.contains(QStringLiteral("command")))
        named.insert(QStringLiteral("command"), s_command);
    // The document with an empty array in the array's place, then the array
    // put in: a `"key":[]` outside a string is that key's value.
    named.insert(key, QJsonArray());
    const QByteArray bytes = QJsonDocument(named).toJson(QJsonDocument::Compact) + '\n';
    // Quotes inside a JSON string are written escaped, so text in a value cannot match this
    // pattern. A key that itself needs escaping is not found, and the parsing path below takes
    // over.
    const QByteArray empty = '"' + key.toUtf8() + QByteArrayLiteral("\":[]");
    const int at = bytes.lastIndexOf(empty);
    if (stdoutIsTerminal() || at < 0) {
        named.insert(key, QJsonDocument::fromJson(array).array());
        printJson(QJsonDocument(named));
        return true;
    }
    // Written in three parts: the array is not copied once more.
    const int split = at + empty.size() - 2;
    auto write = [](const char *data, int size) { return std::fwrite(data, 1, size_t(size), stdout) == size_t(size); };
    // Set before writing, so that a failure reported after a partial write does not put an error
    // object behind the broken document.
    s_jsonPrinted = true;
    // The first part that comes up short stops the rest.
    const bool written = write(bytes.constData(), split) && write(array.constData(), array.size()) &&
                         write(bytes.constData() + split + 2, bytes.size() - split - 2);
    // The flush comes first in the condition so that it runs even after a failed write; buffered
    // bytes may fail only here.
    return std::fflush(stdout) == 0 && written;
}

bool jsonPrinted()
{
    return s_jsonPrinted;
}

// Works on UTF-16 units. Surrogates lie in none of the ranges, so characters beyond U+FFFF pass
// through whole. A backslash in the text is not doubled, so the result is for display and cannot
// be turned back.
QString escapeControls(const QString &text)
{
    const auto needsEscape = [](char32_t c) {
        // C0, DEL and C1 controls; the line and paragraph separators; the marks
        // and overrides that change the direction text is drawn in.
        return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0x200E ||
               c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    };
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const char32_t c = text.at(i).unicode();
        if (!needsEscape(c)) {
            out.append(text.at(i));
            continue;
        }
        switch (c) {
        case '\n': out.append(QLatin1String("\\n")); break;
        case '\t': out.append(QLatin1String("\\t")); break;
        case '\r': out.append(QLatin1String("\\r")); break;
        default:
            out.append((c < 0x100 ? QLatin1String("\\x") : QLatin1String("\\u")) +
                       QString::number(uint(c), 16).toUpper().rightJustified(c < 0x100 ? 2 : 4, QLatin1Char('0')));
            break;
        }
    }
    return out;
}

// ---- Table ----

Table::Table(const QStringList &headers)
    : m_headers(headers)
{}

// Cells are escaped here rather than when printed, so that render() measures the text that will be
// shown.
void Table::addRow(const QStringList &cells)
{
    QStringList safe;
    safe.reserve(cells.size());
    for (const QString &cell : cells)
        safe.append(escapeControls(cell));
    m_rows.append(safe);
}

// The headers fix the number of columns: surplus cells in a row are neither measured nor shown,
// and missing ones come out blank.
QStringList Table::render() const
{
    QVector<int> widths(m_headers.size(), 0);
    auto measure = [&widths](const QStringList &cells) {
        for (int i = 0; i < cells.size() && i < widths.size(); ++i)
            widths[i] = qMax(widths[i], cells.at(i).size());
    };
    measure(m_headers);
    for (const QStringList &row : m_rows)
        measure(row);
    QStringList lines{line(m_headers, widths)};
    for (const QStringList &row : m_rows)
        lines.append(line(row, widths));
    return lines;
}

QString Table::line(const QStringList &cells, const QVector<int> &widths)
{
    QString text;
    for (int i = 0; i < widths.size(); ++i) {
        // value() gives an empty string past the end, so a short row still keeps its columns. With
        // widths 4 and 6, "ab" is padded to 6 characters before the next cell starts.
        const QString cell = cells.value(i);
        if (i + 1 < widths.size())
            text += cell.leftJustified(widths[i] + 2);
        else
            text += cell;
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

void Table::print() const
{
    for (const QString &line : render())
        Cli::print(line);
}

// ---- ProgressLine ----

ProgressLine::ProgressLine()
    : m_enabled(stderrIsTerminal())
{}

// Leaves no half-drawn line behind when the object goes out of scope.
ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::show(const QString &text, qint64 processed, qint64 total)
{
    if (!m_enabled)
        return;
    QString line = text;
    if (total > 0) {
        // Clamped, so that a count beyond the total cannot make the bar longer than its width or
        // the repeat count below negative.
        const qint64 done = qBound<qint64>(0, processed, total);
        const int width = 24;
        // Multiplied before dividing, since the integer quotient alone would stay 0 until the end.
        // 50 of 200 gives 6 marks, 18 dots and 25 percent.
        const int filled = int(done * width / total);
        // The caller's text is filled in last, so a "%1" inside it is not taken for a placeholder.
        line = QStringLiteral("[%1%2] %3% %4")
                   .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                   .arg(done * 100 / total, 3)
                   .arg(text);
    }
    // Drawn only when it changes; carriage return and erase-to-end-of-line
    // redraw it in place.
    if (m_shown && line == m_last)
        return;
    m_last = line;
    const QByteArray bytes = "\r\033[K" + line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    m_shown = true;
}

// Tests m_shown and not m_enabled, so a line drawn before setEnabled(false) can still be erased.
// Forgetting the last text lets the same line be drawn again afterwards.
void ProgressLine::clear()
{
    if (!m_shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
    m_last.clear();
}

// ---- logging ----

void setupLogging(int verbosity)
{
    // Where several rules match a category the later one wins, so the narrower rule has to follow
    // the general one.
    if (verbosity >= 2) {
        // Everything the libraries say, except the per-frame hex dumps, which
        // QT_LOGGING_RULES can still turn on.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\n"
                                                        "*.lowlevel.debug=false"));
        return;
    }
    if (verbosity == 1) {
        // What went wrong inside the engine, without its step-by-step progress.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n"
                                                        "*.lowlevel.warning=false"));
        return;
    }
    // Progress lines stay quiet, and so do the libraries' warnings: a shared
    // line garbles frames as a matter of course, discovery over a registry that
    // already knows the nodes warns once per node, and everything that matters
    // to the user reaches them as the command's own result or error.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n"
                                                    "*.info=false\n"
                                                    "*.warning=false"));
}

// Counts repeats: "-v -v" gives 2 and "-v -vv" gives 3, which setupLogging() treats like 2. Words
// after "--" are positional and do not count.
int verbosity(const QStringList &arguments)
{
    int level = 0;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--verbose") || argument == QLatin1String("-v"))
            ++level;
        else if (argument == QLatin1String("-vv"))
            level += 2;
    }
    return level;
}

// Matches the whole word, so "--json=x" is not taken for "--json".
bool hasFlag(const QStringList &arguments, const QString &flag)
{
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (argument == flag)
            return true;
    }
    return false;
}

// ---- CommandLine ----

CommandLine::CommandLine(const QString &command, const QString &description, const QString &positionalSyntax)
    : m_command(command)
    , m_positionalSyntax(positionalSyntax)
{
    m_parser.setApplicationDescription(description);
    // Makes "-vv" one option named "vv" instead of "v" given twice, which is why it is declared
    // separately below; undeclared, it would be an unknown option.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOption(
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")});
    m_parser.addOption({{QStringLiteral("v"), QStringLiteral("verbose")},
                        QStringLiteral("Show the engine's warnings on stderr; twice (-vv) its debug lines "
                                       "too.")});
    QCommandLineOption twice(QStringLiteral("vv"));
    twice.setFlags(QCommandLineOption::HiddenFromHelp);
    m_parser.addOption(twice);
    s_command = command;
}

// An unknown option is reported even next to --help, but --help wins over surplus positional
// arguments. The go-on value -1 cannot be confused with an exit code, as those start at 0.
int CommandLine::parse(const QStringList &arguments, int maxPositional)
{
    // Known before the parse, so that a bad command line is reported in JSON too.
    m_json = hasFlag(arguments, QStringLiteral("--json"));
    // The parser skips the first entry as the program's name, so one is put in front.
    if (!m_parser.parse(QStringList{QStringLiteral("calvio")} + arguments))
        return usageError(m_parser.errorText());
    if (m_parser.isSet(QStringLiteral("help"))) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return Success;
    }
    // With a maximum of 1 and the arguments "a b", index 1 names "b", the first one too many.
    if (m_parser.positionalArguments().size() > maxPositional)
        return usageError(QStringLiteral("unexpected argument '%1'")
                              .arg(m_parser.positionalArguments().value(maxPositional)));
    return -1;
}

QString CommandLine::helpText() const
{
    // The parser names the program by argv[0] and knows nothing of commands:
    // its first line is replaced by one that names the command.
    QString text = m_parser.helpText();
    // The remainder is cut from the line break on, so that break also ends the new usage line.
    const int firstBreak = text.indexOf(QLatin1Char('\n'));
    QString usage = QStringLiteral("Usage: calvio %1 [options]").arg(m_command);
    if (!m_positionalSyntax.isEmpty())
        usage += QLatin1Char(' ') + m_positionalSyntax;
    return usage + (firstBreak >= 0 ? text.mid(firstBreak) : QString(QLatin1Char('\n')));
}

int CommandLine::usageError(const QString &text) const
{
    printError(m_command, text);
    printNote(QStringLiteral("Run 'calvio %1 --help' for the options.").arg(m_command));
    return report(text, Usage);
}

int CommandLine::failure(const QString &text) const
{
    printError(m_command, text);
    return report(text, failureCode());
}

// Asks for the signal at the time of the call, so an error that follows an interruption gets the
// signal's code. Zero means that no signal came.
int CommandLine::failureCode()
{
    const int signalNumber = InterruptWatcher::signalReceived();
    return signalNumber ? InterruptedBase + signalNumber : Failure;
}

// Hands the code back unchanged so that callers can return it directly. Printing the object sets
// the shared flag, so of several errors the first alone appears as JSON, while the others still
// reach stderr.
int CommandLine::report(const QString &text, int code) const
{
    if (m_json && !jsonPrinted())
        printJson(QJsonDocument(QJsonObject{{QStringLiteral("command"), m_command},
                                            {QStringLiteral("error"), text},
                                            {QStringLiteral("exitCode"), code}}));
    return code;
}

} // namespace Cli
