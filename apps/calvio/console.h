#pragma once

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// What every command shares for talking to its user: exit codes, the standard
// streams, tables for people, JSON for scripts, a progress line that only a
// terminal gets, and the parsing of a command's options.
namespace Cli {

enum ExitCode {
    Success = 0,
    Failure = 1, // the operation failed (a port that does not open, a job that failed)
    Usage = 2,   // the command line itself is wrong
    // 128 + the signal's number when the user interrupted the command (130
    // after Ctrl+C, 143 after SIGTERM), as shells report it.
    InterruptedBase = 128,
};

bool stdoutIsTerminal();
bool stderrIsTerminal();

// One line on stdout, written through at once so that a reading process sees it.
void print(const QString &line = QString());
// "calvio <command>: <text>" on stderr.
void printError(const QString &command, const QString &text);
// A note for the user on stderr (never part of the output a script parses).
void printNote(const QString &text);
// Indented on a terminal, one compact line otherwise (always one line with
// `oneLine`, for a reader that waits for exactly one). An object that does not
// name its command gets the running command's name as "command".
void printJson(const QJsonDocument &document, bool oneLine = false);
// printJson() of `object` with `array` (compact JSON text of an array, built
// as a large table was read) as its value under `key`, without parsing the
// array again unless it is indented for a terminal. False when stdout could
// not be written.
bool printJson(const QJsonObject &object, const QString &key, const QByteArray &array);
// Whether a JSON document went to stdout already: a command prints one.
bool jsonPrinted();

// Text from a device or a file made safe for a terminal: control characters
// (and the marks that reorder text) shown as escapes ("\n", "\t", "\x1B",
// "\u202E"), so that a label can neither move the cursor nor send the
// terminal a command.
QString escapeControls(const QString &text);

// Columns padded to their widest cell; the last column is not padded. Cells
// go through escapeControls().
class Table
{
public:
    explicit Table(const QStringList &headers);
    void addRow(const QStringList &cells);
    int rowCount() const { return m_rows.size(); }
    QStringList render() const;
    void print() const;
    // One line: every cell but the last padded to its column's width and two
    // spaces, trailing blanks dropped (cells as they are, not escaped).
    static QString line(const QStringList &cells, const QVector<int> &widths);

private:
    QStringList m_headers;
    QList<QStringList> m_rows;
};

// A one-line progress display on stderr, redrawn in place. Disabled (every call
// does nothing) unless stderr is a terminal, so that logs and pipes stay clean.
class ProgressLine
{
public:
    ProgressLine();
    ~ProgressLine();
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled && stderrIsTerminal(); }
    // processed/total with a bar and a percent; total <= 0 shows only the text.
    void show(const QString &text, qint64 processed = 0, qint64 total = 0);
    void clear();

private:
    bool m_enabled;
    bool m_shown = false;
    QString m_last;
};

// The libraries log failures as warnings and their progress as debug lines. A
// user sees neither by default, the warnings at verbosity 1 (--verbose, -v)
// and the debug lines too at 2 (given twice, or -vv). QT_LOGGING_RULES in the
// environment still takes precedence.
void setupLogging(int verbosity);
// How often a command line asks for --verbose (looked for before any parsing,
// since logging is set up first).
int verbosity(const QStringList &arguments);
// Whether a command line holds the flag (before any "--").
bool hasFlag(const QStringList &arguments, const QString &flag);

// A command's option parser with --help and --verbose, and the exit-code
// conventions: parse() returns -1 when the command should go on, else the code
// to exit with (0 after --help, Usage after a bad command line, with the reason
// on stderr). With --json on the command line an error is also a JSON object
// on stdout ("command", "error", "exitCode"), unless the command printed its
// result document already.
class CommandLine
{
public:
    CommandLine(const QString &command, const QString &description,
                const QString &positionalSyntax = QString());
    QCommandLineParser &parser() { return m_parser; }
    QString command() const { return m_command; }

    int parse(const QStringList &arguments, int maxPositional = 0);
    bool isSet(const QString &name) const { return m_parser.isSet(name); }
    QString value(const QString &name) const { return m_parser.value(name); }
    QStringList values(const QString &name) const { return m_parser.values(name); }
    QStringList positional() const { return m_parser.positionalArguments(); }

    QString helpText() const;
    // A usage error: the reason and a pointer to --help on stderr; returns Usage.
    int usageError(const QString &text) const;
    // A failed operation: the reason on stderr; returns Failure, or the
    // interrupted code once the user has interrupted the command.
    int failure(const QString &text) const;
    // The code failure() gives now.
    static int failureCode();
    bool json() const { return m_json; }

private:
    int report(const QString &text, int code) const;

    QString m_command;
    QString m_positionalSyntax;
    QCommandLineParser m_parser;
    bool m_json = false;
};

} // namespace Cli
