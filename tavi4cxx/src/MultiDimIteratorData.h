#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Common/ThreadAnnotations.h"
#include "Common/Time.h"
#include "DataBlock.h"
#include "GeneralDataReceiver.h"
#include "TAVI/Records.h"

namespace tavi4cxx {

// The receiver of one block iterator: a ring of blocks, the block of
// sequence number s in slot s mod ringSize, filled by the host's answers on
// runtime threads and read by the application thread. Also the iterator's
// error handler.
//
// Every block request is tagged with the current generation; a reset or a
// search starts a new generation and a new stream numbered from 0, and
// answers of earlier generations are dropped unseen. An answer is stored
// only when it fits what was asked for: the current generation, a sequence
// number requested and not yet answered, the block kind of the iterator, as
// many tuples as values. Anything else is a protocol error, and an answer
// with an error status the host's refusal: the answer is dropped and the
// refusal kept until a wait finds its block missing, which raises it (a
// wait whose block is there is not failed by the refusal of a later one). A block is filled outside
// the lock while it is out of its slot (busy counts the fills), so the
// application thread never sees a half-filled block, and a slot is asked
// for again only after the application has moved past its block, so no
// answer refills a block the application reads.
class MultiDimIteratorData : public GeneralDataReceiver {
public:
    // The kinds of the host's answers, one callback each.
    enum class BlockKind { Double, Int, Bool, String };

    // name: what the messages begin with; expected: the kind of every block
    // the iterator reads.
    MultiDimIteratorData(kelvo::ICallBack** callbackField, const char* name, BlockKind expected);
    ~MultiDimIteratorData() override;

    template <class T>
    static constexpr BlockKind kindOf();

    void init(int ringSize, int blocksAhead, int dimension) EXCLUDES(getLock());
    // Claims the sequence numbers up to the window's end (all: the ringSize
    // blocks after the current one; otherwise the current one and the
    // blocksAhead after it) and returns how many to request (0 or less:
    // none), with the generation to tag them with.
    int blocksToRequest(bool all, int& generation) EXCLUDES(getLock());
    // Moves to the next sequence number and waits for its block; raises the
    // stored errors, or MessageCommunication after timeout or once loss (the
    // session's, may be null) tells that the connection was lost.
    DataBlockBase* waitForNextBlock(Common::TimeDelta& timeout, ConnectionLoss* loss);
    // One sequence number on / back without waiting: its block when held,
    // else null.
    DataBlockBase* cyclicNextBlock() EXCLUDES(getLock());
    DataBlockBase* stepBack() EXCLUDES(getLock());
    // A new generation with no block valid and nothing requested; clears
    // the stored errors. Returns the generation.
    int reset() EXCLUDES(getLock());
    // Later answers are dropped; waits for the fills under way, then frees
    // every block.
    void terminate() EXCLUDES(getLock());

    bool isComplete() REQUIRES(getLock()) override;

    // An answer, on a runtime thread; never throws.
    template <class T>
    void onData(int32_t requestNr, int32_t seqNr, const std::vector<int32_t>& tuples,
                const std::vector<T>& values, const TAVI::Status& status) EXCLUDES(getLock());
    // An answer of a kind no iterator reads.
    void onBoolData(int32_t requestNr, int32_t seqNr, const TAVI::Status& status) EXCLUDES(getLock());

private:
    // A refused answer: a protocol error (text) or the host's status.
    struct Refusal {
        std::string text;
        TAVI::Status status;
    };
    struct Slot {
        DataBlockBase* block = nullptr;
        // The sequence number requested for this slot and not yet answered, else -1.
        int32_t awaited = -1;
    };

    // Whether the answer is to be stored; a refused one is a stored error.
    bool admit_nolock(int32_t requestNr, int32_t seqNr, BlockKind kind, size_t tupleNumbers, size_t values,
                      const TAVI::Status& status) REQUIRES(getLock());
    Slot& slotOf_nolock(int32_t seqNr) REQUIRES(getLock());
    DataBlockBase* currentBlock_nolock() REQUIRES(getLock());
    void refuse_nolock(Refusal refusal) REQUIRES(getLock());

    std::vector<Slot> ring_ GUARDED_BY(getLock());
    std::vector<Refusal> refusals_ GUARDED_BY(getLock());
    int32_t busy_ GUARDED_BY(getLock());
    int32_t currentSeq_ GUARDED_BY(getLock());
    int32_t dimension_ GUARDED_BY(getLock());
    int32_t blocksAhead_ GUARDED_BY(getLock());
    int32_t generation_ GUARDED_BY(getLock());
    // Sequence numbers 0 .. requested_ - 1 of the generation were asked for.
    int32_t requested_ GUARDED_BY(getLock());
    const BlockKind expected_;
};

template <class T>
constexpr MultiDimIteratorData::BlockKind MultiDimIteratorData::kindOf()
{
    if constexpr (std::is_same_v<T, double>)
        return BlockKind::Double;
    else if constexpr (std::is_same_v<T, int32_t>)
        return BlockKind::Int;
    else if constexpr (std::is_same_v<T, std::string>)
        return BlockKind::String;
    else
        return BlockKind::Bool;
}

} // namespace tavi4cxx
