#pragma once

#include "worker_export.h"

#include <QAbstractListModel>
#include <QScopedPointer>

class Job;
class WorkQueue;
class WorkQueueListModelPrivate;

// One row per job of a work queue, in WorkQueue::jobs() order: the running job
// first, then the waiting ones. A job's row goes when it leaves the queue.
class WORKER_EXPORT WorkQueueListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        StateRole = Qt::UserRole + 1, // int, a Job::State
        ErrorRole,                    // int, a Job::Error
        ErrorStringRole,              // QString
        JobNameRole,                  // QString, also the display role
    };
    Q_ENUM(Roles)

    explicit WorkQueueListModel(WorkQueue *queue = nullptr, QObject *parent = nullptr);
    ~WorkQueueListModel() override;

    WorkQueue *workQueue() const;
    void setWorkQueue(WorkQueue *queue);
    Job *job(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    Q_DISABLE_COPY(WorkQueueListModel)
    QScopedPointer<WorkQueueListModelPrivate> d;
    friend class WorkQueueListModelPrivate;
};
