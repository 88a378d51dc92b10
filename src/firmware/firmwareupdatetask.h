#pragma once

#include "calvio_export.h"

#include <task.h>

#include <QMetaObject>
#include <QPointer>
#include <QString>

// What the firmware update tasks have in common: how far the update has got,
// for the command line's progress bar and the desktop application's views.
// Every figure is a property with the one notify signal progressChanged(), so
// a front end reads them whenever that signal comes (QML binds to them).
//
// bytesTotal is the image's size once the package has been checked;
// bytesWritten counts the bytes acknowledged by the bootloader (a block written
// again starts its count anew); bytesVerified the bytes read back and found
// equal. blocksWritten of blocksTotal are whole erase blocks. retries counts
// every request or block the procedure had to repeat after a failure.
class CALVIO_EXPORT FirmwareUpdateTask : public Task
{
    Q_OBJECT
    Q_PROPERTY(FirmwareUpdateTask::Step step READ step NOTIFY progressChanged)
    Q_PROPERTY(QString stepText READ stepText NOTIFY progressChanged)
    Q_PROPERTY(qint64 bytesWritten READ bytesWritten NOTIFY progressChanged)
    Q_PROPERTY(qint64 bytesTotal READ bytesTotal NOTIFY progressChanged)
    Q_PROPERTY(qint64 bytesVerified READ bytesVerified NOTIFY progressChanged)
    Q_PROPERTY(int blocksWritten READ blocksWritten NOTIFY progressChanged)
    Q_PROPERTY(int blocksTotal READ blocksTotal NOTIFY progressChanged)
    Q_PROPERTY(int retries READ retries NOTIFY progressChanged)

public:
    enum Step {
        Idle,
        CheckingPackage,
        SilencingNetwork,   // the standard procedure's deaf mode for the other nodes
        EnteringBootloader, // identity, node address, upload mode
        Erasing,            // the validity mark
        Writing,
        Verifying,
        MarkingValid,       // the validity mark, once the image is written and checked
        Restarting,
        CheckingVersion,
        ReleasingNetwork,
        Done,
        Failed,
        Interrupted,
    };
    Q_ENUM(Step)

    struct Progress
    {
        Step step = Idle;
        qint64 bytesWritten = 0;
        qint64 bytesTotal = 0;
        qint64 bytesVerified = 0;
        int blocksWritten = 0;
        int blocksTotal = 0;
        int retries = 0;
        bool operator==(const Progress &o) const;
        bool operator!=(const Progress &o) const { return !(*this == o); }
    };

    // The short text a user sees for a step ("entering bootloader", "writing", ...).
    static QString stepText(Step step);

    Progress progress() const { return m_progress; }
    Step step() const { return m_progress.step; }
    QString stepText() const { return stepText(m_progress.step); }
    qint64 bytesWritten() const { return m_progress.bytesWritten; }
    qint64 bytesTotal() const { return m_progress.bytesTotal; }
    qint64 bytesVerified() const { return m_progress.bytesVerified; }
    int blocksWritten() const { return m_progress.blocksWritten; }
    int blocksTotal() const { return m_progress.blocksTotal; }
    int retries() const { return m_progress.retries; }

Q_SIGNALS:
    void progressChanged();

protected:
    using Task::Task;

    // Emits progressChanged() when something changed.
    void setProgress(const Progress &progress);
    void setStep(Step step);
    // Shows the progress of a task that does part of this one (the standard
    // procedure's bootloader update) as this task's own, until follow(nullptr)
    // or the inner task goes. Its retries add to those counted before.
    void follow(FirmwareUpdateTask *inner);

private:
    Progress m_progress;
    QPointer<FirmwareUpdateTask> m_inner;
    QMetaObject::Connection m_innerConnection;
    int m_retriesBefore = 0;
};

