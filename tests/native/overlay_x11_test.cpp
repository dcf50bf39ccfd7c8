// The overlay window on the test's Xvfb, through the library's exports: what the screen shows
// (read back from the root window), where clicks go, what stays on top, what the library's own
// capture sends, and how drawings fade. One process: the overlay window lives until it exits.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rs_capture.h"
#include "rs_overlay.h"

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!cond()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

class OverlayX11 : public ::testing::Test {
protected:
    void SetUp() override {
        d_.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(d_) << "no X display (the test runs under scripts/with-xvfb)";
        root_ = DefaultRootWindow(d_.get());
        rs_overlay_clear();
    }
    void TearDown() override {
        rs_overlay_clear();
        if (d_) {
            for (Window w : windows_) XDestroyWindow(d_.get(), w);
            XSync(d_.get(), False);
        }
    }

    Rgb pixel(int x, int y) {
        XImage* img = XGetImage(d_.get(), root_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return {-1, -1, -1};
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                static_cast<int>(p & 0xFF)};
    }

    // Colours shown opaque after un-premultiplying may be off by a unit or two.
    static bool near(Rgb a, Rgb b) {
        return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
    }
    bool showsAt(int x, int y, Rgb want,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return waitUntil([&] { return near(pixel(x, y), want); }, limit);
    }

    // A plain window of the given colour that records button presses.
    Window window(int x, int y, int w, int h, unsigned long colour, bool overrideRedirect = true) {
        XSetWindowAttributes a{};
        a.override_redirect = overrideRedirect ? True : False;
        a.background_pixel = colour;
        a.event_mask = ButtonPressMask;
        Window win =
            XCreateWindow(d_.get(), root_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapRaised(d_.get(), win);
        XSync(d_.get(), False);
        windows_.push_back(win);
        return win;
    }

    // The overlay window: the top-level of class QuorvelScreenOverlay.
    Window overlayWindow() {
        Window rootRet, parent, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(d_.get(), root_, &rootRet, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) {
                XClassHint hint{};
                if (XGetClassHint(d_.get(), children[i], &hint)) {
                    if (hint.res_class && std::strcmp(hint.res_class, "QuorvelScreenOverlay") == 0)
                        found = children[i];
                    XFree(hint.res_name);
                    XFree(hint.res_class);
                }
            }
            XFree(children);
        }
        return found;
    }

    bool overlayViewable() {
        const Window w = overlayWindow();
        XWindowAttributes attrs{};
        return w && XGetWindowAttributes(d_.get(), w, &attrs) && attrs.map_state == IsViewable;
    }

    // The top-most mapped child of the root.
    Window topWindow() {
        Window rootRet, parent, *children = nullptr;
        unsigned n = 0;
        Window top = 0;
        if (XQueryTree(d_.get(), root_, &rootRet, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) {
                XWindowAttributes attrs{};
                if (XGetWindowAttributes(d_.get(), children[i], &attrs) &&
                    attrs.map_state == IsViewable)
                    top = children[i];
            }
            XFree(children);
        }
        return top;
    }

