#pragma once
// A movie time as (value, scale): value / scale seconds. For clip packages the value is a frame number.
#include <cstdint>

namespace tl {

struct TimePair {
    int64_t timeValue = 0;
    int64_t timeScale = 0;
    int64_t flags = 0;

    bool operator==(const TimePair&) const = default;

    // Seconds, or 0 for a time with no scale (avoids dividing by zero).
    double seconds() const { return timeScale == 0 ? 0.0 : double(timeValue) / double(timeScale); }
};

inline TimePair makeTime(int64_t value, int64_t scale) { return TimePair{value, scale, 0}; }

} // namespace tl
