#include "ProcedureShared.h"

#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.ProcedureShared")

namespace tavi4cxx {

ProcedureShared::ProcedureShared(Session* sessionIn, const char* name, kelvo::ICallBack** callbackField)
    : ErrorHandler(callbackField, name),
      session(sessionIn),
      hasFinished(false),
      wasCancelled(false),
      abortRequested(false),
      running(false),
      runResult(-1),
      runNumber(0)
{}

ProcedureShared::~ProcedureShared()
{
    KELVO_TRACE(logger, getName() << ": dtor()");
}

int ProcedureShared::prepareNewRun()
{
    Common::LockGuard guard(getLock());
    KELVO_TRACE(logger, getName() << ": prepareNewRun()");
    hasFinished = wasCancelled = abortRequested = false;
    running = true;
    runResult = -1;
    return ++runNumber;
}

void ProcedureShared::endRun()
{
    Common::LockGuard guard(getLock());
    running = false;
}

void ProcedureShared::finished(const int32_t& runNr, const int32_t& result, const TAVI::Status& status)
{
    KELVO_INFO(logger, getName() << ": finished(" << runNr << "," << result << ")");
    Common::LockGuard guard(getLock());
    if (runNr != runNumber)
        return;
    setStatus_nolock(status, "run");
    hasFinished = true;
    runResult = result;
    signal();
}

void ProcedureShared::cancelled(const int32_t& runNr)
{
    KELVO_INFO(logger, getName() << ": cancelled(" << runNr << ")");
    Common::LockGuard guard(getLock());
    if (runNr != runNumber)
        return;
    wasCancelled = true;
    signal();
}

bool ProcedureShared::watch(int timeoutMs, bool (ProcedureShared::*done)())
{
    // The caller holds the lock; it stays held except inside the waits, also
    // during the heartbeats.
    const int32_t configured =
        session && session->getCore() ? session->getCore()->getConfig()->getHeartbeatInterval() : 1000;
    const Common::TimeDelta step(static_cast<int64_t>(configured > 0 ? configured : 1000) * 1000);
    const bool hasDeadline = timeoutMs >= 0;
    const Common::Time deadline =
        Common::Time::now() + Common::TimeDelta(static_cast<int64_t>(timeoutMs) * 1000);
    int failedHeartbeats = 0;
    while (!(this->*done)() && failedHeartbeats < 2) {
        Common::Time wake = Common::Time::now() + step;
        if (hasDeadline && deadline < wake)
            wake = deadline;
        if (waitUntil(wake))
            continue;
        if (hasDeadline && !(Common::Time::now() < deadline))
            break;
        if (!session || session->isRemoteAlive())
            failedHeartbeats = 0;
        else
            ++failedHeartbeats;
    }
    if (failedHeartbeats >= 2) {
        if (session)
            session->dropRemote();
        return false;
    }
    return true;
}

ProcedureShared::FinishStatus ProcedureShared::waitForFinish(int timeoutMs, int& result)
{
    Common::UniqueLock guard(getLock());
    KELVO_TRACE(logger, getName() << ":  Wait for procedure to finish");
    const bool answering = watch(timeoutMs, &ProcedureShared::finishedOrAborted);
    FinishStatus status;
    if (hasFinished) {
        status = Finished;
        result = runResult;
    } else if (abortRequested) {
        status = Aborted;
    } else if (!answering) {
        status = NotResponding;
    } else {
        status = TimedOut;
    }
    running = false;
    return status;
}

bool ProcedureShared::waitForCancel(int timeoutMs)
{
    Common::UniqueLock guard(getLock());
    KELVO_TRACE(logger, getName() << ":  Wait for procedure to cancel");
    watch(timeoutMs, &ProcedureShared::cancelledOrFinished);
    return wasCancelled;
}

bool ProcedureShared::requestAbort()
{
    Common::LockGuard guard(getLock());
    abortRequested = true;
    signal();
    return running;
}

bool ProcedureShared::isRunning()
{
    Common::LockGuard guard(getLock());
    return running;
}

void ProcedureShared::detachSession()
{
    Common::LockGuard guard(getLock());
    session = nullptr;
}

} // namespace tavi4cxx
