#include "console.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextCodec>

#include <cstdio>
#include <unistd.h>

namespace Cli {

namespace {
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

void print(const QString &line)
{
    writeLine(stdout, line);
}

void printError(const QString &command, const QString &text)
{
    const QString prefix =
        command.isEmpty() ? QStringLiteral("calvio: ") : QStringLiteral("calvio %1: ").arg(command);
    writeLine(stderr, prefix + text);
}

void printNote(const QString &text)
{
    writeLine(stderr, text);
}

void printJson(const QJsonDocument &document)
{
    const bool pretty = stdoutIsTerminal();
    QByteArray bytes = document.toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact);
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString labelText(const QByteArray &label)
{
    QByteArray bytes = label;
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return QString::fromLatin1(bytes);
    return text;
}

// ---- Table ----

Table::Table(const QStringList &headers)
    : m_headers(headers)
{}

void Table::addRow(const QStringList &cells)
{
    m_rows.append(cells);
}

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
    auto line = [&widths](const QStringList &cells) {
        QString text;
        for (int i = 0; i < widths.size(); ++i) {
            const QString cell = cells.value(i);
            if (i + 1 < widths.size())
                text += cell.leftJustified(widths[i] + 2);
            else
                text += cell;
        }
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    };
    QStringList lines{line(m_headers)};
    for (const QStringList &row : m_rows)
        lines.append(line(row));
    return lines;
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
        const qint64 done = qBound<qint64>(0, processed, total);
        const int width = 24;
        const int filled = int(done * width / total);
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

void setupLogging(bool verbose)
{
    if (verbose) {
        // Everything the libraries say, except the per-frame hex dumps, which
        // QT_LOGGING_RULES can still turn on.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\n"
                                                        "*.lowlevel.debug=false"));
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

bool wantsVerbose(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--verbose") || argument == QLatin1String("-v"))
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
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOption(
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")});
    m_parser.addOption({{QStringLiteral("v"), QStringLiteral("verbose")},
                        QStringLiteral("Show the engine's debug lines and warnings on stderr.")});
}

int CommandLine::parse(const QStringList &arguments, int maxPositional)
{
    if (!m_parser.parse(QStringList{QStringLiteral("calvio")} + arguments))
        return usageError(m_parser.errorText());
    if (m_parser.isSet(QStringLiteral("help"))) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return Success;
    }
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
    return Usage;
}

int CommandLine::failure(const QString &text) const
{
    printError(m_command, text);
    return Failure;
}

} // namespace Cli
