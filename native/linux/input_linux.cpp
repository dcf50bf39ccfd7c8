// The input family on Linux: every call goes to the injector of the session's display server
// (and on Wayland, of the compositor's kind).
#include "input_backend.h"
#include "linux/display_server.h"
#include "linux/input_backends.h"
#include "linux/wayland_backend.h"

namespace quorvel::native::input {

namespace {

enum class Injector { xtest, wlr, portal };

Injector injector() {
    if (displayServer() != DisplayServer::wayland) return Injector::xtest;
    return waylandBackend() == WaylandBackend::portal ? Injector::portal : Injector::wlr;
}

}  // namespace

bool moveTo(int32_t x, int32_t y) {
    switch (injector()) {
        case Injector::portal:
            return portal::moveTo(x, y);
        case Injector::wlr:
            return wlr::moveTo(x, y);
        case Injector::xtest:
            break;
    }
    return xtest::moveTo(x, y);
}
bool button(Button b, bool down) {
    switch (injector()) {
        case Injector::portal:
            return portal::button(b, down);
        case Injector::wlr:
            return wlr::button(b, down);
        case Injector::xtest:
            break;
    }
    return xtest::button(b, down);
}
bool wheel(int32_t delta) {
    switch (injector()) {
        case Injector::portal:
            return portal::wheel(delta);
        case Injector::wlr:
            return wlr::wheel(delta);
        case Injector::xtest:
            break;
    }
    return xtest::wheel(delta);
}
bool key(int32_t vk, bool down) {
    switch (injector()) {
        case Injector::portal:
            return portal::key(vk, down);
        case Injector::wlr:
            return wlr::key(vk, down);
        case Injector::xtest:
            break;
    }
    return xtest::key(vk, down);
}
bool text(const uint16_t* units, int32_t count) {
    switch (injector()) {
        case Injector::portal:
            return portal::text(units, count);
        case Injector::wlr:
            return wlr::text(units, count);
        case Injector::xtest:
            break;
    }
    return xtest::text(units, count);
}
void modeChanged(bool fullControl) {
    switch (injector()) {
        case Injector::portal:
            return portal::modeChanged(fullControl);
        case Injector::wlr:
            return wlr::modeChanged(fullControl);
        case Injector::xtest:
            break;
    }
    xtest::modeChanged(fullControl);
}

}  // namespace quorvel::native::input
