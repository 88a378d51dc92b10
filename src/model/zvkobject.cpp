/*
 * Keeps a device's identity, node, configuration and runtime records, and writes the device out
 * once it has changed. A setter that alters the configuration raises the dirty flag; save() then
 * goes through the installed store and lowers the flag only on success, and the destructor makes a
 * last attempt when autosave is on. Separately, two hashes translate between device types and Qt
 * meta-objects. They are filled once and only read afterwards, whereas the store pointer can be
 * swapped at run time.
 */
#include "zvkobject.h"

#include "modellogging.h"
#include "zvkdcmotorobject.h"
#include "zvkmodelobjects.h"
#include "zvkmotorobject.h"
#include "zvkobject_p.h"
#include "zvkobjectstore.h"
#include "zvkstdobject.h"

#include <QAtomicPointer>
#include <QHash>

Q_LOGGING_CATEGORY(lcModel, "calvio.model")

// ---- registry seam ---------------------------------------------------------------

namespace {

QAtomicPointer<const ZVKObjectStore> theStore;

} // namespace

const ZVKObjectStore *setZVKObjectStore(const ZVKObjectStore *store)
{
    // The ordered exchange pairs with the acquire load in zvkObjectStore(): a thread that sees the
    // new pointer also sees the function pointers filled in before this call. The struct is not
    // owned here, so nothing deletes the previous one.
    return theStore.fetchAndStoreOrdered(store);
}

const ZVKObjectStore *zvkObjectStore()
{
    return theStore.loadAcquire();
}

// ---- type registry ---------------------------------------------------------------

namespace {

class TypeRegistry
{
public:
    TypeRegistry()
    {
        // The order matters: a later registration overwrites an earlier one, so
        // ZVKObject maps back to 8 and Corvo40 ends at its own class.
        add(ZVKObject::ZVKObj, &ZVKObject::staticMetaObject);
        // TypeMax and Pendant are both 8, so key 8 points to ZVKObject only until the Pendant line
        // replaces it. The reverse entry stays: ZVKObject gives 8, not 0.
        add(ZVKObject::TypeMax, &ZVKObject::staticMetaObject);
        add(ZVKObject::DtsStd, &ZVKStdObject::staticMetaObject);
        add(ZVKObject::DtsMotor, &ZVKMotorObject::staticMetaObject);
        // One way only: a reverse entry here would replace the one above, and ZVKMotorObject would
        // be reported as Corvo40 (4) instead of DtsMotor (2).
        add(ZVKObject::Corvo40, &ZVKMotorObject::staticMetaObject, true);
        add(ZVKObject::Corvo40, &Corvo40Object::staticMetaObject);
        add(ZVKObject::DtsDcMotor, &ZVKDCMotorObject::staticMetaObject);
        add(ZVKObject::Merlin45, &Merlin45Object::staticMetaObject);
        add(ZVKObject::Altair, &AltairObject::staticMetaObject);
        add(ZVKObject::Wren28, &Wren28Object::staticMetaObject);
        add(ZVKObject::Pendant, &PendantObject::staticMetaObject);
    }

    QHash<int, const QMetaObject *> typeToClass;
    QHash<const QMetaObject *, ZVKObject::Type> classToType;

private:
    void add(ZVKObject::Type type, const QMetaObject *metaObject, bool oneWay = false)
    {
        typeToClass.insert(type, metaObject);
        if (!oneWay)
            classToType.insert(metaObject, type);
    }
};

const TypeRegistry &typeRegistry()
{
    // A function-local static is built on first use, so static initialisers in other source files
    // may look types up before modelRegistration has run.
    static const TypeRegistry registry;
    return registry;
}

// Filled when the library is loaded, together with the meta-types that device
// objects carry in their properties and signals.
const struct ModelRegistration
{
    ModelRegistration()
    {
        typeRegistry();
        // UUID is a typedef of quint32, so the name has to be spelled out for lookups by that
        // string, such as queued signal arguments, to find it.
        qRegisterMetaType<ZVKObject::UUID>("ZVKObject::UUID");
        qRegisterMetaType<ZVKObject::Type>();
        qRegisterMetaType<ZVKObject::IsUpToDate>("ZVKObject::IsUpToDate");
        qRegisterMetaType<ConfigData>("ConfigData");
        qRegisterMetaType<StdConfigData>("StdConfigData");
        qRegisterMetaType<MotorConfigData>("MotorConfigData");
        qRegisterMetaType<DCMotorConfigData>("DCMotorConfigData");
        qRegisterMetaType<RuntimeData>("RuntimeData");
    }
} modelRegistration;

} // namespace

