/*
 * Lets QML pass jobs as pointers where Worker and WorkQueue take references; a null pointer stops
 * here and is never dereferenced.
 */
#include "qmlobjectworker.h"

#include <job.h>

QmlObjectWorker::QmlObjectWorker(QObject *object, QObject *parent)
    : ObjectWorker(object, parent)
{
}

QmlObjectWorker::~QmlObjectWorker() = default;

void QmlObjectWorker::run(Job *job)
{
    if (job)
        Worker::run(*job);
}

bool QmlObjectWorker::enqueue(Job *job, uint priority)
{
    return job && WorkQueue::enqueue(*job, priority);
}

bool QmlObjectWorker::dequeue(Job *job)
{
    return job && WorkQueue::dequeue(*job);
}
