#include "x11/keymap.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>

namespace quorvel::native::x11 {
namespace {

struct Pair {
    int32_t vk;
    unsigned long ks;
};

// One row per virtual-key code, in the direction vk -> keysym. Where several codes share a
// keysym (Shift and left Shift), the reverse direction takes the side-specific one (below).
constexpr Pair kVkToKeysym[] = {
    {0x03, XK_Break},
    {0x08, XK_BackSpace},
    {0x09, XK_Tab},
    {0x0C, XK_Clear},
    {0x0D, XK_Return},
    {0x10, XK_Shift_L},
    {0x11, XK_Control_L},
    {0x12, XK_Alt_L},
    {0x13, XK_Pause},
    {0x14, XK_Caps_Lock},
    {0x15, XK_Hangul},
    {0x19, XK_Hangul_Hanja},
    {0x1B, XK_Escape},
    {0x1C, XK_Henkan},
    {0x1D, XK_Muhenkan},
    {0x20, XK_space},
    {0x21, XK_Prior},
    {0x22, XK_Next},
    {0x23, XK_End},
    {0x24, XK_Home},
    {0x25, XK_Left},
    {0x26, XK_Up},
    {0x27, XK_Right},
    {0x28, XK_Down},
    {0x29, XK_Select},
    {0x2A, XK_Print},
    {0x2B, XK_Execute},
    {0x2C, XK_Print},
    {0x2D, XK_Insert},
    {0x2E, XK_Delete},
    {0x2F, XK_Help},
    {0x5B, XK_Super_L},
    {0x5C, XK_Super_R},
    {0x5D, XK_Menu},
    {0x5F, XF86XK_Sleep},
    {0x6A, XK_KP_Multiply},
    {0x6B, XK_KP_Add},
    {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal},
    {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock},
    {0xA0, XK_Shift_L},
    {0xA1, XK_Shift_R},
    {0xA2, XK_Control_L},
    {0xA3, XK_Control_R},
    {0xA4, XK_Alt_L},
    {0xA5, XK_Alt_R},
    {0xA6, XF86XK_Back},
    {0xA7, XF86XK_Forward},
    {0xA8, XF86XK_Refresh},
    {0xA9, XF86XK_Stop},
    {0xAA, XF86XK_Search},
    {0xAB, XF86XK_Favorites},
    {0xAC, XF86XK_HomePage},
    {0xAD, XF86XK_AudioMute},
    {0xAE, XF86XK_AudioLowerVolume},
    {0xAF, XF86XK_AudioRaiseVolume},
    {0xB0, XF86XK_AudioNext},
    {0xB1, XF86XK_AudioPrev},
    {0xB2, XF86XK_AudioStop},
    {0xB3, XF86XK_AudioPlay},
    {0xB4, XF86XK_Mail},
    {0xB5, XF86XK_AudioMedia},
    {0xB6, XF86XK_MyComputer},
    {0xB7, XF86XK_Calculator},
    {0xBA, XK_semicolon},
    {0xBB, XK_equal},
    {0xBC, XK_comma},
    {0xBD, XK_minus},
    {0xBE, XK_period},
    {0xBF, XK_slash},
    {0xC0, XK_grave},
    {0xDB, XK_bracketleft},
    {0xDC, XK_backslash},
    {0xDD, XK_bracketright},
    {0xDE, XK_apostrophe},
    {0xE2, XK_less},
};

// Keysyms that only occur in the keysym -> vk direction, or whose reverse differs from the
// first row above that names them.
constexpr Pair kKeysymToVkExtra[] = {
    {0xA0, XK_Shift_L},
    {0xA2, XK_Control_L},
    {0xA4, XK_Alt_L},
    {0x2C, XK_Print},
    {0xA4, XK_Meta_L},
    {0xA5, XK_Meta_R},
    {0xA5, XK_ISO_Level3_Shift},
    {0xA5, XK_Mode_switch},
    {0x09, XK_ISO_Left_Tab},
    {0x0D, XK_KP_Enter},
    {0x24, XK_KP_Home},
    {0x25, XK_KP_Left},
    {0x26, XK_KP_Up},
    {0x27, XK_KP_Right},
    {0x28, XK_KP_Down},
    {0x21, XK_KP_Prior},
    {0x22, XK_KP_Next},
    {0x23, XK_KP_End},
    {0x0C, XK_KP_Begin},
    {0x2D, XK_KP_Insert},
    {0x2E, XK_KP_Delete},
    {0x20, XK_KP_Space},
    {0x09, XK_KP_Tab},
    {0x2C, XK_Sys_Req},
    {0x15, XK_Hangul},
    {0x19, XK_Kanji},
};

// evdev keycode (Linux key code + 8) -> vk for the alphanumeric block of a US keyboard.
constexpr std::array<int32_t, 256> makeEvdevTable() {
    std::array<int32_t, 256> t{};
    t[9] = 0x1B;
    const char row0[] = "1234567890";
    for (int i = 0; i < 10; ++i) t[10 + i] = row0[i];
    t[20] = 0xBD;
    t[21] = 0xBB;
    t[22] = 0x08;
    t[23] = 0x09;
    const char row1[] = "QWERTYUIOP";
    for (int i = 0; i < 10; ++i) t[24 + i] = row1[i];
    t[34] = 0xDB;
    t[35] = 0xDD;
    t[36] = 0x0D;
    t[37] = 0xA2;
    const char row2[] = "ASDFGHJKL";
    for (int i = 0; i < 9; ++i) t[38 + i] = row2[i];
    t[47] = 0xBA;
    t[48] = 0xDE;
    t[49] = 0xC0;
    t[50] = 0xA0;
    t[51] = 0xDC;
    const char row3[] = "ZXCVBNM";
    for (int i = 0; i < 7; ++i) t[52 + i] = row3[i];
    t[59] = 0xBC;
    t[60] = 0xBE;
    t[61] = 0xBF;
    t[62] = 0xA1;
    t[64] = 0xA4;
    t[65] = 0x20;
    t[66] = 0x14;
    t[94] = 0xE2;
    return t;
}
constexpr auto kEvdevToVk = makeEvdevTable();

constexpr KeyPosition kPositions[] = {
    {0xBA, 47, "AC10"},  {0xBB, 21, "AE12"}, {0xBC, 59, "AB08"}, {0xBD, 20, "AE11"},
    {0xBE, 60, "AB09"},  {0xBF, 61, "AB10"}, {0xC0, 49, "TLDE"}, {0xDB, 34, "AD11"},
    {0xDC, 51, "BKSL"},  {0xDD, 35, "AD12"}, {0xDE, 48, "AC11"}, {0xE2, 94, "LSGT"},
    {0xA5, 108, "RALT"},
};

bool isLetterOrDigit(int32_t vk) {
    return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z');
}

}  // namespace

const KeyPosition* positionForVk(int32_t vk) {
    for (const KeyPosition& p : kPositions)
        if (p.vk == vk) return &p;
    return nullptr;
}

int32_t vkForKey(int keycode, const unsigned long* keysyms, int count) {
    const int32_t byPosition = vkForEvdevKeycode(keycode);
    const int32_t plain = count > 0 ? vkForKeysym(keysyms[0]) : 0;
    if (isLetterOrDigit(plain)) return plain;
    if (positionForVk(byPosition)) return byPosition;
    if (plain) return plain;
    for (int i = 1; i < count; ++i)
        if (int32_t vk = vkForKeysym(keysyms[i])) return vk;
    return byPosition;
}

unsigned long keysymForVk(int32_t vk) {
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
    for (const Pair& p : kVkToKeysym)
        if (p.vk == vk) return p.ks;
    return 0;
}

int32_t vkForKeysym(unsigned long ks) {
    if (ks >= XK_0 && ks <= XK_9) return static_cast<int32_t>('0' + (ks - XK_0));
    if (ks >= XK_a && ks <= XK_z) return static_cast<int32_t>('A' + (ks - XK_a));
    if (ks >= XK_A && ks <= XK_Z) return static_cast<int32_t>('A' + (ks - XK_A));
    if (ks >= XK_KP_0 && ks <= XK_KP_9) return static_cast<int32_t>(0x60 + (ks - XK_KP_0));
    if (ks >= XK_F1 && ks <= XK_F24) return static_cast<int32_t>(0x70 + (ks - XK_F1));
    for (const Pair& p : kKeysymToVkExtra)
        if (p.ks == ks) return p.vk;
    for (const Pair& p : kVkToKeysym)
        if (p.ks == ks) return p.vk;
    return 0;
}

int32_t vkForEvdevKeycode(int keycode) {
    if (keycode < 0 || keycode >= static_cast<int>(kEvdevToVk.size())) return 0;
    return kEvdevToVk[static_cast<std::size_t>(keycode)];
}

unsigned long keysymForCodePoint(char32_t cp) {
    // Latin-1 printable characters are their own keysyms; every other character has the
    // Unicode keysym 0x01000000 + code point.
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 0x01000000UL + cp;
}

}  // namespace quorvel::native::x11
