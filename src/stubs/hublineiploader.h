#pragma once

#include <zvk.h>

#include <QMap>
#include <QString>
#include <QStringList>

class QByteArray;
class QStringRef;
class QXmlStreamAttributes;

// Reads the XML project export of a Hubline building controller into stubs.
//
// Of the whole document only three elements matter, wherever they stand:
//   <actuator actuator_id="1A2B3C" zvk_nodetype="7" down_limit="1200"/>
//   <group group_id="living" group_address="40961"/>
//   <act_group actuator_id="1A2B3C" group_id="living"/>
// Actuators become stubs as they come. Groups and memberships are collected,
// and at the end of the document every member gets the addresses of its
// groups in the slots 0, 1, 2 ... in the order its memberships came; a group
// never defined gives address 0.
//
// The document is read as a stream, so an element's handling is the same as
// a SAX handler's. Untrusted files are safe to open: a document type
// declaration that declares entities is refused before anything is expanded
// (nothing external is ever fetched), and so is nesting deeper than MaxDepth.
class HublineIPLoader
{
public:
    static constexpr int MaxDepth = 256;

    // False with errorString() when the document cannot be read or is not
    // well-formed; stubs made before the failure stay.
    bool parse(const QString &file);
    bool parse(const QByteArray &document);

    QString errorString() const { return m_error; }
    QStringList warnings() const { return m_warnings; }
    // group identifier -> group address
    QMap<QString, quint32> groups() const { return m_groups; }
    // node ID -> group identifiers, in document order
    QMap<ZVK::Addr, QStringList> memberships() const { return m_memberships; }

private:
    // Any other element, and every nesting, is passed over.
    void startElement(const QStringRef &name, const QXmlStreamAttributes &attributes);
    void actuator(const QXmlStreamAttributes &attributes);
    void group(const QXmlStreamAttributes &attributes);
    void actGroup(const QXmlStreamAttributes &attributes);
    void endDocument();
    void fatalError(const QString &message);
    void warn(const QString &text);
    QString where() const;

    QMap<QString, quint32> m_groups;
    QMap<ZVK::Addr, QStringList> m_memberships;
    // Where each actuator of this document was made (line), to name repeats.
    QMap<ZVK::Addr, qint64> m_made;
    QString m_error;
    QStringList m_warnings;
    qint64 m_line = 0; // of the element being handled
};
