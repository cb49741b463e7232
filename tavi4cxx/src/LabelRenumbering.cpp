#include "LabelRenumbering.h"

#include <utility>

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Session")

namespace tavi4cxx {

ElNr LabelRenumbering::newTemporary()
{
    Common::LockGuard guard(session_.getLock());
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
    Common::LockGuard guard(session_.getLock());
    for (;;) {
        if (session_.hasError()) {
            awaited_ = 0;
            request_ = noRequest;
            return Wait::Failed;
        }
        if (awaited_ == 0)
            return Wait::Answered;
        KELVO_TRACE(logger, "waiting for new labels return");
        if (!session_.waitUntil(deadline) && awaited_ != 0 && !session_.hasError()) {
            awaited_ = 0;
            request_ = noRequest;
            return Wait::TimedOut;
        }
    }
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

void LabelRenumbering::clear()
{
    Common::LockGuard guard(session_.getLock());
    table_ = RenumberTable();
    pending_ = 0;
    awaited_ = 0;
    request_ = noRequest;
}

} // namespace tavi4cxx
