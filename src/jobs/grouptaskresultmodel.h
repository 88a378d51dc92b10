#pragma once

#include "calvio_export.h"

#include <job.h>
#include <zvkobject.h>

#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QVariant>

class GroupTaskResultModelPrivate;

// The outcome of a group job per device: for every device handled so far its
// inner job's result, state, error and error text. Entries are made by the
// group task as the devices run and never removed.
class CALVIO_EXPORT GroupTaskResultModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit GroupTaskResultModel(QObject *parent = nullptr);
    ~GroupTaskResultModel() override;

    int count() const;
    Q_INVOKABLE bool contains(ZVKObject::UUID uuid) const;
    // Copies the entry into the properties "result", "state", "error" and
    // "errorString" of `object` (invalid, 0, 1 and empty without entry).
    Q_INVOKABLE void fetch(ZVKObject::UUID uuid, QObject *object) const;

    // Without entry: invalid, Unbound, UnknownError, empty.
    QVariant result(ZVKObject::UUID uuid) const;
    Job::State state(ZVKObject::UUID uuid) const;
    Job::Error error(ZVKObject::UUID uuid) const;
    QString errorString(ZVKObject::UUID uuid) const;

Q_SIGNALS:
    // After every change of the entry of `uuid`.
    void resultChanged(ZVKObject::UUID uuid);
    void countChanged();

protected:
    // Copies the job's error, error text, result and state.
    void setResult(ZVKObject::UUID uuid, const Job &job);
    // A failure found by the group task itself: error FailedError, finished.
    void setErrorResult(ZVKObject::UUID uuid, const QString &text);

private:
    QScopedPointer<GroupTaskResultModelPrivate> d_ptr;
    Q_DECLARE_PRIVATE(GroupTaskResultModel)
    Q_DISABLE_COPY(GroupTaskResultModel)

    friend class GroupTask;
};
