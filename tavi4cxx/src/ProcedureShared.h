#pragma once

#include <cstdint>

#include "Common/SmartPtr.h"
#include "Common/Time.h"
#include "ConnectionLoss.h"
#include "ErrorHandler.h"

namespace tavi4cxx {

class Session;

// The run state shared by the running thread, an aborting thread and the
// runtime thread that delivers the host's answers; also the procedure's
// error handler. Flags, result and run number are used under its lock.
class ProcedureShared : public ErrorHandler {
public:
    enum FinishStatus { Finished = 0, TimedOut = 1, Aborted = 2, NotResponding = 3, ConnectionLost = 4 };

    ProcedureShared(Session* session, const char* name, kelvo::ICallBack** callbackField);
    ~ProcedureShared() override;

    // Starts a run; returns its number.
    int prepareNewRun();
    // Every way out of run ends the run here, so abort never sees a run that
    // no longer exists.
    void endRun();
    void finished(const int32_t& runNr, const int32_t& result, const TAVI::Status& status);
    void cancelled(const int32_t& runNr);
    // The watchdog: waits for the end of the run, an abort, the deadline
    // (null: none), two failed heartbeats in a row or the loss of the
    // connection. A heartbeat takes no longer than what is left before the
    // deadline.
    FinishStatus waitForFinish(const Common::Time& deadline, int& result);
    // The same watch until the host confirms the cancel or ends the run;
    // whether it did before the deadline.
    bool waitForCancel(const Common::Time& deadline);
    bool requestAbort();
    bool isRunning();
    // The owning session went away.
    void detachSession();

private:
    enum class Watched { Ended, NotResponding, Lost };
    // Waits until done() or the deadline, unless the host stops answering
    // heartbeats or the connection is lost first.
    Watched watch(const Common::Time& deadline, bool (ProcedureShared::*done)()) REQUIRES(getLock());
    // What the waits watch for.
    bool finishedOrAborted() REQUIRES(getLock()) { return hasFinished || abortRequested; }
    bool cancelledOrFinished() REQUIRES(getLock()) { return wasCancelled || hasFinished; }

    // The session's, taken at construction: the waits watch it.
    Common::SmartPtr<ConnectionLoss> loss;
    Session* session GUARDED_BY(getLock());
    bool hasFinished GUARDED_BY(getLock());
    bool wasCancelled GUARDED_BY(getLock());
    bool abortRequested GUARDED_BY(getLock());
    bool running GUARDED_BY(getLock());
    int32_t runResult GUARDED_BY(getLock());
    int32_t runNumber GUARDED_BY(getLock());
};

} // namespace tavi4cxx
