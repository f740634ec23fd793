#pragma once
// The score as a single-precision running sum, rounded after every byte: what a float
// accumulator would give. Tests use it to build tiles where that rounding would pick the wrong one.
#include <cstddef>
#include <cstdint>

namespace tltest {

inline float roundedSingleSum(const uint8_t* a, const uint8_t* b, size_t count) {
    float sum = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        const int d = int(a[i]) - int(b[i]);
        sum = float(double(sum) + double(d) * double(d));
    }
    return sum;
}

} // namespace tltest
