/*
 * Registers a job class and a task constructor through static objects, so loading the library is
 * enough to make them known. The constructor counts each task it makes, and the task finishes
 * inside run() with the name of the worker's object as its result.
 */
#include "staticreg.h"

#include "task.h"
#include "worker.h"
#include "workerregistry.h"

namespace {

// Constant-initialised, so it is valid before the registration objects below are constructed.
int tasksMade = 0;

class StaticRegTask : public Task
{
public:
    StaticRegTask(Worker &worker, const Job &job)
        : Task(job)
        , m_object(worker.object())
    {
    }

    void run() override
    {
        setState(Job::Running);
        // Set before Finished, so that a handler of that state can already read the result.
        setProperty("result", m_object ? m_object->objectName() : QString());
        setState(Job::Finished);
    }

private:
    QObject *m_object;
};

class StaticRegCtor : public TaskCtor
{
public:
    Task *operator()(Worker &worker, const Job &job) const override
    {
        ++tasksMade;
        return new StaticRegTask(worker, job);
    }
};

const JobRegistration jobRegistration(QStringLiteral("StaticRegJob"), StaticRegJob::staticMetaObject);
const WorkerRegistration taskRegistration(QStringLiteral("StaticRegThing"), QStringLiteral("StaticRegJob"),
                                          new StaticRegCtor);

} // namespace

StaticRegJob::StaticRegJob(QObject *parent)
    : Job(parent)
{
}

int staticRegTasksMade()
{
    return tasksMade;
}
