#include "WriteBudget.h"

#include <sstream>

#include "Wire/Codes.h"

namespace tavi4cxx {

WriteBudget::WriteBudget(int maxBufferSize, int maxTransmitSize)
    : maxBufferSize_(maxBufferSize),
      maxTransmitSize_(maxTransmitSize)
{}

WriteBudget::Reservation WriteBudget::reserve(int bytes)
{
    if (static_cast<int64_t>(inUse_) + bytes <= maxBufferSize_) {
        inUse_ += bytes;
        return Reservation::Granted;
    }
    return inUse_ != 0 ? Reservation::Full : Reservation::TooLarge;
}

bool WriteBudget::overflowsTransmission(int pending, int bytes) const
{
    return static_cast<int64_t>(pending) + bytes > maxTransmitSize_;
}

void WriteBudget::giveBack(int bytes)
{
    // A full flush since the reservation already set the budget back.
    inUse_ = inUse_ > bytes ? inUse_ - bytes : 0;
}

std::string WriteBudget::refusal(int bytes) const
{
    std::ostringstream text;
    text << "The configured maximum size for buffers (" << maxBufferSize_
         << ") is too small for the first request (" << bytes << ").";
    return text.str();
}

size_t WriteBudget::elementNumbersPerTransmission() const
{
    return static_cast<size_t>(Wire::elementNumbersPerTransmission(maxTransmitSize_));
}

} // namespace tavi4cxx
