#pragma once

#include <cstdint>
#include <vector>

#include "Common/SmartPtr.h"
#include "Common/ThreadAnnotations.h"
#include "Common/Time.h"
#include "ConnectionLoss.h"
#include "ErrorHandler.h"
#include "TAVI/Records.h"

namespace tavi4cxx {

// The one-way flush requests of a session in flight, at most maxFlush; the
// epoch, the request number of the current flush generation; and the errors
// their acknowledgements carry. An acknowledgement counts only when it
// carries the current epoch; a new epoch abandons whatever is in flight, so
// late acknowledgements change nothing. Runtime threads acknowledge, the
// application thread counts and waits; all under the session lock, the
// ThreadState of the session handler, which also keeps the session's errors.
// A lost connection ends every wait at once.
class FlushCounter {
public:
    enum class Wait { Done, Failed, TimedOut, Lost };

    // session: the session handler, not owned. maxFlush: MaxFlush (>= 1).
    // loss: the session's, watched by the waits; not owned, may be null.
    FlushCounter(ErrorHandler& session, int maxFlush, ConnectionLoss* loss);

    // Counts one more request in flight in the current epoch, first waiting
    // while maxFlush are; Done, and epoch holds the epoch counted in. TimedOut
    // (the deadline passed while waiting) or Lost (the connection was lost,
    // before or while waiting): a new epoch abandons every request in flight,
    // and nothing is counted.
    Wait begin(const Common::Time& deadline, int32_t& epoch);
    // Takes back the request begin counted in epoch, whose send failed; a
    // later epoch has abandoned it already.
    void withdraw(int32_t epoch);
    // Waits until no request is in flight. Failed: every request came back and
    // an acknowledgement or the session handler holds an error. TimedOut: the
    // deadline passed first; Lost: the connection was lost first. Either way a
    // new epoch abandoned every request.
    Wait waitForAll(const Common::Time& deadline);

    // The acknowledgement of one request whose errors are the session's.
    void acknowledge(int32_t requestNumber, const TAVI::Status& status);
    // The same for a receiver that keeps its own errors; the caller holds the
    // receiver's lock. A receiver given an error is kept for throwErrors.
    // False for a request of an earlier epoch.
    bool acknowledge(int32_t requestNumber, const TAVI::Status& status, ErrorHandler* receiver)
        REQUIRES(receiver->getLock());

    // A new flush generation: whatever is in flight is abandoned; its epoch.
    int32_t newEpoch();
    int32_t epoch();
    int inFlight();

    // Throws every error collected since the last call as one
    // InternalException, the receivers' first in the order they failed, then
    // the session handler's; returns when there is none.
    void throwErrors();
    // After a wait that ended in an error: throwErrors, or MessageGeneral
    // "A flush was interrupted." when nothing was collected.
    [[noreturn]] void throwFailure();
    // Forgets the errors a receiver was kept for (it throws them itself).
    void forget(ErrorHandler* receiver);

private:
    void newEpoch_nolock() REQUIRES(session_.getLock());

    ErrorHandler& session_;
    const int maxFlush_;
    ConnectionLoss* const loss_;
    int inFlight_ GUARDED_BY(session_.getLock()) = 0;
    int32_t epoch_ GUARDED_BY(session_.getLock()) = 0;
    std::vector<Common::SmartPtr<ErrorHandler>> failedReceivers_ GUARDED_BY(session_.getLock());
};

} // namespace tavi4cxx
