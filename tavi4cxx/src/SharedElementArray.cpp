#include "SharedElementArray.h"

#include <algorithm>
#include <climits>

#include "BaseSet.h"
#include "Common/HugePages.h"
#include "Common/Numbers.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.SharedElementArray")

namespace {
const char* const outsideText = "The host sent set data outside the requested range.";
const char* const orderText = "The host sent set data that is not ascending or holds no element.";
} // namespace

namespace tavi4cxx {

SharedElementArray::SharedElementArray(BaseSet* set, Session* session, std::vector<ElNr>* elements)
    : GeneralDataReceiver(session ? session->getCallBackField() : nullptr, set->getName()),
      session_(session),
      elements_(elements),
      state_(Idle),
      requestNr_(0),
      expected_(0),
      received_(0),
      copying_(0),
      inOrder_(true),
      lowest_(1),
      highest_(INT32_MAX)
{}

SharedElementArray::~SharedElementArray() = default;

bool SharedElementArray::isComplete()
{
    return state_ == Complete;
}

void SharedElementArray::cancel()
{
    ++requestNr_;
    state_ = Idle;
}

int SharedElementArray::prepareRetrieveElements(int count)
{
    Common::UniqueLock guard(getLock());
    while (copying_ > 0)
        wait();
    // Room for every number, none written: the chunks fill it in one copy.
    expected_ = static_cast<size_t>(std::max(count, 0));
    // Room kept from a replaced array is used again unless far too large.
    if (elements_->capacity() / 2 > expected_)
        std::vector<ElNr>().swap(*elements_);
    elements_->clear();
    elements_->reserve(expected_);
    if (expected_ * sizeof(ElNr) >= 2 * Common::kHugePageBytes)
        Common::adviseHugePages(elements_->data(), expected_ * sizeof(ElNr));
    received_ = 0;
    inOrder_ = true;
    state_ = Receiving;
    return ++requestNr_;
}

void SharedElementArray::failTransfer_nolock()
{
    ++requestNr_;
    state_ = Idle;
    received_ = 0;
    // A chunk still being copied by another thread is cleared by resetToIdle.
    if (copying_ == 0 && elements_)
        elements_->clear();
    broadcast();
}

const char* SharedElementArray::chunkFault(int32_t offset, const std::vector<int32_t>& chunk)
{
    const size_t size = expected_;
    if (offset < 0 || static_cast<size_t>(offset) > size || chunk.size() > size - static_cast<size_t>(offset))
        return outsideText;
    // Ascending, only the ends need the range.
    const bool fits = chunk.empty() || (Common::strictlyAscending(chunk.data(), chunk.size()) &&
                                        chunk.front() >= lowest_ && chunk.back() <= highest_);
    return fits ? nullptr : orderText;
}

void SharedElementArray::onData(const int32_t& requestNr, const int32_t& offset,
                                const std::vector<int32_t>& elements, const TAVI::Status& status)
{
    Common::UniqueLock guard(getLock());
    if (requestNr != requestNr_ || !elements_) {
        KELVO_TRACE(logger, getName() << ": request to old");
        return;
    }
    if (status.flags != Wire::StatusOk) {
        setStatus_nolock(status, "onData");
        failTransfer_nolock();
        return;
    }
    if (state_ != Receiving)
        return;
    // Checked before anything is written: a chunk outside the array asked
    // for, out of order or with numbers that are no element ends the request.
    // The error and the end of the request are one step under the lock: a
    // waiter woken by the error may start the next request at once, which a
    // late end would cancel.
    if (const char* fault = chunkFault(offset, elements)) {
        storeLocalError_nolock(kelvo::MessageGeneral, fault);
        failTransfer_nolock();
        return;
    }
    // Chunks come in order, each appended; one that comes early leaves a gap
    // for those before it. Nothing reallocates: the room was reserved.
    const size_t at = static_cast<size_t>(offset);
    const size_t size = elements_->size();
    inOrder_ =
        inOrder_ && at == size && (at == 0 || elements.empty() || elements.front() > (*elements_)[at - 1]);
    if (at > size)
        elements_->resize(at);
    ++copying_;
    std::vector<ElNr>* target = elements_;
    guard.unlock();
    const size_t inside = std::min(elements.size(), target->size() - at);
    std::copy(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(inside),
              target->begin() + offset);
    target->insert(target->end(), elements.begin() + static_cast<std::ptrdiff_t>(inside), elements.end());
    guard.lock();
    --copying_;
    if (requestNr != requestNr_) {
        // The request failed during the copy: this chunk does not count.
        broadcast();
        return;
    }
    received_ += static_cast<int>(elements.size());
    if (static_cast<size_t>(received_) >= expected_) {
        // Overlapping chunks may have left a gap: the array has its size.
        elements_->resize(expected_);
        state_ = Complete;
    }
    broadcast();
}

void SharedElementArray::setValidRange(ElNr lowest, ElNr highest)
{
    Common::LockGuard guard(getLock());
    lowest_ = lowest;
    highest_ = highest;
}

void SharedElementArray::checkComplete()
{
    {
        Common::LockGuard guard(getLock());
        // Chunks that came in order were checked as they came.
        if (!elements_ || inOrder_ ||
            std::adjacent_find(elements_->begin(), elements_->end(), [](ElNr a, ElNr b) { return a >= b; }) ==
                elements_->end())
            return;
    }
    localError(kelvo::MessageGeneral, orderText);
}

void SharedElementArray::dropElements(State state, bool keepRoom)
{
    // Declared before the guard: the numbers are freed after it unlocks.
    std::vector<ElNr> freed;
    Common::UniqueLock guard(getLock());
    while (copying_ > 0)
        wait();
    if (elements_ && keepRoom)
        elements_->clear();
    else if (elements_)
        freed.swap(*elements_);
    ++requestNr_;
    state_ = state;
    received_ = 0;
}

void SharedElementArray::resetToIdle()
{
    dropElements(Idle);
}

void SharedElementArray::flushComplete(const int32_t& requestNr, const TAVI::Status& status)
{
    Common::LockGuard guard(getLock());
    if (session_)
        session_->flushComplete(requestNr, status);
}

int SharedElementArray::getState()
{
    Common::LockGuard guard(getLock());
    return state_;
}

void SharedElementArray::setState(int state)
{
    Common::LockGuard guard(getLock());
    state_ = state;
    broadcast();
}

void SharedElementArray::releaseElements(bool keepRoom)
{
    dropElements(Complete, keepRoom);
}

void SharedElementArray::detach()
{
    Common::UniqueLock guard(getLock());
    while (copying_ > 0)
        wait();
    session_ = nullptr;
    elements_ = nullptr;
    ++requestNr_;
}

} // namespace tavi4cxx
