#pragma once

#include "jobloom_export.h"

#include <worker.h>

// An object worker that QML can run and queue jobs on. The base of the core
// library's device and bus workers.
class JOBLOOM_EXPORT QmlObjectWorker : public ObjectWorker
{
    Q_OBJECT

public:
    explicit QmlObjectWorker(QObject *object = nullptr, QObject *parent = nullptr);
    ~QmlObjectWorker() override;

    using Worker::run;
    using WorkQueue::dequeue;
    using WorkQueue::enqueue;

    // Worker::run(); a null job is ignored.
    Q_INVOKABLE void run(Job *job);
    // False for a null job, else WorkQueue::enqueue().
    Q_INVOKABLE bool enqueue(Job *job, uint priority = 0);
    // False for a null job, else WorkQueue::dequeue().
    Q_INVOKABLE bool dequeue(Job *job);
};
