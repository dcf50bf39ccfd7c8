// Keyboard capture through the rs_hooks_* exports under Xvfb. The test process plays the app:
// its window carries the process id, as a toolkit's top-level window does. Keys come from a
// second connection, either through the Xvfb keyboard (a user's keys) or through XTest's own
// device (keys typed by software).
#include "native/input_x11_fixture.h"

#include <X11/keysym.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "rs_hooks.h"

namespace quorvel::test {
namespace {

using Event = std::pair<int32_t, int32_t>;  // type, virtual-key code

int hookThreads() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "quorvel-hooks") ++n;
    }
    closedir(dir);
    return n;
}

std::vector<Event> drain() {
    std::vector<Event> out;
    int32_t type = -1, x = -1, y = -1, code = -1, data = -1;
    while (rs_hooks_poll_event(&type, &x, &y, &code, &data) == 1) {
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(data, 0);
        out.emplace_back(type, code);
    }
    return out;
}

// Collects queued events until `count` have arrived or the deadline passes.
std::vector<Event> collect(std::size_t count) {
    std::vector<Event> out;
    waitUntil([&] {
        for (const Event& e : drain()) out.push_back(e);
        return out.size() >= count;
    });
    return out;
}

// Waits for one record and takes only that one.
std::optional<Event> pollOne() {
    std::optional<Event> out;
    waitUntil([&] {
        int32_t type = 0, x = 0, y = 0, code = 0, data = 0;
        if (rs_hooks_poll_event(&type, &x, &y, &code, &data) == 1) out = Event{type, code};
        return out.has_value();
    });
    return out;
}

class HooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(obs.display(), nullptr);
        ours = obs.createWindow(0, 0, 400, 300, static_cast<long>(getpid()));
        foreign = obs.createWindow(500, 0, 400, 300, 1L);
        obs.focus(ours);
        ASSERT_TRUE(startHooks());
    }

    // Start gives the new thread 50 ms to report in; on a loaded machine it may take longer,
    // and a later start answers 1 once the thread runs.
    static bool startHooks() {
        return waitUntil([] { return rs_hooks_start() == 1; });
    }
    void TearDown() override { rs_hooks_stop(); }

    void captureOnAndWaitForGrab() {
        rs_hooks_set_capture_keys(1);
        ASSERT_TRUE(waitUntil([&] { return typist.keyboardGrabbed(); }))
            << "the capture never took the keyboard";
    }
    void waitForNoGrab() {
        ASSERT_TRUE(waitUntil([&] { return !typist.keyboardGrabbed(); }))
            << "the capture kept the keyboard";
    }

    // The next key press that reaches one of the observer's windows.
    std::optional<XEvent> keyPressAt(Window w) {
        return obs.next([w](const XEvent& e) { return e.type == KeyPress && e.xkey.window == w; });
    }

    Observer obs;
    Typist typist;
    Window ours = None;
    Window foreign = None;
};

TEST_F(HooksTest, StartTwiceRunsOneThreadAndStopEndsIt) {
    EXPECT_EQ(rs_hooks_start(), 1);
    EXPECT_EQ(hookThreads(), 1);
    rs_hooks_stop();
    EXPECT_EQ(hookThreads(), 0);
    rs_hooks_stop();  // stopping again is harmless
    EXPECT_TRUE(startHooks());
    EXPECT_EQ(hookThreads(), 1);
}

TEST_F(HooksTest, TakesEveryPhysicalKeyWhileOurWindowIsActive) {
    captureOnAndWaitForGrab();
    struct Case {
        KeySym ks;
        int32_t vk;
    };
    const Case cases[] = {{XK_a, 65},      {XK_Super_L, 91},    {XK_Alt_L, 164}, {XK_Tab, 9},
                          {XK_Escape, 27}, {XK_Control_R, 163}, {XK_Left, 37},   {XK_F4, 115},
                          {XK_5, 53},      {XK_slash, 0xBF}};
    std::vector<Event> expected;
    for (const Case& c : cases) {
        typist.physicalTap(c.ks);
        expected.emplace_back(RS_HOOK_KEY_DOWN, c.vk);
        expected.emplace_back(RS_HOOK_KEY_UP, c.vk);
    }
    EXPECT_EQ(collect(expected.size()), expected);

    // None of them reached our window: the first key it sees is one typed by software.
    typist.injectedTap(XK_z);
    auto first = keyPressAt(ours);
    ASSERT_TRUE(first);
    EXPECT_EQ(XLookupKeysym(&first->xkey, 0), static_cast<KeySym>(XK_z));
}

