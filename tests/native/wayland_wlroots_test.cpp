// The native exports on a Wayland session of a headless sway: the library must pick the
// wlroots backends by itself (from the session's environment), capture what Wayland clients
// show, and deliver pointer and keys to a Wayland client (wev, whose log is read back).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rs_capture.h"
#include "rs_cursor.h"
#include "rs_input.h"
#include "support/child_process.h"
#include "support/sway_session.h"
#include "support/wait_until.h"
#include "support/wev_log.h"

namespace {

using namespace std::chrono_literals;
using quorvel::test::ChildProcess;
using quorvel::test::SwaySession;
using quorvel::test::waitUntil;
using quorvel::test::WevLog;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Colour {
    uint8_t r, g, b;
};

// The share of pixels of a B, G, R, A frame that have colour c (the pointer, drawn into the
// frame, may cover a few).
double shareOf(const std::vector<uint8_t>& frame, Colour c) {
    size_t hits = 0;
    const size_t pixels = frame.size() / 4;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &frame[i * 4];
        if (p[0] == c.b && p[1] == c.g && p[2] == c.r && p[3] == 255) ++hits;
    }
    return pixels ? static_cast<double>(hits) / static_cast<double>(pixels) : 0.0;
}

class WaylandWlroots : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SwaySession::Options options;
        options.width = kWidth;
        options.height = kHeight;
        options.background = "#204080";
        sway_ = new SwaySession(options);
        // The host's layout, for the keys that travel by their place.
        setenv("XKB_DEFAULT_LAYOUT", "de", 1);
        // The library picks its backends once per process, from this environment.
        if (sway_->running()) sway_->exportToThisProcess();
    }
    static void TearDownTestSuite() {
        rs_capture_shutdown();
        delete sway_;
        sway_ = nullptr;
    }
    void SetUp() override {
        if (!sway_->running()) GTEST_SKIP() << "no Wayland compositor: " << sway_->error();
    }

    // One frame from the active source into last_ (kept when nothing new came).
    static int32_t grab(uint32_t timeoutMs) {
        last_.resize(size_t{kWidth} * kHeight * 4);
        int32_t w = 0, h = 0;
        const int32_t status = rs_capture_get_frame(
            last_.data(), static_cast<int32_t>(last_.size()), &w, &h, timeoutMs);
        if (status == RS_OK) lastValid_ = w == kWidth && h == kHeight;
        return status;
    }

    // Frames until the picture has at least `share` of colour c.
    static bool waitForColour(Colour c, double share, std::chrono::milliseconds limit) {
        return waitUntil(
            [&] {
                const int32_t status = grab(200);
                return (status == RS_OK || status == RS_NOTHING_NEW) && lastValid_ &&
                       shareOf(last_, c) >= share;
            },
            limit);
    }

    static SwaySession* sway_;
    static std::vector<uint8_t> last_;
    static bool lastValid_;
};

SwaySession* WaylandWlroots::sway_ = nullptr;
std::vector<uint8_t> WaylandWlroots::last_;
bool WaylandWlroots::lastValid_ = false;

TEST_F(WaylandWlroots, EnumeratesTheCompositorsOutput) {
    int32_t idx[4], w[4], h[4], primary[4], left[4], top[4];
    ASSERT_EQ(rs_capture_enumerate_monitors(idx, w, h, primary, left, top, 4), 1);
    EXPECT_EQ(w[0], kWidth);
    EXPECT_EQ(h[0], kHeight);
    EXPECT_EQ(primary[0], 1);
    EXPECT_EQ(left[0], 0);
    EXPECT_EQ(top[0], 0);
}

