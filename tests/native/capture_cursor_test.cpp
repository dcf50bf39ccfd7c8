// Cursor state and shape round trip: the test sets an ARGB cursor on its own window under a
// real Xvfb and reads it back through rs_cursor_*.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rs_cursor.h"
#include "support/wait_until.h"

// Xlib's macros clash with GoogleTest: include it last.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    // Xcursor images are premultiplied.
    return a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
}

// Whether the thread is asleep (in a wait of the kernel's), from its /proc status.
bool threadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

class CursorX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dpy) << "no X display";
        Display* d = dpy.get();
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 300, 300, 0, 0, 0);
        XMapRaised(d, window);
        XSync(d, False);
    }
    void TearDown() override {
        if (dpy) {
            XDestroyWindow(dpy.get(), window);
            for (Cursor c : cursors) XFreeCursor(dpy.get(), c);
            XSync(dpy.get(), False);
        }
    }

    // Installs a cursor made of `pixels` (premultiplied ARGB) on the window and moves the
    // pointer over it; waits until the server reports the new shape.
    void showCursor(int w, int h, int hotX, int hotY, const std::vector<uint32_t>& pixels) {
        Display* d = dpy.get();
        XcursorImage* image = XcursorImageCreate(w, h);
        image->xhot = static_cast<XcursorDim>(hotX);
        image->yhot = static_cast<XcursorDim>(hotY);
        std::copy(pixels.begin(), pixels.end(), image->pixels);
        Cursor cursor = XcursorImageLoadCursor(d, image);
        XcursorImageDestroy(image);
        cursors.push_back(cursor);
        int32_t x, y, visible;
        int64_t before = 0;
        rs_cursor_get_state(&x, &y, &visible, &before);
        XDefineCursor(d, window, cursor);
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0,
                     150 + static_cast<int>(cursors.size()), 180);
        XSync(d, False);
        ASSERT_TRUE(quorvel::test::waitUntil([&] {
            int64_t handle = 0;
            return rs_cursor_get_state(&x, &y, &visible, &handle) == 1 && handle != before;
        })) << "the server never switched to the new cursor";
    }

    std::unique_ptr<Display, CloseDisplay> dpy{XOpenDisplay(nullptr)};
    Window window = 0;
    std::vector<Cursor> cursors;
};

TEST_F(CursorX11, ShapeRoundTripIsStraightRgba) {
    const int w = 32, h = 32;
    std::vector<uint32_t> pixels(w * h, 0);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) pixels[y * w + x] = argb(255, 255, 0, 0);  // opaque red
    }
    for (int y = 10; y < 20; ++y) {
        for (int x = 10; x < 20; ++x)
            pixels[y * w + x] = argb(128, 40, 200, 80);  // translucent shadow
    }
    showCursor(w, h, 3, 4, pixels);

    int32_t x = 0, y = 0, visible = 0;
    int64_t handle = 0;
    ASSERT_EQ(rs_cursor_get_state(&x, &y, &visible, &handle), 1);
    EXPECT_EQ(x, 151);
    EXPECT_EQ(y, 180);
    EXPECT_EQ(visible, 1);
    EXPECT_NE(handle, 0);

    std::vector<uint8_t> rgba(w * h * 4, 0xEE);
    int32_t ow = 0, oh = 0, hx = 0, hy = 0;
    ASSERT_EQ(
        rs_cursor_get_shape(rgba.data(), static_cast<int32_t>(rgba.size()), &ow, &oh, &hx, &hy), 1);
    EXPECT_EQ(ow, w);
    EXPECT_EQ(oh, h);
    EXPECT_EQ(hx, 3);
    EXPECT_EQ(hy, 4);
    auto at = [&](int px, int py) { return rgba.data() + (py * w + px) * 4; };
    const uint8_t* red = at(2, 2);
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[1], 0);
    EXPECT_EQ(red[2], 0);
    EXPECT_EQ(red[3], 255);
    const uint8_t* shadow = at(15, 15);
    EXPECT_NEAR(shadow[0], 40, 2) << "colour is not darkened by its alpha";
    EXPECT_NEAR(shadow[1], 200, 2);
    EXPECT_NEAR(shadow[2], 80, 2);
    EXPECT_EQ(shadow[3], 128);
    const uint8_t* clear = at(30, 30);
    EXPECT_EQ(clear[0] | clear[1] | clear[2] | clear[3], 0);

    // Same cursor, same handle.
    int64_t again = 0;
    ASSERT_EQ(rs_cursor_get_state(&x, &y, &visible, &again), 1);
    EXPECT_EQ(again, handle);
}

