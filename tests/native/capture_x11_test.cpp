// Capture, delta and JPEG exports against a real Xvfb: known content is drawn with Xlib on
// the root window and read back through the rs_capture_* exports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_support.h"
#include "rs_capture.h"
#include "support/xvfb.h"

// Xlib's macros (None, Bool, Status...) clash with GoogleTest: include it last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace quorvel::native::test;
using quorvel::test::ScopedDisplay;
using quorvel::test::XvfbDisplay;

// Deleter that lets unique_ptr close the display connection with XCloseDisplay.
struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Draws solid rectangles on the root window of a display.
class Painter {
public:
    // nullptr opens the display named by DISPLAY. On failure the painter tests false and no GC is
    // created.
    explicit Painter(const char* display = nullptr) : dpy_(XOpenDisplay(display)) {
        if (dpy_) gc_ = XCreateGC(dpy_.get(), DefaultRootWindow(dpy_.get()), 0, nullptr);
    }
    // Runs before dpy_ is destroyed, so the GC is freed while its connection is still open.
    ~Painter() {
        if (dpy_) XFreeGC(dpy_.get(), gc_);
    }
    explicit operator bool() const { return dpy_ != nullptr; }

    // rgb is used directly as the X pixel value. XSync waits until the server has processed the
    // fill, so a capture started after fill() returns sees it.
    void fill(int x, int y, int w, int h, uint32_t rgb) {
        XSetForeground(dpy_.get(), gc_, rgb);
        XFillRectangle(dpy_.get(), DefaultRootWindow(dpy_.get()), gc_, x, y,
                       static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(dpy_.get(), False);
    }
    Display* display() const { return dpy_.get(); }

private:
    std::unique_ptr<Display, CloseDisplay> dpy_;
    GC gc_{};
};

struct Bgra {
    uint8_t b, g, r, a;
};

// Frames are tightly packed BGRA with width pixels per row, so pixel (x, y) starts at byte (y *
// width + x) * 4.
Bgra pixelAt(const std::vector<uint8_t>& frame, int width, int x, int y) {
    const uint8_t* p = frame.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Splits 0xRRGGBB into its channels and compares each within the tolerance; alpha is not checked.
void expectColour(const Bgra& p, uint32_t rgb, int tolerance, const std::string& where) {
    EXPECT_NEAR(p.r, (rgb >> 16) & 0xff, tolerance) << where;
    EXPECT_NEAR(p.g, (rgb >> 8) & 0xff, tolerance) << where;
    EXPECT_NEAR(p.b, rgb & 0xff, tolerance) << where;
}

// Owns a buffer handed out by an export and frees it with rs_jpeg_free when the scope ends;
// bytes() copies its contents into a vector.
struct Native {
    uint8_t* data = nullptr;
    int32_t length = 0;
    ~Native() { rs_jpeg_free(data); }
    std::vector<uint8_t> bytes() const { return {data, data + length}; }
};

// The buffer is sized from the current width and height, so capture must already be initialised.
// The reported size is checked only when the call succeeds.
std::vector<uint8_t> grabFrame(int32_t* status, uint32_t timeoutMs = 1000) {
    const int w = rs_capture_get_width(), h = rs_capture_get_height();
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
    int32_t ow = 0, oh = 0;
    *status =
        rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &ow, &oh, timeoutMs);
    if (*status == RS_OK) {
        EXPECT_EQ(ow, w);
        EXPECT_EQ(oh, h);
    }
    return frame;
}

using InitFn = int32_t (*)(int32_t);

// A capture source under test: its init export and the mode number it must report.
struct SourceCase {
    const char* name;
    InitFn init;
    int32_t mode;
};

class CaptureX11 : public ::testing::TestWithParam<SourceCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(painter) << "no X display";
        // Paints the whole 1920x1080 root dark grey, so every test starts from known pixels and
        // both sources see the same screen.
        painter.fill(0, 0, 1920, 1080, 0x202020);
    }
    // Shutting down after each test makes the next one initialise from nothing.
    void TearDown() override { rs_capture_shutdown(); }
    Painter painter;
};

