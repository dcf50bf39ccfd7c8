// Injection through the rs_input_* exports, observed by an X client whose window covers the
// screen and records what it receives.
#include "native/input_x11_fixture.h"

#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rs_input.h"

namespace quorvel::test {
namespace {

constexpr int32_t kViewOnly = 0, kGuide = 1, kFullControl = 2;

class InjectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Display* d = obs.display();
        ASSERT_NE(d, nullptr);
        window = obs.createWindow(0, 0, DisplayWidth(d, 0), DisplayHeight(d, 0), std::nullopt);
        obs.focus(window);
        rs_input_set_monitor_origin(0, 0);
        rs_input_set_mode(kFullControl);
        obs.discardPending();
    }
    void TearDown() override { rs_input_set_mode(kViewOnly); }

    std::optional<XEvent> nextOf(int type) {
        return obs.next([type](const XEvent& e) { return e.type == type; });
    }

    // Moves the pointer to a spot not used before and waits for its motion event: everything
    // the injector sent earlier has been delivered by then.
    // Also checks that no button press arrives before it.
    void sentinel() {
        static int n = 0;
        const int x = 900 + (n++ % 50);
        ASSERT_EQ(rs_input_move_mouse(x, 5), 1);
        auto ev = obs.next([x](const XEvent& e) {
            return e.type == ButtonPress ||
                   (e.type == MotionNotify && e.xmotion.x_root == x && e.xmotion.y_root == 5);
        });
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->type, MotionNotify) << "an extra button press came first";
    }

    Observer obs;
    Window window = None;
};

TEST_F(InjectionTest, MoveLandsAtMonitorOriginPlusPosition) {
    rs_input_set_monitor_origin(100, 50);
    EXPECT_EQ(rs_input_move_mouse(10, 20), 1);
    auto ev = obs.next([](const XEvent& e) {
        return e.type == MotionNotify && e.xmotion.x_root == 110 && e.xmotion.y_root == 70;
    });
    EXPECT_TRUE(ev);
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(obs.display(), DefaultRootWindow(obs.display()), &root, &child, &rx, &ry, &wx,
                  &wy, &mask);
    EXPECT_EQ(rx, 110);
    EXPECT_EQ(ry, 70);
}

TEST_F(InjectionTest, MoveIsNotGatedByMode) {
    rs_input_set_mode(kGuide);
    EXPECT_EQ(rs_input_move_mouse(321, 123), 1);
    EXPECT_TRUE(obs.next([](const XEvent& e) {
        return e.type == MotionNotify && e.xmotion.x_root == 321 && e.xmotion.y_root == 123;
    }));
}

TEST_F(InjectionTest, MoveOffTheScreenReportsFailure) {
    EXPECT_EQ(rs_input_move_mouse(100000, 10), 0);
    rs_input_set_monitor_origin(-50, 0);
    EXPECT_EQ(rs_input_move_mouse(10, 10), 0);  // desktop x -40
}

TEST_F(InjectionTest, ButtonsArriveAtThePointer) {
    struct Case {
        int32_t button;
        unsigned xButton;
    };
    for (Case c : {Case{0, 1}, Case{1, 3}, Case{2, 2}}) {
        SCOPED_TRACE(c.button);
        ASSERT_EQ(rs_input_move_mouse(200 + c.button, 300), 1);
        EXPECT_EQ(rs_input_mouse_button(c.button, 1), 1);
        auto press = nextOf(ButtonPress);
        ASSERT_TRUE(press);
        EXPECT_EQ(press->xbutton.button, c.xButton);
        EXPECT_EQ(press->xbutton.x_root, 200 + c.button);
        EXPECT_EQ(press->xbutton.y_root, 300);
        EXPECT_EQ(rs_input_mouse_button(c.button, 0), 1);
        auto release = nextOf(ButtonRelease);
        ASSERT_TRUE(release);
        EXPECT_EQ(release->xbutton.button, c.xButton);
    }
}

