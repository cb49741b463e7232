#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Checks over arrays of 32-bit numbers that bulk transfers make of every
// number (sets of millions of elements): four numbers per comparison, eight
// per branch.
namespace Common {

namespace detail {
using Int32Lanes = int32_t __attribute__((vector_size(16)));
using UInt32Lanes = uint32_t __attribute__((vector_size(16)));

template <class Lanes, class T>
inline Lanes loadLanes(const T* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class Lanes>
inline bool anyLane(Lanes v)
{
    return (v[0] | v[1] | v[2] | v[3]) != 0;
}
} // namespace detail

// Whether p[0..n) ascends strictly.
inline bool strictlyAscending(const int32_t* p, size_t n)
{
    using detail::Int32Lanes;
    using detail::loadLanes;
    if (n < 2)
        return true;
    Int32Lanes down = {0, 0, 0, 0};
    size_t i = 1;
    for (; i + 8 <= n; i += 8)
        down |= (loadLanes<Int32Lanes>(p + i) <= loadLanes<Int32Lanes>(p + i - 1)) |
                (loadLanes<Int32Lanes>(p + i + 4) <= loadLanes<Int32Lanes>(p + i + 3));
    bool descends = detail::anyLane(down);
    for (; i < n; ++i)
        descends = descends || p[i] <= p[i - 1];
    return !descends;
}

// Whether every one of p[0..n) lies in [lowest, highest] (lowest <= highest).
inline bool allWithin(const int32_t* p, size_t n, int32_t lowest, int32_t highest)
{
    using detail::loadLanes;
    using detail::UInt32Lanes;
    // Unsigned distances from lowest: a number below it wraps to above the span.
    const uint32_t base = static_cast<uint32_t>(lowest);
    const uint32_t span = static_cast<uint32_t>(highest) - base;
    const UInt32Lanes bases = {base, base, base, base};
    const UInt32Lanes spans = {span, span, span, span};
    UInt32Lanes outside = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        outside |= ((loadLanes<UInt32Lanes>(p + i) - bases) > spans) |
                   ((loadLanes<UInt32Lanes>(p + i + 4) - bases) > spans);
    bool any = detail::anyLane(outside);
    for (; i < n; ++i)
        any = any || static_cast<uint32_t>(p[i]) - base > span;
    return !any;
}

} // namespace Common
