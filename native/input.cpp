// rs_input_* exports: the access-mode gate and the monitor origin, shared by every platform.
#include "rs_input.h"

#include "abi_guard.h"
#include "input_backend.h"

namespace {

constexpr int32_t kFullControl = 2;

// Main thread only (the app's injector); plain values by design, see rs_input.h.
int32_t g_mode = 0;
int32_t g_originX = 0;
int32_t g_originY = 0;

bool fullControl() {
    return g_mode == kFullControl;
}

}  // namespace

namespace qi = quorvel::native::input;

RS_API void rs_input_set_mode(int32_t mode) {
    quorvel::native::guardBool([&] {
        const bool wasFull = fullControl();
        g_mode = mode;
        if (wasFull != fullControl()) qi::modeChanged(fullControl());
        return true;
    });
}

RS_API void rs_input_set_monitor_origin(int32_t x, int32_t y) {
    g_originX = x;
    g_originY = y;
}

RS_API int32_t rs_input_move_mouse(int32_t x, int32_t y) {
    return quorvel::native::guardBool([&] {
        // 64-bit so a hostile coordinate cannot overflow into a valid-looking target.
        const int64_t tx = int64_t{x} + g_originX;
        const int64_t ty = int64_t{y} + g_originY;
        if (tx < INT32_MIN || tx > INT32_MAX || ty < INT32_MIN || ty > INT32_MAX) return false;
        return qi::moveTo(static_cast<int32_t>(tx), static_cast<int32_t>(ty));
    });
}

RS_API int32_t rs_input_mouse_button(int32_t button, int32_t down) {
    return quorvel::native::guardBool([&] {
        if (!fullControl()) return false;
        switch (button) {
            case 0:
                return qi::button(qi::Button::left, down != 0);
            case 1:
                return qi::button(qi::Button::right, down != 0);
            case 2:
                return qi::button(qi::Button::middle, down != 0);
            default:
                return false;
        }
    });
}

RS_API int32_t rs_input_mouse_wheel(int32_t delta) {
    return quorvel::native::guardBool([&] { return fullControl() && qi::wheel(delta); });
}

RS_API int32_t rs_input_key(int32_t vk, int32_t down) {
    return quorvel::native::guardBool([&] { return fullControl() && qi::key(vk, down != 0); });
}

RS_API int32_t rs_input_text(const uint16_t* units, int32_t count) {
    return quorvel::native::guardBool([&] {
        if (!fullControl() || units == nullptr || count <= 0) return false;
        return qi::text(units, count);
    });
}
