#pragma once

#include <atomic>

#include "VORI/Export.h"

namespace VORI {

// Whose turn it is to read a connection's frames: a caller waiting for its
// reply takes the turn and reads the reply itself (one thread wake-up less
// than a hand-over from the reader thread), the reader thread takes it when
// bytes arrive while nobody else reads.
class VORI_API ReadTurn {
public:
    // Takes the turn when it is free. With ask, a thread that does not get
    // it asks for it: the reader thread, polling the socket while it holds
    // the turn, then hands it back.
    bool tryTake(bool ask = false);
    bool wanted() const { return wanted_.load(std::memory_order_relaxed); }
    void release();
    // Returns once the turn is free (it may be taken again at once): spins
    // briefly, then sleeps until the holder releases it.
    void waitFree();

private:
    static constexpr int kFree = 0;
    static constexpr int kTaken = 1;
    static constexpr int kWaited = 2; // taken, and a thread sleeps until it is free
    std::atomic<int> state_{kFree};
    std::atomic<bool> wanted_{false};
};

} // namespace VORI
