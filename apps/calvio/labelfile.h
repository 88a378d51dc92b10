#pragma once

#include <zvk.h>
#include <zvkobject.h>

#include <QList>
#include <QString>
#include <QStringList>

// A file of labels for many devices, one device a line, as a spreadsheet
// exports it (CSV, UTF-8):
//
//   nodeid,label          <- optional header; "uuid,label" keys the lines by uuid
//   1A2B3C,Hall A
//   00BEEF,"Roof, north"  <- a field with a comma or a quote is quoted, "" is a quote
//
// Without a header the first column is a node ID. Blank lines and lines
// starting with # are skipped.
struct LabelLine
{
    int line = 0;            // 1-based, for messages
    bool byUuid = false;     // the key is a uuid, else a node ID
    quint32 key = 0;         // the uuid or the node ID
    QString keyText;         // as written
    QString label;
    ZVKObject::UUID uuid = 0; // the device, once resolved
};

namespace LabelFile {

// Reads and checks every line (the key's form, the label's size and
// characters). False with one message per bad line ("<file>:<line>: ...").
bool read(const QString &path, QList<LabelLine> &lines, QStringList &errors);

// Finds every line's device in the open registry: a uuid must exist, a node
// ID must name exactly one row, and no device may be named twice. False with
// one message per line that does not resolve.
bool resolve(const QString &path, QList<LabelLine> &lines, QStringList &errors);

} // namespace LabelFile