    void saveScreenshot(const char* name) {
        const char* dir = std::getenv("QUORVEL_OVERLAY_SHOTS");
        if (!dir) return;
        const int w = DisplayWidth(d_.get(), 0), h = DisplayHeight(d_.get(), 0);
        XImage* img = XGetImage(d_.get(), root_, 0, 0, static_cast<unsigned>(w),
                                static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (!img) return;
        std::ofstream out(std::string(dir) + "/" + name + ".ppm", std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                const char rgb[3] = {static_cast<char>((p >> 16) & 0xFF),
                                     static_cast<char>((p >> 8) & 0xFF),
                                     static_cast<char>(p & 0xFF)};
                out.write(rgb, 3);
            }
        XDestroyImage(img);
    }

    std::unique_ptr<Display, DisplayCloser> d_;
    Window root_ = 0;
    std::vector<Window> windows_;
};

constexpr Rgb kRed{0xFF, 0x52, 0x52};
constexpr Rgb kBlue{0x20, 0x40, 0xC0};
constexpr unsigned long kBluePixel = 0x2040C0;

void arrow(int64_t key, float x0, float y0, float x1, float y1) {
    rs_overlay_annotation(RS_OVERLAY_START, key, RS_OVERLAY_ARROW, x0, y0);
    rs_overlay_annotation(RS_OVERLAY_POINT, key, RS_OVERLAY_ARROW, (x0 + x1) / 2, (y0 + y1) / 2);
    rs_overlay_annotation(RS_OVERLAY_POINT, key, RS_OVERLAY_ARROW, x1, y1);
}

TEST_F(OverlayX11, ArrowOnScreenClickThroughKeptOnTopAndFadesAway) {
    window(0, 0, 640, 480, kBluePixel);
    ASSERT_TRUE(showsAt(200, 100, kBlue));

    // Without a monitor origin nothing is shown.
    arrow(1, 100, 100, 300, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pixel(200, 100), kBlue);
    EXPECT_FALSE(overlayViewable());

    ASSERT_EQ(rs_overlay_set_origin(10, 10), 1);
    arrow(1, 100, 100, 300, 100);
    ASSERT_TRUE(showsAt(200, 100, kRed)) << pixel(200, 100);
    EXPECT_EQ(pixel(200, 140), kBlue);  // beside the arrow the desktop shows through

    // The window: override-redirect, 32-bit, no input region.
    const Window ov = overlayWindow();
    ASSERT_TRUE(ov);
    XWindowAttributes attrs{};
    ASSERT_TRUE(XGetWindowAttributes(d_.get(), ov, &attrs));
    EXPECT_TRUE(attrs.override_redirect);
    EXPECT_EQ(attrs.depth, 32);
    int count = -1, ordering = 0;
    XRectangle* input = XShapeGetRectangles(d_.get(), ov, ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0);
    if (input) XFree(input);

    // A click on the arrow reaches the window below.
    const Window below = windows_.front();
    XSelectInput(d_.get(), below, ButtonPressMask);
    XTestFakeMotionEvent(d_.get(), 0, 200, 100, 0);
    XTestFakeButtonEvent(d_.get(), 1, True, 0);
    XTestFakeButtonEvent(d_.get(), 1, False, 0);
    XSync(d_.get(), False);
    XEvent ev{};
    const bool clicked =
        waitUntil([&] { return XCheckTypedWindowEvent(d_.get(), below, ButtonPress, &ev) == True; },
                  std::chrono::seconds(5));
    EXPECT_TRUE(clicked);

    // A window mapped later goes below the drawing again.
    window(150, 50, 200, 200, 0x00FF00);
    EXPECT_TRUE(waitUntil([&] { return topWindow() == ov; }, std::chrono::seconds(5)));
    EXPECT_TRUE(showsAt(200, 100, kRed));

    // After the pen is lifted the arrow fades and is gone after 4 s; the window hides.
    rs_overlay_annotation(RS_OVERLAY_END, 1, RS_OVERLAY_ARROW, 0, 0);
    EXPECT_TRUE(waitUntil([&] { return !(pixel(200, 100) == kRed); }, std::chrono::seconds(6)));
    EXPECT_TRUE(waitUntil([&] { return !overlayViewable(); }, std::chrono::seconds(6)));
}

TEST_F(OverlayX11, LibraryCaptureNeverContainsTheOverlay) {
    window(0, 0, 640, 480, kBluePixel);
    ASSERT_TRUE(showsAt(200, 100, kBlue));
    ASSERT_EQ(rs_overlay_set_origin(0, 0), 1);
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared-memory source" : "plain GetImage source");
        ASSERT_EQ(shm ? rs_capture_init(0) : rs_capture_init_gdi(0), RS_OK);
        const int w = rs_capture_get_width(), h = rs_capture_get_height();
        std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
        int32_t fw = 0, fh = 0;
        // A clean frame first, as a running share has.
        ASSERT_EQ(
            rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &fw, &fh, 500),
            RS_OK);
        arrow(shm ? 2 : 3, 100, 100, 300, 100);
        rs_overlay_cursor(400, 300);
        ASSERT_TRUE(showsAt(200, 100, kRed));
        ASSERT_TRUE(showsAt(400, 300, kRed));
        int32_t status = RS_NOTHING_NEW;
        for (int i = 0; i < 5 && status != RS_OK; ++i)
            status = rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &fw,
                                          &fh, 200);
        if (status == RS_OK) {
            auto bgr = [&](int x, int y) {
                const uint8_t* p = frame.data() + (static_cast<size_t>(y) * fw + x) * 4;
                return Rgb{p[2], p[1], p[0]};
            };
            EXPECT_EQ(bgr(200, 100), kBlue);
            EXPECT_EQ(bgr(400, 300), kBlue);
            EXPECT_EQ(bgr(296, 101), kBlue);  // the head
        } else {
            // The shared-memory source sends nothing when the damage it sees leaves the
            // picture unchanged: that is also a frame without the overlay.
            EXPECT_EQ(status, RS_NOTHING_NEW);
        }
        rs_capture_shutdown();
        rs_overlay_clear();
        ASSERT_TRUE(showsAt(200, 100, kBlue));
    }
}

TEST_F(OverlayX11, ShapesAndGuideCursorScreenshot) {
    window(0, 0, 640, 480, 0xF0F0F0);
    ASSERT_EQ(rs_overlay_set_origin(0, 0), 1);
    arrow(10, 60, 60, 260, 160);
    rs_overlay_annotation(RS_OVERLAY_START, 11, RS_OVERLAY_CIRCLE, 420, 120);
    rs_overlay_annotation(RS_OVERLAY_POINT, 11, RS_OVERLAY_CIRCLE, 480, 140);
    rs_overlay_annotation(RS_OVERLAY_START, 12, RS_OVERLAY_HIGHLIGHT, 80, 320);
    for (int i = 1; i <= 40; ++i)
        rs_overlay_annotation(RS_OVERLAY_POINT, 12, RS_OVERLAY_HIGHLIGHT, 80.0f + i * 10,
                              320.0f + 30 * static_cast<float>(std::sin(i / 4.0)));
    rs_overlay_cursor(560, 400);
    // An end event carries the shape arrow: the circle stays a circle.
    rs_overlay_annotation(RS_OVERLAY_END, 11, RS_OVERLAY_ARROW, 0, 0);
    EXPECT_TRUE(showsAt(160, 110, kRed));
    // The ring passes through (420 + 63, 120) on the right; its centre stays clear.
    EXPECT_TRUE(showsAt(420 + 63, 120, kRed));
    EXPECT_EQ(pixel(420, 120), (Rgb{0xF0, 0xF0, 0xF0}));
    // The highlight is yellow along its whole path; the guide dot red with a white edge.
    EXPECT_TRUE(showsAt(80, 320, Rgb{0xFF, 0xEB, 0x3B}));
    EXPECT_TRUE(showsAt(480, 320 + static_cast<int>(30 * std::sin(10.0)), Rgb{0xFF, 0xEB, 0x3B}));
    EXPECT_TRUE(showsAt(560, 400, kRed));
    EXPECT_TRUE(showsAt(570, 400, Rgb{0xFF, 0xFF, 0xFF}));
    saveScreenshot("overlay_shapes");
}

}  // namespace
