/*
 * Reads a CSV list of device labels and matches each line to a row of the registry. read() needs
 * no registry: it decodes the text, splits it into records and checks the keys and labels.
 * resolve() then takes those lines and fills in the uuid of each, by uuid or by node ID as the
 * file's header chose. Both go on past a bad line and collect one message per problem with its
 * line number, so a user can mend the whole file at once. Both succeed only when no message was
 * collected.
 */
#include "labelfile.h"

#include "devicejobs.h"
#include "models.h"
#include "selection.h"

#include <objectfactory.h>

#include <QFile>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextCodec>

namespace {
// Far more than any site's labels; a file this large is not a label list.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// How messages name the file: "-" is the standard input.
QString shownName(const QString &path)
{
    return path == QLatin1String("-") ? QStringLiteral("<stdin>") : path;
}

// One CSV record of one line. False when a quoted field is not closed or
// text follows its closing quote.
bool splitFields(const QString &line, QStringList &fields)
{
    fields.clear();
    QString field;
    int i = 0;
    for (;;) {
        field.clear();
        // Only a quote at the very start of a field opens a quoted one. For example, 12,"Hall
        // ""A"", left" gives two fields: 12 and Hall "A", left.
        if (i < line.size() && line.at(i) == QLatin1Char('"')) {
            ++i;
            for (;;) {
                if (i >= line.size())
                    return false;
                if (line.at(i) == QLatin1Char('"')) {
                    // A doubled quote inside a quoted field stands for one quote character; a
                    // single one closes the field.
                    if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line.at(i++);
            }
            if (i < line.size() && line.at(i) != QLatin1Char(','))
                return false;
        } else {
            // An unquoted field runs to the next comma or the end of the line, and quotes inside
            // it are kept as they are.
            const int comma = line.indexOf(QLatin1Char(','), i);
            const int end = comma < 0 ? line.size() : comma;
            field = line.mid(i, end - i);
            i = end;
        }
        fields.append(field);
        if (i >= line.size())
            return true;
        ++i; // the comma
        // A comma at the end of the line is followed by one more, empty field: "12," gives "12"
        // and an empty label, so it still counts as two fields.
        if (i == line.size()) {
            fields.append(QString());
            return true;
        }
    }
}
} // namespace

namespace LabelFile {

bool read(const QString &path, QList<LabelLine> &lines, QStringList &errors)
{
    const QString name = shownName(path);
    lines.clear();
    errors.clear();
    QFile file(path == QLatin1String("-") ? QString() : path);
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : file.open(QIODevice::ReadOnly);
    if (!opened) {
        errors.append(QStringLiteral("cannot read %1: %2").arg(name, file.errorString()));
        return false;
    }
    // Asks for one byte more than the limit, which tells a file of exactly 16 MB (accepted) from a
    // larger one without knowing the size first. That matters for standard input, which may have
    // none to ask for.
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (bytes.size() > kMaxFileSize) {
        errors.append(QStringLiteral("%1 is larger than %2 MB; it is not a list of labels")
                          .arg(name)
                          .arg(kMaxFileSize / (1024 * 1024)));
        return false;
    }
    QTextCodec::ConverterState state;
    QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // Invalid characters are bytes that do not decode; remaining ones belong to a sequence cut off
    // at the end of the file. Either would put damaged text into a label.
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        errors.append(QStringLiteral("%1 is not UTF-8 text").arg(name));
        return false;
    }
    // A byte order mark left in the text would become part of the first field, and a header such
    // as "uuid" would not be recognised.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    // Records are split at line ends before quotes are looked at, so a quoted field cannot span
    // lines. Each row's index plus one is its line number in the file.
    const QStringList rows = text.split(QLatin1Char('\n'));
    bool byUuid = false;
    bool first = true;
    for (int n = 0; n < rows.size(); ++n) {
        QString row = rows.at(n);
        if (row.endsWith(QLatin1Char('\r')))
            row.chop(1);
        // Blank lines and comments still count in the line numbers but do not use up the header's
        // chance, so a header may follow them.
        if (row.trimmed().isEmpty() || row.trimmed().startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("%1:%2: ").arg(name).arg(n + 1);
        QStringList fields;
        if (!splitFields(row, fields)) {
            errors.append(where + QStringLiteral("a quoted field is not closed, or text follows its closing quote"));
            // A malformed first record also ends the search for a header, so the lines after it
            // are read as keyed by node ID.
            first = false;
            continue;
        }
        // Only the first record can be a header, in upper or lower case. Without one the keys are
        // node IDs, and the record falls through to be read as data.
        if (first) {
            first = false;
            const QString key = fields.value(0).trimmed().toLower();
            if (fields.size() == 2 && fields.at(1).trimmed().toLower() == QLatin1String("label") &&
                (key == QLatin1String("uuid") || key == QLatin1String("nodeid") || key == QLatin1String("node"))) {
                byUuid = key == QLatin1String("uuid");
                continue;
            }
        }
        if (fields.size() != 2) {
            errors.append(where + QStringLiteral("expected two fields, %1 and label; found %2")
                                      .arg(byUuid ? QStringLiteral("uuid") : QStringLiteral("node ID"))
                                      .arg(fields.size()));
            continue;
        }
        LabelLine entry;
        entry.line = n + 1;
        entry.byUuid = byUuid;
        // Spaces around the key are dropped, but the label keeps its own exactly as written.
        entry.keyText = fields.at(0).trimmed();
        entry.label = fields.at(1);
        QString error;
        // The header's choice picks the parser, which fills the numeric key on success and the
        // error text on failure.
        if (byUuid ? !DeviceSelection::parseUuid(entry.keyText, entry.key, error)
                   : !SimModels::parseNodeId(entry.keyText, entry.key, error)) {
            errors.append(where + error);
            continue;
        }
        if (!DeviceJobs::checkLabel(entry.label, error)) {
            errors.append(where + error);
            continue;
        }
        lines.append(entry);
    }
    // A file with nothing but blanks, comments or a header is an error too, unless other messages
    // already explain the empty list.
    if (errors.isEmpty() && lines.isEmpty())
        errors.append(QStringLiteral("%1 names no device").arg(name));
    // On failure the list still holds the lines that passed, so a caller must go by the return
    // value and not by whether there are lines.
    return errors.isEmpty();
}

// Works on the lines read() produced and writes the uuid into them in place; the path serves only
// to name the file in messages.
bool resolve(const QString &path, QList<LabelLine> &lines, QStringList &errors)
{
    errors.clear();
    QSqlQuery byUuid(ObjectFactory::instance()->database());
    QSqlQuery byNode(ObjectFactory::instance()->database());
    if (!byUuid.prepare(QStringLiteral("SELECT uuid FROM Devices WHERE uuid = ?")) ||
        !byNode.prepare(QStringLiteral("SELECT uuid FROM Devices WHERE nodeID = ? ORDER BY uuid"))) {
        errors.append(QStringLiteral("cannot read the registry: %1").arg(byUuid.lastError().text()));
        return false;
    }
    QHash<ZVKObject::UUID, int> seen; // uuid -> line
    for (LabelLine &entry : lines) {
        const QString where = QStringLiteral("%1:%2: ").arg(shownName(path)).arg(entry.line);
        // Each prepared query is reused from line to line, with only the key bound anew.
        QSqlQuery &query = entry.byUuid ? byUuid : byNode;
        query.bindValue(0, entry.key);
        if (!query.exec()) {
            errors.append(where + QStringLiteral("cannot read the registry: %1").arg(query.lastError().text()));
            continue;
        }
        QList<ZVKObject::UUID> found;
        while (query.next())
            found.append(ZVKObject::UUID(query.value(0).toUInt()));
        if (found.isEmpty()) {
            errors.append(where + (entry.byUuid ? QStringLiteral("no device with uuid %1 in the registry").arg(entry.key)
                                                : QStringLiteral("no device with node ID %1 in the registry")
                                                      .arg(ZVK::toString(entry.key))));
            continue;
        }
        // Several rows can share a node ID, and choosing one could label the wrong device, so the
        // line is refused. The message lists the uuids in ascending order, as the query sorted
        // them.
        if (found.size() > 1) {
            QStringList uuids;
            for (ZVKObject::UUID uuid : found)
                uuids.append(QString::number(uuid));
            errors.append(where + QStringLiteral("node ID %1 names %2 registry rows (uuids %3); key the file by uuid")
                                      .arg(ZVK::toString(entry.key))
                                      .arg(found.size())
                                      .arg(uuids.join(QStringLiteral(", "))));
            continue;
        }
        entry.uuid = found.first();
        if (seen.contains(entry.uuid)) {
            errors.append(where + QStringLiteral("device %1 is named again (first on line %2)")
                                      .arg(entry.uuid)
                                      .arg(seen.value(entry.uuid)));
            continue;
        }
        seen.insert(entry.uuid, entry.line);
    }
    return errors.isEmpty();
}

} // namespace LabelFile
