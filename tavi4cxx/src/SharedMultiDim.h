#pragma once

#include <cstdint>
#include <vector>

#include "Common/SmartPtr.h"
#include "GeneralDataReceiver.h"
#include "TAVI/Interfaces.h"
#include "TAVI/Records.h"

namespace tavi4cxx {

class DataCallBack;
class MultiDimAdmin;
class Session;

// The flush state of one multi-dimensional identifier, shared by the
// identifier and the flush-acknowledgement callbacks of its views: the count
// of flushes the host has not yet acknowledged, the host's stored errors, and
// the host objects of closed views whose close waits for those
// acknowledgements. Also the identifier's error handler. Acknowledgements
// arrive on runtime threads; the lock is taken before the session lock.
class SharedMultiDim : public GeneralDataReceiver {
public:
    SharedMultiDim(MultiDimAdmin* identifier, Session* session, const char* name);
    ~SharedMultiDim() override;

    // One more flush sent, before its one-way call goes out.
    void addFlush();
    // Takes back a flush whose one-way call failed.
    void withdrawFlush();
    // An acknowledgement (runtime thread). Counted only when the session
    // takes it as one of the current epoch; true when nothing is outstanding
    // afterwards.
    bool flushComplete(const int32_t& requestNr, const TAVI::Status& status);
    bool isComplete() REQUIRES(getLock()) override;
    // The wait for the identifier's flushes timed out: every flush of the
    // session is abandoned.
    void cancel() REQUIRES(getLock()) override;
    void raiseStoredErrors() override;
    // Leaves the session's list of receivers with errors, then throws the
    // stored messages.
    void handleFlushError();
    // Waits until every flush of the identifier is acknowledged, with the
    // session's time-out.
    void waitForFlushes();

    // Closes data at once when nothing is outstanding, else with the
    // acknowledgement that brings the count to 0 (one reference held).
    void closeRemoteWhenFlushed(TAVI::IData* data);
    // Unregisters callback from the runtime at once when nothing is
    // outstanding, else with that acknowledgement.
    void disposeWhenIdle(DataCallBack* callback);
    // The flushes are abandoned: nothing is outstanding, the held host
    // objects are closed and the callbacks waiting for that are disposed.
    void clearFlushes();
    // The session closes: later acknowledgements count nowhere.
    void onSessionClose();
    // The identifier is gone; cancel no longer tells it.
    void detachIdentifier();
    int getOutstanding();

private:
    // Takes what waited for the count to reach 0; the caller closes and
    // disposes it after releasing the lock.
    struct Idle {
        std::vector<Common::SmartPtr<TAVI::IData>> remotes;
        std::vector<Common::SmartPtr<DataCallBack>> callbacks;
    };
    Idle takeIdle_nolock() REQUIRES(getLock());
    static void releaseIdle(Idle& idle);

    int32_t outstanding GUARDED_BY(getLock());
    MultiDimAdmin* identifier;
    Session* session GUARDED_BY(getLock());
    std::vector<Common::SmartPtr<TAVI::IData>> heldRemotes GUARDED_BY(getLock());
    std::vector<Common::SmartPtr<DataCallBack>> idleCallbacks GUARDED_BY(getLock());
};

} // namespace tavi4cxx
