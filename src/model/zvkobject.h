#pragma once

#include "calvio_export.h"
#include "configdata.h"
#include "runtimedata.h"

#include <zvk.h>
#include <zvknode.h>

#include <QByteArray>
#include <QMetaEnum>
#include <QObject>
#include <QScopedPointer>
#include <QString>

class ZVKObjectPrivate;

// One device known to the tool: its identity in the registry (uuid, type, node
// address), the node through which requests reach it, and the last known
// configuration and runtime records. The class of the object follows from the
// device type and the type from the class (typeToMetaObject, metaObjectToType).
//
// Only the registry creates device objects: every constructor is protected and
// the registry is a friend of each class.
class CALVIO_EXPORT ZVKObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ZVKObject::UUID uuid READ uuid)
    Q_PROPERTY(ZVK::Addr address READ address CONSTANT)
    Q_PROPERTY(ZVKObject::Type type READ type)
    Q_PROPERTY(QByteArray label READ label)
    Q_PROPERTY(ZVKObject::IsUpToDate isUpToDate READ isUpToDate WRITE setIsUpToDate)
    Q_PROPERTY(bool dirty READ isDirty NOTIFY dirtyChanged)
    Q_PROPERTY(ConfigData proxyConfig READ proxyConfig WRITE setProxyConfig NOTIFY proxyConfigChanged)
    Q_PROPERTY(RuntimeData proxyRuntime READ proxyRuntime WRITE setProxyRuntime NOTIFY proxyRuntimeChanged)
    Q_PROPERTY(bool autosave READ autosave WRITE setAutosave)

public:
    typedef quint32 UUID;

    enum Type : int {
        ZVKObj = 0,
        DtsStd = 1,
        DtsMotor = 2,
        DtsDcMotor = 3,
        Corvo40 = 4,
        Merlin45 = 5,
        Wren28 = 6,
        Altair = 7,
        Pendant = 8,
        TypeMax = 8,
    };
    Q_ENUM(Type)

    // Result of the last firmware comparison; only the version check writes it.
    enum IsUpToDate : int {
        Unchecked = 0,
        Outdated = 1,
        UpToDate = 2,
    };

    ~ZVKObject() override;

    // Walks the record layers from the deepest class of the object to the base:
    // a layer the record has is merged (and saved when it changed), a layer it
    // lacks is erased; the base finally takes the record when it still differs.
    Q_INVOKABLE virtual void setProxyConfig(const ConfigData &data);
    Q_INVOKABLE virtual const ConfigData &proxyConfig() const;
    virtual Type type() const;
    // The device label for standard devices, empty otherwise.
    virtual QByteArray label() const;
    // Writes the object's row through the registry when the object is dirty.
    virtual bool save();
    // Why the last save() that tried to write failed (the registry's reason);
    // empty once a save succeeded. The object stays dirty while it is set.
    QString saveError() const;
    virtual bool isValid() const;

    UUID uuid() const;
    // The node ID: the node's address without the node type bits; 0 without node.
    ZVK::Addr address() const;
    ZVK::Addr nodeAddress() const;
    // A full address, node type included (ZVK::makeAddr).
    void setNodeAddress(unsigned address);
    Q_INVOKABLE ZVKNode *node() const;

    Q_INVOKABLE const RuntimeData &proxyRuntime() const;
    // Takes the record when it differs and announces it.
    Q_INVOKABLE void setProxyRuntime(const RuntimeData &data);
    // Copies every field and always announces it.
    void updateProxyRuntime(const RuntimeData &data);

    Q_INVOKABLE bool isDirty() const;
    IsUpToDate isUpToDate() const;
    void setIsUpToDate(IsUpToDate isUpToDate);
    bool autosave() const;
    void setAutosave(bool autosave);

    static QMetaEnum TypeMetaEnum();
    // The enum key ("DtsStd", "Corvo40", "Pendant" for 8); null for a value
    // without a key.
    Q_INVOKABLE static QString typeToString(ZVKObject::Type type);
    // Numbers above the last type fall back to DtsStd, with a warning.
    static Type intToType(qlonglong value);
    static const QMetaObject *typeToMetaObject(Type type);
    // ZVKObj for a class that is not registered.
    static Type metaObjectToType(const QMetaObject *metaObject);
    // Whether `first` is a proper superclass of `second`.
    static bool isAncestor(const QMetaObject *first, const QMetaObject *second);

Q_SIGNALS:
    void dirtyChanged(bool dirty);
    void proxyConfigChanged(const ConfigData &data);
    void proxyRuntimeChanged(const RuntimeData &data);

protected Q_SLOTS:
    // Last chance to write a dirty object: runs while the object is destroyed.
    void onDestroyedAutoSave();

protected:
    explicit ZVKObject(QObject *parent = nullptr);
    // Installs a ready private part; creates no node.
    ZVKObject(ZVKObjectPrivate &dd, QObject *parent);

    void setDirty(bool dirty);

    Q_DECLARE_PRIVATE_D(o_ptr, ZVKObject)
    QScopedPointer<ZVKObjectPrivate> o_ptr;

private:
    Q_DISABLE_COPY(ZVKObject)
    friend class ObjectFactory;
    friend class ObjectFactoryPrivate;
};

Q_DECLARE_METATYPE(ZVKObject::IsUpToDate)
