// Input injection through XTest on $DISPLAY.
//
// Thread: the app's main thread only (see rs_input.h), so the state below is plain.
//
// Keys: punctuation keys and right Alt are pressed where they sit (keymap.h), so the host's own
// layout decides what they type, as it does for the user at the host: a German controller's ö
// arrives as ö on a German host, and right Alt is AltGr wherever the layout makes it so. Every
// other virtual-key code becomes a keysym and the keysym a keycode of the current keyboard
// mapping. Characters of a text are looked up in the layout group the host has active (XKB), with
// Shift and level three (AltGr) held where the character needs them; a character the active
// group lacks is typed on a spare keycode (one with no symbols) that is remapped to it. Those
// remaps are not undone right after the key: a client translates a keycode with the mapping it
// fetches when it handles the mapping notification, which may be after the key events, so an
// immediate restore would make it read nothing. Spare keycodes are recycled least recently used
// first and all restored when Full Control ends or the connection closes.
//
// Keys and buttons still held when Full Control ends are released then: every later release
// would be refused by the mode gate, and XTest keeps a key down even after its client is gone.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "linux/input_backends.h"
#include "linux/input_units.h"
#include "x11/input_xlib.h"
#include "x11/keymap.h"
#include "x11/xkb_keymap.h"

namespace quorvel::native::input::xtest {
namespace {

namespace x = quorvel::native::x11;

constexpr std::size_t kMaxSpares = 16;
constexpr auto kRemapPause = std::chrono::milliseconds(50);
constexpr unsigned kKeymapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;

struct Spare {
    int keycode;
    KeySym keysym;  // what we mapped it to, NoSymbol when restored
    uint64_t lastUse;
};

class Injector {
public:
    ~Injector() { close(); }

    Display* display() {
        if (!dpy_) {
            dpy_ = x::openDisplay();
            if (!dpy_) return nullptr;
            int ev = 0, err = 0, major = 0, minor = 0;
            if (!XTestQueryExtension(dpy_.get(), &ev, &err, &major, &minor)) {
                dpy_.reset();
                return nullptr;
            }
            // Mapping changes reach an XKB client (Xlib is one) only as XKB events it selected.
            XkbSelectEvents(dpy_.get(), XkbUseCoreKbd, kKeymapEvents, kKeymapEvents);
            keymapValid_ = false;
        }
        drainEvents();
        return dpy_.get();
    }

    bool moveTo(int32_t x, int32_t y) {
        Display* d = display();
        if (!d) return false;
        Window root = DefaultRootWindow(d);
        const int w = DisplayWidth(d, DefaultScreen(d));
        const int h = DisplayHeight(d, DefaultScreen(d));
        // The protocol carries 16-bit coordinates; a target off the root cannot be reached, the
        // pointer then goes as near as it can and the move reports failure.
        const int cx = std::clamp<int32_t>(x, 0, std::max(0, w - 1));
        const int cy = std::clamp<int32_t>(y, 0, std::max(0, h - 1));
        XTestFakeMotionEvent(d, -1, cx, cy, CurrentTime);
        if (pointerAt(d, root, x, y)) return true;
        XWarpPointer(d, None, root, 0, 0, 0, 0, cx, cy);
        return pointerAt(d, root, x, y);
    }

    bool button(Button b, bool down) {
        Display* d = display();
        if (!d) return false;
        const unsigned xb = b == Button::left ? 1 : b == Button::right ? 3 : 2;
        XTestFakeButtonEvent(d, xb, down ? True : False, CurrentTime);
        heldButtons_[xb] = down;
        XFlush(d);
        return true;
    }

    bool wheel(int32_t delta) {
        Display* d = display();
        if (!d) return false;
        const int64_t clicks = wheel_.take(delta);
        const unsigned xb = clicks > 0 ? 4 : 5;  // 4 = away from the user
        for (int64_t i = 0; i < (clicks > 0 ? clicks : -clicks); ++i) {
            XTestFakeButtonEvent(d, xb, True, CurrentTime);
            XTestFakeButtonEvent(d, xb, False, CurrentTime);
        }
        XFlush(d);
        return true;
    }

    bool key(int32_t vk, bool down) {
        const KeySym ks = x::keysymForVk(vk);
        const x::KeyPosition* position = x::positionForVk(vk);  // every position has a keysym too
        if (ks == NoSymbol) return false;
        Display* d = display();
        if (!d) return false;
        auto& held = heldKeycode_[static_cast<uint32_t>(vk) % 256];
        int keycode = held;
        if (keycode == 0 && position) {
            keymap();
            keycode = xkb_.keycodeNamed(position->xkbName);
        }
        if (keycode == 0) {
            int level = 0;
            keycode = findKeycode(ks, level);
            // Keypad digits sit on the Num Lock level; a spare types them whatever Num Lock is.
            if (keycode != 0 && level != 0 && IsKeypadKey(ks)) keycode = 0;
            // A release of a key that no keycode carries has nothing to release.
            if (keycode == 0 && !down) return true;
            if (keycode == 0) keycode = spareFor(ks);
            if (keycode == 0) return false;
        }
        XTestFakeKeyEvent(d, static_cast<unsigned>(keycode), down ? True : False, CurrentTime);
        held = down ? static_cast<uint8_t>(keycode) : 0;
        XFlush(d);
        return true;
    }

