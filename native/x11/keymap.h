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

// The keysym that types Unicode code point cp, or 0 for a control character that is not
// typed (the caller maps line feed, carriage return, tab and backspace to their keys).
unsigned long keysymForCodePoint(char32_t cp);

}  // namespace quorvel::native::x11