// The cheap poll (position only, shape remembered) still follows every move, and a new shape
// is noticed on the next poll after it was set. A move made through a device (XTest here, as
// the app's own injection does) shows on the poll right after it; a program's warp makes no
// device motion and shows on a later poll, once the answer to a question sent without waiting
// has come back.
TEST_F(CursorX11, PositionFollowsMovesAndShapeChangesAreSeen) {
    showCursor(16, 16, 0, 0, std::vector<uint32_t>(16 * 16, argb(255, 9, 9, 9)));
    int32_t x = 0, y = 0, visible = 0;
    int64_t first = 0;
    ASSERT_EQ(rs_cursor_get_state(&x, &y, &visible, &first), 1);
    Display* d = dpy.get();
    for (int step = 0; step < 5; ++step) {
        XTestFakeMotionEvent(d, -1, 120 + step * 30, 140 + step * 20, CurrentTime);
        XSync(d, False);
        int64_t handle = 0;
        ASSERT_EQ(rs_cursor_get_state(&x, &y, &visible, &handle), 1);
        EXPECT_EQ(x, 120 + step * 30);
        EXPECT_EQ(y, 140 + step * 20);
        EXPECT_EQ(visible, 1);
        EXPECT_EQ(handle, first);
    }
    for (int step = 0; step < 3; ++step) {
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 300 + step * 30, 190 + step * 10);
        XSync(d, False);
        int64_t handle = 0;
        const bool seen = quorvel::test::waitUntil(
            [&] {
                return rs_cursor_get_state(&x, &y, &visible, &handle) == 1 &&
                       x == 300 + step * 30 && y == 190 + step * 10;
            },
            std::chrono::seconds(2));
        EXPECT_TRUE(seen) << "still at " << x << "," << y;
        EXPECT_EQ(handle, first);
    }
    // A transparent cursor on the same window: hidden, with a new handle, without moving.
    showCursor(16, 16, 0, 0, std::vector<uint32_t>(16 * 16, 0));
    int64_t hidden = 0;
    ASSERT_EQ(rs_cursor_get_state(&x, &y, &visible, &hidden), 1);
    EXPECT_NE(hidden, first);
    EXPECT_EQ(visible, 0);
}

