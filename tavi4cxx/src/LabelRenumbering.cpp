/*
 * Hands out negative numbers for labels created on the client and swaps them for the host's
 * numbers, one request at a time, with the session lock guarding all counters and the table. A
 * renumbering runs begin, expectAnswers, waitForAnswers, finish; meanwhile applyAnswer fills
 * table_ and lowers awaited_ from another thread. A wait that gives up keeps table_ and pending_,
 * so a later begin can go on from there.
 */
#include "LabelRenumbering.h"

#include <utility>

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Session")

namespace tavi4cxx {

ElNr LabelRenumbering::newTemporary()
{
    Common::LockGuard guard(session_.getLock());
    // Counts up first and then negates: with pending_ at 2 the result is -3, so pending_ is also
    // the size of the lowest number in use.
    return -++pending_;
}

int LabelRenumbering::pending()
{
    Common::LockGuard guard(session_.getLock());
    return pending_;
}

bool LabelRenumbering::begin(int32_t requestNumber)
{
    Common::LockGuard guard(session_.getLock());
    if (pending_ == 0)
        return false;
    table_.reserve(pending_);
    request_ = requestNumber;
    return true;
}

void LabelRenumbering::expectAnswers(int count)
{
    Common::LockGuard guard(session_.getLock());
    awaited_ += count;
}

LabelRenumbering::Wait LabelRenumbering::waitForAnswers(const Common::Time& deadline)
{
    ConnectionLoss::Watch watch(loss_, session_);
    Common::LockGuard guard(session_.getLock());
    Wait outcome = Wait::Answered;
    for (;;) {
        if (session_.hasError()) {
            outcome = Wait::Failed;
            break;
        }
        // Tested after the error, so a session error gives Failed even when no answer is missing.
        // This return leaves request_ set until finish.
        if (awaited_ == 0)
            return Wait::Answered;
        if (loss_ && loss_->happened()) {
            outcome = Wait::Lost;
            break;
        }
        KELVO_TRACE(logger, "waiting for new labels return");
        // A timeout counts only while answers are missing and no error is stored; otherwise the
        // loop goes round once more and reports Answered or Failed.
        if (!session_.waitUntil(deadline) && awaited_ != 0 && !session_.hasError()) {
            outcome = Wait::TimedOut;
            break;
        }
    }
    // Given up: nothing more is awaited, later answers change nothing.
    awaited_ = 0;
    request_ = noRequest;
    return outcome;
}

RenumberTable LabelRenumbering::finish()
{
    Common::LockGuard guard(session_.getLock());
    RenumberTable table;
    std::swap(table, table_);
    pending_ = 0;
    request_ = noRequest;
    return table;
}

void LabelRenumbering::mapAnswered(std::vector<int32_t>& numbers)
{
    Common::LockGuard guard(session_.getLock());
    for (int32_t& number : numbers)
        number = table_.map(number);
}

void LabelRenumbering::clear()
{
    Common::LockGuard guard(session_.getLock());
    table_ = RenumberTable();
    pending_ = 0;
    awaited_ = 0;
    request_ = noRequest;
}

} // namespace tavi4cxx