TEST_P(CaptureX11, CapturesDrawnPixels) {
    // Red covers x 10..39 and y 20..59, green covers 1000..1063 by 500..563, and the blue pixel is
    // the last pixel of the screen.
    painter.fill(10, 20, 30, 40, 0xff0000);
    painter.fill(1000, 500, 64, 64, 0x00ff00);
    painter.fill(1919, 1079, 1, 1, 0x0000ff);
    ASSERT_EQ(GetParam().init(0), RS_OK);
    EXPECT_EQ(rs_capture_get_mode(), GetParam().mode);
    EXPECT_EQ(rs_capture_get_width(), 1920);
    EXPECT_EQ(rs_capture_get_height(), 1080);
    EXPECT_EQ(rs_capture_get_origin_x(), 0);
    EXPECT_EQ(rs_capture_get_origin_y(), 0);

    int32_t status = -1;
    auto frame = grabFrame(&status);
    ASSERT_EQ(status, RS_OK);
    expectColour(pixelAt(frame, 1920, 10, 20), 0xff0000, 0, "red corner");
    // (39, 59) is the red rectangle's last pixel and (40, 60) the first one outside it, so an
    // off-by-one in the copy shows up.
    expectColour(pixelAt(frame, 1920, 39, 59), 0xff0000, 0, "red far corner");
    expectColour(pixelAt(frame, 1920, 40, 60), 0x202020, 0, "outside red");
    expectColour(pixelAt(frame, 1920, 1063, 563), 0x00ff00, 0, "green");
    expectColour(pixelAt(frame, 1920, 1919, 1079), 0x0000ff, 0, "last pixel");
    // Samples a grid every 89 columns and 97 rows; every captured pixel must be opaque.
    for (int y = 0; y < 1080; y += 97) {
        for (int x = 0; x < 1920; x += 89)
            ASSERT_EQ(pixelAt(frame, 1920, x, y).a, 255) << x << "," << y;
    }

    // A repaint of the same area must appear in the next frame; the longer wait gives the source
    // time to notice the change.
    painter.fill(10, 20, 30, 40, 0xffff00);
    frame = grabFrame(&status, 2000);
    ASSERT_EQ(status, RS_OK);
    expectColour(pixelAt(frame, 1920, 10, 20), 0xffff00, 0, "repainted");
}