// ---- ZVKObjectPrivate ------------------------------------------------------------

ZVKObjectPrivate::ZVKObjectPrivate(const QSharedPointer<ConfigData> &config,
                                   const QSharedPointer<RuntimeData> &runtime)
    : config(config)
    , runtime(runtime)
{
}

ZVKObjectPrivate::~ZVKObjectPrivate() = default;

// ---- ZVKObject -------------------------------------------------------------------

ZVKObject::ZVKObject(QObject *parent)
    : ZVKObject(*new ZVKObjectPrivate(QSharedPointer<ConfigData>::create(),
                                      QSharedPointer<RuntimeData>::create()),
                parent)
{
    Q_D(ZVKObject);
    // Created in the body because the node needs a constructed QObject as its parent; that parent
    // also deletes it. The address is 0 until setNodeAddress() changes it.
    d->node = new ZVKNode(0, nullptr, this);
}

// Takes ownership of dd through o_ptr. The node pointer is left as dd has it, so a derived
// constructor that wants a node creates it itself.
ZVKObject::ZVKObject(ZVKObjectPrivate &dd, QObject *parent)
    : QObject(parent)
    , o_ptr(&dd)
{
}

ZVKObject::~ZVKObject()
{
    // The autosave runs here rather than on destroyed(): by the time QObject
    // emits that signal this object's own state is gone. Standard devices have
    // saved already in their own destructor, while their label was still there.
    onDestroyedAutoSave();
}

void ZVKObject::setProxyConfig(const ConfigData &data)
{
    Q_D(ZVKObject);
    if (data == *d->config)
        return;
    // Through the record's virtual assignment: the record keeps its class.
    *d->config = data;
    setDirty(true);
    emit proxyConfigChanged(*d->config);
}

const ConfigData &ZVKObject::proxyConfig() const
{
    Q_D(const ZVKObject);
    return *d->config;
}

ZVKObject::Type ZVKObject::type() const
{
    Q_D(const ZVKObject);
    return d->type;
}

QByteArray ZVKObject::label() const
{
    // The cast depends on the object's current dynamic type: once ~ZVKStdObject has finished it
    // yields null, and the label comes back empty.
    if (const auto *std = dynamic_cast<const ZVKStdObject *>(this))
        return std->proxyStdConfig().getConstData().label;
    return QByteArray();
}

bool ZVKObject::save()
{
    Q_D(ZVKObject);
    // False here means there was nothing to write, not that a write failed; saveError() keeps its
    // old text. Returning early also avoids creating the registry for an unchanged object.
    if (!d->dirty)
        return false;
    const ZVKObjectStore *store = zvkObjectStore();
    QObject *registry = store && store->registry ? store->registry() : nullptr;
    if (!registry || !store->save) {
        qCWarning(lcModel) << "[ZVKObject]: failed to retrieve ObjectFactory";
        d->saveError = QStringLiteral("no device registry");
        return false;
    }
    if (!store->save(registry, this)) {
        d->saveError = store->lastError ? store->lastError(registry) : QString();
        if (d->saveError.isEmpty())
            d->saveError = QStringLiteral("the registry did not store the device");
        return false;
    }
    d->saveError.clear();
    setDirty(false);
    return true;
}

QString ZVKObject::saveError() const
{
    Q_D(const ZVKObject);
    return d->saveError;
}

bool ZVKObject::isValid() const
{
    return true;
}

ZVKObject::UUID ZVKObject::uuid() const
{
    Q_D(const ZVKObject);
    return d->uuid;
}

ZVK::Addr ZVKObject::address() const
{
    return nodeAddress();
}