// On a German keyboard letters report what they type and punctuation keys where they sit, so the
// receiving side presses the same key (and its layout types ö where this one does).
TEST_F(HooksTest, GermanKeyboardReportsLettersByMeaningAndPunctuationByPosition) {
    ASSERT_EQ(std::system("setxkbmap de"), 0);
    struct BackToUs {
        ~BackToUs() { EXPECT_EQ(std::system("setxkbmap us"), 0); }
    } restore;
    Typist german;  // reads the new mapping when it connects
    captureOnAndWaitForGrab();
    struct Case {
        KeySym ks;
        int32_t vk;
    };
    const Case cases[] = {
        {XK_odiaeresis, 0xBA}, {XK_adiaeresis, 0xDE}, {XK_ssharp, 0xBD},
        {XK_minus, 0xBF},      {XK_numbersign, 0xDC}, {XK_less, 0xE2},
        {XK_z, 'Z'},           {XK_y, 'Y'},           {XK_ISO_Level3_Shift, 0xA5}};
    std::vector<Event> expected;
    for (const Case& c : cases) {
        ASSERT_NE(german.keycode(c.ks), 0u) << XKeysymToString(c.ks);
        german.physicalTap(c.ks);
        expected.emplace_back(RS_HOOK_KEY_DOWN, c.vk);
        expected.emplace_back(RS_HOOK_KEY_UP, c.vk);
    }
    EXPECT_EQ(collect(expected.size()), expected);
}

TEST_F(HooksTest, KeypadKeysFollowNumLock) {
    captureOnAndWaitForGrab();
    typist.physicalTap(XK_KP_Home);
    EXPECT_EQ(collect(2), (std::vector<Event>{{RS_HOOK_KEY_DOWN, 0x24}, {RS_HOOK_KEY_UP, 0x24}}));

    typist.physicalTap(XK_Num_Lock);
    typist.physical(XK_KP_Home, true);
    // Num Lock going off before the release does not change the code the release reports.
    typist.physicalTap(XK_Num_Lock);
    typist.physical(XK_KP_Home, false);
    const std::vector<Event> expected = {{RS_HOOK_KEY_DOWN, 0x90}, {RS_HOOK_KEY_UP, 0x90},
                                         {RS_HOOK_KEY_DOWN, 0x67}, {RS_HOOK_KEY_DOWN, 0x90},
                                         {RS_HOOK_KEY_UP, 0x90},   {RS_HOOK_KEY_UP, 0x67}};
    EXPECT_EQ(collect(expected.size()), expected);
}

TEST_F(HooksTest, KeysTypedBySoftwareAreNeverCaptured) {
    captureOnAndWaitForGrab();
    typist.injectedTap(XK_d);
    auto press = keyPressAt(ours);
    ASSERT_TRUE(press);
    EXPECT_EQ(XLookupKeysym(&press->xkey, 0), static_cast<KeySym>(XK_d));
    EXPECT_TRUE(drain().empty());
}

TEST_F(HooksTest, NothingIsCapturedWhileCaptureIsOff) {
    rs_hooks_set_capture_keys(0);
    ASSERT_FALSE(typist.keyboardGrabbed());
    typist.physicalTap(XK_c);
    auto press = keyPressAt(ours);
    ASSERT_TRUE(press);
    EXPECT_EQ(XLookupKeysym(&press->xkey, 0), static_cast<KeySym>(XK_c));
    EXPECT_TRUE(drain().empty());
}