    bool text(const uint16_t* units, int32_t count) {
        Display* d = display();
        if (!d) return false;
        callStart_ = useClock_ + 1;
        struct EndOfCall {
            uint64_t& start;
            ~EndOfCall() { start = UINT64_MAX; }
        } endOfCall{callStart_};
        for (int32_t i = 0; i < count; ++i) {
            const char32_t cp = codePointAt(units, count, i);
            typeCodePoint(d, cp);
        }
        XFlush(d);
        return true;
    }

    // Leaving Full Control: nothing may stay pressed (later releases would be refused), and the
    // spare keycodes go back to having no symbols.
    void endFullControl() {
        if (!dpy_) return;
        Display* d = dpy_.get();
        for (auto& kc : heldKeycode_) {
            if (kc) XTestFakeKeyEvent(d, kc, False, CurrentTime);
            kc = 0;
        }
        for (unsigned b = 1; b < heldButtons_.size(); ++b) {
            if (heldButtons_[b]) XTestFakeButtonEvent(d, b, False, CurrentTime);
            heldButtons_[b] = false;
        }
        wheel_.reset();
        restoreSpares();
        XSync(d, False);
    }

private:
    void close() {
        if (!dpy_) return;
        endFullControl();
        dpy_.reset();
    }

    static bool pointerAt(Display* d, Window root, int32_t x, int32_t y) {
        Window r = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask)) return false;
        return rx == x && ry == y;
    }