TEST_F(WaylandWlroots, EventDrivenSourceSeesClientsPictureAndItsChanges) {
    ASSERT_EQ(rs_capture_init(0), RS_OK);
    EXPECT_EQ(rs_capture_get_mode(), RS_MODE_DUPLICATION);
    EXPECT_EQ(rs_capture_get_width(), kWidth);
    EXPECT_EQ(rs_capture_get_height(), kHeight);
    // A caller that never waits (time-out 0) still gets the first frame.
    lastValid_ = false;
    EXPECT_TRUE(waitUntil([] { return grab(0) == RS_OK; }, 10s));
    // swaybg, a Wayland client, fills the output with the configured colour.
    ASSERT_TRUE(waitForColour({0x20, 0x40, 0x80}, 0.98, 20s));

    // Nothing changes: the source waits out its time-out without a frame.
    std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 4);
    int32_t w = 0, h = 0;
    int32_t status = RS_OK;
    for (int i = 0; i < 20 && status == RS_OK; ++i) {
        status =
            rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, 300);
    }
    EXPECT_EQ(status, RS_NOTHING_NEW);

    // A new picture wakes the waiting source.
    ASSERT_TRUE(sway_->command("output HEADLESS-1 bg #c03010 solid_color"));
    EXPECT_TRUE(waitForColour({0xc0, 0x30, 0x10}, 0.98, 20s));

    // Delta packets from the same source: the first is a full frame.
    uint8_t* data = nullptr;
    int32_t length = 0;
    ASSERT_EQ(rs_capture_get_frame_delta(70, 500, 1, &data, &length), RS_OK);
    EXPECT_GT(length, 16);
    rs_jpeg_free(data);
}

TEST_F(WaylandWlroots, PlainSourceCopiesAtOnce) {
    ASSERT_EQ(rs_capture_init_gdi(0), RS_OK);
    EXPECT_EQ(rs_capture_get_mode(), RS_MODE_SCREEN_COPY);
    std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 4);
    for (int i = 0; i < 3; ++i) {
        int32_t w = 0, h = 0;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, 0),
                  RS_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(w, kWidth);
        EXPECT_EQ(h, kHeight);
    }
    rs_capture_shutdown();
    EXPECT_EQ(rs_capture_get_mode(), RS_MODE_NONE);
}

TEST_F(WaylandWlroots, OutputResizeIsReportedOnceAsAccessLost) {
    ASSERT_EQ(rs_capture_init(0), RS_OK);
    std::vector<uint8_t> frame(size_t{800} * 600 * 4);
    int32_t w = 0, h = 0;
    ASSERT_EQ(rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, 2000),
              RS_OK);
    ASSERT_TRUE(sway_->command("output HEADLESS-1 resolution 800x600"));
    int32_t status = RS_OK;
    EXPECT_TRUE(waitUntil(
        [&] {
            status =
                rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, 200);
            return status != RS_OK && status != RS_NOTHING_NEW;
        },
        10s));
    EXPECT_EQ(status, RS_ACCESS_LOST);
    EXPECT_EQ(rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, 0),
              RS_NOT_INITIALISED);
    // Started again, the source has the new size.
    ASSERT_EQ(rs_capture_init(0), RS_OK);
    EXPECT_EQ(rs_capture_get_width(), 800);
    EXPECT_EQ(rs_capture_get_height(), 600);
    EXPECT_EQ(rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, 2000),
              RS_OK);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    rs_capture_shutdown();
    ASSERT_TRUE(sway_->command("output HEADLESS-1 resolution " + std::to_string(kWidth) + "x" +
                               std::to_string(kHeight)));
    int32_t idx[1], ws[1], hs[1];
    EXPECT_TRUE(waitUntil(
        [&] {
            return rs_capture_enumerate_monitors(idx, ws, hs, nullptr, nullptr, nullptr, 1) == 1 &&
                   ws[0] == kWidth && hs[0] == kHeight;
        },
        10s));
}

TEST_F(WaylandWlroots, PointerIsDrawnIntoFramesNotReadSeparately) {
    int32_t x = 0, y = 0, visible = 0;
    int64_t handle = 0;
    EXPECT_EQ(rs_cursor_get_state(&x, &y, &visible, &handle), 0);

    // Over the background (no window sets another image) the compositor shows its arrow.
    // Moves are not gated by the access mode.
    EXPECT_EQ(rs_input_move_mouse(kWidth / 2, kHeight / 2), 1);
    // The pointer is drawn into the picture: where it was changes once it moves away.
    ASSERT_EQ(rs_capture_init(0), RS_OK);
    std::vector<uint8_t> with(size_t{kWidth} * kHeight * 4), without(with.size());
    int32_t w = 0, h = 0;
    ASSERT_EQ(rs_capture_get_frame(with.data(), static_cast<int32_t>(with.size()), &w, &h, 2000),
              RS_OK);
    EXPECT_EQ(rs_input_move_mouse(kWidth - 40, kHeight - 40), 1);
    auto boxDiffers = [&] {
        for (int y = kHeight / 2; y < kHeight / 2 + 16; ++y) {
            const size_t at = (size_t(y) * kWidth + kWidth / 2) * 4;
            if (std::memcmp(&with[at], &without[at], 16 * 4) != 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            return rs_capture_get_frame(without.data(), static_cast<int32_t>(without.size()), &w,
                                        &h, 200) == RS_OK &&
                   boxDiffers();
        },
        10s));
    rs_capture_shutdown();
}

