#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavi4cxx {

// The write budget of a session: the bytes that client-side buffers reserve
// from MaxBufferSize until a full flush sends them, and the size of one
// transmission (MaxTransmitSize). Arithmetic only: the session decides what a
// full budget or a request too large for it leads to. Application thread only.
class WriteBudget {
public:
    enum class Reservation {
        Granted, // the bytes are reserved
        Full,    // they do not fit beside what is reserved; nothing was reserved
        TooLarge // nothing is reserved and they alone exceed the budget
    };

    WriteBudget(int maxBufferSize, int maxTransmitSize);

    Reservation reserve(int bytes);
    // A caller holding pending bytes of one transmission would exceed
    // MaxTransmitSize with bytes more.
    bool overflowsTransmission(int pending, int bytes) const;
    // Never below 0: a reservation may outlive the flush that reset the budget.
    void giveBack(int bytes);
    // Everything was sent.
    void reset() { inUse_ = 0; }

    int inUse() const { return inUse_; }
    int maximum() const { return maxBufferSize_; }
    // Why a request of bytes was TooLarge.
    std::string refusal(int bytes) const;
    // How many element numbers one transmission carries (at least one).
    size_t elementNumbersPerTransmission() const;

private:
    int maxBufferSize_;
    int maxTransmitSize_;
    int inUse_ = 0;
};

} // namespace tavi4cxx
