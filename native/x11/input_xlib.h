// Xlib connections for the input, keyboard-capture and desktop-state families.
//
// Each family opens connections of its own (the app's toolkit connection is never shared), and
// an X error on one of them must not end the process the way Xlib's default handler does: the
// connections opened here are registered with an error handler that ignores their errors (every
// caller checks the results it depends on) and passes errors of every other connection on to the
// handler that was installed before.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace quorvel::native::x11 {

struct DisplayCloser {
    void operator()(Display* d) const noexcept;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens $DISPLAY; null when there is no X server to talk to.
DisplayPtr openDisplay();

// Owns one reply buffer of Xlib.
struct XFreeDeleter {
    void operator()(void* p) const noexcept {
        if (p) XFree(p);
    }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// A copy of the core keyboard mapping of one connection: keycode -> keysyms by index
// (group 1 level 1, group 1 level 2, group 2 level 1, ...). Owned by the thread of that connection.
struct CoreKeymap {
    int min = 0;
    int max = -1;
    int per = 0;
    std::vector<KeySym> syms;

    // Reads the mapping through d (one round trip).
    void load(Display* d);
    KeySym at(int keycode, int index) const;
    void set(int keycode, int index, KeySym ks);
    bool empty(int keycode) const;
};

}  // namespace quorvel::native::x11