ZVK::Addr ZVKObject::nodeAddress() const
{
    Q_D(const ZVKObject);
    // Keeps the low 24 bits: a stored 0x05000012 reads back as 0x12. It uses d->node directly, so
    // the ID is still reported when node() returns null.
    return d->node ? (d->node->addr() & 0xFFFFFFu) : 0;
}

void ZVKObject::setNodeAddress(unsigned address)
{
    Q_D(ZVKObject);
    if (d->node)
        d->node->setAddr(address);
}

ZVKNode *ZVKObject::node() const
{
    Q_D(const ZVKObject);
    // A stored node ID that no single node can have (the broadcast ID, the
    // tool's own) is never a destination: a request through it would reach
    // every node of the bus. Such a device has no proxy to talk through.
    if (d->node && !ZVK::isSingleNode(d->node->addr()))
        return nullptr;
    return d->node;
}

const RuntimeData &ZVKObject::proxyRuntime() const
{
    Q_D(const ZVKObject);
    return *d->runtime;
}

void ZVKObject::setProxyRuntime(const RuntimeData &data)
{
    Q_D(ZVKObject);
    if (data == *d->runtime)
        return;
    *d->runtime = data;
    emit proxyRuntimeChanged(*d->runtime);
}

void ZVKObject::updateProxyRuntime(const RuntimeData &data)
{
    Q_D(ZVKObject);
    d->runtime->updateRuntime(data);
    emit proxyRuntimeChanged(*d->runtime);
}

bool ZVKObject::isDirty() const
{
    Q_D(const ZVKObject);
    return d->dirty;
}

ZVKObject::IsUpToDate ZVKObject::isUpToDate() const
{
    Q_D(const ZVKObject);
    return d->isUpToDate;
}

void ZVKObject::setIsUpToDate(IsUpToDate isUpToDate)
{
    Q_D(ZVKObject);
    d->isUpToDate = isUpToDate;
}

bool ZVKObject::autosave() const
{
    Q_D(const ZVKObject);
    return d->autosave;
}

void ZVKObject::setAutosave(bool autosave)
{
    Q_D(ZVKObject);
    d->autosave = autosave;
}

void ZVKObject::setDirty(bool dirty)
{
    Q_D(ZVKObject);
    if (d->dirty == dirty)
        return;
    d->dirty = dirty;
    emit dirtyChanged(dirty);
}

void ZVKObject::onDestroyedAutoSave()
{
    Q_D(ZVKObject);
    if (d->autosave)
        save();
}

QMetaEnum ZVKObject::TypeMetaEnum()
{
    static const QMetaEnum metaEnum = staticMetaObject.enumerator(staticMetaObject.indexOfEnumerator("Type"));
    return metaEnum;
}

QString ZVKObject::typeToString(ZVKObject::Type type)
{
    return QString::fromLatin1(TypeMetaEnum().valueToKey(type));
}

ZVKObject::Type ZVKObject::intToType(qlonglong value)
{
    // Compared as 64 bits before the cast: 4294967300 would otherwise narrow to 4 and pass for
    // Corvo40. With TypeMax at 8, a 9 becomes DtsStd.
    if (value > TypeMax) {
        qCWarning(lcModel) << "[ZVKObject]: Type conversion failed for:" << value;
        return DtsStd;
    }
    return static_cast<Type>(value);
}

const QMetaObject *ZVKObject::typeToMetaObject(Type type)
{
    return typeRegistry().typeToClass.value(type, nullptr);
}

ZVKObject::Type ZVKObject::metaObjectToType(const QMetaObject *metaObject)
{
    // Exact match only: superclasses are not searched, so an unregistered subclass of a registered
    // class gives ZVKObj.
    return typeRegistry().classToType.value(metaObject, ZVKObj);
}

bool ZVKObject::isAncestor(const QMetaObject *first, const QMetaObject *second)
{
    if (!first || !second)
        return false;
    // The walk starts one level above second, so a class does not count as its own ancestor.
    for (const QMetaObject *super = second->superClass(); super; super = super->superClass()) {
        if (super == first)
            return true;
    }
    return false;
}
