#pragma once
// A colour as a colour well gives it: red, green, blue and alpha from 0 to 1.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tl {

struct TLColor {
    float red = 0, green = 0, blue = 0, alpha = 1;

    bool operator==(const TLColor&) const = default;

    // The colour as one ARGB8888 pixel (alpha first), each component rounded to a byte.
    void argbBytes(uint8_t out[4]) const {
        auto byte = [](float v) -> uint8_t {
            if (!(v > 0)) return 0;  // also NaN
            return uint8_t(std::lround(std::min(v, 1.0f) * 255.0f));
        };
        out[0] = byte(alpha);
        out[1] = byte(red);
        out[2] = byte(green);
        out[3] = byte(blue);
    }
};

} // namespace tl
