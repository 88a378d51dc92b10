#pragma once

#include "calvio_export.h"
#include "zvklistenerviewmodel.h"

#include <QHostAddress>
#include <QObject>
#include <QScopedPointer>
#include <QString>

class ZVKBus;
class QmlObjectWorker;
class BusFactoryPrivate;

// Owns the one open device bus (a serial ZVKBus or a multicast ZVKMCastBus),
// opens it from a port name, a multicast URI or a stored bus identifier,
// remembers the last identifier in the settings, and keeps a worker whose object
// is always the current bus, for bus-wide jobs.
//
// Identifiers: "serial:" + port name in upper case; "mcast:<group>:<port>:<bind>"
// (bind empty when there is none).
class CALVIO_EXPORT BusFactory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ZVKBus *bus READ bus NOTIFY busChanged)
    Q_PROPERTY(QmlObjectWorker *busWorker READ busWorker CONSTANT)
    Q_PROPERTY(QString lastError READ lastError NOTIFY error)
    Q_PROPERTY(QString busUUID READ busUUID NOTIFY busUUIDChanged)
    // The traffic log of the current bus, made on first read (the application
    // adds the SQL connection "ZVKListener" before that); it follows every
    // change of the bus for the factory's life.
    Q_PROPERTY(ZVKListenerViewModel *listener READ busListener NOTIFY busListenerChanged)

public:
    static BusFactory *instance();
    static void destroy();
    ~BusFactory() override;

    ZVKBus *bus() const;
    QmlObjectWorker *busWorker() const;
    QString lastError() const;
    QString busUUID() const;
    ZVKListenerViewModel *busListener();

    Q_INVOKABLE bool openSerial(const QString &name);
    Q_INVOKABLE bool openMCast(const QString &mcastUri, const QString &alias = QString(),
                               const QString &bindAddress = QString());
    bool openMCast(const QHostAddress &group, ushort port, const QString &alias,
                   const QHostAddress &bindAddress);
    Q_INVOKABLE bool openUUID(const QString &uuid);
    Q_INVOKABLE void close();

    Q_INVOKABLE QString generateSerialUUID(const QString &name) const;
    Q_INVOKABLE QString generateMCastUUID(const QHostAddress &group, ushort port,
                                          const QHostAddress &bindAddress) const;

    QString lastBusUUID() const;
    bool isSerialUUID(const QString &uuid) const;
    bool isMCastUUID(const QString &uuid) const;
    bool parseSerialUUID(const QString &uuid, QString &name) const;
    bool parseMCastUUID(const QString &uuid, QHostAddress &group, ushort &port,
                        QHostAddress &bindAddress) const;

Q_SIGNALS:
    void busChanged(ZVKBus *bus);
    void busUUIDChanged(const QString &uuid);
    void error(const QString &error);
    // The listener, once made, stays: this is never emitted.
    void busListenerChanged();

protected:
    explicit BusFactory(QObject *parent = nullptr);

private:
    bool changeBus(ZVKBus *bus, const QString &uuid);
    void reportError(const QString &text);

    QScopedPointer<BusFactoryPrivate> d_ptr;
    Q_DECLARE_PRIVATE(BusFactory)
    Q_DISABLE_COPY(BusFactory)
};
