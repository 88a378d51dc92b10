#pragma once

#include "calvio_export.h"

#include <zvkobject.h>

#include <QList>
#include <QObject>
#include <QScopedPointer>
#include <QSharedPointer>

class GroupFactoryPrivate;
class GroupWorker;
class ObjectSelectionModel;
class QmlSharedObject;

// Hands out the job queue of a list of devices. A job queued on a GroupWorker
// runs on each device of the list in turn, in list order (GroupTask). While a
// worker lives, asking again for the same list (same uuids, same order) gives
// the same worker; the factory itself only remembers workers, it does not keep
// them alive.
class CALVIO_EXPORT GroupFactory : public QObject
{
    Q_OBJECT
public:
    static GroupFactory *instance();
    static void destroy();
    // The factory if it exists, without creating it.
    static GroupFactory *existingInstance();
    ~GroupFactory() override;

    // Null without parent or selection; else a wrapper, child of `parent`,
    // holding the worker of the selection's devices.
    Q_INVOKABLE QmlSharedObject *groupJobloom(QObject *parent, ObjectSelectionModel *model);
    // Null without parent; else a wrapper, child of `parent`, holding
    // groupWorker(group).
    Q_INVOKABLE QmlSharedObject *groupJobloomList(QObject *parent, const QList<ZVKObject::UUID> &group);

    QSharedPointer<GroupWorker> groupWorker(const QList<ZVKObject::UUID> &group);
    // The worker of the selection's devices, in the selection's order.
    QSharedPointer<GroupWorker> groupWorker(const ObjectSelectionModel &model);

    // The exclusive or of the list's distinct uuids: the same for every order.
    static quint32 groupKey(const QList<ZVKObject::UUID> &group);

    // Called by a dying worker: drops its entry.
    void forgetWorker(GroupWorker *worker);

protected:
    explicit GroupFactory(QObject *parent = nullptr);

private:
    QScopedPointer<GroupFactoryPrivate> d_ptr;
    Q_DECLARE_PRIVATE(GroupFactory)
    Q_DISABLE_COPY(GroupFactory)
};
