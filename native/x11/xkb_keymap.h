// The keyboard as XKB describes it to one connection: keys by their place (XKB key names), and
// which key and modifiers produce a keysym in the group the user has active. The core keyboard
// mapping that Xlib also offers shows the first group only, which types the wrong script as soon
// as a second layout is active.
//
// Owned by the thread of its connection, like the connection.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel::native::x11 {

class XkbKeymap {
public:
    // Reads the key types, symbols, key names and modifier map through d; empty when the server
    // has no XKB (every lookup then answers nothing).
    void load(Display* d);

    // The keycode of the key named `name` ("AC10"), 0 when there is none or it has no symbols.
    int keycodeNamed(const char* name) const;

    // What to press to produce ks in `group` while `mods` are in effect: a keycode and the
    // modifiers (Shift and level three only) to hold while pressing it, with the keys that set
    // them. Keys for which skip() is true are not considered (spare keycodes whose symbols this
    // copy may not know yet).
    struct Stroke {
        int keycode = 0;
        int shiftKeycode = 0;   // 0: Shift not needed
        int level3Keycode = 0;  // 0: level three not needed
    };
    std::optional<Stroke> find(unsigned long ks, int group, unsigned mods,
                               const std::function<bool(int)>& skip) const;

private:
    struct Free {
        void operator()(XkbDescPtr desc) const noexcept { XkbFreeKeyboard(desc, 0, True); }
    };
    int effectiveGroup(int keycode, int group) const;
    unsigned long symbolAt(int keycode, int group, unsigned mods) const;
    // The first key that produces ks without modifiers in `group`, 0 if none.
    int plainKey(unsigned long ks, int group) const;

    std::unique_ptr<XkbDescRec, Free> desc_;
    unsigned level3Mask_ = 0;  // the real modifiers that level three is bound to
};

}  // namespace quorvel::native::x11
