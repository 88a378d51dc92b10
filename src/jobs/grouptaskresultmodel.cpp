/*
 * Keeps one entry per device uuid and serves the getters from it, with fallback values for a
 * device that has none. GroupTask, a friend, does the writing: it calls setResult() as a device's
 * job moves on and setErrorResult() for failures. Both fill the whole entry first and signal
 * afterwards, so a slot reads a consistent outcome. Lookups go through find(), which remembers the
 * last entry found.
 */
#include "grouptaskresultmodel.h"

#include "grouplogging_p.h"

#include <unordered_map>

class GroupTaskResultModelPrivate
{
public:
    struct Entry
    {
        QVariant result;
        Job::State state = Job::Unbound;
        Job::Error error = Job::NoError;
        QString errorString;
    };

    // Node-based, so an entry stays where it is while others are added and the
    // one-entry cache below stays valid (entries are never removed).
    std::unordered_map<ZVKObject::UUID, Entry> entries;
    // Needed because cachedUuid starts at 0: without the flag, a lookup of uuid 0 would match the
    // unused cache.
    mutable bool cached = false;
    mutable ZVKObject::UUID cachedUuid = 0;
    mutable Entry *cachedEntry = nullptr;

    // Only hits are remembered. A miss leaves the cache alone, so a device without entry is looked
    // up afresh and found once it has one.
    Entry *find(ZVKObject::UUID uuid) const
    {
        if (cached && cachedUuid == uuid)
            return cachedEntry;
        auto it = const_cast<GroupTaskResultModelPrivate *>(this)->entries.find(uuid);
        if (it == entries.end())
            return nullptr;
        cached = true;
        cachedUuid = uuid;
        cachedEntry = &it->second;
        return cachedEntry;
    }

    // The entry of `uuid`, made when missing; `created` tells.
    Entry &entry(ZVKObject::UUID uuid, bool &created)
    {
        created = false;
        if (Entry *known = find(uuid))
            return *known;
        created = true;
        Entry &made = entries[uuid];
        cached = true;
        cachedUuid = uuid;
        cachedEntry = &made;
        return made;
    }
};

using Entry = GroupTaskResultModelPrivate::Entry;

GroupTaskResultModel::GroupTaskResultModel(QObject *parent)
    : QObject(parent), d_ptr(new GroupTaskResultModelPrivate)
{
}

GroupTaskResultModel::~GroupTaskResultModel() = default;

int GroupTaskResultModel::count() const
{
    return int(d_func()->entries.size());
}

bool GroupTaskResultModel::contains(ZVKObject::UUID uuid) const
{
    return d_func()->find(uuid) != nullptr;
}

QVariant GroupTaskResultModel::result(ZVKObject::UUID uuid) const
{
    const Entry *e = d_func()->find(uuid);
    return e ? e->result : QVariant();
}

Job::State GroupTaskResultModel::state(ZVKObject::UUID uuid) const
{
    const Entry *e = d_func()->find(uuid);
    return e ? e->state : Job::Unbound;
}

Job::Error GroupTaskResultModel::error(ZVKObject::UUID uuid) const
{
    const Entry *e = d_func()->find(uuid);
    // Unlike the NoError a new entry starts with, so a device without entry does not read as a
    // success.
    return e ? e->error : Job::UnknownError;
}

QString GroupTaskResultModel::errorString(ZVKObject::UUID uuid) const
{
    const Entry *e = d_func()->find(uuid);
    return e ? e->errorString : QString();
}

void GroupTaskResultModel::fetch(ZVKObject::UUID uuid, QObject *object) const
{
    if (!object) {
        qCWarning(lcGroups) << "[GroupTaskResult]: trying to update a null object";
        return;
    }
    // Each getter does its own lookup; after a first hit the others normally answer from the
    // cache.
    object->setProperty("result", result(uuid));
    object->setProperty("state", int(state(uuid)));
    object->setProperty("error", int(error(uuid)));
    object->setProperty("errorString", errorString(uuid));
}

void GroupTaskResultModel::setResult(ZVKObject::UUID uuid, const Job &job)
{
    Q_D(GroupTaskResultModel);
    bool created = false;
    Entry &e = d->entry(uuid, created);
    e.error = job.error();
    e.errorString = job.errorString();
    e.result = job.result();
    e.state = job.state();
    // A new device seen as Running and then as Finished is counted once but signals resultChanged
    // twice.
    if (created)
        emit countChanged();
    emit resultChanged(uuid);
}

void GroupTaskResultModel::setErrorResult(ZVKObject::UUID uuid, const QString &text)
{
    Q_D(GroupTaskResultModel);
    bool created = false;
    Entry &e = d->entry(uuid, created);
    // The code is FailedError whatever error the job itself had, and a result stored while the job
    // ran is cleared.
    e.error = Job::FailedError;
    e.errorString = text;
    e.result = QVariant();
    e.state = Job::Finished;
    if (created)
        emit countChanged();
    emit resultChanged(uuid);
}
