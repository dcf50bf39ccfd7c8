// The annotation overlay on a headless sway (wlroots): drawings given to the exports show on the
// compositor's screen (grim's screenshot) where and in the colour they were drawn, clicks on them
// still reach the window below (wev's log), the library's own capture leaves them out, and
// clearing or the end of a fade takes them off the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rs_capture.h"
#include "rs_input.h"
#include "rs_overlay.h"
#include "support/child_process.h"
#include "support/ppm_picture.h"
#include "support/sway_session.h"
#include "support/wait_until.h"
#include "support/wev_log.h"

namespace {

using namespace std::chrono_literals;
using quorvel::test::Picture;
using quorvel::test::SwaySession;
using quorvel::test::waitUntil;
using quorvel::test::WevLog;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint32_t kRed = 0xFF5252;     // arrows and circles
constexpr uint32_t kYellow = 0xFFEB3B;  // highlights, drawn at half opacity

bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {16, 8, 0}) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

// The pixel at (x, y) of a B, G, R, A frame as 0xRRGGBB.
uint32_t captured(const std::vector<uint8_t>& frame, int x, int y) {
    const uint8_t* p = &frame[(size_t(y) * kWidth + x) * 4];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

bool grey(uint32_t rgb) {
    return (rgb >> 16 & 0xFF) == (rgb >> 8 & 0xFF) && (rgb >> 8 & 0xFF) == (rgb & 0xFF);
}

class WaylandOverlay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SwaySession::Options options;
        options.width = kWidth;
        options.height = kHeight;
        options.background = "#204080";
        sway_ = new SwaySession(options);
        if (sway_->running()) sway_->exportToThisProcess();
        char dir[] = "/tmp/quorvel-overlay-shots-XXXXXX";
        if (mkdtemp(dir)) shot_ = std::string(dir) + "/screen.ppm";
    }
    static void TearDownTestSuite() {
        if (!shot_.empty()) {
            unlink(shot_.c_str());
            rmdir(shot_.substr(0, shot_.rfind('/')).c_str());
        }
        rs_overlay_clear();
        rs_capture_shutdown();
        delete sway_;
        sway_ = nullptr;
    }
    void SetUp() override {
        if (!sway_->running()) GTEST_SKIP() << "no Wayland compositor: " << sway_->error();
        if (std::system("command -v grim >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "grim is not installed";
    }
    void TearDown() override { rs_overlay_clear(); }

    static std::optional<Picture> screen() {
        if (quorvel::test::run({"grim", "-t", "ppm", shot_}, sway_->clientEnvironment(), nullptr,
                               20s) != 0)
            return std::nullopt;
        return quorvel::test::readPpm(shot_);
    }

    // Screenshots until `check` holds for one; the last one is kept in `last`.
    static bool screenUntil(const std::function<bool(const Picture&)>& check,
                            std::chrono::milliseconds limit, Picture& last) {
        return waitUntil(
            [&] {
                std::optional<Picture> p = screen();
                if (!p) return false;
                last = std::move(*p);
                return check(last);
            },
            limit);
    }

    static SwaySession* sway_;
    static std::string shot_;
};

SwaySession* WaylandOverlay::sway_ = nullptr;
std::string WaylandOverlay::shot_;

TEST_F(WaylandOverlay, StrokesShowOverTheWindowWhileClicksReachIt) {
    if (std::system("command -v wev >/dev/null 2>&1") != 0) GTEST_SKIP() << "wev is not installed";
    WevLog wev(sway_->clientEnvironment());
    ASSERT_TRUE(wev.waitFor({"activated"}, 20s)) << wev.log();
    // wev paints its window as a grey checkerboard (whose greys change with its focus): where
    // nothing is drawn a pixel is grey, where a drawing shows it is not.

    // The capture runs from before the first drawing, as during a session.
    ASSERT_EQ(rs_capture_init(0), RS_OK);
    {
        std::vector<uint8_t> first(size_t{kWidth} * kHeight * 4);
        int32_t w = 0, h = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                return rs_capture_get_frame(first.data(), int32_t(first.size()), &w, &h, 500) ==
                       RS_OK;
            },
            10s));
    }

    ASSERT_EQ(rs_overlay_set_origin(10, 10), 1);
    // An arrow from (100, 100) to (300, 100), the pen still down (so it stays opaque), and a
    // circle around (450, 300) of radius 60.
    rs_overlay_annotation(RS_OVERLAY_START, 1, RS_OVERLAY_ARROW, 100, 100);
    rs_overlay_annotation(RS_OVERLAY_POINT, 1, RS_OVERLAY_ARROW, 300, 100);
    rs_overlay_annotation(RS_OVERLAY_START, 2, RS_OVERLAY_CIRCLE, 450, 300);
    rs_overlay_annotation(RS_OVERLAY_POINT, 2, RS_OVERLAY_CIRCLE, 510, 300);

    Picture shown;
    const bool drawn = screenUntil(
        [&](const Picture& p) {
            return near(p.at(200, 100), kRed, 8) && near(p.at(510, 300), kRed, 8) &&
                   near(p.at(450, 240), kRed, 8) && near(p.at(390, 300), kRed, 8);
        },
        10s, shown);
    ASSERT_TRUE(drawn) << std::hex << shown.at(200, 100) << " " << shown.at(510, 300);
    // Only the lines: beside them and inside the circle the window shows as before.
    EXPECT_TRUE(grey(shown.at(200, 110))) << std::hex << shown.at(200, 110);
    EXPECT_TRUE(grey(shown.at(200, 90))) << std::hex << shown.at(200, 90);
    EXPECT_TRUE(grey(shown.at(450, 300))) << std::hex << shown.at(450, 300);
    EXPECT_TRUE(grey(shown.at(200, 300))) << std::hex << shown.at(200, 300);
    // The arrow's head, at its end: wider than the shaft just before the tip.
    EXPECT_TRUE(near(shown.at(288, 103), kRed, 8)) << std::hex << shown.at(288, 103);
    EXPECT_TRUE(grey(shown.at(200, 103))) << std::hex << shown.at(200, 103);

    // A click on the arrow goes to the window beneath.
    rs_input_set_mode(2);
    rs_input_set_monitor_origin(0, 0);
    EXPECT_EQ(rs_input_move_mouse(200, 100), 1);
    EXPECT_TRUE(wev.waitFor({"wl_pointer", "x, y: 200.000000, 100.000000"}, 10s)) << wev.log();
    EXPECT_EQ(rs_input_mouse_button(0, 1), 1);
    EXPECT_EQ(rs_input_mouse_button(0, 0), 1);
    EXPECT_TRUE(wev.waitFor({"button: 272", "pressed"}, 10s)) << wev.log();
    EXPECT_TRUE(wev.waitFor({"button: 272", "released"}, 10s)) << wev.log();
    // The window kept the keyboard: the overlay never takes it.
    EXPECT_EQ(wev.log().find("wl_keyboard] leave"), std::string::npos) << wev.log();
    rs_input_set_mode(0);

    // The library's own capture leaves the drawing out: the window's pixels are sent there.
    std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 4);
    int32_t w = 0, h = 0;
    bool redFree = false;
    for (int i = 0; i < 5; ++i) {
        const int32_t s = rs_capture_get_frame(frame.data(), int32_t(frame.size()), &w, &h, 300);
        if (s != RS_OK && s != RS_NOTHING_NEW) break;
        redFree = grey(captured(frame, 150, 100)) && grey(captured(frame, 510, 300));
        if (!redFree) break;
    }
    EXPECT_TRUE(redFree) << std::hex << captured(frame, 150, 100) << " "
                         << captured(frame, 510, 300);
    rs_capture_shutdown();

    // Clearing takes everything off the screen.
    rs_overlay_clear();
    Picture cleared;
    EXPECT_TRUE(
        screenUntil([&](const Picture& p) { return grey(p.at(200, 100)) && grey(p.at(510, 300)); },
                    10s, cleared))
        << std::hex << cleared.at(200, 100);
}

