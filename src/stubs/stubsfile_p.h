#pragma once

// What the two project file readers share: reading a file within the size
// limit, node IDs, making one stub with its end limits, and the per-entry
// warnings (logged and collected for the caller).

#include <zvk.h>

#include <QByteArray>
#include <QLoggingCategory>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QmlStub;

Q_DECLARE_LOGGING_CATEGORY(lcStubsFile)

namespace StubsFile {

// The whole content of a file, at most StubsLoader::MaxFileSize bytes. False
// with the file's own error text when it cannot be opened or read, or with a
// text saying so when it is bigger. In text mode line ends are translated;
// XML is read as bytes, since an export in UTF-16 would not survive that.
bool read(const QString &file, QByteArray &content, QString &error, bool text);

// A node ID as a project file writes it: hexadecimal, 1 to FFFFFD (FFFFFF
// addresses every node and FFFFFE is the tool itself). False with the reason.
bool parseNodeId(const QString &text, ZVK::Addr &nodeId, QString &why);

// The stub for a node type of the file (null for a type without a motor
// model), with the upper end limit 0 and the lower one as given. A stub already
// at the address is replaced.
QSharedPointer<QmlStub> make(uint fileNodeType, ZVK::Addr nodeId, quint16 downLimit);

// Sets slot after slot; slots the device does not have are reported in
// `warnings` (with `where` in front) and left out.
void setGroups(QmlStub *stub, const QList<quint32> &groups, const QString &where, QStringList &warnings);

// Logs "[<className>]: <text>" and keeps the text for the caller.
void warn(const char *className, QStringList &warnings, const QString &text);

} // namespace StubsFile
