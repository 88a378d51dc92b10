#pragma once

#include "calvio_export.h"

#include <zvkobject.h>

#include <QByteArray>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

class QIODevice;
class StubsLoaderPrivate;

// Fills the simulated devices of StubsFactory from a project file and writes
// them back. Two formats are read:
// - CONFIGTOOL, the tool's own JSON list of stubs (also the only one written):
//   [{"nodeID": "1A2B3C", "nodeType": 7, "downLimit": 1200, "groups": [..]}, ..]
//   where "groups" holds the group address of every slot in slot order, up to
//   the last slot in use, and "label" the device's label;
// - HUBLINEIP, the XML project export of a Hubline building controller (files
//   ending in ".buco"), read by HublineIPLoader.
// Both make the stubs through StubsFactory::createStub and then set the upper
// end limit to 0, the lower one and the group addresses from the file.
//
// A file that cannot be read or parsed makes load() false with errorString();
// stubs made before the failure stay. A problem with one entry (a node ID that
// is not one, a value of the wrong type, a group of a device the file does not
// hold) is logged, collected in warnings(), and that entry or value skipped;
// entries of node types that have no motor model are skipped without a word.
class CALVIO_EXPORT StubsLoader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    enum Type {
        AUTO = 0,      // HUBLINEIP for a name ending in ".buco", else CONFIGTOOL
        HUBLINEIP = 1,
        CONFIGTOOL = 2,
    };
    Q_ENUM(Type)

    // Bigger files are refused: a project of a whole building is a few hundred
    // kilobytes, and a stray disk image should not be read into memory.
    static constexpr qint64 MaxFileSize = 32 * 1024 * 1024;
    // Devices one file may hold; a bus has a few hundred at most.
    static constexpr int MaxDevices = 10000;

    explicit StubsLoader(QObject *parent = nullptr);
    ~StubsLoader() override;

    QString errorString() const;
    // What the last load() skipped or could not take, one line each, in file
    // order ("entry 3: ...", "line 12: ...").
    QStringList warnings() const;

    Q_INVOKABLE bool load(const QString &file, StubsLoader::Type type = AUTO);
    Q_INVOKABLE bool save(const QString &file);

    // The readers on bytes already in memory (AUTO reads JSON).
    bool loadData(const QByteArray &data, StubsLoader::Type type);

    // The format load() picks for a file name under AUTO.
    static Type typeOf(const QString &file, Type type = AUTO);
    // The motor model made for a node type of the device protocol as a project
    // file holds it; ZVKObj (0) for a node type without one.
    static ZVKObject::Type stubType(uint fileNodeType);

Q_SIGNALS:
    void errorStringChanged(const QString &error);

protected:
    // The JSON reader.
    bool _load(const QString &file);
    void setErrorString(const QString &error);

private:
    QScopedPointer<StubsLoaderPrivate> d_ptr;
    Q_DECLARE_PRIVATE(StubsLoader)
    Q_DISABLE_COPY(StubsLoader)
};
