/*
 * Keeps the number of unacknowledged flushes and holds back closes and disposals until it is 0. A
 * flush is counted by addFlush and taken off by flushComplete or, if its send failed, by
 * withdrawFlush; both wake the threads in waitForFlushes. What was held back is moved out under
 * the lock and released after unlocking.
 */
#include "SharedMultiDim.h"

#include <mutex>
#include <utility>

#include "DataCallBack.h"
#include "Logging.h"
#include "MultiDimAdmin.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.SharedMultiDim")

namespace tavi4cxx {

SharedMultiDim::SharedMultiDim(MultiDimAdmin* identifierIn, Session* sessionIn, const char* name)
    : GeneralDataReceiver(sessionIn->getCallBackField(), name),
      outstanding(0),
      identifier(identifierIn),
      session(sessionIn)
{}

SharedMultiDim::~SharedMultiDim() = default;

void SharedMultiDim::addFlush()
{
    KELVO_TRACE(logger, getName() << ": addFlush");
    Common::LockGuard guard(getLock());
    ++outstanding;
}

// Swapping with empty vectors leaves the members empty, so a second caller that finds the count at
// 0 gets nothing to release twice.
SharedMultiDim::Idle SharedMultiDim::takeIdle_nolock()
{
    Idle idle;
    idle.remotes.swap(heldRemotes);
    idle.callbacks.swap(idleCallbacks);
    return idle;
}

void SharedMultiDim::releaseIdle(Idle& idle)
{
    for (auto& remote : idle.remotes) {
        // Caught one by one: a failed close is logged, and the remaining views and the callbacks
        // still get their turn.
        try {
            remote->close();
        } catch (const std::exception& e) {
            KELVO_ERROR(logger, "close of a flushed view failed: " << e.what());
        }
    }
    for (auto& callback : idle.callbacks)
        callback->dispose();
}

void SharedMultiDim::withdrawFlush()
{
    Common::LockGuard guard(getLock());
    // cancel or clearFlushes may already have set the count to 0; going to -1 would keep
    // isComplete false.
    if (outstanding > 0)
        --outstanding;
    broadcast();
}

bool SharedMultiDim::flushComplete(const int32_t& requestNr, const TAVI::Status& status)
{
    KELVO_DEBUG(logger, getName() << ": flushComplete(reqNr: " << requestNr << ")");
    Idle idle;
    bool done = false;
    {
        Common::LockGuard guard(getLock());
        // The session stores a failed status in this receiver and counts the
        // acknowledgement only when it belongs to the current epoch.
        if (session && session->flushComplete(requestNr, status, this)) {
            if (outstanding > 0)
                --outstanding;
            broadcast();
        }
        // Tested even when the session did not take the acknowledgement. With 2 outstanding, the
        // first counted one leaves 1 and returns false; the second leaves 0, takes the held
        // objects and returns true.
        done = outstanding == 0;
        if (done)
            idle = takeIdle_nolock();
    }
    releaseIdle(idle);
    return done;
}

bool SharedMultiDim::isComplete()
{
    return outstanding == 0;
}

void SharedMultiDim::cancel()
{
    outstanding = 0;
    Idle idle;
    idle.callbacks.swap(idleCallbacks);
    for (auto& callback : idle.callbacks)
        callback->dispose();
    if (identifier)
        identifier->dropFlushInFlight();
    // Late acknowledgements of every identifier are ignored from now on.
    if (session)
        session->cancelOtherFlushes(identifier);
}

void SharedMultiDim::raiseStoredErrors()
{
    handleFlushError();
}

void SharedMultiDim::handleFlushError()
{
    Session* current = nullptr;
    {
        Common::LockGuard guard(getLock());
        current = session;
    }
    // Done before handleMessages, because a throw there would skip it. After onSessionClose there
    // is no session to leave, but stored messages are still handled.
    if (current)
        current->removeErrorReceiver(this);
    handleMessages();
}

void SharedMultiDim::waitForFlushes()
{
    Session* current = nullptr;
    {
        Common::LockGuard guard(getLock());
        current = session;
    }
    if (!current)
        return;
    Common::TimeDelta timeout(current->getTimeoutMicros());
    waitForData(timeout, "flusher to finish flushing", current->getConnectionLoss());
}

void SharedMultiDim::closeRemoteWhenFlushed(TAVI::IData* data)
{
    if (!data)
        return;
    // The reference is taken before the lock and either moves into heldRemotes or lasts until the
    // close below has run.
    Common::SmartPtr<TAVI::IData> closing(data);
    {
        Common::LockGuard guard(getLock());
        if (outstanding != 0) {
            heldRemotes.push_back(std::move(closing));
            return;
        }
    }
    convertFailures("close", [&] { closing->close(); });
}

void SharedMultiDim::disposeWhenIdle(DataCallBack* callback)
{
    {
        Common::LockGuard guard(getLock());
        // After the session closed nobody acknowledges any more.
        if (outstanding != 0 && session) {
            idleCallbacks.emplace_back(callback);
            return;
        }
    }
    callback->dispose();
}

void SharedMultiDim::clearFlushes()
{
    Idle idle;
    {
        Common::LockGuard guard(getLock());
        outstanding = 0;
        idle = takeIdle_nolock();
        broadcast();
    }
    releaseIdle(idle);
}

void SharedMultiDim::onSessionClose()
{
    KELVO_TRACE(logger, getName() << ": onSessionClose");
    Common::LockGuard guard(getLock());
    // From here flushComplete leaves the count alone, and waitForFlushes returns without waiting.
    session = nullptr;
    // Nobody answers any more: drop what waited for acknowledgements.
    heldRemotes.clear();
    for (auto& callback : idleCallbacks)
        callback->dispose();
    idleCallbacks.clear();
}

void SharedMultiDim::detachIdentifier()
{
    Common::LockGuard guard(getLock());
    // Set under the lock because cancel, which runs with the lock held, reads it.
    identifier = nullptr;
}

int SharedMultiDim::getOutstanding()
{
    Common::LockGuard guard(getLock());
    return outstanding;
}

} // namespace tavi4cxx
