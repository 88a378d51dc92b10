#pragma once

// Tasks, constructors, objects and a signal recorder shared by the worker suites.

#include "job.h"
#include "task.h"
#include "worker.h"
#include "workerregistry.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

// A task whose behaviour is chosen per test.
class ScriptTask : public Task
{
    Q_OBJECT

public:
    enum Mode {
        SucceedLater,  // Running, then Finished from the event loop
        SucceedAtOnce, // Running and Finished inside run()
        FailLater,     // Running, then fail() from the event loop
        FailAtOnce,    // fail() inside run(), without setting Running first
        FinishOnly,    // Finished inside run(), without setting Running first
        Hang,          // Running, and nothing more until abort()
    };
    Q_ENUM(Mode)

    ScriptTask(const Job &job, Mode mode, QObject *parent = nullptr)
        : Task(job, parent)
        , mode(mode)
    {
        ++alive;
    }
    ~ScriptTask() override { --alive; }

    void run() override
    {
        ++runs;
        order.append(jobName());
        switch (mode) {
        case SucceedLater:
            setState(Job::Running);
            QTimer::singleShot(0, this, [this] { succeed(); });
            break;
        case SucceedAtOnce:
            setState(Job::Running);
            succeed();
            break;
        case FailLater:
            setState(Job::Running);
            QTimer::singleShot(0, this, [this] { fail(QStringLiteral("it broke")); });
            break;
        case FailAtOnce:
            fail(QStringLiteral("it broke at once"));
            break;
        case FinishOnly:
            setProperty("result", QStringLiteral("done:") + jobName());
            setState(Job::Finished);
            break;
        case Hang:
            setState(Job::Running);
            break;
        }
    }

    void succeed()
    {
        setProperty("result", QStringLiteral("done:") + jobName());
        setState(Job::Finished);
    }
    void failWith(const QString &text) { fail(text); }
    void setStateFromTest(Job::State s) { setState(s); }

    Mode mode;
    int runs = 0;
    inline static int alive = 0;
    inline static QStringList order; // job names in the order their tasks ran
};

// A job whose name is given, as QML jobs have.
class NamedJob : public Job
{
    Q_OBJECT

public:
    explicit NamedJob(const QString &name, QObject *parent = nullptr)
        : Job(parent)
        , m_name(name)
    {
    }
    QString name() const override { return m_name; }

private:
    QString m_name;
};

// A task constructor made of a function.
class FnCtor : public TaskCtor
{
public:
    using Fn = std::function<Task *(Worker &, const Job &)>;
    explicit FnCtor(Fn fn, int *deleted = nullptr)
        : fn(std::move(fn))
        , deleted(deleted)
    {
    }
    ~FnCtor() override
    {
        if (deleted)
            ++*deleted;
    }
    Task *operator()(Worker &worker, const Job &job) const override { return fn(worker, job); }

    Fn fn;
    int *deleted;
};

inline FnCtor *scriptCtor(ScriptTask::Mode mode, int *deleted = nullptr)
{
    return new FnCtor([mode](Worker &, const Job &job) { return new ScriptTask(job, mode); }, deleted);
}

// Three classes in a chain, and one outside it, for the lookup of tasks by class.
class BaseThing : public QObject
{
    Q_OBJECT
};
class MidThing : public BaseThing
{
    Q_OBJECT
};
class LeafThing : public MidThing
{
    Q_OBJECT
};
class OtherThing : public QObject
{
    Q_OBJECT
};

// A job class with a description, as job kinds carry.
class DescribedJob : public Job
{
    Q_OBJECT
    Q_CLASSINFO("description", "a job that is described")

public:
    using Job::Job;
};

// A second job class, so that job names differ by class.
class OtherJob : public Job
{
    Q_OBJECT

public:
    using Job::Job;
};

// Records the job's and its tasks' signals in the order they come.
class SignalLog : public QObject
{
    Q_OBJECT

public:
    explicit SignalLog(Job *job)
        : job(job)
    {
        connect(job, &Job::started, this, [this] { log << QStringLiteral("started"); });
        connect(job, &Job::stateChanged, this,
                [this](Job::State s) { log << QStringLiteral("state:%1").arg(int(s)); });
        connect(job, &Job::finished, this,
                [this](Job::Error e) { log << QStringLiteral("finished:%1").arg(int(e)); });
    }

    void watchTask(Task *task)
    {
        connect(task, &Task::started, this, [this] { log << QStringLiteral("task.started"); });
        connect(task, &Task::finished, this,
                [this](Job::Error e) { log << QStringLiteral("task.finished:%1").arg(int(e)); });
    }

    int count(const QString &entry) const { return log.count(entry); }

    QPointer<Job> job;
    QStringList log;
};
