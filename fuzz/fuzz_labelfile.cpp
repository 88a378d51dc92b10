// Any bytes as a file of labels handed to `calvio label import`, read as the
// command reads it (LabelFile::read). It succeeds exactly when it reports no
// error, and then every line it keeps has a key a device can have and a label
// a device takes; written out again as a spreadsheet writes CSV (every label
// quoted), the file reads back to the same lines.

#include "devicejobs.h"
#include "labelfile.h"

#include <dtsstdproxy.h>

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
QString g_path;

bool writeFile(const QByteArray &bytes)
{
    QFile file(g_path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

QString quoted(QString text)
{
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    static QTemporaryFile file;
    if (!file.open())
        std::abort();
    g_path = file.fileName();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeFile(QByteArray(reinterpret_cast<const char *>(data), int(size))))
        std::abort();
    QList<LabelLine> lines;
    QStringList errors;
    const bool ok = LabelFile::read(g_path, lines, errors);
    if (ok != errors.isEmpty())
        std::abort(); // a failure without its reason, or a reason with a success
    for (const QString &error : qAsConst(errors))
        if (!error.startsWith(g_path))
            std::abort(); // a message that does not name the file
    if (!ok)
        return 0;
    if (lines.isEmpty())
        std::abort(); // a file of no device read as a success

    QString rewritten = lines.first().byUuid ? QStringLiteral("uuid,label\n") : QStringLiteral("nodeid,label\n");
    int previous = 0;
    for (const LabelLine &line : qAsConst(lines)) {
        QString error;
        if (line.line <= previous || line.key == 0 || (!line.byUuid && line.key > 0xFFFFFD)
            || line.byUuid != lines.first().byUuid || !DeviceJobs::checkLabel(line.label, error)
            || line.label.toUtf8().size() > DTSStdProxy::MaxLabelSize)
            std::abort();
        previous = line.line;
        rewritten += (line.byUuid ? QString::number(line.key) : QString::number(line.key, 16)) + QLatin1Char(',')
                     + quoted(line.label) + QLatin1Char('\n');
    }
    if (!writeFile(rewritten.toUtf8()))
        std::abort();
    QList<LabelLine> again;
    if (!LabelFile::read(g_path, again, errors) || again.size() != lines.size())
        std::abort(); // a file this reader accepted, written out as CSV, no longer reads
    for (int i = 0; i < lines.size(); ++i)
        if (again.at(i).key != lines.at(i).key || again.at(i).label != lines.at(i).label)
            std::abort();
    return 0;
}
