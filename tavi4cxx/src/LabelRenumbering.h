#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/ThreadAnnotations.h"
#include "Common/Time.h"
#include "ConnectionLoss.h"
#include "ElNr.h"
#include "ErrorHandler.h"
#include "RenumberTable.h"
#include "TAVI/Records.h"

namespace tavi4cxx {

// The numbering of labels created on the client. A new label gets a
// temporary number, -1, -2, ... in creation order. A full flush begins a
// renumbering: every space sends its new labels with the request number,
// the host answers one number for each label on a runtime thread, and once
// every answer is in, finish hands the table to the holders of element
// numbers and temporary numbers start again at -1. Under the session lock,
// the ThreadState of the session handler, whose errors end a wait early, as
// does a lost connection.
class LabelRenumbering {
public:
    enum class Wait { Answered, Failed, TimedOut, Lost };

    // session: the session handler, not owned. loss: the session's, watched
    // by the wait; not owned, may be null.
    LabelRenumbering(ErrorHandler& session, ConnectionLoss* loss) : session_(session), loss_(loss) {}

    // The next temporary number.
    ElNr newTemporary();
    // Temporary numbers handed out and not yet renumbered.
    int pending();

    // Begins the renumbering of every pending number with the request
    // number; false, and nothing begun, when no number is pending. Answers
    // stored by an earlier renumbering that timed out stay.
    bool begin(int32_t requestNumber);
    // count more labels were sent; their answers are awaited.
    void expectAnswers(int count);
    // The host's answer for count labels of the request, all under one hold
    // of the session lock. For the renumbering in progress the status is
    // stored in the session handler and, when it holds no error,
    // apply(RenumberTable&) stores the numbers and returns "" (the count
    // labels are answered, and the wait wakes) or why the answer cannot be
    // used (stored as a MessageGeneral error, which ends the wait). Answers of
    // any other request change nothing.
    template <class Apply>
    void applyAnswer(int32_t requestNumber, const TAVI::Status& status, int count, Apply&& apply);
    // Waits until every awaited answer is in. Failed: the session handler
    // holds an error. TimedOut: the deadline passed first; Lost: the
    // connection was lost first. Either way the
    // renumbering is given up (later answers change nothing, nothing more is
    // awaited) and the labels stay pending with their numbers.
    Wait waitForAnswers(const Common::Time& deadline);
    // Ends the renumbering: its table; temporary numbers start again at -1.
    RenumberTable finish();
    // Maps the temporary numbers among numbers through the answers the
    // renumbering in progress holds so far; every other number stays.
    void mapAnswered(std::vector<int32_t>& numbers);

    // Drops pending numbers, awaited answers and the table (clearBuffers).
    void clear();

private:
    static constexpr int32_t noRequest = -1;

    ErrorHandler& session_;
    ConnectionLoss* const loss_;
    int pending_ GUARDED_BY(session_.getLock()) = 0;
    int awaited_ GUARDED_BY(session_.getLock()) = 0;
    int32_t request_ GUARDED_BY(session_.getLock()) = noRequest;
    RenumberTable table_ GUARDED_BY(session_.getLock());
};

template <class Apply>
void LabelRenumbering::applyAnswer(int32_t requestNumber, const TAVI::Status& status, int count,
                                   Apply&& apply)
{
    Common::LockGuard guard(session_.getLock());
    if (requestNumber != request_ || request_ == noRequest ||
        !session_.setStatus_nolock(status, "newElementNumbers"))
        return;
    const std::string refused = apply(table_);
    if (!refused.empty()) {
        session_.storeLocalError_nolock(kelvo::MessageGeneral, refused.c_str());
        return;
    }
    awaited_ = awaited_ > count ? awaited_ - count : 0;
    session_.broadcast();
}

} // namespace tavi4cxx
