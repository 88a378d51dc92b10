#pragma once

#include "calvio_export.h"
#include "singlerequesttask.h"

#include <motordiagnostic.h>

// Reads the seven diagnostic counters of a motor one request after another and
// stores them together in the runtime record once the last one has answered.
// A motor that refuses the revolution, thermal or encoder counter is not
// offering it: that counter stays cleared and the reading goes on. Once the
// first six have been read the record is written even when the last request
// fails; a failure before that stores nothing.
class CALVIO_EXPORT GetMotorDiagnosticTask : public SingleRequestTask
{
    Q_OBJECT
public:
    GetMotorDiagnosticTask(Worker &worker, QObject *object, const Job &job, QObject *parent = nullptr);
    ~GetMotorDiagnosticTask() override;

    static constexpr int StepCount = 7;
    MotorDiagnostic diagnostic() const { return m_diagnostic; }

Q_SIGNALS:
    void resultChanged();

protected:
    quint8 expectedReply() const override;
    BusPendingCall sendRequest(ZVKNode &node) override;
    ReplyOutcome applyReply(const ZVKMessage &reply) override;
    bool takesNack() const override;
    void replyFailed() override;

private:
    bool readCounter(const ZVKMessage &reply);
    void store();

    int m_step = 0;
    MotorDiagnostic m_diagnostic;
};
