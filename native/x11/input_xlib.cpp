#include "x11/input_xlib.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvel::native::x11 {
namespace {

// Guards the registry below. The error handler runs inside Xlib on the thread whose request
// failed; it takes only this lock and calls nothing of Xlib, so it cannot deadlock.
std::mutex g_registryMutex;
std::vector<std::pair<Display*, int>> g_lastError;  // our connections and their last error
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int onXError(Display* d, XErrorEvent* e) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_registryMutex);
        auto it = std::find_if(g_lastError.begin(), g_lastError.end(),
                               [d](const auto& entry) { return entry.first == d; });
        if (it != g_lastError.end()) {
            it->second = e->error_code;
            return 0;
        }
        previous = g_previous;
    }
    return previous ? previous(d, e) : 0;
}

}  // namespace

void DisplayCloser::operator()(Display* d) const noexcept {
    if (!d) return;
    {
        std::lock_guard lock(g_registryMutex);
        std::erase_if(g_lastError, [d](const auto& entry) { return entry.first == d; });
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
    g_lastError.emplace_back(d, 0);
    return DisplayPtr(d);
}

int takeError(Display* d) {
    XSync(d, False);
    std::lock_guard lock(g_registryMutex);
    for (auto& entry : g_lastError) {
        if (entry.first == d) return std::exchange(entry.second, 0);
    }
    return 0;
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
