#pragma once

#include <atomic>
#include <cstdint>

#include "VORI/Export.h"

namespace VORI {

// Whose turn it is to read a connection's frames: a caller waiting for its
// reply takes the turn and reads the reply itself (one thread wake-up less
// than a hand-over from the reader thread), the reader thread takes it when
// bytes arrive while nobody else reads.
//
// The reader thread is not woken when a caller gives the turn back: the
// wake-up would cost the caller a system call before it can return. It naps
// and looks again instead. While callers keep taking turns (back-to-back
// calls that read their own replies) and nobody hurries, its naps double from
// the first one up to the long one, and it naps also while the turn is free
// rather than sleeping for bytes: a thread asleep on the socket is woken by
// each reply, finds it taken by its caller and sleeps again inside the
// kernel, a switch of threads on every call. A frame that nobody waits for
// therefore waits up to a nap; whoever expects one hurries (hurry()).
class VORI_API ReadTurn {
public:
    // The first nap, and where it stops doubling: the longest a frame that
    // comes without anybody hurrying waits after callers' turns.
    static constexpr int64_t kNapMicros = 50;
    static constexpr int64_t kLongNapMicros = 3200;
    // Turns during one sleep on the socket that make calls back to back: a
    // few in-kernel wake-ups of the sleeper cost less than waking it.
    static constexpr uint32_t kBackToBack = 3;

    explicit ReadTurn(int64_t napMicros = kNapMicros, int64_t longNapMicros = kLongNapMicros);

    // Takes the turn when it is free. With ask, a thread that does not get
    // it asks for it: the reader thread, polling the socket while it holds
    // the turn, then hands it back.
    bool tryTake(bool ask = false);
    bool wanted() const { return wanted_.load(std::memory_order_relaxed); }
    void release();
    // For a caller that just took the turn: true when it is to wake the
    // reader thread from its sleep on the socket (which it does not leave by
    // itself while callers take their replies before it runs), because
    // callers have taken kBackToBack turns during that sleep. Its naps are
    // long from then on. True for one caller per sleep.
    bool wakeSleeper();
    // For the reader thread around its sleep on the socket.
    void sleepsOnSocket(bool asleep);
    // Returns once the turn is free (it may be taken again at once), napping
    // between looks. One thread at a time waits (the reader thread).
    void waitFree();
    // For the waiting thread before it sleeps for bytes with the turn free:
    // returns at once while its naps are short; else naps until a whole nap
    // passed without a turn taken (the naps are short again), or somebody
    // hurried.
    void waitIdle();
    // Frames may come that nobody else will read (the answer to a one-way
    // request, a reply another caller sleeps for, bytes a holder left, a
    // close): a long nap ends now, and naps are short again. Cheap when they
    // already are.
    void hurry();

private:
    // Bit 0 of state_: taken; above it, the turns taken so far.
    static constexpr uint32_t kTaken = 1;
    static constexpr uint32_t kOneTake = 2;

    // Naps once; false when hurry() ended it (naps are short again).
    bool nap();

    const int64_t firstNap_;
    const int64_t longNap_;
    std::atomic<uint32_t> state_{0};
    std::atomic<bool> wanted_{false};
    std::atomic<int64_t> nap_;
    // Set by hurry(): the next nap is short.
    std::atomic<bool> hurried_{false};
    // Bumped by hurry() to end a long nap: the futex word naps sleep on.
    std::atomic<uint32_t> wakes_{0};
    // Whether the waiting thread sleeps on the socket, and the turns taken
    // before it began to.
    std::atomic<bool> onSocket_{false};
    std::atomic<uint32_t> takesBeforeSleep_{0};
};

} // namespace VORI
