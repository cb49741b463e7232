/*
 * Lets one thread wait for a run while other threads deliver its end or ask for its abort. Each
 * run starts with cleared flags and a new number; answers and abort requests set flags under the
 * lock and signal, and the waiting thread checks the flags again at each wake. Quiet periods are
 * used to probe the host with heartbeats. The session pointer is not owned and may become null
 * during the object's life.
 */
#include "ProcedureShared.h"

#include <algorithm>
#include <climits>

#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.ProcedureShared")

namespace tavi4cxx {

ProcedureShared::ProcedureShared(Session* sessionIn, const char* name, kelvo::ICallBack** callbackField)
    : ErrorHandler(callbackField, name),
      loss(sessionIn ? sessionIn->getConnectionLoss() : nullptr),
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
    // Cleared in the same hold of the lock that raises the number, so a late answer to the
    // previous run cannot set a flag of the new one.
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
    // If run 1 timed out and run 2 has started, a late answer for 1 is dropped here.
    if (runNr != runNumber)
        return;
    // Status, flag and result change in one hold of the lock, so the woken thread sees them
    // together.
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

ProcedureShared::Watched ProcedureShared::watch(const Common::Time& deadline, bool (ProcedureShared::*done)())
{
    // The caller holds the lock; it stays held except inside the waits, also
    // during the heartbeats.
    const int32_t configured =
        session && session->getCore() ? session->getCore()->getConfig()->getHeartbeatInterval() : 1000;
    // Milliseconds to microseconds, widened first so that a long interval does not overflow. An
    // interval of 0 or less counts as 1000 ms.
    const Common::TimeDelta step(static_cast<int64_t>(configured > 0 ? configured : 1000) * 1000);
    const bool hasDeadline = !deadline.isNull();
    int failedHeartbeats = 0;
    const auto lost = [this] { return loss && loss->happened(); };
    while (!(this->*done)() && failedHeartbeats < 2 && !lost()) {
        Common::Time wake = Common::Time::now() + step;
        if (hasDeadline && deadline < wake)
            wake = deadline;
        // A signal came before the step was over: the conditions are checked again without a
        // heartbeat, and the failure count stays as it is.
        if (waitUntil(wake))
            continue;
        const Common::Time now = Common::Time::now();
        // Past this check some time is left, so the limit below is at least 1: 2500 microseconds
        // give 2500 / 1000 + 1 = 3 ms. The 0 is passed only when there is no deadline.
        if (hasDeadline && !(now < deadline))
            break;
        // The heartbeat may take what is left before the deadline, no more.
        const int32_t limitMs = hasDeadline ? static_cast<int32_t>(std::min<int64_t>(
                                                  (deadline - now).microseconds() / 1000 + 1, INT32_MAX))
                                            : 0;
        // One success resets the count. A detached session cannot be probed and counts as alive,
        // which leaves the flags, the deadline and the connection loss to end the wait.
        if (!session || session->isRemoteAlive(limitMs))
            failedHeartbeats = 0;
        else
            ++failedHeartbeats;
    }
    // An end that was already recorded wins over the loss of the connection.
    if (lost() && !(this->*done)())
        return Watched::Lost;
    if (failedHeartbeats >= 2) {
        if (session)
            session->dropRemote();
        return Watched::NotResponding;
    }
    return Watched::Ended;
}

ProcedureShared::FinishStatus ProcedureShared::waitForFinish(const Common::Time& deadline, int& result)
{
    // Declared before the guard, so the lock is released before the watch is destroyed.
    ConnectionLoss::Watch watching(loss.get(), *this);
    Common::UniqueLock guard(getLock());
    KELVO_TRACE(logger, getName() << ":  Wait for procedure to finish");
    const Watched watched = watch(deadline, &ProcedureShared::finishedOrAborted);
    FinishStatus status;
    // The order is the precedence: a finished run keeps its result even if an abort was also
    // requested, and a lost connection outranks an abort. result is written only here.
    if (hasFinished) {
        status = Finished;
        result = runResult;
    } else if (watched == Watched::Lost) {
        status = ConnectionLost;
    } else if (abortRequested) {
        status = Aborted;
    } else if (watched == Watched::NotResponding) {
        status = NotResponding;
    } else {
        status = TimedOut;
    }
    // Cleared while the lock is still held, so an abort that comes after the decision is told that
    // no run is in progress.
    running = false;
    return status;
}

bool ProcedureShared::waitForCancel(const Common::Time& deadline)
{
    ConnectionLoss::Watch watching(loss.get(), *this);
    Common::UniqueLock guard(getLock());
    KELVO_TRACE(logger, getName() << ":  Wait for procedure to cancel");
    watch(deadline, &ProcedureShared::cancelledOrFinished);
    // A run that ended by itself counts as an answer too. The flags decide, whatever stopped the
    // watch.
    return wasCancelled || hasFinished;
}

bool ProcedureShared::requestAbort()
{
    Common::LockGuard guard(getLock());
    // The flag stays set, so a request made while run is still flushing takes effect as soon as
    // the wait begins.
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