TEST_P(CaptureX11, OneChangedPixelGivesOneTile) {
    ASSERT_EQ(GetParam().init(0), RS_OK);
    {
        Native first;
        // The first delta after init is a keyframe even though none was requested.
        ASSERT_EQ(rs_capture_get_frame_delta(80, 1000, 0, &first.data, &first.length), RS_OK);
        auto p = readPacket(first.data, static_cast<size_t>(first.length));
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->flags, 1) << "first packet after init is a full frame";
        ASSERT_EQ(p->rects.size(), 1u);
        EXPECT_EQ(p->rects[0].w, 1920);
        EXPECT_EQ(p->rects[0].h, 1080);
    }
    // The pixel at (700, 300) lies in the 64x64 tile that starts at (640, 256): 700 / 64 = 10 and
    // 300 / 64 = 4, each multiplied by 64.
    painter.fill(700, 300, 1, 1, 0xffffff);
    Native delta;
    ASSERT_EQ(rs_capture_get_frame_delta(80, 2000, 0, &delta.data, &delta.length), RS_OK);
    auto p = readPacket(delta.data, static_cast<size_t>(delta.length));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->flags, 0);
    ASSERT_EQ(p->rects.size(), 1u);
    const auto& r = p->rects[0];
    EXPECT_EQ(r.x, 640);
    EXPECT_EQ(r.y, 256);
    EXPECT_EQ(r.w, 64);
    EXPECT_EQ(r.h, 64);
    auto img = decodeJpeg(r.jpeg);
    ASSERT_TRUE(img.has_value());
    // Tiles are expected at full chroma resolution (4:4:4), unlike the whole-frame JPEG below,
    // which uses 4:2:0.
    EXPECT_EQ(img->subsampling, TJSAMP_444);
    // Tile corner (0, 0) is screen (640, 256), which was not drawn on; the tolerance of 8 allows
    // for JPEG loss.
    expectColour(pixelAt(img->bgra, 64, 0, 0), 0x202020, 8, "unchanged corner of the tile");
    // The white pixel sits at (700 - 640, 300 - 256) = (60, 44) in the tile. Compression spreads
    // it, so only green above 0x60 is required.
    EXPECT_GT(pixelAt(img->bgra, 64, 60, 44).g, 0x60) << "the white pixel shows in its tile";

    // Nothing drawn since: nothing new, and the outputs stay cleared.
    Native idle;
    // Non-null, non-zero outputs before the call show that RS_NOTHING_NEW clears them.
    idle.data = reinterpret_cast<uint8_t*>(&idle);
    idle.length = 7;
    EXPECT_EQ(rs_capture_get_frame_delta(80, 100, 0, &idle.data, &idle.length), RS_NOTHING_NEW);
    EXPECT_EQ(idle.data, nullptr);
    EXPECT_EQ(idle.length, 0);

    // A keyframe request on an unchanged screen re-sends the last image as a full frame.
    Native key;
    ASSERT_EQ(rs_capture_get_frame_delta(80, 100, 1, &key.data, &key.length), RS_OK);
    auto k = readPacket(key.data, static_cast<size_t>(key.length));
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->flags, 1);
}

TEST_P(CaptureX11, WholeFrameJpeg) {
    // The left half is painted before init, so the first image already holds it.
    painter.fill(0, 0, 960, 1080, 0x3060c0);
    ASSERT_EQ(GetParam().init(0), RS_OK);
    Native jpeg;
    int32_t w = 0, h = 0;
    ASSERT_EQ(rs_capture_get_frame_jpeg(80, 1000, &w, &h, &jpeg.data, &jpeg.length), RS_OK);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    ASSERT_GE(jpeg.length, 2);
    EXPECT_EQ(jpeg.data[0], 0xFF);
    EXPECT_EQ(jpeg.data[1], 0xD8);
    auto img = decodeJpeg(jpeg.bytes());
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, 1920);
    EXPECT_EQ(img->height, 1080);
    EXPECT_EQ(img->subsampling, TJSAMP_420);
    // The samples at x 400 and x 1500 lie far from the colour edge at x 960, where JPEG blurring
    // would shift values; the tolerance is 6.
    expectColour(pixelAt(img->bgra, 1920, 400, 400), 0x3060c0, 6, "left half");
    expectColour(pixelAt(img->bgra, 1920, 1500, 400), 0x202020, 6, "right half");
}

TEST_P(CaptureX11, ReinitialisingSendsFullFrameAgain) {
    ASSERT_EQ(GetParam().init(0), RS_OK);
    Native first;
    // The first packet is discarded. Even with the keyframe argument at 0, the second init must
    // force a full frame.
    ASSERT_EQ(rs_capture_get_frame_delta(70, 1000, 0, &first.data, &first.length), RS_OK);
    ASSERT_EQ(GetParam().init(0), RS_OK);
    Native again;
    ASSERT_EQ(rs_capture_get_frame_delta(70, 1000, 0, &again.data, &again.length), RS_OK);
    auto p = readPacket(again.data, static_cast<size_t>(again.length));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->flags, 1);
}