TEST_F(InjectionTest, WheelSendsOneClickPerNotchAndKeepsFractions) {
    struct Case {
        std::vector<int32_t> deltas;
        std::vector<unsigned> buttons;  // presses expected, in order
    };
    const Case cases[] = {
        {{120}, {4}},
        {{-240}, {5, 5}},
        {{60, 60}, {4}},
        {{-30, -30, -30, -30}, {5}},
        {{120 * 1000}, std::vector<unsigned>(100, 4)},  // capped per call
    };
    for (const Case& c : cases) {
        for (int32_t d : c.deltas) EXPECT_EQ(rs_input_mouse_wheel(d), 1);
        for (unsigned b : c.buttons) {
            auto press = nextOf(ButtonPress);
            ASSERT_TRUE(press);
            EXPECT_EQ(press->xbutton.button, b);
        }
        sentinel();
        obs.discardPending();
    }
}

TEST_F(InjectionTest, KeysArriveAsTheirKeysyms) {
    struct Case {
        int32_t vk;
        KeySym ks;
    };
    const Case cases[] = {
        {65, XK_a},
        {90, XK_z},
        {48, XK_0},
        {13, XK_Return},
        {37, XK_Left},
        {46, XK_Delete},
        {112, XK_F1},
        {160, XK_Shift_L},
        {162, XK_Control_L},
        {0xBA, XK_semicolon},
        {0xDE, XK_apostrophe},
        {32, XK_space},
        {96, XK_KP_0},
        {0x6E, XK_KP_Decimal},
        {0x6A, XK_KP_Multiply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vk);
        ASSERT_EQ(rs_input_key(c.vk, 1), 1);
        auto press = nextOf(KeyPress);
        ASSERT_TRUE(press);
        EXPECT_EQ(XLookupKeysym(&press->xkey, 0), c.ks);
        ASSERT_EQ(rs_input_key(c.vk, 0), 1);
        auto release = nextOf(KeyRelease);
        ASSERT_TRUE(release);
        EXPECT_EQ(XLookupKeysym(&release->xkey, 0), c.ks);
    }
}

TEST_F(InjectionTest, KeyMissingFromTheKeymapIsTypedOnASpareKeycode) {
    Display* d = obs.display();
    ASSERT_EQ(XKeysymToKeycode(d, XK_F24), 0) << "Xvfb's default keymap has no F24";
    ASSERT_EQ(rs_input_key(0x87, 1), 1);  // F24
    auto press = nextOf(KeyPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(XLookupKeysym(&press->xkey, 0), XK_F24);
    ASSERT_EQ(rs_input_key(0x87, 0), 1);
    auto release = nextOf(KeyRelease);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->xkey.keycode, press->xkey.keycode);
}

TEST_F(InjectionTest, TextIsTypedIncludingCharactersTheKeymapLacks) {
    Display* d = obs.display();
    const std::u16string text = u"aB\n\u00DF\u20AC\u0995\U0001F600!";
    for (KeySym absent : {KeySym{XK_ssharp}, KeySym{0x10020AC}, KeySym{0x1000995}})
        ASSERT_EQ(XKeysymToKeycode(d, absent), 0) << "precondition: not in the keymap";

    ASSERT_EQ(rs_input_text(reinterpret_cast<const uint16_t*>(text.data()),
                            static_cast<int32_t>(text.size())),
              1);
    const std::vector<KeySym> expected = {XK_a,      XK_B,      XK_Return, XK_ssharp,
                                          0x10020AC, 0x1000995, 0x101F600, XK_exclam};
    std::vector<KeySym> typed;
    while (typed.size() < expected.size()) {
        auto press = nextOf(KeyPress);
        ASSERT_TRUE(press) << "typed so far: " << typed.size();
        const KeySym ks = obs.keysymOf(*press);
        if (ks == XK_Shift_L || ks == XK_Shift_R) continue;
        typed.push_back(ks);
    }
    EXPECT_EQ(typed, expected);

    // The spare keycodes are given back once Full Control ends.
    rs_input_set_mode(kGuide);
    XSync(d, False);
    obs.discardPending();
    EXPECT_EQ(XKeysymToKeycode(d, XK_ssharp), 0);
    EXPECT_EQ(XKeysymToKeycode(d, 0x1000995), 0);
}

