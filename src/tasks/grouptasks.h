#pragma once

#include "calvio_export.h"
#include "singlerequesttask.h"

#include <job.h>

#include <QList>
#include <QPointer>
#include <QStringList>

class ZVKObject;

// Reads the 16 group slots one request at a time and keeps the object's list of
// group addresses in step: slot 0 starts the list anew, every slot read is
// appended and handed back to the object at once. The reply names the slot it
// answers, and the next request follows that slot.
class CALVIO_EXPORT GetGroupsTask : public SingleRequestTask
{
    Q_OBJECT
public:
    GetGroupsTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    explicit GetGroupsTask(QObject *object, QObject *parent = nullptr);
    ~GetGroupsTask() override;

    quint8 index() const { return m_index; }

Q_SIGNALS:
    // Declared for QML; the outcome is the object's record.
    void resultChanged();

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;

private:
    quint8 m_index = 0;
};

// Writes one group slot. Once acknowledged the address replaces the slot's entry
// of the cached list, or is appended when the list is shorter (never padded).
class CALVIO_EXPORT SetGroupTask : public SingleRequestTask
{
    Q_OBJECT
public:
    SetGroupTask(int index, uint address, QObject *object, QObject *parent = nullptr);
    ~SetGroupTask() override;

    int index() const { return m_index; }
    uint address() const { return m_address; }

Q_SIGNALS:
    void resultChanged();

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;

private:
    int m_index;
    quint32 m_address;
};

// Writes a list of group addresses (job property "groups") to slots 0, 1, 2, ...
// one SetGroupTask at a time. A refused slot does not stop the others and is not
// passed on: the task finishes normally after the last slot. An empty list
// writes nothing and finishes at once.
class CALVIO_EXPORT SetGroupsTask : public Task
{
    Q_OBJECT
public:
    SetGroupsTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    explicit SetGroupsTask(QObject *object, QObject *parent = nullptr);
    ~SetGroupsTask() override;

    void run() override;

    QList<quint32> groups() const { return m_groups; }
    void setGroups(const QList<quint32> &groups) { m_groups = groups; }

    // The "groups" value of a job: a list of unsigned integers as it is, or a
    // list of items each taken as an integer; anything else gives an empty
    // list and a warning. An item that is no group address (not a number, or
    // outside 0 to FFFFFF) is refused with a warning: `ok` turns false and the
    // task fails without writing any slot, since writing 0 in its place would
    // empty a slot nobody asked to empty.
    static QList<quint32> groupsFromVariant(const QVariant &value, bool *ok = nullptr);

Q_SIGNALS:
    void resultChanged();

protected Q_SLOTS:
    void onJobStateChanged();

private:
    void init(QObject *object);
    void startSlot();
    QString translated(const char *text) const;

    QPointer<ZVKObject> m_object;
    QList<quint32> m_groups;
    // An int rather than the protocol's 8-bit slot number, so that a list longer
    // than 255 entries still comes to an end.
    int m_index = 0;
    // "slot N: error" of every slot that was not written.
    QStringList m_failedSlots;
    // Why the job's "groups" cannot be written; empty when they can.
    QString m_groupsError;
    Job m_slotJob;
};