// Waiting for a change: a resting pointer lets the waiter sleep its whole time-out; a move
// through a device and a new cursor each wake it long before, from another thread than the one
// reading the state, and the poll after the wake sees what changed. The change stays reported
// until a poll has read it.
TEST_F(CursorX11, WaitingWakesOnMovesAndNewCursorsAndSleepsOtherwise) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    showCursor(16, 16, 0, 0, std::vector<uint32_t>(16 * 16, argb(255, 9, 9, 9)));
    Display* d = dpy.get();
    int32_t x = 0, y = 0, visible = 0;
    int64_t handle = 0;
    // Whatever the set-up left is read first.
    while (rs_cursor_wait_change(0) == 1)
        ASSERT_EQ(rs_cursor_get_state(&x, &y, &visible, &handle), 1);
    ASSERT_EQ(rs_cursor_get_state(&x, &y, &visible, &handle), 1);
    ASSERT_EQ(rs_cursor_get_state(&x, &y, &visible, &handle), 1);

    auto start = Clock::now();
    EXPECT_EQ(rs_cursor_wait_change(300), 0);
    EXPECT_GE(Clock::now() - start, milliseconds(290));
    EXPECT_EQ(rs_cursor_wait_change(0), 0);

    struct Case {
        const char* what;
        std::function<void()> act;
        std::function<bool()> seen;
    };
    int64_t before = handle;
    const Case cases[] = {
        {"a move through a device", [&] { XTestFakeMotionEvent(d, -1, 210, 230, CurrentTime); },
         [&] { return x == 210 && y == 230; }},
        {"a new cursor",
         [&] {
             Cursor cursor = XCreateFontCursor(d, 68);  // XC_left_ptr
             cursors.push_back(cursor);
             XDefineCursor(d, window, cursor);
         },
         [&] { return handle != before; }},
    };
    for (const Case& c : cases) {
        before = handle;
        int result = -2;
        start = Clock::now();
        std::atomic<pid_t> tid{0};
        std::thread waiter([&] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            result = rs_cursor_wait_change(5'000);
        });
        // Acts once the waiter sleeps in its wait, so that the wake itself is what is tested.
        EXPECT_TRUE(quorvel::test::waitUntil([&] { return tid != 0 && threadSleeps(tid); }))
            << c.what;
        c.act();
        XSync(d, False);
        waiter.join();
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_LT(Clock::now() - start, milliseconds(2'000)) << c.what;
        EXPECT_EQ(rs_cursor_wait_change(0), 1) << c.what << ": reported until read";
        ASSERT_EQ(rs_cursor_get_state(&x, &y, &visible, &handle), 1);
        EXPECT_TRUE(c.seen()) << c.what << ": at " << x << "," << y;
        EXPECT_EQ(rs_cursor_wait_change(0), 0) << c.what << ": read";
    }
    EXPECT_EQ(rs_cursor_wait_change(-1), -1);
}

TEST_F(CursorX11, TransparentCursorIsHidden) {
    showCursor(16, 16, 0, 0, std::vector<uint32_t>(16 * 16, 0));
    int32_t x, y, visible = 1;
    int64_t handle = 0;
    ASSERT_EQ(rs_cursor_get_state(&x, &y, &visible, &handle), 1);
    EXPECT_EQ(visible, 0);
}

TEST_F(CursorX11, WrongArgumentsReturnZeroAndWriteNothing) {
    showCursor(32, 32, 1, 1, std::vector<uint32_t>(32 * 32, argb(255, 1, 2, 3)));
    std::vector<uint8_t> rgba(32 * 32 * 4, 0xEE);
    int32_t w = -1, h = -1, hx = -1, hy = -1;
    EXPECT_EQ(rs_cursor_get_shape(rgba.data(), 32 * 32 * 4 - 1, &w, &h, &hx, &hy), 0);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(rgba[0], 0xEE);
    EXPECT_EQ(rs_cursor_get_shape(nullptr, 4096, &w, &h, &hx, &hy), 0);
    EXPECT_EQ(rs_cursor_get_shape(rgba.data(), 4096, nullptr, &h, &hx, &hy), 0);
    int32_t x = -1, y = -1, visible = -1;
    EXPECT_EQ(rs_cursor_get_state(&x, &y, &visible, nullptr), 0);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(rs_cursor_get_shape(rgba.data(), 32 * 32 * 4, &w, &h, &hx, &hy), 1);
}

// The exports answer 0 (the wait -1) and write nothing when there is no display.
bool cursorExportsRefuseWithoutDisplay() {
    setenv("DISPLAY", ":9999", 1);
    int32_t x = -1, y = -1, visible = -1;
    int64_t handle = -1;
    std::vector<uint8_t> rgba(64 * 64 * 4);
    int32_t w = -1, h = -1, hx = -1, hy = -1;
    return rs_cursor_get_state(&x, &y, &visible, &handle) == 0 && x == -1 && handle == -1 &&
           rs_cursor_get_shape(rgba.data(), 64 * 64 * 4, &w, &h, &hx, &hy) == 0 && w == -1 &&
           rs_cursor_wait_change(10) == -1;
}

// Runs in a fresh process (the "threadsafe" death-test child re-runs only this test), since
// the reader keeps the connection of its first call.
TEST(CursorNoDisplay, ReturnsZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(cursorExportsRefuseWithoutDisplay() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