// Runs every CaptureX11 test once per source, each instance named after its source: mode 1 is the
// duplication source and mode 2 the GDI one.
INSTANTIATE_TEST_SUITE_P(Sources, CaptureX11,
                         ::testing::Values(SourceCase{"duplication", rs_capture_init, 1},
                                           SourceCase{"gdi", rs_capture_init_gdi, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reuses the CaptureX11 painter and teardown for tests that choose their source themselves.
class DuplicationX11 : public CaptureX11 {};

TEST_F(DuplicationX11, WaitsForDamage) {
    ASSERT_EQ(rs_capture_init(0), RS_OK);
    int32_t status = -1;
    // The first grab returns at once; a 150 ms wait on the unchanged screen must then end with
    // RS_NOTHING_NEW.
    grabFrame(&status, 1000);
    ASSERT_EQ(status, RS_OK) << "the first acquisition copies at once";
    grabFrame(&status, 150);
    EXPECT_EQ(status, RS_NOTHING_NEW) << "an idle screen times out";
    // Pointer moves alone are not a new image.
    XWarpPointer(painter.display(), None, DefaultRootWindow(painter.display()), 0, 0, 0, 0, 300,
                 300);
    XWarpPointer(painter.display(), None, DefaultRootWindow(painter.display()), 0, 0, 0, 0, 310,
                 320);
    // XSync makes sure both warps have reached the server before the next grab starts waiting.
    XSync(painter.display(), False);
    grabFrame(&status, 150);
    EXPECT_EQ(status, RS_NOTHING_NEW) << "the pointer moved";

    // Damage outside the call wakes a waiting call.
    std::thread drawer([] {
        // Draws from a second thread on its own display connection, 100 ms after the grab below
        // has begun waiting.
        Painter late;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        late.fill(5, 5, 10, 10, 0x00ffff);
    });
    const auto start = std::chrono::steady_clock::now();
    // The timeout is 20 s but the wait must stay under 10 s, so the call has to return because of
    // the damage, not because its timeout ran out.
    auto frame = grabFrame(&status, 20000);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The thread is joined before the ASSERT so a failing assertion never leaves it running.
    drawer.join();
    ASSERT_EQ(status, RS_OK);
    EXPECT_LT(waited, std::chrono::seconds(10));
    expectColour(pixelAt(frame, 1920, 6, 6), 0x00ffff, 0, "drawn while waiting");
}

TEST_F(DuplicationX11, GdiSourceNeverReportsNothingNew) {
    ASSERT_EQ(rs_capture_init_gdi(0), RS_OK);
    int32_t status = -1;
    for (int i = 0; i < 3; ++i) {
        // With timeout 0 and an unchanged screen, the GDI source copies every time and still
        // returns RS_OK.
        grabFrame(&status, 0);
        EXPECT_EQ(status, RS_OK);
    }
    Native first, second;
    ASSERT_EQ(rs_capture_get_frame_delta(80, 0, 0, &first.data, &first.length), RS_OK);
    // The delta export compares against the previous image, so the second call finds no change.
    EXPECT_EQ(rs_capture_get_frame_delta(80, 0, 0, &second.data, &second.length), RS_NOTHING_NEW)
        << "the delta export still reports an unchanged screen";
}

// Every export of the capture family in the wrong state.
TEST(CaptureStatusCodes, WrongState) {
    // Starting from shutdown puts every export in the uninitialised state, whatever earlier tests
    // left behind.
    rs_capture_shutdown();
    EXPECT_EQ(rs_capture_get_mode(), 0);
    EXPECT_EQ(rs_capture_get_width(), 0);
    EXPECT_EQ(rs_capture_get_height(), 0);
    EXPECT_EQ(rs_capture_get_origin_x(), 0);
    EXPECT_EQ(rs_capture_get_origin_y(), 0);

    std::vector<uint8_t> buffer(64);
    int32_t w = -1, h = -1;
    EXPECT_EQ(rs_capture_get_frame(buffer.data(), 64, &w, &h, 10), RS_NOT_INITIALISED);
    // Non-null, non-zero outputs set before each call show that the export clears them on failure.
    uint8_t marker = 0;
    uint8_t* data = &marker;
    int32_t length = 99;
    EXPECT_EQ(rs_capture_get_frame_jpeg(80, 10, &w, &h, &data, &length), RS_NOT_INITIALISED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    data = &marker;
    length = 99;
    EXPECT_EQ(rs_capture_get_frame_delta(80, 10, 1, &data, &length), RS_NOT_INITIALISED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    // Freeing a null pointer is called here and must simply return.
    rs_jpeg_free(nullptr);

    // Past the last monitor: failed, mode stays 0.
    EXPECT_EQ(rs_capture_init(7), RS_FAILED);
    // Index 7 lies past the one screen of this display; a failed init leaves the mode at 0.
    EXPECT_EQ(rs_capture_get_mode(), 0);
    EXPECT_EQ(rs_capture_init_gdi(7), RS_FAILED);
    EXPECT_EQ(rs_capture_get_mode(), 0);
    EXPECT_EQ(rs_capture_init(-1), RS_FAILED);

    // A buffer one byte short captures nothing.
    for (InitFn init : {rs_capture_init, rs_capture_init_gdi}) {
        ASSERT_EQ(init(0), RS_OK);
        const int32_t needed = rs_capture_get_width() * rs_capture_get_height() * 4;
        // needed is width * height * 4. A buffer one byte short must be rejected without being
        // written, as the 0xAB fill and the unchanged w show.
        std::vector<uint8_t> shortBuffer(static_cast<size_t>(needed) - 1, 0xAB);
        w = h = -1;
        EXPECT_EQ(rs_capture_get_frame(shortBuffer.data(), needed - 1, &w, &h, 10),
                  RS_BUFFER_TOO_SMALL);
        EXPECT_EQ(shortBuffer[0], 0xAB);
        EXPECT_EQ(w, -1);
        // Null output pointers fail even while capture is initialised.
        EXPECT_EQ(rs_capture_get_frame_delta(80, 10, 0, nullptr, nullptr), RS_FAILED)
            << "null outputs";
    }
    rs_capture_shutdown();
    EXPECT_EQ(rs_capture_get_mode(), 0);

    // No display at all.
    {
        // With ScopedDisplay set to ":9999", the test expects enumeration to report -1 and both
        // inits to fail.
        ScopedDisplay none(":9999");
        int32_t idx[4], ws[4], hs[4], prim[4], ls[4], ts[4];
        EXPECT_EQ(rs_capture_enumerate_monitors(idx, ws, hs, prim, ls, ts, 4), -1);
        EXPECT_EQ(rs_capture_init(0), RS_FAILED);
        EXPECT_EQ(rs_capture_init_gdi(0), RS_FAILED);
        EXPECT_EQ(rs_capture_get_mode(), 0);
    }
}

// The display going away is reported like a desktop switch: access lost once, then not
// initialised; the plain copy source reports a failure.
TEST(CaptureServerGone, AccessLostThenNotInitialised) {
    // A 640x480 Xvfb of the test's own, so stopping it leaves the shared display alone.
    XvfbDisplay xvfb("640x480x24");
    ASSERT_FALSE(xvfb.name().empty());
    ScopedDisplay scoped(xvfb.name());
    ASSERT_EQ(rs_capture_init(0), RS_OK);
    int32_t status = -1;
    grabFrame(&status);
    ASSERT_EQ(status, RS_OK);
    // Stopping the server while initialised makes the duplication source return RS_ACCESS_LOST on
    // the next grab, then RS_NOT_INITIALISED until init is called again.
    xvfb.stop();
    grabFrame(&status, 2000);
    EXPECT_EQ(status, RS_ACCESS_LOST);
    grabFrame(&status, 10);
    EXPECT_EQ(status, RS_NOT_INITIALISED);
    rs_capture_shutdown();
}

TEST(CaptureServerGone, ScreenCopyFails) {
    XvfbDisplay xvfb("640x480x24");
    ASSERT_FALSE(xvfb.name().empty());
    ScopedDisplay scoped(xvfb.name());
    ASSERT_EQ(rs_capture_init_gdi(0), RS_OK);
    // The GDI source has no lost-access status: the grab after the server stops returns RS_FAILED.
    xvfb.stop();
    int32_t status = -1;
    grabFrame(&status);
    EXPECT_EQ(status, RS_FAILED);
    rs_capture_shutdown();
}

TEST(CaptureMonitors, SingleScreen) {
    int32_t idx[4], ws[4], hs[4], prim[4], ls[4], ts[4];
    ASSERT_EQ(rs_capture_enumerate_monitors(idx, ws, hs, prim, ls, ts, 4), 1);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(ws[0], 1920);
    EXPECT_EQ(hs[0], 1080);
    EXPECT_EQ(prim[0], 1);
    EXPECT_EQ(ls[0], 0);
    EXPECT_EQ(ts[0], 0);
    // With null arrays and capacity 0 nothing is written, yet the count is still returned.
    EXPECT_EQ(
        rs_capture_enumerate_monitors(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1);
}

// An X11 desktop asks its user nothing before a capture: the question answers yes at once and
// starts nothing.
TEST(CaptureDesktopConsent, X11AsksNobody) {
    const auto asked = std::chrono::steady_clock::now();
    // Must return within a second and leave capture uninitialised.
    EXPECT_EQ(rs_capture_ask_consent(), RS_CONSENT_GIVEN);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(rs_capture_get_mode(), RS_MODE_NONE);
}

// RandR monitors on a wide screen of the test's own Xvfb: two side by side, then a layout
// change while capturing.
class MultiMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
        display = std::make_unique<ScopedDisplay>(xvfb.name());
        // Splits the 2560x1024 screen into "left", 1280x1024 at 0,0, and "right", 1024x768 at
        // 1280,0; each number after a slash is the physical size in millimetres that xrandr's
        // geometry takes.
        ASSERT_EQ(xrandr("--setmonitor left 1280/338x1024/270+0+0 screen"), 0);
        ASSERT_EQ(xrandr("--setmonitor right 1024/270x768/203+1280+0 none"), 0);
    }
    void TearDown() override { rs_capture_shutdown(); }

    int xrandr(const std::string& args) {
        // Targets this fixture's Xvfb by setting DISPLAY for the command only; output is discarded
        // and the exit status returned.
        const std::string cmd = "DISPLAY=" + xvfb.name() + " xrandr " + args + " >/dev/null 2>&1";
        return std::system(cmd.c_str());
    }

    struct Monitor {
        int32_t index, width, height, primary, left, top;
    };
    std::vector<Monitor> enumerate() {
        int32_t idx[16], ws[16], hs[16], prim[16], ls[16], ts[16];
        // n is the full monitor count and can exceed the capacity, so only min(n, 16) entries are
        // read.
        const int32_t n = rs_capture_enumerate_monitors(idx, ws, hs, prim, ls, ts, 16);
        std::vector<Monitor> out;
        for (int32_t i = 0; i < std::min(n, 16); ++i)
            out.push_back({idx[i], ws[i], hs[i], prim[i], ls[i], ts[i]});
        return out;
    }
    // Finds a monitor by its left edge, since the tests do not rely on enumeration order; returns
    // -1 when none matches.
    int indexAt(int32_t left) {
        for (const auto& m : enumerate()) {
            if (m.left == left) return m.index;
        }
        return -1;
    }

    // Declared before display, so the server starts first and outlives the ScopedDisplay, which is
    // destroyed first.
    XvfbDisplay xvfb{"2560x1024x24"};
    std::unique_ptr<ScopedDisplay> display;
};

TEST_F(MultiMonitor, EnumeratesOriginsAndPrimary) {
    auto monitors = enumerate();
    ASSERT_EQ(monitors.size(), 2u);
    for (size_t i = 0; i < monitors.size(); ++i) {
        // Indexes are expected to run 0, 1 in enumeration order.
        EXPECT_EQ(monitors[i].index, static_cast<int32_t>(i));
        const Monitor& m = monitors[i];
        if (m.left == 0) {
            EXPECT_EQ(m.width, 1280);
            EXPECT_EQ(m.height, 1024);
            // The test expects the left monitor to be the primary one.
            EXPECT_EQ(m.primary, 1);
        } else {
            EXPECT_EQ(m.left, 1280);
            EXPECT_EQ(m.top, 0);
            EXPECT_EQ(m.width, 1024);
            EXPECT_EQ(m.height, 768);
            EXPECT_EQ(m.primary, 0);
        }
    }
    // Capacity smaller than the count: the count, and only the first entry written.
    int32_t idx[2] = {-5, -5}, ws[2], hs[2], prim[2], ls[2], ts[2];
    EXPECT_EQ(rs_capture_enumerate_monitors(idx, ws, hs, prim, ls, ts, 1), 2);
    // Only idx[0] may be written; the -5 in idx[1] must survive.
    EXPECT_EQ(idx[1], -5);
}

TEST_F(MultiMonitor, CapturesTheChosenMonitorAtItsOrigin) {
    Painter painter(xvfb.name().c_str());
    ASSERT_TRUE(painter);
    painter.fill(0, 0, 2560, 1024, 0x000000);
    // A 2x2 orange mark at root (1285, 7), which is (5, 7) inside the right monitor.
    painter.fill(1280 + 5, 7, 2, 2, 0xff8000);
    const int right = indexAt(1280);
    ASSERT_GE(right, 0);
    // Both sources run against the same monitor, and each init replaces the previous source.
    for (InitFn init : {rs_capture_init_gdi, rs_capture_init}) {
        ASSERT_EQ(init(right), RS_OK);
        EXPECT_EQ(rs_capture_get_origin_x(), 1280);
        EXPECT_EQ(rs_capture_get_origin_y(), 0);
        EXPECT_EQ(rs_capture_get_width(), 1024);
        EXPECT_EQ(rs_capture_get_height(), 768);
        int32_t status = -1;
        auto frame = grabFrame(&status);
        ASSERT_EQ(status, RS_OK);
        // The frame is the monitor's 1024 pixels wide, so the mark appears at local (5, 7) while
        // (4, 7) stays black.
        expectColour(pixelAt(frame, 1024, 5, 7), 0xff8000, 0,
                     "drawn at the monitor's origin + (5, 7)");
        expectColour(pixelAt(frame, 1024, 4, 7), 0x000000, 0, "left of it");
    }
}

TEST_F(MultiMonitor, LayoutChangeIsAccessLostOnce) {
    ASSERT_EQ(rs_capture_init(indexAt(0)), RS_OK);
    int32_t status = -1;
    grabFrame(&status);
    ASSERT_EQ(status, RS_OK);
    // Deleting the right monitor changes the layout while the left one is being captured.
    ASSERT_EQ(xrandr("--delmonitor right"), 0);
    // Gives the source up to 5 s to notice the layout change.
    grabFrame(&status, 5000);
    EXPECT_EQ(status, RS_ACCESS_LOST);
    grabFrame(&status, 10);
    EXPECT_EQ(status, RS_NOT_INITIALISED);
    // After access is lost the getters keep the old mode and size; only a new init changes them,
    // and that init then captures normally.
    EXPECT_EQ(rs_capture_get_mode(), 1) << "the mode stays until the caller initialises again";
    EXPECT_EQ(rs_capture_get_width(), 1280) << "the getters change only through initialisation";
    ASSERT_EQ(rs_capture_init(indexAt(0)), RS_OK);
    grabFrame(&status);
    EXPECT_EQ(status, RS_OK);
}

}  // namespace
