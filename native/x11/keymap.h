// Windows virtual-key codes and X keysyms, both ways. Pure tables: no connection needed.
#pragma once

#include <cstdint>

namespace quorvel::native::x11 {

// The keysym a key with this virtual-key code produces without modifiers (letters in lower
// case), or 0 when X has no counterpart.
unsigned long keysymForVk(int32_t vk);

// The virtual-key code of a key that produces keysym ks, or 0. Left/right modifiers get their
// side-specific codes (Shift_R -> 161), as a low-level hook reports them.
int32_t vkForKeysym(unsigned long ks);

// Position fallback for layouts whose keysyms have no virtual-key code (Cyrillic, Greek...):
// the code of the key at this evdev keycode on a US keyboard, or 0.
int32_t vkForEvdevKeycode(int keycode);

// Keys that travel by where they sit rather than by what they type: the punctuation keys (the
// virtual-key codes named "OEM" on Windows, whose characters differ from layout to layout) and
// the right Alt key, which is AltGr on many layouts. Each has its place on a US keyboard, given
// as the evdev keycode and the XKB key name of that place.
struct KeyPosition {
    int32_t vk;
    int evdevKeycode;
    const char* xkbName;
};
// The position of a key that travels by position, or null for every other code.
const KeyPosition* positionForVk(int32_t vk);

// The virtual-key code a captured key reports: the key at evdev keycode `keycode` whose levels
// produce keysyms[0..count) (the first without modifiers). Letters and digits go by what the key
// types (so a French A reports A), punctuation keys by their position (so a German ö, on the US
// semicolon key, reports that key's code and the receiving side presses the same key), anything
// else by its keysym, and a key with none known by its position.
int32_t vkForKey(int keycode, const unsigned long* keysyms, int count);

// The keysym that types Unicode code point cp, or 0 for a control character that is not
// typed (the caller maps line feed, carriage return, tab and backspace to their keys).
unsigned long keysymForCodePoint(char32_t cp);

// The keysym that layouts use for character cp where it differs from the Unicode keysym above
// (Cyrillic_zhe for U+0436, EuroSign for U+20AC), else 0. Defined apart (keysym_unicode.cpp): it
// needs xkbcommon's tables.
unsigned long layoutKeysymForCharacter(char32_t cp);

}  // namespace quorvel::native::x11