TEST_F(WaylandWlroots, PointerAndKeysReachAWaylandClient) {
    if (std::system("command -v wev >/dev/null 2>&1") != 0) GTEST_SKIP() << "wev is not installed";
    WevLog wev(sway_->clientEnvironment());
    // The window fills the output and is active.
    ASSERT_TRUE(wev.waitFor({"activated"}, 20s)) << wev.log();

    // The seat offers the virtual pointer and keyboard the library makes on its first input
    // call (it had no devices before); the client takes them, and the keyboard focus with them.
    rs_input_set_mode(2);
    rs_input_set_monitor_origin(0, 0);
    EXPECT_EQ(rs_input_move_mouse(10, 10), 1);
    ASSERT_TRUE(wev.waitFor({"wl_keyboard", "enter"}, 10s)) << wev.log();

    EXPECT_EQ(rs_input_move_mouse(kWidth / 2, kHeight / 2), 1);
    ASSERT_TRUE(wev.waitFor({"wl_pointer", "motion", "x, y: 320.000000, 240.000000"}, 10s))
        << wev.log();
    // A target off the output is refused (the pointer goes to the nearest edge).
    EXPECT_EQ(rs_input_move_mouse(kWidth + 50, 10), 0);

    EXPECT_EQ(rs_input_mouse_button(0, 1), 1);
    EXPECT_EQ(rs_input_mouse_button(0, 0), 1);
    EXPECT_TRUE(wev.waitFor({"button: 272", "pressed"}, 10s)) << wev.log();
    EXPECT_TRUE(wev.waitFor({"button: 272", "released"}, 10s)) << wev.log();

    EXPECT_EQ(rs_input_mouse_wheel(120), 1);
    // One notch away from the user: up, one wheel step.
    EXPECT_TRUE(wev.waitFor({"axis: time", "vertical", "value: -15.0"}, 10s)) << wev.log();

    // 'A' as a key: the layout's a key (evdev 30).
    EXPECT_EQ(rs_input_key(0x41, 1), 1);
    EXPECT_EQ(rs_input_key(0x41, 0), 1);
    EXPECT_TRUE(wev.waitFor({"sym: a "}, 10s)) << wev.log();

    // Keys by their place on the host's (German) layout: the key right of L types ö, and Z is
    // where a US keyboard has Y (evdev 21, 29 in XKB's numbering).
    EXPECT_EQ(rs_input_key(0xBA, 1), 1);
    EXPECT_EQ(rs_input_key(0xBA, 0), 1);
    EXPECT_TRUE(wev.waitFor({"sym: odiaeresis"}, 10s)) << wev.log();
    EXPECT_EQ(rs_input_key(0x5A, 1), 1);
    EXPECT_EQ(rs_input_key(0x5A, 0), 1);
    EXPECT_TRUE(wev.waitFor({"key: 29; state: 1"}, 10s)) << wev.log();
    EXPECT_TRUE(wev.waitFor({"sym: z "}, 10s)) << wev.log();

    // Text with characters no German key has.
    const std::u16string text = u"Жé";
    EXPECT_EQ(rs_input_text(reinterpret_cast<const uint16_t*>(text.data()),
                            static_cast<int32_t>(text.size())),
              1);
    EXPECT_TRUE(wev.waitFor({"utf8: 'Ж'"}, 10s)) << wev.log();
    EXPECT_TRUE(wev.waitFor({"utf8: 'é'"}, 10s)) << wev.log();

    // A key after text is typed with the layout again.
    EXPECT_EQ(rs_input_key(0x42, 1), 1);
    EXPECT_EQ(rs_input_key(0x42, 0), 1);
    EXPECT_TRUE(wev.waitFor({"sym: b "}, 10s)) << wev.log();

    // View Only refuses clicks and keys.
    rs_input_set_mode(0);
    EXPECT_EQ(rs_input_mouse_button(0, 1), 0);
    EXPECT_EQ(rs_input_key(0x41, 1), 0);
}

}  // namespace
