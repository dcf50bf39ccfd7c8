/*
 * Loads the XKB description of one display connection's keyboard and works out which keycode, plus
 * which Shift and level-three keys, types a given keysym in a given group. load must run first: it
 * fills desc_ and level3Mask_, which the other methods read, and when it leaves desc_ empty,
 * keycodeNamed and find answer 0 or nothing. find drives the search: for each modifier
 * combination, from none up to Shift plus level three, it scans every keycode through symbolAt.
 * symbolAt moves the requested group into range with effectiveGroup and picks the shift level from
 * the key type's map entries.
 */
#include "x11/xkb_keymap.h"

#include <X11/keysym.h>

#include <cstring>
namespace quorvel::native::x11 {

void XkbKeymap::load(Display* d) {
    // level3Mask_ is cleared before any early return, so a failed reload keeps no mask from an
    // earlier keymap.
    desc_.reset(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    level3Mask_ = 0;
    if (!desc_) return;
    // keycodeNamed needs key names, so a failed names request drops the whole description rather
    // than keeping part of it.
    if (XkbGetNames(d, XkbKeyNamesMask, desc_.get()) != Success) desc_.reset();
    if (!desc_) return;
    // Level three is a virtual modifier; the keys that set it are also in the core modifier map
    // under the real modifier it stands for (Mod5 on the usual keymaps).
    XModifierKeymap* raw = XGetModifierMapping(d);
    if (!raw) return;
    struct FreeModmap {
        XModifierKeymap* m;
        ~FreeModmap() { XFreeModifiermap(m); }
    } owner{raw};
    // Each of the eight core modifiers has max_keypermod keycode slots, and 0 marks an empty slot.
    // A key counts when its level-one symbol in any group is ISO_Level3_Shift; for example, a key
    // held under modifier index 7 sets bit 1u << 7 = 0x80.
    for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < raw->max_keypermod; ++i) {
            const int kc = raw->modifiermap[mod * raw->max_keypermod + i];
            if (kc == 0) continue;
            for (int g = 0; g < XkbKeyNumGroups(desc_.get(), kc); ++g)
                if (XkbKeySymEntry(desc_.get(), kc, 0, g) == XK_ISO_Level3_Shift)
                    level3Mask_ |= 1u << mod;
        }
    }
}

int XkbKeymap::keycodeNamed(const char* name) const {
    if (!desc_ || !desc_->names || !desc_->names->keys) return 0;
    for (int kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc) {
        if (std::strncmp(desc_->names->keys[kc].name, name, XkbKeyNameLength) == 0)
            return XkbKeyNumGroups(desc_.get(), kc) > 0 ? kc : 0;
    }
    return 0;
}

int XkbKeymap::effectiveGroup(int keycode, int group) const {
    const unsigned info = XkbKeyGroupInfo(desc_.get(), keycode);
    const int n = XkbNumGroups(info);
    // A key with no groups has no symbols, and -1 tells symbolAt to answer NoSymbol.
    if (n <= 0) return -1;
    if (group >= 0 && group < n) return group;
    // With n = 2 and group 3: wrapping gives 1, clamping gives n - 1 = 1, and redirecting gives
    // the stored group number, or 0 when that is out of range too. Negative groups also wrap:
    // group -1 with n = 3 gives ((-1 % 3) + 3) % 3 = 2.
    switch (XkbOutOfRangeGroupAction(info)) {
        case XkbRedirectIntoRange: {
            const int g = XkbOutOfRangeGroupNumber(info);
            return g < n ? g : 0;
        }
        case XkbClampIntoRange:
            return group < 0 ? 0 : n - 1;
        default:
            return ((group % n) + n) % n;
    }
}

unsigned long XkbKeymap::symbolAt(int keycode, int group, unsigned mods) const {
    const int g = effectiveGroup(keycode, group);
    if (g < 0) return NoSymbol;
    const XkbKeyTypePtr type = XkbKeyKeyType(desc_.get(), keycode, g);
    int level = 0;
    // Only the modifiers the key type looks at decide the level, and all others are masked off.
    // Level 0 stays when no active entry matches exactly.
    const unsigned relevant = mods & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& e = type->map[i];
        if (e.active && e.mods.mask == relevant) {
            level = e.level;
            break;
        }
    }
    // A level beyond the key's symbol width for this group has no symbol there.
    if (level >= XkbKeyGroupWidth(desc_.get(), keycode, g)) return NoSymbol;
    return XkbKeySymEntry(desc_.get(), keycode, level, g);
}

int XkbKeymap::plainKey(unsigned long ks, int group) const {
    for (int kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc)
        if (symbolAt(kc, group, 0) == ks) return kc;
    return 0;
}

std::optional<XkbKeymap::Stroke> XkbKeymap::find(unsigned long ks, int group, unsigned mods,
                                                 const std::function<bool(int)>& skip) const {
    if (!desc_ || ks == NoSymbol) return std::nullopt;
    // The Shift and level-three keys are found without modifiers in the same group, so pressing
    // each alone sets its modifier. When level three is bound to no real modifier, no key is
    // looked up for it.
    const int shiftKey = plainKey(XK_Shift_L, group);
    const int level3Key = level3Mask_ ? plainKey(XK_ISO_Level3_Shift, group) : 0;
    struct Extra {
        unsigned mask;
        bool shift, level3;
    };
    // Fewest modifiers first: a plain key is preferred wherever the character also sits.
    const Extra extras[] = {{0, false, false},
                            {ShiftMask, true, false},
                            {level3Mask_, false, true},
                            {ShiftMask | level3Mask_, true, true}};
    for (const Extra& extra : extras) {
        // A combination is skipped when no key sets a modifier it needs, so a returned Stroke
        // always names every key to hold.
        if ((extra.shift && !shiftKey) || (extra.level3 && !level3Key)) continue;
        for (int kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc) {
            if (skip && skip(kc)) continue;
            // The caller's mods stay in effect and the combination's mask is added to them, so the
            // match holds while those modifiers are down.
            if (symbolAt(kc, group, mods | extra.mask) != ks) continue;
            return Stroke{kc, extra.shift ? shiftKey : 0, extra.level3 ? level3Key : 0};
        }
    }
    return std::nullopt;
}

}  // namespace quorvel::native::x11
