#pragma once

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>

// What every command shares for talking to its user: exit codes, the standard
// streams, tables for people, JSON for scripts, a progress line that only a
// terminal gets, and the parsing of a command's options.
namespace Cli {

enum ExitCode {
    Success = 0,
    Failure = 1, // the operation failed (a port that does not open, a job that failed)
    Usage = 2,   // the command line itself is wrong
};

bool stdoutIsTerminal();
bool stderrIsTerminal();

// One line on stdout, written through at once so that a reading process sees it.
void print(const QString &line = QString());
// "calvio <command>: <text>" on stderr.
void printError(const QString &command, const QString &text);
// A note for the user on stderr (never part of the output a script parses).
void printNote(const QString &text);
// Indented on a terminal, one compact line otherwise.
void printJson(const QJsonDocument &document);

// A device label for people: its bytes up to the first NUL, as UTF-8 when they
// are valid UTF-8 (what this tool writes), else as Latin-1 so that every byte
// still shows as one character.
QString labelText(const QByteArray &label);

// Columns padded to their widest cell; the last column is not padded.
class Table
{
public:
    explicit Table(const QStringList &headers);
    void addRow(const QStringList &cells);
    int rowCount() const { return m_rows.size(); }
    QStringList render() const;
    void print() const;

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

// The library logs its progress as debug lines; a user wants them only when asking
// for them. QT_LOGGING_RULES in the environment still takes precedence.
void setupLogging(bool verbose);
// Whether a command line asks for --verbose (looked for before any parsing, since
// logging is set up first).
bool wantsVerbose(const QStringList &arguments);

// A command's option parser with --help and --verbose, and the exit-code
// conventions: parse() returns -1 when the command should go on, else the code
// to exit with (0 after --help, Usage after a bad command line, with the reason
// on stderr).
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
    // A failed operation: the reason on stderr; returns Failure.
    int failure(const QString &text) const;

private:
    QString m_command;
    QString m_positionalSyntax;
    QCommandLineParser m_parser;
};

} // namespace Cli
