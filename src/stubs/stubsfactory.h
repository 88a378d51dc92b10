#pragma once

#include "calvio_export.h"

#include <zvk.h>
#include <zvkobject.h>

#include <QList>
#include <QObject>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QUrl>
#include <QVariantList>

class Bus;
class QmlSharedObject;
class QmlStub;
class StubsFactoryPrivate;
class ZVKBus;

// The simulated motors the tool can work with instead of hardware. Each stub is
// a motor model of the ZVK library answering on the current bus of BusFactory,
// which is switched to loopback so that the tool's requests reach the stubs
// instead of the line. At most one stub per node ID (the 24-bit node address;
// node type bits of an argument are ignored); stubs follow the bus when
// BusFactory opens another one.
class CALVIO_EXPORT StubsFactory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList stubs READ stubsQml NOTIFY stubsChanged)

public:
    static StubsFactory *instance();
    static void destroy();
    ~StubsFactory() override;

    // Node IDs of the stubs, ascending.
    QList<uint> stubs() const;
    QVariantList stubsQml() const;
    // The stub with this node ID; null when there is none.
    QSharedPointer<QmlStub> get(uint nodeID) const;

    // A Corvo40, Merlin45, Wren28 or Altair stub; false (nothing made) for any
    // other type. A stub already at the address is replaced.
    Q_INVOKABLE bool createStub(ZVKObject::Type type, ZVK::Addr nodeID);
    Q_INVOKABLE bool deleteStub(ZVK::Addr nodeID);
    Q_INVOKABLE bool exists(ZVK::Addr nodeID) const;
    // A wrapper with the given parent that holds the stub (null when absent).
    Q_INVOKABLE QmlSharedObject *get(QObject *parent, ZVK::Addr nodeID) const;

    // Project files of stubs, read and written by a StubsLoader (load picks
    // the format by the file name). Neither reports its outcome; a failure is
    // logged. Use StubsLoader itself to learn what went wrong.
    Q_INVOKABLE void load(const QUrl &file);
    Q_INVOKABLE void save(const QUrl &file);

Q_SIGNALS:
    void stubsChanged();

protected Q_SLOTS:
    void onBusChanged(ZVKBus *bus);

protected:
    explicit StubsFactory(QObject *parent = nullptr);
    void setLoopback(Bus *bus);

private:
    QScopedPointer<StubsFactoryPrivate> d_ptr;
    Q_DECLARE_PRIVATE(StubsFactory)
    Q_DISABLE_COPY(StubsFactory)
};
