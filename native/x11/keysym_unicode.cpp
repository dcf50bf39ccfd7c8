// Kept apart from the Xlib sources: xkbcommon's headers and Xlib's are not meant to meet.
#include <xkbcommon/xkbcommon.h>

#include "x11/keymap.h"

namespace quorvel::native::x11 {

unsigned long layoutKeysymForCharacter(char32_t cp) {
    const unsigned long ks = xkb_utf32_to_keysym(static_cast<uint32_t>(cp));
    return ks == keysymForCodePoint(cp) ? 0 : ks;
}

}  // namespace quorvel::native::x11
