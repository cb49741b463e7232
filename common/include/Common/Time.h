/*
 * Keeps durations and points in time apart, both held as signed 64-bit microseconds. A point plus
 * a duration gives a point and the difference of two points gives a duration, while adding two
 * points does not compile. The constructors from a number are explicit, so a bare integer cannot
 * slip in with the wrong unit.
 */
#pragma once

#include <cstdint>

#include "Common/Export.h"

namespace Common {

// A duration in microseconds.
class COMMON_API TimeDelta {
public:
    constexpr TimeDelta() noexcept = default;
    constexpr explicit TimeDelta(int64_t micros) noexcept : us_(micros) {}

    static constexpr TimeDelta fromMicroseconds(int64_t us) noexcept { return TimeDelta(us); }
    // 300 ms is stored as 300000.
    static constexpr TimeDelta fromMilliseconds(int64_t ms) noexcept { return TimeDelta(ms * 1000); }
    static constexpr TimeDelta fromSeconds(int64_t s) noexcept { return TimeDelta(s * 1000000); }

    constexpr int64_t microseconds() const noexcept { return us_; }
    // Whole milliseconds, cut toward zero: 1999 us gives 1 and -1999 us gives -1.
    constexpr int64_t milliseconds() const noexcept { return us_ / 1000; }

    constexpr TimeDelta operator+(TimeDelta o) const noexcept { return TimeDelta(us_ + o.us_); }
    constexpr TimeDelta operator-(TimeDelta o) const noexcept { return TimeDelta(us_ - o.us_); }
    constexpr bool operator<(TimeDelta o) const noexcept { return us_ < o.us_; }
    constexpr bool operator<=(TimeDelta o) const noexcept { return us_ <= o.us_; }
    constexpr bool operator>(TimeDelta o) const noexcept { return us_ > o.us_; }
    constexpr bool operator>=(TimeDelta o) const noexcept { return us_ >= o.us_; }
    constexpr bool operator==(TimeDelta o) const noexcept { return us_ == o.us_; }
    constexpr bool operator!=(TimeDelta o) const noexcept { return us_ != o.us_; }

private:
    int64_t us_ = 0;
};

// An absolute point in time, in microseconds of a monotonic clock.
// The value 0 is "no time".
class COMMON_API Time {
public:
    constexpr Time() noexcept = default;
    constexpr explicit Time(int64_t micros) noexcept : us_(micros) {}

    // Reads a steady clock, so changes to the system's date do not shift deadlines built from it.
    static Time now() noexcept;

    constexpr int64_t microseconds() const noexcept { return us_; }
    // True for a default-constructed Time; now() adds 1 to its reading to stay clear of this
    // value.
    constexpr bool isNull() const noexcept { return us_ == 0; }

    constexpr Time operator+(TimeDelta d) const noexcept { return Time(us_ + d.microseconds()); }
    constexpr Time operator-(TimeDelta d) const noexcept { return Time(us_ - d.microseconds()); }
    // Negative when o is the later point: 1000 minus 4000 gives -3000. The timed wait recognizes a
    // passed deadline this way.
    constexpr TimeDelta operator-(Time o) const noexcept { return TimeDelta(us_ - o.us_); }
    Time& operator+=(TimeDelta d) noexcept
    {
        us_ += d.microseconds();
        return *this;
    }

    constexpr bool operator<(Time o) const noexcept { return us_ < o.us_; }
    constexpr bool operator<=(Time o) const noexcept { return us_ <= o.us_; }
    constexpr bool operator>(Time o) const noexcept { return us_ > o.us_; }
    constexpr bool operator>=(Time o) const noexcept { return us_ >= o.us_; }
    constexpr bool operator==(Time o) const noexcept { return us_ == o.us_; }
    constexpr bool operator!=(Time o) const noexcept { return us_ != o.us_; }

private:
    int64_t us_ = 0;
};

} // namespace Common
