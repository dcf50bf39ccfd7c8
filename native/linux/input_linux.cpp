// The input family on Linux: every call goes to the injector of the session's display server.
#include "input_backend.h"
#include "linux/display_server.h"
#include "linux/input_backends.h"

namespace quorvel::native::input {

namespace {

bool onWayland() {
    return displayServer() == DisplayServer::wayland;
}

}  // namespace

bool moveTo(int32_t x, int32_t y) {
    return onWayland() ? wlr::moveTo(x, y) : xtest::moveTo(x, y);
}
bool button(Button b, bool down) {
    return onWayland() ? wlr::button(b, down) : xtest::button(b, down);
}
bool wheel(int32_t delta) {
    return onWayland() ? wlr::wheel(delta) : xtest::wheel(delta);
}
bool key(int32_t vk, bool down) {
    return onWayland() ? wlr::key(vk, down) : xtest::key(vk, down);
}
bool text(const uint16_t* units, int32_t count) {
    return onWayland() ? wlr::text(units, count) : xtest::text(units, count);
}
void modeChanged(bool fullControl) {
    if (onWayland()) {
        wlr::modeChanged(fullControl);
    } else {
        xtest::modeChanged(fullControl);
    }
}

}  // namespace quorvel::native::input