TEST_F(HooksTest, NothingIsCapturedWhileAnotherProcessWindowIsActive) {
    captureOnAndWaitForGrab();
    obs.focus(foreign);
    waitForNoGrab();
    typist.physicalTap(XK_b);
    auto press = keyPressAt(foreign);
    ASSERT_TRUE(press);
    EXPECT_EQ(XLookupKeysym(&press->xkey, 0), static_cast<KeySym>(XK_b));
    EXPECT_TRUE(drain().empty());

    // Back to our window: captured again.
    obs.focus(ours);
    ASSERT_TRUE(waitUntil([&] { return typist.keyboardGrabbed(); }));
    typist.physicalTap(XK_b);
    EXPECT_EQ(collect(2), (std::vector<Event>{{RS_HOOK_KEY_DOWN, 66}, {RS_HOOK_KEY_UP, 66}}));
}

TEST_F(HooksTest, WindowManagerActiveWindowDecides) {
    Display* d = obs.display();
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    auto announce = [&](Window w) {
        XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&w), 1);
        XSync(d, False);
    };
    // The input focus stays on our window; the window manager says another one is active.
    announce(foreign);
    rs_hooks_set_capture_keys(1);
    typist.physicalTap(XK_e);
    ASSERT_TRUE(keyPressAt(ours));
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(typist.keyboardGrabbed());

    announce(ours);
    ASSERT_TRUE(waitUntil([&] { return typist.keyboardGrabbed(); }));
    typist.physicalTap(XK_e);
    EXPECT_EQ(collect(2), (std::vector<Event>{{RS_HOOK_KEY_DOWN, 69}, {RS_HOOK_KEY_UP, 69}}));
    XDeleteProperty(d, DefaultRootWindow(d), active);
    XSync(d, False);
}

TEST_F(HooksTest, ReleaseOfACapturedKeyIsTakenAfterCaptureWentOff) {
    captureOnAndWaitForGrab();
    typist.physical(XK_Alt_L, true);
    EXPECT_EQ(collect(1), (std::vector<Event>{{RS_HOOK_KEY_DOWN, 164}}));
    rs_hooks_set_capture_keys(0);
    // The grab stays while Alt is down, so the release is swallowed and queued.
    typist.physical(XK_Alt_L, false);
    EXPECT_EQ(collect(1), (std::vector<Event>{{RS_HOOK_KEY_UP, 164}}));
    waitForNoGrab();
    typist.physicalTap(XK_f);
    auto press = keyPressAt(ours);
    ASSERT_TRUE(press);
    EXPECT_EQ(XLookupKeysym(&press->xkey, 0), static_cast<KeySym>(XK_f));
}

TEST_F(HooksTest, StopSwitchesCaptureOffAndEmptiesTheQueue) {
    captureOnAndWaitForGrab();
    typist.physical(XK_g, true);
    typist.physical(XK_h, true);
    // One record is taken; whatever else is queued must be gone after the stop.
    EXPECT_EQ(pollOne(), (Event{RS_HOOK_KEY_DOWN, 71}));
    rs_hooks_stop();
    waitForNoGrab();
    typist.physical(XK_g, false);
    typist.physical(XK_h, false);
    EXPECT_TRUE(drain().empty());
    // Capture stays off after a new start until the app switches it on again.
    ASSERT_TRUE(startHooks());
    typist.physicalTap(XK_h);
    ASSERT_TRUE(keyPressAt(ours));
    EXPECT_TRUE(drain().empty());
}

TEST(HooksExports, WrongStateAnswers) {
    int32_t t = 7, x = 7, y = 7, c = 7, d = 7;
    rs_hooks_stop();  // not running: nothing to do
    EXPECT_EQ(rs_hooks_poll_event(&t, &x, &y, &c, &d), 0);
    EXPECT_EQ(t, 7);  // untouched on an empty queue
    EXPECT_EQ(rs_hooks_poll_event(nullptr, &x, &y, &c, &d), 0);
    rs_hooks_set_capture_keys(1);  // allowed before start; cleared by the next stop
    rs_hooks_stop();
}

}  // namespace
}  // namespace quorvel::test
