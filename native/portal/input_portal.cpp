// Input through the desktop portal's remote-desktop session that capture opened: the user already
// allowed pointer and keyboard in the compositor's dialog. Without a running screen share there
// is no session, and every call fails (the host never gives control without sharing).
//
// Keys go as evdev codes where the key has a fixed place (keymap.h), so the host's layout decides
// what they type, as on the other backends; other keys and typed text go as keysyms, which the
// compositor finds on its current layout.
//
// Thread: the app's main thread only (see rs_input.h), so the state below is plain.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <map>
#include <set>

#include "linux/display_server.h"
#include "linux/input_backends.h"
#include "linux/input_units.h"
#include "portal/portal_share.h"
#include "x11/keymap.h"

namespace quorvel::native::input::portal {

namespace {

namespace p = quorvel::native::portal;
namespace x = quorvel::native::x11;

// What a held key was pressed as, so its release goes the same way.
struct HeldKey {
    bool bySym = false;
    uint32_t value = 0;
};

std::map<int32_t, HeldKey> heldKeys;
std::set<int32_t> heldButtons;
WheelNotches wheelNotches;

std::shared_ptr<p::Share> session() {
    std::shared_ptr<p::Share> share = p::currentShare();
    if (!share) {
        reportUnsupportedDesktop(
            "input on this desktop goes through the remote-desktop portal, which needs a "
            "running screen share");
    }
    return share;
}

bool sendKey(p::PortalSession& s, const HeldKey& key, bool down) {
    return key.bySym ? s.keysym(key.value, down) : s.keycode(static_cast<int32_t>(key.value), down);
}

uint32_t keysymForCharacter(char32_t cp) {
    switch (cp) {
        case U'\n':
        case U'\r':
            return 0xff0d;  // Return
        case U'\t':
            return 0xff09;  // Tab
        case U'\b':
            return 0xff08;  // BackSpace
        default:
            return static_cast<uint32_t>(x::keysymForCodePoint(cp));
    }
}

}  // namespace

bool moveTo(int32_t x, int32_t y) {
    auto share = session();
    if (!share) return false;
    const p::StreamInfo& info = share->session.stream();
    const int32_t left = info.hasPosition ? info.x : 0;
    const int32_t top = info.hasPosition ? info.y : 0;
    if (!info.hasSize) return false;
    // Positions are in the stream's own coordinates; a target outside the shared screen goes
    // to the nearest edge and reports failure.
    const int32_t sx = std::clamp(x - left, 0, info.width - 1);
    const int32_t sy = std::clamp(y - top, 0, info.height - 1);
    const bool sent = share->session.motionAbsolute(sx, sy);
    return sent && sx == x - left && sy == y - top;
}

bool button(Button b, bool down) {
    auto share = session();
    if (!share) return false;
    const int32_t code = b == Button::left ? BTN_LEFT : b == Button::right ? BTN_RIGHT : BTN_MIDDLE;
    if (down) {
        heldButtons.insert(code);
    } else {
        heldButtons.erase(code);
    }
    return share->session.button(code, down);
}

bool wheel(int32_t delta) {
    auto share = session();
    if (!share) return false;
    const int64_t clicks = wheelNotches.take(delta);
    if (clicks == 0) return true;
    // Away from the user scrolls up: negative steps.
    return share->session.axisDiscrete(static_cast<int32_t>(-clicks));
}

bool key(int32_t vk, bool down) {
    auto share = session();
    if (!share) return false;
    HeldKey how;
    if (auto held = heldKeys.find(vk); held != heldKeys.end()) {
        how = held->second;
    } else if (const x::KeyPosition* position = x::positionForVk(vk)) {
        // The table holds X keycodes: the evdev code plus 8.
        how.value = static_cast<uint32_t>(position->evdevKeycode - 8);
    } else {
        how.bySym = true;
        how.value = static_cast<uint32_t>(x::keysymForVk(vk));
        if (how.value == 0) return false;
    }
    if (down) {
        heldKeys[vk] = how;
    } else {
        heldKeys.erase(vk);
    }
    return sendKey(share->session, how, down);
}

bool text(const uint16_t* units, int32_t count) {
    auto share = session();
    if (!share) return false;
    bool all = true;
    for (int32_t i = 0; i < count; ++i) {
        const char32_t cp = codePointAt(units, count, i);
        const uint32_t sym = keysymForCharacter(cp);
        if (sym == 0) {
            all = false;
            continue;
        }
        all = share->session.keysym(sym, true) && share->session.keysym(sym, false) && all;
    }
    return all;
}

void modeChanged(bool fullControl) {
    if (fullControl) return;
    auto share = p::currentShare();
    if (share) {
        for (const auto& [vk, how] : heldKeys) sendKey(share->session, how, false);
        for (int32_t code : heldButtons) share->session.button(code, false);
    }
    heldKeys.clear();
    heldButtons.clear();
    wheelNotches.reset();
}

}  // namespace quorvel::native::input::portal
