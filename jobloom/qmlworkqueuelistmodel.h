#pragma once

#include "jobloom_export.h"

#include <workqueue.h>
#include <workqueuelistmodel.h>


// The work queue list model for QML: one row per queued job (running job
// first) with the roles "state" (257), "error" (258), "errorString" (259) and
// "jobName" (260). Read-only.
class JOBLOOM_EXPORT QmlWorkQueueListModel : public WorkQueueListModel
{
    Q_OBJECT
    Q_PROPERTY(WorkQueue *workQueue READ workQueue WRITE setWorkQueue)

public:
    explicit QmlWorkQueueListModel(WorkQueue *queue = nullptr, QObject *parent = nullptr);
    ~QmlWorkQueueListModel() override;

    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
};
