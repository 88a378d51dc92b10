/*
 * Collects a motor's diagnostic counters in a chain of requests and writes them to the object's
 * runtime record in one go. The shared m_step drives the chain: it selects the request to send,
 * the reply code to expect, the parser to use and whether a refusal is acceptable. applyReply
 * advances it and asks for the next request until the last step is done, then store() publishes
 * m_diagnostic. replyFailed handles a failure at the last step, where the earlier results are
 * still worth keeping.
 */
#include "diagnostictask.h"

#include "objecttaskctorhelper.h"
#include "zvkmotorobject.h"

#include <dts.h>
#include <dtsmotorproxy.h>
#include <zvkmessage.h>

namespace {
const ObjectTaskRegistration<GetMotorDiagnosticTask, ZVKMotorObject> s_diagnosticTask("GetMotorDiagnosticJob");

// The counters a motor may not offer: a refusal skips them.
bool optionalStep(int step)
{
    // The numbers are the steps of the switches below: 1 is the revolution count, 2 the thermal
    // count, 6 the encoder errors. Reordering the steps means changing this line too.
    return step == 1 || step == 2 || step == 6;
}
} // namespace

GetMotorDiagnosticTask::GetMotorDiagnosticTask(Worker &, QObject *object, const Job &job, QObject *parent)
    : SingleRequestTask(job, object, ZVKMotorObject::staticMetaObject, parent)
{
}

GetMotorDiagnosticTask::~GetMotorDiagnosticTask() = default;

// Step 3 expects the code three above DIAG_POST_TOTAL_MOVE_COUNT, so the step order is tied to the
// numbering of the reply codes.
quint8 GetMotorDiagnosticTask::expectedReply() const
{
    // The replies follow the requests in the same order.
    return quint8(DTS::DIAG_POST_TOTAL_MOVE_COUNT + m_step);
}

bool GetMotorDiagnosticTask::takesNack() const
{
    return optionalStep(m_step);
}

BusPendingCall GetMotorDiagnosticTask::sendRequest(ZVKNode &node)
{
    auto *proxy = qobject_cast<DTSMotorProxy *>(&node);
    if (!proxy)
        return notAProxy();
    switch (m_step) {
    case 0:
        return proxy->diagGetTotalMoveCount();
    case 1:
        return proxy->diagGetTotalRevCount();
    case 2:
        return proxy->diagGetThermalCount();
    case 3:
        return proxy->diagGetObstacleCount();
    case 4:
        return proxy->diagGetPowerCount();
    case 5:
        return proxy->diagGetResetCount();
    default:
        return proxy->diagGetEncoderErrors();
    }
}

// Parses the reply of the current step into m_diagnostic, and returns false before setting
// anything when the parser refuses it. The cases must match those in sendRequest.
bool GetMotorDiagnosticTask::readCounter(const ZVKMessage &reply)
{
    quint32 count32 = 0;
    quint16 count = 0;
    quint16 after = 0;
    switch (m_step) {
    case 0:
        if (!DTSMotorProxy::diagGetTotalMoveCountReply(reply, count32))
            return false;
        m_diagnostic.setTotalMoveCount(count32);
        return true;
    case 1:
        if (!DTSMotorProxy::diagGetTotalRevCountReply(reply, count32))
            return false;
        m_diagnostic.setTotalRevCount(count32);
        return true;
    case 2:
        if (!DTSMotorProxy::diagGetThermalCountReply(reply, count, after))
            return false;
        m_diagnostic.setThermalCount(count);
        m_diagnostic.setPostThermalMove(after);
        return true;
    case 3:
        if (!DTSMotorProxy::diagGetObstacleCountReply(reply, count, after))
            return false;
        m_diagnostic.setObstacleCount(count);
        m_diagnostic.setPostObstacleMove(after);
        return true;
    case 4:
        if (!DTSMotorProxy::diagGetPowerCountReply(reply, count))
            return false;
        m_diagnostic.setPowerCount(count);
        return true;
    case 5:
        if (!DTSMotorProxy::diagGetResetCountReply(reply, count))
            return false;
        m_diagnostic.setResetCount(count);
        return true;
    default:
        if (!DTSMotorProxy::diagGetEncoderErrorsReply(reply, count))
            return false;
        m_diagnostic.setEncoderErrCount(count);
        return true;
    }
}

SingleRequestTask::ReplyOutcome GetMotorDiagnosticTask::applyReply(const ZVKMessage &reply)
{
    // A refused optional counter keeps its cleared value.
    if (reply.cmd() != DTS::NackCmd && !readCounter(reply))
        return ReplyRejected;
    // Reached by a read counter and a refused one alike. From step 5 this gives 6 and one more
    // request; from step 6 it gives 7, which ends the chain.
    if (++m_step < StepCount) {
        request();
        return ReplyContinued;
    }
    store();
    return ReplyApplied;
}

void GetMotorDiagnosticTask::replyFailed()
{
    // Only applyReply advances m_step, so here it still names the request that failed.
    if (m_step == StepCount - 1)
        store();
}

void GetMotorDiagnosticTask::store()
{
    ZVKObject *target = object();
    if (!target)
        return;
    // Starts from the current record and changes only its diagnostic part, so the other runtime
    // data is handed back as it was.
    RuntimeData runtime = target->proxyRuntime();
    runtime.getData().motorDiagnostic = m_diagnostic;
    target->updateProxyRuntime(runtime);
}
