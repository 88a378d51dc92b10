/*
 * Hands out one shared worker per group of objects for as long as somebody holds it. A group is
 * reduced to a key, live workers under that key are compared by their full group, and a new worker
 * is made only when none matches. The table holds weak references, so it does not keep workers
 * alive; forgetWorker() takes an entry out when a worker goes. The QML entry points wrap the
 * shared pointer in a QmlSharedObject.
 */
#include "groupfactory.h"

#include "grouplogging_p.h"
#include "groupworker.h"
#include "objectselectionmodel.h"
#include "qmlsharedobject.h"
#include "singletons.h"

#include <QMetaType>
#include <QMultiHash>
#include <QSet>
#include <QWeakPointer>

Q_LOGGING_CATEGORY(lcGroups, "calvio.jobs")

namespace {
QAtomicPointer<GroupFactory> s_instance;

class PubGroupFactory : public GroupFactory
{
public:
    PubGroupFactory() = default;
};

QList<ZVKObject::UUID> uuidsFromVariantList(const QVariantList &items)
{
    QList<ZVKObject::UUID> uuids;
    uuids.reserve(items.size());
    // toUInt() gives 0 for an item that does not convert, so the list keeps its length.
    for (const QVariant &item : items)
        uuids.append(item.toUInt());
    return uuids;
}
} // namespace

class GroupFactoryPrivate
{
public:
    struct Entry
    {
        QWeakPointer<GroupWorker> worker;
        // To recognise the entry of a worker that is being destroyed, when its
        // weak reference already reads as gone.
        const GroupWorker *raw;
    };
    QMultiHash<quint32, Entry> workers;
};

GroupFactory *GroupFactory::instance()
{
    return CalvioSingletons::instance<PubGroupFactory>(s_instance);
}

void GroupFactory::destroy()
{
    CalvioSingletons::destroy(s_instance);
}

GroupFactory *GroupFactory::existingInstance()
{
    return s_instance.loadAcquire();
}

// Qt refuses a second converter for the same pair of types, so one is registered only if absent;
// type registration can be repeated.
GroupFactory::GroupFactory(QObject *parent) : QObject(parent), d_ptr(new GroupFactoryPrivate)
{
    qRegisterMetaType<ZVKObject::UUID>("ZVKObject::UUID");
    qRegisterMetaType<QList<ZVKObject::UUID>>("QList<ZVKObject::UUID>");
    // Returned to QML by groupJobloomList.
    qRegisterMetaType<QmlSharedObject *>();
    // QML hands a JavaScript array over as a variant list.
    if (!QMetaType::hasRegisteredConverterFunction<QVariantList, QList<ZVKObject::UUID>>())
        QMetaType::registerConverter<QVariantList, QList<ZVKObject::UUID>>(&uuidsFromVariantList);
}

GroupFactory::~GroupFactory() = default;

// XOR makes the key independent of order, and the set keeps duplicates from cancelling out: {3, 5}
// and {5, 3, 5} both give 6. So does {1, 7}, which is why a key alone does not identify a group.
quint32 GroupFactory::groupKey(const QList<ZVKObject::UUID> &group)
{
    quint32 key = 0;
    const QSet<ZVKObject::UUID> distinct(group.begin(), group.end());
    for (ZVKObject::UUID uuid : distinct)
        key ^= uuid;
    return key;
}

QSharedPointer<GroupWorker> GroupFactory::groupWorker(const QList<ZVKObject::UUID> &group)
{
    Q_D(GroupFactory);
    const quint32 key = groupKey(group);
    for (auto it = d->workers.constFind(key); it != d->workers.constEnd() && it.key() == key; ++it) {
        // The strong reference is taken before the worker is looked at, so it cannot go away
        // between the comparison and the return.
        QSharedPointer<GroupWorker> alive = it.value().worker.toStrongRef();
        if (alive && alive->group() == group)
            return alive;
    }
    // Released from the event loop: the last holder may let go while the
    // worker's own job is still delivering its signals.
    QSharedPointer<GroupWorker> worker(new GroupWorker(group, key), &QObject::deleteLater);
    d->workers.insert(key, {worker.toWeakRef(), worker.data()});
    return worker;
}

QSharedPointer<GroupWorker> GroupFactory::groupWorker(const ObjectSelectionModel &model)
{
    return groupWorker(model.toList());
}

QmlSharedObject *GroupFactory::groupJobloom(QObject *parent, ObjectSelectionModel *model)
{
    if (!parent || !model)
        return nullptr;
    return new QmlSharedObject(groupWorker(*model), parent);
}

QmlSharedObject *GroupFactory::groupJobloomList(QObject *parent, const QList<ZVKObject::UUID> &group)
{
    QSharedPointer<GroupWorker> worker = groupWorker(group);
    if (!parent)
        return nullptr;
    return new QmlSharedObject(worker, parent);
}

void GroupFactory::forgetWorker(GroupWorker *worker)
{
    Q_D(GroupFactory);
    if (!worker) {
        qCWarning(lcGroups).noquote().nospace() << "[GroupFactory]: internal error failed to remove "
                                                << "deleted group worker";
        return;
    }
    const quint32 key = worker->groupKey();
    for (auto it = d->workers.find(key); it != d->workers.end() && it.key() == key; ++it) {
        // Each call removes at most one entry. With two dead entries under a key it may take the
        // other worker's, whose own call then takes the one left.
        if (it.value().worker.isNull() || it.value().raw == worker) {
            d->workers.erase(it);
            return;
        }
    }
}
