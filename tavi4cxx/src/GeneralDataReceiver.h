#pragma once

#include "Common/Time.h"
#include "ConnectionLoss.h"
#include "ErrorHandler.h"

namespace tavi4cxx {

// An error handler on which an application thread waits until data delivered
// by host callbacks is complete, an error was stored, or a deadline passes.
// The callback side takes the lock, checks the request number, records the
// data or stores the error, signals, and releases the lock.
class GeneralDataReceiver : public ErrorHandler {
public:
    GeneralDataReceiver(kelvo::ICallBack** callbackField, const char* name);
    ~GeneralDataReceiver() override;

    // Called with the lock held; must neither take it again nor block.
    virtual bool isComplete() REQUIRES(getLock()) = 0;
    // Called once, with the lock held, when a wait times out, so that answers
    // still under way are ignored.
    virtual void cancel() REQUIRES(getLock());
    // Throws the stored messages; called without the lock when a wait finds
    // an error. Receivers that the session lists as having reported errors
    // leave that list here first.
    virtual void raiseStoredErrors();

    // Returns when the data is complete; throws the stored errors, or, after
    // cancelling the request, MessageCommunication "Timeout while waiting for
    // <what>." or, when loss (the session's, may be null) tells that the
    // connection was lost, MessageCommunication "The connection to the host
    // was lost.".
    void waitForData(Common::TimeDelta& timeout, const char* what, ConnectionLoss* loss);
};

} // namespace tavi4cxx
