/*
 * Keeps the blocks of one iterator in a ring, filled by runtime threads and read by the
 * application thread. blocksToRequest opens slots for coming sequence numbers, onData fills them,
 * and waitForNextBlock, cyclicNextBlock and stepBack move the current sequence and look up its
 * block. A generation number ties answers to requests: reset and terminate raise it, and older
 * answers are then dropped. Refused answers are queued and wake the waiting thread, which raises
 * them as errors. The lock guards all of this except the filling itself, which busy_ counts.
 */
#include "MultiDimIteratorData.h"

#include <memory>
#include <mutex>

#include "Logging.h"
#include "Wire/Codes.h"

KELVO_DEFINE_LOGGER("tavi4cxx.MultiDimIteratorData")

namespace {
const char* const notRequestedText = "The host sent an iterator block for a request that was not made.";
const char* const kindText = "The host sent an iterator block of another value type.";
const char* const windowText = "The host sent an iterator block outside the window of requested blocks.";
const char* const countText = "The host sent an iterator block whose tuples do not match its values.";
} // namespace

namespace tavi4cxx {

MultiDimIteratorData::MultiDimIteratorData(kelvo::ICallBack** callbackField, const char* name,
                                           BlockKind expected)
    : GeneralDataReceiver(callbackField, name),
      busy_(0),
      currentSeq_(-1),
      dimension_(0),
      blocksAhead_(0),
      generation_(0),
      requested_(0),
      expected_(expected)
{}

MultiDimIteratorData::~MultiDimIteratorData()
{
    KELVO_TRACE(logger, getName() << ": dtor()");
    Common::LockGuard guard(getLock());
    for (Slot& slot : ring_)
        delete slot.block;
    ring_.clear();
}

void MultiDimIteratorData::init(int ringSize, int blocksAhead, int dimension)
{
    KELVO_TRACE(logger, getName() << ": init()");
    Common::LockGuard guard(getLock());
    for (Slot& slot : ring_)
        delete slot.block;
    ring_.assign(static_cast<size_t>(ringSize), Slot());
    blocksAhead_ = blocksAhead;
    dimension_ = dimension;
}

MultiDimIteratorData::Slot& MultiDimIteratorData::slotOf_nolock(int32_t seqNr)
{
    const auto size = static_cast<int32_t>(ring_.size());
    // The second addition keeps negative numbers in range: with four slots, -1 gives slot 3. The
    // ring must not be empty, since the size is the divisor.
    return ring_[static_cast<size_t>(((seqNr % size) + size) % size)];
}

int MultiDimIteratorData::blocksToRequest(bool all, int& generation)
{
    Common::LockGuard guard(getLock());
    generation = generation_;
    if (ring_.empty())
        return 0;
    // With all, the window is reckoned for the block after the current one, otherwise for the
    // current one. With two blocks ahead, sequence 0 and three requested, all gives target 4, so n
    // is 1 and block 3 is opened. After steps back n can be negative, and the loop does nothing.
    const int32_t target = blocksAhead_ + currentSeq_ + (all ? 2 : 1);
    const int n = target - requested_;
    for (; requested_ < target; ++requested_) {
        Slot& slot = slotOf_nolock(requested_);
        // The old block stays in the slot for its memory but must no longer be found under its old
        // number.
        if (slot.block)
            slot.block->invalidate();
        slot.awaited = requested_;
    }
    return n;
}

DataBlockBase* MultiDimIteratorData::currentBlock_nolock()
{
    if (ring_.empty() || currentSeq_ < 0)
        return nullptr;
    DataBlockBase* block = slotOf_nolock(currentSeq_).block;
    // Sequence numbers share slots: in a ring of four, 1 and 5 use the same one, so the block's
    // own number decides whether it is the one wanted.
    return block && block->getBlockNumber() == currentSeq_ ? block : nullptr;
}

void MultiDimIteratorData::refuse_nolock(Refusal refusal)
{
    refusals_.push_back(std::move(refusal));
    broadcast();
}

DataBlockBase* MultiDimIteratorData::waitForNextBlock(Common::TimeDelta& timeout, ConnectionLoss* loss)
{
    {
        Common::LockGuard guard(getLock());
        ++currentSeq_;
        if (DataBlockBase* block = currentBlock_nolock())
            return block;
    }
    // Returns once the block is here or an answer was refused.
    waitForData(timeout, "data for the iterator", loss);
    {
        Common::LockGuard guard(getLock());
        // The block wins over queued refusals, which then stay for a later wait that lacks its
        // block or until a reset clears them.
        if (DataBlockBase* block = currentBlock_nolock())
            return block;
        std::vector<Refusal> refused;
        refused.swap(refusals_);
        for (const Refusal& r : refused) {
            if (r.text.empty())
                setStatus_nolock(r.status, "onData");
            else
                storeLocalError_nolock(kelvo::MessageGeneral, r.text.c_str());
        }
    }
    raiseStoredErrors();
    localError(kelvo::MessageGeneral, "The host's answer for the iterator was refused.");
}

DataBlockBase* MultiDimIteratorData::cyclicNextBlock()
{
    KELVO_TRACE(logger, "cyclicNextBlock");
    Common::LockGuard guard(getLock());
    // The sequence moves even when null is returned, so a caller that finds no block must step
    // back or reset.
    ++currentSeq_;
    if (ring_.empty())
        return nullptr;
    DataBlockBase* block = slotOf_nolock(currentSeq_).block;
    return block && block->getBlockNumber() == currentSeq_ ? block : nullptr;
}

DataBlockBase* MultiDimIteratorData::stepBack()
{
    Common::LockGuard guard(getLock());
    --currentSeq_;
    if (ring_.empty() || currentSeq_ < 0)
        return nullptr;
    DataBlockBase* block = slotOf_nolock(currentSeq_).block;
    return block && block->getBlockNumber() == currentSeq_ ? block : nullptr;
}

int MultiDimIteratorData::reset()
{
    KELVO_TRACE(logger, getName() << ": reset()");
    int generation = 0;
    {
        Common::LockGuard guard(getLock());
        // Raised before anything is cleared, so admit_nolock drops further answers of the old
        // generation, and a fill under way finds its number outdated when it finishes.
        generation = ++generation_;
    }
    resetError();
    Common::LockGuard guard(getLock());
    refusals_.clear();
    for (Slot& slot : ring_) {
        if (slot.block)
            slot.block->invalidate();
        slot.awaited = -1;
    }
    requested_ = 0;
    currentSeq_ = -1;
    return generation;
}

void MultiDimIteratorData::terminate()
{
    KELVO_TRACE(logger, getName() << ": terminate()");
    std::vector<Slot> dropped;
    {
        Common::UniqueLock guard(getLock());
        ++generation_;
        // Other events broadcast too, so the count is tested again after each wake-up. Swapping
        // the ring out afterwards makes later answers find it empty.
        while (busy_ > 0)
            wait();
        dropped.swap(ring_);
    }
    for (Slot& slot : dropped)
        delete slot.block;
}

bool MultiDimIteratorData::isComplete()
{
    // Takes no lock itself, so the caller must hold it. A refusal also completes the wait, since
    // the block may never come.
    return currentBlock_nolock() || !refusals_.empty();
}

bool MultiDimIteratorData::admit_nolock(int32_t requestNr, int32_t seqNr, BlockKind kind, size_t tupleNumbers,
                                        size_t values, const TAVI::Status& status)
{
    // Before init or after terminate nothing is awaited.
    if (ring_.empty() || requestNr < generation_)
        return false;
    if (status.flags != Wire::StatusOk) {
        refuse_nolock({std::string(), status});
        return false;
    }
    // The checks run in order and the first fault is kept. Negative numbers are excluded before
    // the slot is compared, because -1 also marks a slot awaiting nothing. A second answer for the
    // same block fails there too, as the first cleared the mark. With dimension 3, 100 values need
    // 300 tuple numbers.
    const char* fault = nullptr;
    if (requestNr != generation_)
        fault = notRequestedText;
    else if (kind != expected_)
        fault = kindText;
    else if (seqNr < 0 || slotOf_nolock(seqNr).awaited != seqNr)
        fault = windowText;
    else if (tupleNumbers != values * static_cast<size_t>(dimension_))
        fault = countText;
    if (!fault)
        return true;
    refuse_nolock({fault, TAVI::Status()});
    return false;
}

template <class T>
void MultiDimIteratorData::onData(int32_t requestNr, int32_t seqNr, const std::vector<int32_t>& tuples,
                                  const std::vector<T>& values, const TAVI::Status& status)
{
    KELVO_TRACE(logger, getName() << ": onData( reqNr:" << requestNr << ")");
    std::unique_ptr<DataBlockBase> reused;
    int dimension = 0;
    {
        Common::LockGuard guard(getLock());
        if (!admit_nolock(requestNr, seqNr, kindOf<T>(), tuples.size(), values.size(), status))
            return;
        Slot& slot = slotOf_nolock(seqNr);
        reused.reset(slot.block);
        slot.block = nullptr;
        slot.awaited = -1;
        dimension = dimension_;
        ++busy_;
    }
    // Filled outside the lock: the slot is empty meanwhile, so no wait can
    // see the block half-filled. Whatever fails here, busy goes down again.
    std::unique_ptr<DataBlock<T>> filled;
    std::string failure;
    try {
        // A large enough old block is refilled; otherwise reused still owns it, and it is freed
        // once the new one exists.
        if (reused && reused->getCapacity() >= values.size())
            filled.reset(static_cast<DataBlock<T>*>(reused.release())); // only blocks of T are made
        else
            filled.reset(new DataBlock<T>(values.size(), dimension));
        reused.reset();
        filled->fill(tuples, values, seqNr);
    } catch (const std::exception& e) {
        failure = e.what();
        filled.reset();
    } catch (...) {
        failure = "unknown exception";
        filled.reset();
    }
    std::unique_ptr<DataBlockBase> late;
    {
        Common::LockGuard guard(getLock());
        --busy_;
        // A failed fill becomes a refusal, so the waiting thread gets an error instead of a
        // timeout. An outdated block goes to late, which is destroyed only after the lock is
        // released. The broadcast serves both a wait for this block and terminate waiting for
        // busy_.
        if (!filled)
            refuse_nolock({"An iterator block could not be stored: " + failure, TAVI::Status()});
        else if (requestNr < generation_ || ring_.empty())
            late = std::move(filled); // a reset or terminate came meanwhile
        else
            slotOf_nolock(seqNr).block = filled.release();
        broadcast();
    }
}

void MultiDimIteratorData::onBoolData(int32_t requestNr, int32_t seqNr, const TAVI::Status& status)
{
    Common::LockGuard guard(getLock());
    // The result can be ignored: the iterator never expects Bool, so a current answer ends up as a
    // refusal.
    admit_nolock(requestNr, seqNr, BlockKind::Bool, 0, 0, status);
}

// The template's body is visible only here, so the types the callback object delivers are
// instantiated explicitly.
template void MultiDimIteratorData::onData<double>(int32_t, int32_t, const std::vector<int32_t>&,
                                                   const std::vector<double>&, const TAVI::Status&);
template void MultiDimIteratorData::onData<int32_t>(int32_t, int32_t, const std::vector<int32_t>&,
                                                    const std::vector<int32_t>&, const TAVI::Status&);
template void MultiDimIteratorData::onData<std::string>(int32_t, int32_t, const std::vector<int32_t>&,
                                                        const std::vector<std::string>&, const TAVI::Status&);

} // namespace tavi4cxx
