/*
 * Presents a work queue as a flat list model. setWorkQueue() copies the queue's jobs into rows and
 * connects to its signals, which from then on insert and remove single rows. Signals of each job
 * in rows lead to dataChanged() for its row, and data() reads the values straight from the job.
 * Connections to a job must be made and dropped together with its row.
 */
#include "workqueuelistmodel.h"

#include "job.h"
#include "workqueue.h"

#include <QPointer>

class WorkQueueListModelPrivate
{
public:
    explicit WorkQueueListModelPrivate(WorkQueueListModel *q) : q(q) {}

    void watch(Job *job)
    {
        QObject::connect(job, &Job::stateChanged, q, [this, job] { jobChanged(job); });
        QObject::connect(job, &Job::finished, q, [this, job] { jobChanged(job); });
    }

    void unwatch(Job *job) { QObject::disconnect(job, nullptr, q, nullptr); }

    // The row is looked up when the signal arrives, since earlier insertions and removals shift
    // it.
    void jobChanged(Job *job)
    {
        const int row = rows.indexOf(job);
        if (row >= 0) {
            const QModelIndex index = q->index(row);
            emit q->dataChanged(index, index);
        }
    }

    void jobAdded(Job *job, int index)
    {
        // An index that does not fit the copy is turned into an append, so beginInsertRows() gets
        // a valid position.
        if (index < 0 || index > rows.size())
            index = rows.size();
        q->beginInsertRows(QModelIndex(), index, index);
        rows.insert(index, job);
        watch(job);
        q->endInsertRows();
    }

    // The index is trusted only if that row really holds the job; otherwise the job is searched
    // for, and an unknown one is ignored before any begin call.
    void jobRemoved(Job *job, int index)
    {
        if (index < 0 || index >= rows.size() || rows.at(index) != job)
            index = rows.indexOf(job);
        if (index < 0)
            return;
        q->beginRemoveRows(QModelIndex(), index, index);
        unwatch(job);
        rows.removeAt(index);
        q->endRemoveRows();
    }

    // Emits no model signals, so callers wrap it in beginResetModel() and endResetModel().
    void clear()
    {
        for (Job *job : qAsConst(rows))
            unwatch(job);
        rows.clear();
    }

    WorkQueueListModel *q;
    QPointer<WorkQueue> queue;
    // Mirrors queue->jobs(); kept by the queue's signals, which also come for a
    // job that is being destroyed, so no pointer here outlives its job.
    QList<Job *> rows;
};

WorkQueueListModel::WorkQueueListModel(WorkQueue *queue, QObject *parent)
    : QAbstractListModel(parent)
    , d(new WorkQueueListModelPrivate(this))
{
    setWorkQueue(queue);
}

WorkQueueListModel::~WorkQueueListModel() = default;

WorkQueue *WorkQueueListModel::workQueue() const
{
    return d->queue.data();
}

void WorkQueueListModel::setWorkQueue(WorkQueue *queue)
{
    if (queue == d->queue)
        return;
    // The old queue is disconnected before the rows are replaced, so its signals can't alter the
    // copy of the new one.
    beginResetModel();
    if (d->queue)
        disconnect(d->queue, nullptr, this, nullptr);
    d->clear();
    d->queue = queue;
    if (queue) {
        d->rows = queue->jobs();
        for (Job *job : qAsConst(d->rows))
            d->watch(job);
        connect(queue, &WorkQueue::jobAdded, this, [this](Job *job, int index) { d->jobAdded(job, index); });
        connect(queue, &WorkQueue::jobRemoved, this, [this](Job *job, int index) { d->jobRemoved(job, index); });
        // The QPointer becomes null by itself, but the rows and job connections still have to go.
        connect(queue, &QObject::destroyed, this, [this] {
            beginResetModel();
            d->clear();
            endResetModel();
        });
    }
    endResetModel();
}

Job *WorkQueueListModel::job(int row) const
{
    return row >= 0 && row < d->rows.size() ? d->rows.at(row) : nullptr;
}

int WorkQueueListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : d->rows.size();
}

QVariant WorkQueueListModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid and out-of-range indexes, so the at() below stays within rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const Job *job = d->rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case JobNameRole:
        return job->name();
    case StateRole:
        return int(job->state());
    case ErrorRole:
        return int(job->error());
    case ErrorStringRole:
        return job->errorString();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> WorkQueueListModel::roleNames() const
{
    // Starts from the base names so that views can still use the standard roles such as "display".
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(StateRole, "state");
    names.insert(ErrorRole, "error");
    names.insert(ErrorStringRole, "errorString");
    names.insert(JobNameRole, "jobName");
    return names;
}
