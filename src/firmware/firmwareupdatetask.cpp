/*
 * Keeps one snapshot of an update's progress and signals a change when a new snapshot differs from
 * it. setStep() and the lambda in follow() both go through setProgress(), so equal values cause no
 * signal. follow() lays an inner task's figures over this task's own.
 */
#include "firmwareupdatetask.h"

bool FirmwareUpdateTask::Progress::operator==(const Progress &o) const
{
    return step == o.step && bytesWritten == o.bytesWritten && bytesTotal == o.bytesTotal
        && bytesVerified == o.bytesVerified && blocksWritten == o.blocksWritten && blocksTotal == o.blocksTotal
        && retries == o.retries;
}

QString FirmwareUpdateTask::stepText(Step step)
{
    switch (step) {
    case Idle: return tr("waiting");
    case CheckingPackage: return tr("checking the package");
    case SilencingNetwork: return tr("silencing the network");
    case EnteringBootloader: return tr("entering bootloader");
    case Erasing: return tr("erasing");
    case Writing: return tr("writing");
    case Verifying: return tr("verifying");
    case MarkingValid: return tr("marking the image valid");
    case Restarting: return tr("restarting");
    case CheckingVersion: return tr("checking the version");
    case ReleasingNetwork: return tr("releasing the network");
    case Done: return tr("done");
    case Failed: return tr("failed");
    case Interrupted: return tr("interrupted");
    }
    return QString();
}

void FirmwareUpdateTask::setProgress(const Progress &progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

void FirmwareUpdateTask::setStep(Step step)
{
    Progress p = m_progress;
    p.step = step;
    setProgress(p);
}

void FirmwareUpdateTask::follow(FirmwareUpdateTask *inner)
{
    disconnect(m_innerConnection);
    m_inner = inner;
    if (!inner)
        return;
    // Taken once, when the following begins: with 2 retries counted here and 3 in the inner task
    // the sum shown is 5, however often the inner task signals.
    m_retriesBefore = m_progress.retries;
    auto take = [this] {
        // The QPointer turns null when the inner task is deleted; the last figures shown then
        // stay.
        if (!m_inner)
            return;
        Progress p = m_inner->progress();
        p.retries += m_retriesBefore;
        setProgress(p);
    };
    m_innerConnection = connect(inner, &FirmwareUpdateTask::progressChanged, this, take);
    take();
}