TEST_F(WaylandOverlay, AnEndedStrokeFadesAndGoes) {
    ASSERT_EQ(rs_overlay_set_origin(0, 0), 1);
    // The bare background (a window of an earlier test may still be closing).
    constexpr uint32_t under = 0x204080;
    Picture background;
    ASSERT_TRUE(
        screenUntil([&](const Picture& p) { return p.at(320, 400) == under; }, 10s, background))
        << std::hex << background.at(320, 400);

    rs_overlay_annotation(RS_OVERLAY_START, 7, RS_OVERLAY_HIGHLIGHT, 100, 400);
    rs_overlay_annotation(RS_OVERLAY_POINT, 7, RS_OVERLAY_HIGHLIGHT, 540, 400);
    // Half-transparent yellow over what is below.
    auto blend = [&](uint32_t below) {
        uint32_t out = 0;
        for (int shift : {16, 8, 0}) {
            const int v =
                (int((kYellow >> shift) & 0xFF) * 128 + int((below >> shift) & 0xFF) * 127 + 127) /
                255;
            out |= uint32_t(v) << shift;
        }
        return out;
    };
    Picture shown;
    ASSERT_TRUE(screenUntil([&](const Picture& p) { return near(p.at(320, 400), blend(under), 4); },
                            10s, shown))
        << std::hex << shown.at(320, 400) << " expected " << blend(under);

    const auto ended = std::chrono::steady_clock::now();
    rs_overlay_annotation(RS_OVERLAY_END, 7, RS_OVERLAY_HIGHLIGHT, 540, 400);
    Picture gone;
    ASSERT_TRUE(screenUntil([&](const Picture& p) { return p.at(320, 400) == under; }, 15s, gone));
    // The fade takes its 4 s (a screenshot may lag a little behind the screen).
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 3500ms);
}

}  // namespace
