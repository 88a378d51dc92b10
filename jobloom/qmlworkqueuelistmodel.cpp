/*
 * Hands the queue to WorkQueueListModel and refuses every edit: setData() returns false without
 * looking at its arguments.
 */
#include "qmlworkqueuelistmodel.h"

QmlWorkQueueListModel::QmlWorkQueueListModel(WorkQueue *queue, QObject *parent)
    : WorkQueueListModel(queue, parent)
{
}

QmlWorkQueueListModel::~QmlWorkQueueListModel() = default;

bool QmlWorkQueueListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Q_UNUSED(index)
    Q_UNUSED(value)
    Q_UNUSED(role)
    return false;
}