    // Mapping notifications would otherwise pile up on this connection, which reads no events.
    void drainEvents() {
        Display* d = dpy_.get();
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            // Only mapping notifications are selected (core or XKB); each may mean a new mapping.
            if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
            keymapValid_ = false;
        }
    }

    const x::CoreKeymap& keymap() {
        if (!keymapValid_) {
            keymap_.load(dpy_.get());
            xkb_.load(dpy_.get());
            keymapValid_ = true;
        }
        return keymap_;
    }

    bool isSpare(int keycode) const {
        return std::any_of(spares_.begin(), spares_.end(),
                           [keycode](const Spare& s) { return s.keycode == keycode; });
    }

    // A keycode whose first group produces ks at level 0 (plain) or 1 (shifted); 0 if none.
    int findKeycode(KeySym ks, int& level) {
        const x::CoreKeymap& k = keymap();
        for (int lv = 0; lv < 2; ++lv) {
            for (int kc = k.min; kc <= k.max; ++kc) {
                if (k.at(kc, lv) == ks) {
                    level = lv;
                    return kc;
                }
            }
        }
        return 0;
    }

    // A spare keycode that produces ks, remapping the least recently used spare; 0 if the
    // mapping has no spare keycode left.
    int spareFor(KeySym ks) {
        Display* d = dpy_.get();
        const x::CoreKeymap& k = keymap();
        // Forget spares that someone else has remapped since (a layout change, say).
        std::erase_if(spares_, [&](const Spare& s) {
            return !(k.empty(s.keycode) || (k.at(s.keycode, 0) == s.keysym && k.per > 0));
        });
        ++useClock_;
        for (Spare& s : spares_) {
            if (s.keysym == ks && k.at(s.keycode, 0) == ks) {
                s.lastUse = useClock_;
                return s.keycode;
            }
        }
        if (spares_.size() < kMaxSpares) {
            for (int kc = k.max; kc >= k.min; --kc) {
                const bool known = std::any_of(spares_.begin(), spares_.end(),
                                               [kc](const Spare& s) { return s.keycode == kc; });
                if (!known && k.empty(kc)) {
                    spares_.push_back(Spare{kc, NoSymbol, 0});
                    break;
                }
            }
        }
        auto victim = std::min_element(spares_.begin(), spares_.end(), [&](auto& a, auto& b) {
            return !pinned(a.keycode) && (pinned(b.keycode) || a.lastUse < b.lastUse);
        });
        if (victim == spares_.end() || pinned(victim->keycode)) return 0;
        if (victim->keysym != NoSymbol && victim->lastUse >= callStart_) {
            // A text with more missing characters than there are spares: the key typed on this
            // keycode a moment ago is translated by its receiver only when that receiver reads
            // the mapping, so give receivers a moment before the keycode changes meaning.
            XSync(d, False);
            std::this_thread::sleep_for(kRemapPause);
            // Everything typed before the pause is safe now, so the next recycles of spares
            // used before it need no pause of their own: one pause per round of spares.
            callStart_ = useClock_;
        }
        KeySym pair[2] = {ks, ks};
        XChangeKeyboardMapping(d, victim->keycode, 2, pair, 1);
        victim->keysym = ks;
        victim->lastUse = useClock_;
        // Keep our copy current without waiting for the notification of our own change.
        for (int i = 0; i < keymap_.per; ++i)
            keymap_.set(victim->keycode, i, i < 2 ? ks : NoSymbol);
        return victim->keycode;
    }

    bool pinned(int keycode) const {
        return std::find(heldKeycode_.begin(), heldKeycode_.end(), keycode) != heldKeycode_.end();
    }

    void restoreSpares() {
        Display* d = dpy_.get();
        const x::CoreKeymap& k = keymap();
        for (const Spare& s : spares_) {
            if (s.keysym == NoSymbol || k.at(s.keycode, 0) != s.keysym) continue;
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(d, s.keycode, 2, none, 1);
        }
        spares_.clear();
        keymapValid_ = false;
    }

    void tap(Display* d, int keycode) {
        XTestFakeKeyEvent(d, static_cast<unsigned>(keycode), True, CurrentTime);
        XTestFakeKeyEvent(d, static_cast<unsigned>(keycode), False, CurrentTime);
    }

    void typeCodePoint(Display* d, char32_t cp) {
        KeySym ks = NoSymbol;
        switch (cp) {
            case U'\n':
            case U'\r':
                ks = XK_Return;
                break;
            case U'\t':
                ks = XK_Tab;
                break;
            case U'\b':
                ks = XK_BackSpace;
                break;
            default:
                ks = x::keysymForCodePoint(cp);
                break;
        }
        if (ks == NoSymbol) return;

        // The active group and the modifiers in effect (Caps Lock, a key the host's user holds)
        // decide which level a key gives; the stroke accounts for both.
        keymap();
        XkbStateRec st{};
        std::optional<x::XkbKeymap::Stroke> stroke;
        if (XkbGetState(d, XkbUseCoreKbd, &st) == Success) {
            auto skip = [this](int kc) { return isSpare(kc); };
            stroke = xkb_.find(ks, st.group, st.mods, skip);
            // Many layouts name their characters with older keysyms (Cyrillic, Greek, €).
            const KeySym named = x::layoutKeysymForCharacter(cp);
            if (!stroke && named != NoSymbol) stroke = xkb_.find(named, st.group, st.mods, skip);
        }
        if (!stroke) {
            const int spare = spareFor(ks);
            if (spare == 0) return;
            stroke = x::XkbKeymap::Stroke{spare, 0, 0};
        }
        if (stroke->shiftKeycode) XTestFakeKeyEvent(d, unsigned(stroke->shiftKeycode), True, 0);
        if (stroke->level3Keycode) XTestFakeKeyEvent(d, unsigned(stroke->level3Keycode), True, 0);
        tap(d, stroke->keycode);
        if (stroke->level3Keycode) XTestFakeKeyEvent(d, unsigned(stroke->level3Keycode), False, 0);
        if (stroke->shiftKeycode) XTestFakeKeyEvent(d, unsigned(stroke->shiftKeycode), False, 0);
    }

    x::DisplayPtr dpy_;
    x::CoreKeymap keymap_;
    x::XkbKeymap xkb_;
    bool keymapValid_ = false;
    std::vector<Spare> spares_;
    uint64_t useClock_ = 0;
    // Spares used at or after this use count, within the running text call, were typed too
    // recently to be remapped without a pause; UINT64_MAX outside text calls.
    uint64_t callStart_ = UINT64_MAX;
    std::array<uint8_t, 256> heldKeycode_{};  // by vk % 256: the keycode pressed for it
    std::array<bool, 4> heldButtons_{};       // by X button 1..3
    WheelNotches wheel_;
};

Injector& injector() {
    static Injector instance;
    return instance;
}

}  // namespace

bool moveTo(int32_t x, int32_t y) {
    return injector().moveTo(x, y);
}
bool button(Button b, bool down) {
    return injector().button(b, down);
}
bool wheel(int32_t delta) {
    return injector().wheel(delta);
}
bool key(int32_t vk, bool down) {
    return injector().key(vk, down);
}
bool text(const uint16_t* units, int32_t count) {
    return injector().text(units, count);
}
void modeChanged(bool fullControl) {
    if (!fullControl) injector().endFullControl();
}

}  // namespace quorvel::native::input::xtest
