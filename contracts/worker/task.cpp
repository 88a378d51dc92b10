#include "task.h"

#include "worker_p.h"

#include <QPointer>

// TaskSharedObject

TaskSharedObject::TaskSharedObject() noexcept
    : m_ref(0)
{
}

TaskSharedObject::~TaskSharedObject() = default;

int TaskSharedObject::refCount() const
{
    return m_ref.loadRelaxed();
}

void TaskSharedObject::ref()
{
    m_ref.ref();
}

bool TaskSharedObject::deref()
{
    // False means the count has just reached zero; a count of 2 becomes 1 and gives true.
    return m_ref.deref();
}

// TaskPrivate

void TaskPrivate::start()
{
    state = Job::Running;
    error = Job::NoError;
    errorString.clear();
    // From here until both started() notifications are out, finish() only stores its arguments. If
    // a handler of the job's start calls abort(), AbortedError waits and is delivered by the
    // finish() call at the bottom.
    announcing = true;
    QPointer<Task> self(q);
    if (job)
        JobPrivate::get(job)->taskStarted();
    // A handler may have deleted the task, and this private object with it, so no member may be
    // touched before this check.
    if (!self)
        return;
    emit q->started();
    if (!self)
        return;
    // Cleared before the replay, otherwise finish() would store the end again instead of carrying
    // it out.
    announcing = false;
    if (pendingFinish) {
        pendingFinish = false;
        finish(pendingError, pendingText);
    }
}

void TaskPrivate::finish(Job::Error err, const QString &text)
{
    if (announcing) {
        // The first end asked for wins, as it would outside the announcement.
        if (!pendingFinish) {
            // With fail("x") followed by abort() during the start, the run ends with FailedError
            // and "x".
            pendingFinish = true;
            pendingError = err;
            pendingText = text;
        }
        return;
    }
    if (state == Job::Finished) {
        qCDebug(lcWorker).noquote() << QStringLiteral("[Task]: %1 has already finished").arg(jobName);
        return;
    }
    QPointer<Task> self(q);
    if (state != Job::Running) {
        // A task that ends without having said it started still pairs its signals.
        start();
        // The start may have replayed an end asked for by a handler; the state is then Finished
        // already and this later end is dropped.
        if (!self || state != Job::Running)
            return;
    }
    // Set before anyone is told, so handlers read the final state and a nested finish() stops at
    // the check above.
    state = Job::Finished;
    error = err;
    errorString = text;
    if (job)
        JobPrivate::get(job)->taskFinished(err, text);
    if (!self)
        return;
    emit q->finished(err);
}

// Task

Task::Task(const Job &job, QObject *parent)
    : QObject(parent)
    , d(new TaskPrivate(this))
{
    d->jobName = job.name();
}

Task::Task(QObject *parent)
    : QObject(parent)
    , d(new TaskPrivate(this))
{
}

Task::~Task()
{
    // The link is cut before the job is told. The private object still exists here because members
    // are destroyed after the destructor body.
    if (Job *job = d->job) {
        d->job = nullptr;
        JobPrivate::get(job)->taskDestroyed(this);
    }
}

void Task::abort()
{
    // A task that was bound but not started passes through start() first, so its listeners see
    // started() and then finished().
    if (d->state != Job::Finished)
        d->finish(Job::AbortedError, tr("Task aborted"));
}

bool Task::isRunning() const
{
    return d->state == Job::Running;
}

Job::State Task::state() const
{
    return d->state;
}

Job::Error Task::error() const
{
    return d->error;
}

QString Task::errorString() const
{
    return d->errorString;
}

QString Task::jobName() const
{
    return d->jobName;
}

Job *Task::job() const
{
    return d->job;
}

void Task::setState(Job::State state)
{
    switch (state) {
    case Job::Running:
        if (d->state == Job::Running || d->announcing)
            return;
        // A task object serves one run; running the job again takes a new task.
        if (d->state == Job::Finished) {
            qCWarning(lcWorker).noquote()
                << QStringLiteral("[Task]: %1 has finished and cannot run again").arg(d->jobName);
            return;
        }
        d->start();
        return;
    case Job::Finished:
        d->finish(Job::NoError, QString());
        return;
    case Job::Unbound:
    case Job::Prepared:
        break;
    }
    qCWarning(lcWorker).noquote()
        << QStringLiteral("[Task]: %1 ignores state %2, which only a job has").arg(d->jobName).arg(int(state));
}

void Task::fail(const QString &message)
{
    d->finish(Job::FailedError, message);
}

void Task::finishAborted(const QString &message)
{
    d->finish(Job::AbortedError, message);
}

void Task::setJobName(const QString &jobName)
{
    d->jobName = jobName;
}

// TaskCtor

TaskCtor::TaskCtor() = default;

// Copying QSharedData starts the copy's reference count at zero, so the copy needs a holder of its
// own.
TaskCtor::TaskCtor(const TaskCtor &other) = default;

TaskCtor::~TaskCtor() = default;
