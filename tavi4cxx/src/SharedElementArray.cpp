#include "SharedElementArray.h"

#include <algorithm>
#include <mutex>

#include "BaseSet.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.SharedElementArray")

namespace tavi4cxx {

SharedElementArray::SharedElementArray(BaseSet* set, Session* session, std::vector<ElNr>* elements)
    : GeneralDataReceiver(session ? session->getCallBackField() : nullptr, set->getName()),
      session_(session),
      elements_(elements),
      state_(Idle),
      requestNr_(0),
      received_(0),
      copying_(0)
{
}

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
    std::unique_lock<Common::LockImpl> guard(getLock());
    while (copying_ > 0)
        wait();
    elements_->assign(static_cast<size_t>(std::max(count, 0)), 0);
    received_ = 0;
    state_ = Receiving;
    return ++requestNr_;
}

void SharedElementArray::onData(const int32_t& requestNr, const int32_t& offset,
                                const std::vector<int32_t>& elements, const TAVI::Status& status)
{
    std::unique_lock<Common::LockImpl> guard(getLock());
    if (requestNr != requestNr_ || !elements_) {
        KELVO_TRACE(logger, getName() << ": request to old");
        return;
    }
    if (status.flags != 0) {
        setStatus_nolock(status, "onData");
        ++requestNr_;
        state_ = Complete;
        broadcast();
        return;
    }
    if (state_ != Receiving)
        return;
    const size_t size = elements_->size();
    // A chunk outside the array asked for is an error, never a write outside it.
    if (offset < 0 || static_cast<size_t>(offset) > size || elements.size() > size - static_cast<size_t>(offset)) {
        guard.unlock();
        storeLocalError(9, "The host sent set data outside the requested range.");
        guard.lock();
        ++requestNr_;
        state_ = Complete;
        broadcast();
        return;
    }
    ++copying_;
    guard.unlock();
    std::copy(elements.begin(), elements.end(), elements_->begin() + offset);
    guard.lock();
    --copying_;
    received_ += static_cast<int>(elements.size());
    if (static_cast<size_t>(received_) >= size)
        state_ = Complete;
    broadcast();
}

void SharedElementArray::flushComplete(const int32_t& requestNr, const TAVI::Status& status)
{
    std::lock_guard<Common::LockImpl> guard(getLock());
    if (session_)
        session_->flushComplete(requestNr, status);
}

int SharedElementArray::getState()
{
    std::lock_guard<Common::LockImpl> guard(getLock());
    return state_;
}

void SharedElementArray::setState(int state)
{
    std::lock_guard<Common::LockImpl> guard(getLock());
    state_ = state;
    broadcast();
}

void SharedElementArray::releaseElements()
{
    std::vector<ElNr> freed;
    {
        std::unique_lock<Common::LockImpl> guard(getLock());
        while (copying_ > 0)
            wait();
        if (elements_)
            freed.swap(*elements_);
        state_ = Complete;
        received_ = 0;
        ++requestNr_;
    }
}

void SharedElementArray::detach()
{
    std::unique_lock<Common::LockImpl> guard(getLock());
    while (copying_ > 0)
        wait();
    session_ = nullptr;
    elements_ = nullptr;
    ++requestNr_;
}

} // namespace tavi4cxx
