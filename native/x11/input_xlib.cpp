#include "x11/input_xlib.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quorvel::native::x11 {
namespace {

// Guards the registry below. The error handler runs inside Xlib on the thread whose request
// failed; it takes only this lock and calls nothing of Xlib, so it cannot deadlock.
std::mutex g_registryMutex;
std::vector<Display*> g_ours;
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int onXError(Display* d, XErrorEvent* e) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_registryMutex);
        if (std::find(g_ours.begin(), g_ours.end(), d) != g_ours.end()) return 0;
        previous = g_previous;
    }
    return previous ? previous(d, e) : 0;
}

}  // namespace

void DisplayCloser::operator()(Display* d) const noexcept {
    if (!d) return;
    {
        std::lock_guard lock(g_registryMutex);
        std::erase(g_ours, d);
    }
    XCloseDisplay(d);
}

DisplayPtr openDisplay() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    std::lock_guard lock(g_registryMutex);
    if (!g_installed) {
        g_previous = XSetErrorHandler(onXError);
        g_installed = true;
    }
    g_ours.push_back(d);
    return DisplayPtr(d);
}

void CoreKeymap::load(Display* d) {
    XDisplayKeycodes(d, &min, &max);
    const int n = max - min + 1;
    per = 0;
    syms.clear();
    XPtr<KeySym> raw(n > 0 ? XGetKeyboardMapping(d, static_cast<KeyCode>(min), n, &per) : nullptr);
    if (raw && per > 0) {
        syms.assign(raw.get(), raw.get() + static_cast<std::size_t>(n) * per);
    } else {
        max = min - 1;
        per = 0;
    }
}

KeySym CoreKeymap::at(int keycode, int index) const {
    if (keycode < min || keycode > max || index < 0 || index >= per) return NoSymbol;
    return syms[static_cast<std::size_t>((keycode - min) * per + index)];
}

void CoreKeymap::set(int keycode, int index, KeySym ks) {
    if (keycode < min || keycode > max || index < 0 || index >= per) return;
    syms[static_cast<std::size_t>((keycode - min) * per + index)] = ks;
}

bool CoreKeymap::empty(int keycode) const {
    for (int i = 0; i < per; ++i)
        if (at(keycode, i) != NoSymbol) return false;
    return true;
}

}  // namespace quorvel::native::x11
