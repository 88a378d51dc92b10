#pragma once

#include <task.h>
#include <worker.h>
#include <workerregistry.h>

#include <new>

// The task constructor of one catalogue row: makes a TaskClass for the worker's
// object. It does not check the object's class; each task casts the object to
// ObjectClass itself and fails when run on anything else or on an object that
// has gone. Task classes provide the constructor (Worker&, QObject*, const Job&).
template<class TaskClass, class ObjectClass>
class ObjectTaskCtorHelper : public TaskCtor
{
public:
    Task *operator()(Worker &worker, const Job &job) const override
    {
        return new (std::nothrow) TaskClass(worker, worker.object(), job);
    }

    static QString workerName() { return QString::fromLatin1(ObjectClass::staticMetaObject.className()); }
};

// One catalogue row, registered when the library is loaded:
//     static const ObjectTaskRegistration<GetLabelTask, ZVKStdObject> reg("GetLabelJob");
template<class TaskClass, class ObjectClass>
class ObjectTaskRegistration : public WorkerRegistration
{
public:
    explicit ObjectTaskRegistration(const char *jobName)
        : WorkerRegistration(ObjectTaskCtorHelper<TaskClass, ObjectClass>::workerName(),
                             QString::fromLatin1(jobName),
                             new ObjectTaskCtorHelper<TaskClass, ObjectClass>)
    {
    }
};