// More missing characters than there are spare keycodes: spares are reused within one text.
// A receiver translates a reused keycode with the mapping it reads when it gets to the mapping
// notification, so the injector pauses before each round of reuse; whether a receiver keeps up
// depends on its scheduling, which a loaded test machine cannot promise. What is asserted is
// what holds regardless: one press per character, the first round exact, and every press a
// character of the text (never an unmapped keycode).
TEST_F(InjectionTest, LongTextOfMissingCharactersReusesSpareKeycodes) {
    std::u16string text;
    std::vector<KeySym> expected;
    for (int round = 0; round < 3; ++round) {
        for (char16_t c = u'\u0995'; c <= u'\u09A8'; ++c) {  // twenty Bengali consonants
            text.push_back(c);
            expected.push_back(0x1000000 + c);
        }
    }
    int32_t result = -1;
    // The injector runs on a thread of its own here so this thread can read events meanwhile.
    std::thread typer([&] {
        result = rs_input_text(reinterpret_cast<const uint16_t*>(text.data()),
                               static_cast<int32_t>(text.size()));
    });
    std::vector<KeySym> typed;
    while (typed.size() < expected.size()) {
        auto press = nextOf(KeyPress);
        if (!press) break;
        typed.push_back(obs.keysymOf(*press));
    }
    typer.join();
    EXPECT_EQ(result, 1);
    ASSERT_EQ(typed.size(), expected.size());
    constexpr std::size_t kBeforeAnyReuse = 16;
    EXPECT_TRUE(std::equal(typed.begin(), typed.begin() + kBeforeAnyReuse, expected.begin()));
    for (KeySym ks : typed) EXPECT_TRUE(ks >= 0x1000995 && ks <= 0x10009A8) << std::hex << ks;
}

TEST_F(InjectionTest, LeavingFullControlReleasesWhatIsHeld) {
    ASSERT_EQ(rs_input_key(160, 1), 1);
    ASSERT_TRUE(nextOf(KeyPress));
    ASSERT_EQ(rs_input_mouse_button(0, 1), 1);
    ASSERT_TRUE(nextOf(ButtonPress));
    rs_input_set_mode(kGuide);
    auto keyUp = nextOf(KeyRelease);
    ASSERT_TRUE(keyUp);
    EXPECT_EQ(XLookupKeysym(&keyUp->xkey, 0), XK_Shift_L);
    auto buttonUp = nextOf(ButtonRelease);
    ASSERT_TRUE(buttonUp);
    EXPECT_EQ(buttonUp->xbutton.button, 1u);
}

// Every call that must be refused returns 0 and sends nothing: the sentinel move (allowed in
// every mode) is the first input event the observer sees.
TEST_F(InjectionTest, RefusedCallsSendNothing) {
    const uint16_t abc[] = {'a', 'b', 'c'};
    struct Case {
        const char* name;
        int32_t mode;
        std::function<int32_t()> call;
    };
    const std::vector<Case> cases = {
        {"button in View Only", kViewOnly, [] { return rs_input_mouse_button(0, 1); }},
        {"button in Guide", kGuide, [] { return rs_input_mouse_button(0, 1); }},
        {"wheel in Guide", kGuide, [] { return rs_input_mouse_wheel(120); }},
        {"key in Guide", kGuide, [] { return rs_input_key(65, 1); }},
        {"text in Guide", kGuide, [&] { return rs_input_text(abc, 3); }},
        {"key in mode 3", 3, [] { return rs_input_key(65, 1); }},
        {"key in mode -1", -1, [] { return rs_input_key(65, 1); }},
        {"button 3", kFullControl, [] { return rs_input_mouse_button(3, 1); }},
        {"button -1", kFullControl, [] { return rs_input_mouse_button(-1, 1); }},
        {"text count 0", kFullControl, [&] { return rs_input_text(abc, 0); }},
        {"text count -2", kFullControl, [&] { return rs_input_text(abc, -2); }},
        {"text null", kFullControl, [] { return rs_input_text(nullptr, 3); }},
        {"key without keysym", kFullControl, [] { return rs_input_key(0xFF, 1); }},
        {"key 0", kFullControl, [] { return rs_input_key(0, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rs_input_set_mode(c.mode);
        obs.discardPending();
        EXPECT_EQ(c.call(), 0);
        const int x = 700, y = 400;
        ASSERT_EQ(rs_input_move_mouse(x, y), 1);
        auto first = obs.nextInput();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->type, MotionNotify);
        EXPECT_EQ(first->xmotion.x_root, x);
        ASSERT_EQ(rs_input_move_mouse(x + 1, y), 1);  // the next case's sentinel is new again
        obs.discardPending();
    }
}

}  // namespace
}  // namespace quorvel::test
