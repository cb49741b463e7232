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
    // Returns once the turn is free (it may be taken again at once). It
    // naps and looks again rather than being woken: the holder is usually a
    // caller reading its reply, and a wake-up would cost it a system call
    // before it can return. A frame that arrives during the last nap waits
    // for its end (at most kNapMicros) unless a caller reads it.
    void waitFree();

private:
    static constexpr long kNapMicros = 50;
    static constexpr int kFree = 0;
    static constexpr int kTaken = 1;
    std::atomic<int> state_{kFree};
    std::atomic<bool> wanted_{false};
};

} // namespace VORI
