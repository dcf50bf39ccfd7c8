// The virtual-key <-> keysym tables.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <vector>

#include "x11/keymap.h"

namespace quorvel::native::x11 {
namespace {

// Letter virtual keys map to the lowercase keysym ('A' gives XK_a), and codes without a table
// entry, including negative ones and those above 0xFF, give 0.
TEST(Keymap, VirtualKeysMapToUnshiftedKeysyms) {
    struct Case {
        int32_t vk;
        unsigned long ks;
    };
    const Case cases[] = {
        {'A', XK_a},
        {'Z', XK_z},
        {'0', XK_0},
        {'9', XK_9},
        {0x0D, XK_Return},
        {0x08, XK_BackSpace},
        {0x1B, XK_Escape},
        {0x25, XK_Left},
        {0x2E, XK_Delete},
        {0x5B, XK_Super_L},
        {0x70, XK_F1},
        {0x87, XK_F24},
        {0x60, XK_KP_0},
        {0x6F, XK_KP_Divide},
        {0xA1, XK_Shift_R},
        {0xA5, XK_Alt_R},
        {0xBD, XK_minus},
        {0xC0, XK_grave},
        {0xE2, XK_less},
        {0xAD, XF86XK_AudioMute},
        {0x00, 0},
        {0xFF, 0},
        {-5, 0},
        {0x10000, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(keysymForVk(c.vk), c.ks) << c.vk;
}

// The reverse table folds case, so XK_a and XK_A both give 'A', and a keypad keysym like
// XK_KP_Home gives 0x24, the same code as the key without the keypad prefix.
TEST(Keymap, KeysymsMapBackAsALowLevelHookReportsThem) {
    struct Case {
        unsigned long ks;
        int32_t vk;
    };
    const Case cases[] = {
        {XK_a, 'A'},
        {XK_A, 'A'},
        {XK_Shift_L, 0xA0},
        {XK_Shift_R, 0xA1},
        {XK_Control_L, 0xA2},
        {XK_Alt_L, 0xA4},
        {XK_ISO_Level3_Shift, 0xA5},
        {XK_Print, 0x2C},
        {XK_KP_Home, 0x24},
        {XK_KP_Enter, 0x0D},
        {XK_KP_7, 0x67},
        {XK_ISO_Left_Tab, 0x09},
        {XK_Super_R, 0x5C},
        {XK_Cyrillic_a, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(vkForKeysym(c.ks), c.vk) << std::hex << c.ks;
}

// Every code with a keysym comes back as itself or as its side-specific form.
TEST(Keymap, RoundTrip) {
    // Only codes 0 to 255 are walked, and a code whose keysym is 0 has nothing to round-trip, so
    // it is skipped.
    for (int32_t vk = 0; vk < 256; ++vk) {
        const unsigned long ks = keysymForVk(vk);
        if (!ks) continue;
        int32_t back = vkForKeysym(ks);
        // Each pair is a generic code and the code its keysym comes back as: 0x10 maps to a keysym
        // that maps back to 0xA0, not to 0x10.
        const int32_t sideSpecific[][2] = {{0x10, 0xA0}, {0x11, 0xA2}, {0x12, 0xA4}, {0x2A, 0x2C}};
        for (auto& pair : sideSpecific)
            if (vk == pair[0]) {
                EXPECT_EQ(back, pair[1]) << vk;
            }
        // A code listed as the first of a pair was already checked against its partner, so the
        // identity check is kept for all other codes.
        bool aliased = false;
        for (auto& pair : sideSpecific) aliased = aliased || vk == pair[0];
        if (!aliased) {
            EXPECT_EQ(back, vk) << vk;
        }
    }
}

// Evdev keycodes map to virtual keys by physical place: 38 gives 'A' and 24 gives 'Q' whatever the
// layout, while out-of-range keycodes such as 300 or -1 give 0.
TEST(Keymap, EvdevPositionsForLayoutsWithoutLatinKeysyms) {
    EXPECT_EQ(vkForEvdevKeycode(38), 'A');
    EXPECT_EQ(vkForEvdevKeycode(24), 'Q');
    EXPECT_EQ(vkForEvdevKeycode(19), '0');
    EXPECT_EQ(vkForEvdevKeycode(61), 0xBF);
    EXPECT_EQ(vkForEvdevKeycode(300), 0);
    EXPECT_EQ(vkForEvdevKeycode(-1), 0);
}

// Punctuation keys travel by their place on the keyboard, so the receiving side can press the
// same key and its own layout decides the character.
TEST(Keymap, PositionsAgreeWithTheCaptureTable) {
    // For each punctuation code, the evdev keycode in its position entry must map back to that
    // same code, so the two tables cannot drift apart.
    for (int32_t vk : {0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xE2}) {
        const KeyPosition* p = positionForVk(vk);
        ASSERT_NE(p, nullptr) << std::hex << vk;
        EXPECT_EQ(vkForEvdevKeycode(p->evdevKeycode), vk) << std::hex << vk;
    }
    ASSERT_NE(positionForVk(0xA5), nullptr);
    EXPECT_STREQ(positionForVk(0xA5)->xkbName, "RALT");
    // Letters, digits, Return, left Alt and right Shift have no position entry and give nullptr.
    for (int32_t vk : {int32_t('A'), int32_t('1'), 0x0D, 0xA4, 0xA1})
        EXPECT_EQ(positionForVk(vk), nullptr);
}

// A key whose keysyms include a Latin letter reports that letter ("fr m" on keycode 47 gives 'M'),
// while others at keycode 47, like German ö or Russian ж, both report 0xBA.
TEST(Keymap, CapturedKeysReportLettersByMeaningAndPunctuationByPosition) {
    struct Case {
        const char* name;
        int keycode;
        std::vector<unsigned long> syms;
        int32_t vk;
    };
    const Case cases[] = {
        {"us ;", 47, {XK_semicolon, XK_colon}, 0xBA},
        {"de \u00F6", 47, {XK_odiaeresis, XK_Odiaeresis, XK_dead_doubleacute}, 0xBA},
        {"de -", 61, {XK_minus, XK_underscore}, 0xBF},
        {"de \u00DF", 20, {XK_ssharp, XK_question, XK_backslash}, 0xBD},
        {"de #", 51, {XK_numbersign, XK_apostrophe}, 0xDC},
        {"ru \u0436", 47, {XK_Cyrillic_zhe, XK_Cyrillic_ZHE}, 0xBA},
        {"fr m", 47, {XK_m, XK_M}, 'M'},
        {"fr 1", 10, {XK_ampersand, XK_1}, '1'},
        {"de z", 29, {XK_z, XK_Z}, 'Z'},
        {"dvorak s", 47, {XK_s, XK_S}, 'S'},
        {"AltGr", 108, {XK_ISO_Level3_Shift}, 0xA5},
        {"right Alt", 108, {XK_Alt_R, XK_Meta_R}, 0xA5},
        {"Return", 36, {XK_Return}, 0x0D},
        {"ru \u0444 on A", 38, {XK_Cyrillic_ef, XK_Cyrillic_EF}, 'A'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vkForKey(c.keycode, c.syms.data(), int(c.syms.size())), c.vk) << c.name;
    }
}

// Latin-1 characters keep their legacy keysym (ß gives XK_ssharp), others become 0x1000000 plus
// the code point (U+0995 gives 0x1000995), and control characters, surrogates and values past
// 0x10FFFF give 0.
TEST(Keymap, CodePointsToKeysyms) {
    EXPECT_EQ(keysymForCodePoint(U'a'), static_cast<unsigned long>(XK_a));
    EXPECT_EQ(keysymForCodePoint(U'\u00DF'), static_cast<unsigned long>(XK_ssharp));
    EXPECT_EQ(keysymForCodePoint(U'\u20AC'), 0x10020ACUL);
    EXPECT_EQ(keysymForCodePoint(U'\u0995'), 0x1000995UL);
    EXPECT_EQ(keysymForCodePoint(U'\U0001F600'), 0x101F600UL);
    EXPECT_EQ(keysymForCodePoint(U'\x07'), 0UL);
    EXPECT_EQ(keysymForCodePoint(0x85), 0UL);
    EXPECT_EQ(keysymForCodePoint(0xD800), 0UL);
    EXPECT_EQ(keysymForCodePoint(0x110000), 0UL);
}

}  // namespace
}  // namespace quorvel::native::x11
