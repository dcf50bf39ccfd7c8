// What every Linux input backend makes of the units the controller sends.
#pragma once

#include <algorithm>
#include <cstdint>

namespace quorvel::native::input {

// Wheel deltas (kUnit a notch) to whole notches. Fine-grained wheels send fractions of a notch,
// whose remainder waits for the next call; a forged huge delta is cut to kMaxClicks a call, so
// it cannot keep the injecting thread busy for minutes.
class WheelNotches {
public:
    static constexpr int kUnit = 120;
    static constexpr int64_t kMaxClicks = 100;

    // Notches to scroll now, positive away from the user.
    int64_t take(int32_t delta) {
        rest_ += delta;
        const int64_t clicks = rest_ / kUnit;
        rest_ -= clicks * kUnit;
        return std::clamp<int64_t>(clicks, -kMaxClicks, kMaxClicks);
    }
    void reset() { rest_ = 0; }

private:
    int64_t rest_ = 0;
};

// The character at units[i] of UTF-16 text, joining a surrogate pair (i then moves to its
// second half). A lone surrogate comes back as it is, for the caller to refuse.
inline char32_t codePointAt(const uint16_t* units, int32_t count, int32_t& i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
        ++i;
        return 0x10000 + ((unit - 0xD800) << 10) + (units[i] - 0xDC00);
    }
    return unit;
}

}  // namespace quorvel::native::input
