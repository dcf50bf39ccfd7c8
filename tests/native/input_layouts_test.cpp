// Injection on hosts whose keyboard is not US: the host's Xvfb is switched to a layout with
// setxkbmap, and an X client of that display reads every key with its own keymap, as an
// application would.
#include "native/input_x11_fixture.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rs_input.h"

namespace quorvel::test {
namespace {

constexpr int32_t kGuide = 1, kFullControl = 2;
constexpr int32_t kShift = 0xA0, kAltGr = 0xA5;

// The character a keysym types, as a toolkit reads it (xkbcommon, as Qt and GTK use).
char32_t characterOf(KeySym ks) {
    return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(ks));
}

std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Virtual keys pressed in order and released in reverse (a modifier first, then the key); what
// the last one types on the host.
struct KeyRow {
    std::vector<int32_t> vks;
    KeySym expected;
};

struct Layout {
    const char* layout;  // as setxkbmap takes it
    int group;           // the group the host's user has active
    bool capsLock;
    std::vector<KeyRow> keys;
    std::u32string text;
    // Characters of the text that the active group lacks: only these may take a spare keycode
    // (one the keymap leaves empty, remapped for the character); the rest use the layout's keys.
    int spares;
};

// Keycodes that carry no symbol, from the server's current mapping.
int emptyKeycodes(Display* d) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    int empty = 0;
    for (int kc = 0; kc <= max - min; ++kc) {
        bool none = true;
        for (int i = 0; i < per; ++i) none = none && syms[kc * per + i] == NoSymbol;
        empty += none ? 1 : 0;
    }
    XFree(syms);
    return empty;
}

void PrintTo(const Layout& l, std::ostream* os) {
    *os << l.layout << ", group " << l.group + 1 << (l.capsLock ? ", Caps Lock" : "");
}

class LayoutTest : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        Display* d = obs.display();
        ASSERT_NE(d, nullptr);
        window = obs.createWindow(0, 0, DisplayWidth(d, 0), DisplayHeight(d, 0), std::nullopt);
        obs.focus(window);
        const Layout& l = GetParam();
        ASSERT_EQ(std::system((std::string("setxkbmap '") + l.layout + "'").c_str()), 0);
        XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(l.group));
        XkbLockModifiers(d, XkbUseCoreKbd, LockMask, l.capsLock ? LockMask : 0);
        XSync(d, False);
        rs_input_set_monitor_origin(0, 0);
        rs_input_set_mode(kFullControl);
        obs.discardPending();
    }
    void TearDown() override {
        rs_input_set_mode(kGuide);
        XkbLockModifiers(obs.display(), XkbUseCoreKbd, LockMask, 0);
        XkbLockGroup(obs.display(), XkbUseCoreKbd, 0);
        XSync(obs.display(), False);
    }

    // The next key press, with the keysym the observer's keymap gives it in its state.
    std::optional<KeySym> nextPress(bool skipModifiers) {
        for (;;) {
            auto ev = obs.next([](const XEvent& e) { return e.type == KeyPress; });
            if (!ev) return std::nullopt;
            KeySym ks = NoSymbol;
            unsigned consumed = 0;
            XkbLookupKeySym(obs.display(), static_cast<KeyCode>(ev->xkey.keycode), ev->xkey.state,
                            &consumed, &ks);
            if (skipModifiers && IsModifierKey(ks)) continue;
            return ks;
        }
    }

    Observer obs;
    Window window = None;
};

TEST_P(LayoutTest, KeysAndTextArriveAsTheHostLayoutTypesThem) {
    const Layout& l = GetParam();
    for (const KeyRow& row : l.keys) {
        SCOPED_TRACE(testing::Message() << "keys ending in vk 0x" << std::hex << row.vks.back());
        for (int32_t vk : row.vks) ASSERT_EQ(rs_input_key(vk, 1), 1);
        std::optional<KeySym> last;
        for (std::size_t i = 0; i < row.vks.size(); ++i) last = nextPress(false);
        for (auto it = row.vks.rbegin(); it != row.vks.rend(); ++it)
            ASSERT_EQ(rs_input_key(*it, 0), 1);
        ASSERT_TRUE(last);
        EXPECT_EQ(*last, row.expected) << "got " << XKeysymToString(*last);
    }

    std::u16string units;
    for (char32_t c : l.text) {
        if (c >= 0x10000) {
            units += char16_t(0xD800 + ((c - 0x10000) >> 10));
            units += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += char16_t(c);
        }
    }
    const int emptyBefore = emptyKeycodes(obs.display());
    ASSERT_EQ(rs_input_text(reinterpret_cast<const uint16_t*>(units.data()),
                            static_cast<int32_t>(units.size())),
              1);
    std::u32string typed;
    while (typed.size() < l.text.size()) {
        auto ks = nextPress(true);
        if (!ks) break;
        typed += characterOf(*ks) ? characterOf(*ks) : U'?';
    }
    EXPECT_EQ(utf8(typed), utf8(l.text));
    EXPECT_EQ(emptyBefore - emptyKeycodes(obs.display()), l.spares);
}

const Layout kLayouts[] = {
    {"de",
     0,
     false,
     {
         {{0xBA}, XK_odiaeresis},
         {{0xDE}, XK_adiaeresis},
         {{0xDB}, XK_udiaeresis},
         {{0xBD}, XK_ssharp},
         {{0xBF}, XK_minus},
         {{0xE2}, XK_less},
         {{kShift, 0xBA}, XK_Odiaeresis},
         {{'Z'}, XK_z},
         {{kAltGr}, XK_ISO_Level3_Shift},
         {{kAltGr, 'Q'}, XK_at},
         {{kAltGr, 0xE2}, XK_bar},
     },
     U"z@\u00E4\u00F6\u00FC\u00DF\u00D6|\u20AC{",
     0},
    {"fr",
     0,
     false,
     {
         {{0xBA}, XK_m},
         {{0xBC}, XK_semicolon},
         {{'1'}, XK_ampersand},
         {{kShift, '1'}, XK_1},
         {{'A'}, XK_a},
         {{kAltGr, '0'}, XK_at},
     },
     U"1&\u00E9@aQ\u00E7",
     0},
    // A second layout active: text keeps its script, keys follow the active layout as the host's
    // own keyboard does.
    {"us,bd",
     1,
     false,
     {
         {{'A'}, 0x10009C3}, {{kAltGr}, XK_ISO_Level3_Shift},  // the Bengali layout has an AltGr
     },
     U"ab\u0995\u09D7A1",
     4},
    {"us,ru", 1, false, {}, U"hi \u0436\u0416", 2},
    {"us,bd", 0, false, {{{'A'}, XK_a}}, U"a\u0995", 1},
    {"us", 0, true, {{{kAltGr}, XK_Alt_R}, {{kAltGr, 'Q'}, XK_Q}}, U"aA;", 0},
};

INSTANTIATE_TEST_SUITE_P(Hosts, LayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             std::string name = info.param.layout;
                             for (char& c : name)
                                 if (c == ',') c = '_';
                             name += "_group" + std::to_string(info.param.group + 1);
                             if (info.param.capsLock) name += "_caps";
                             return name;
                         });

}  // namespace
}  // namespace quorvel::test
