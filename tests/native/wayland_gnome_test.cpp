// The native exports on a headless GNOME session: the library must pick the desktop portal by
// itself (mutter offers no wlroots protocols), show the compositor's consent dialog, and after
// the user allowed it capture the screen and deliver input to a Wayland client (wev); a
// refusal in the dialog is a failed start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rs_capture.h"
#include "rs_cursor.h"
#include "rs_input.h"
#include "support/child_process.h"
#include "support/gnome_session.h"
#include "support/mutter_hand.h"
#include "support/wait_until.h"
#include "support/wev_log.h"

namespace {

using namespace std::chrono_literals;
using quorvel::test::ChildProcess;
using quorvel::test::GnomeSession;
using quorvel::test::MutterHand;
using quorvel::test::waitUntil;
using quorvel::test::WevLog;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr uint8_t kDialogBody[3] = {0xfa, 0xfa, 0xfa};

class WaylandGnome : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gnome_ = new GnomeSession(kWidth, kHeight);
        if (!gnome_->running()) return;
        gnome_->exportToThisProcess();
        hand_ = new MutterHand;
    }
    static void TearDownTestSuite() {
        rs_capture_shutdown();
        delete hand_;
        hand_ = nullptr;
        delete gnome_;
        gnome_ = nullptr;
    }
    void SetUp() override {
        if (!gnome_->running()) GTEST_SKIP() << "no GNOME compositor: " << gnome_->error();
        ASSERT_TRUE(hand_->ready()) << hand_->error();
    }

    static GnomeSession* gnome_;
    static MutterHand* hand_;
};

GnomeSession* WaylandGnome::gnome_ = nullptr;
MutterHand* WaylandGnome::hand_ = nullptr;

TEST_F(WaylandGnome, AllowedShareCapturesAndInjects) {
    std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 4);
    int32_t w = 0, h = 0;
    // Without a screen share there is no portal session to send input through.
    rs_input_set_mode(2);
    rs_input_set_monitor_origin(0, 0);
    EXPECT_EQ(rs_input_move_mouse(10, 10), 0);

    // The start waits for the user: it returns only after the dialog was answered.
    auto started = std::async(std::launch::async, [] { return rs_capture_init(0); });
    // Still waiting once the dialog shows.
    ASSERT_TRUE(hand_->waitForColour(kWidth / 2, kHeight / 2 + 120, kDialogBody, 6, 30s));
    EXPECT_EQ(started.wait_for(0s), std::future_status::timeout);
    ASSERT_TRUE(quorvel::test::answerPortalDialog(*hand_, kWidth, kHeight, true));
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(started.get(), RS_OK);
    EXPECT_EQ(rs_capture_get_mode(), RS_MODE_DUPLICATION);
    EXPECT_EQ(rs_capture_get_width(), kWidth);
    EXPECT_EQ(rs_capture_get_height(), kHeight);

    // Frames arrive once the dialog is gone; a still screen then sends nothing new.
    EXPECT_TRUE(waitUntil(
        [&] {
            return rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h,
                                        200) == RS_OK &&
                   w == kWidth && h == kHeight;
        },
        10s));

    // A Wayland client receives pointer and keys sent through the portal.
    if (std::system("command -v wev >/dev/null 2>&1") != 0) GTEST_SKIP() << "wev is not installed";
    WevLog wev(gnome_->clientEnvironment());
    // Its window shows up in the captured picture (the screen changes).
    EXPECT_TRUE(waitUntil(
        [&] {
            return rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h,
                                        200) == RS_OK;
        },
        20s));
    EXPECT_EQ(rs_input_move_mouse(kWidth / 2, kHeight / 2), 1);
    EXPECT_TRUE(wev.waitFor({"wl_pointer", "enter"}, 10s)) << wev.log();
    EXPECT_EQ(rs_input_move_mouse(kWidth / 2 + 5, kHeight / 2 + 5), 1);
    EXPECT_TRUE(wev.waitFor({"wl_pointer", "motion"}, 10s)) << wev.log();
    // The pointer is not drawn into the frames: the stream tells where it is and what it shows.
    int32_t cx = 0, cy = 0, visible = 0;
    int64_t handle = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, 100);
            return rs_cursor_get_state(&cx, &cy, &visible, &handle) == 1 && visible == 1 &&
                   cx == kWidth / 2 + 5 && cy == kHeight / 2 + 5;
        },
        10s))
        << cx << "," << cy << " visible " << visible;
    std::vector<uint8_t> shape(size_t{384} * 384 * 4);
    int32_t sw = 0, sh = 0, hx = 0, hy = 0;
    EXPECT_EQ(
        rs_cursor_get_shape(shape.data(), static_cast<int32_t>(shape.size()), &sw, &sh, &hx, &hy),
        1);
    EXPECT_GT(sw, 0);
    EXPECT_GT(sh, 0);
    EXPECT_NE(handle, 0);

    EXPECT_EQ(rs_input_mouse_button(0, 1), 1);
    EXPECT_EQ(rs_input_mouse_button(0, 0), 1);
    EXPECT_TRUE(wev.waitFor({"button: 272", "pressed"}, 10s)) << wev.log();
    EXPECT_TRUE(wev.waitFor({"button: 272", "released"}, 10s)) << wev.log();
    EXPECT_EQ(rs_input_mouse_wheel(120), 1);
    EXPECT_TRUE(wev.waitFor({"axis", "vertical"}, 10s)) << wev.log();
    // Mutter adds the keyboard to the seat with the first key; the client then takes it.
    EXPECT_EQ(rs_input_key(0x10, 1), 1);
    EXPECT_EQ(rs_input_key(0x10, 0), 1);
    ASSERT_TRUE(wev.waitFor({"wl_keyboard", "enter"}, 10s)) << wev.log();
    EXPECT_EQ(rs_input_key(0x41, 1), 1);
    EXPECT_EQ(rs_input_key(0x41, 0), 1);
    EXPECT_TRUE(wev.waitFor({"sym: a "}, 10s)) << wev.log();
    const std::u16string text = u"Q!";
    EXPECT_EQ(rs_input_text(reinterpret_cast<const uint16_t*>(text.data()),
                            static_cast<int32_t>(text.size())),
              1);
    EXPECT_TRUE(wev.waitFor({"utf8: 'Q'"}, 10s)) << wev.log();
    EXPECT_TRUE(wev.waitFor({"utf8: '!'"}, 10s)) << wev.log();
    // Presses and releases sent back to back arrive in their order: a release that overtook
    // its press would be dropped by the compositor and leave the key or button down.
    constexpr int kTaps = 25;
    const auto tapsFrom = std::chrono::steady_clock::now();
    for (int i = 0; i < kTaps; ++i) {
        EXPECT_EQ(rs_input_key(0x42, 1), 1);
        EXPECT_EQ(rs_input_key(0x42, 0), 1);
        EXPECT_EQ(rs_input_mouse_button(0, 1), 1);
        EXPECT_EQ(rs_input_mouse_button(0, 0), 1);
    }
    std::printf(
        "input call through the portal: %.2f ms on average\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tapsFrom)
                .count() /
            (kTaps * 4));
    for (int i = 0; i < kTaps; ++i) {
        ASSERT_TRUE(wev.waitFor({"key: 56;", "(pressed)"}, 10s)) << i << "\n" << wev.log();
        ASSERT_TRUE(wev.waitFor({"key: 56;", "(released)"}, 10s)) << i << "\n" << wev.log();
        ASSERT_TRUE(wev.waitFor({"button: 272", "pressed"}, 10s)) << i << "\n" << wev.log();
        ASSERT_TRUE(wev.waitFor({"button: 272", "released"}, 10s)) << i << "\n" << wev.log();
    }
    // A target off the screen goes to the edge and is refused.
    EXPECT_EQ(rs_input_move_mouse(kWidth + 50, 10), 0);

    // A restart right away (the capture worker restarts after its first frame) asks nobody.
    rs_capture_shutdown();
    const auto restart = std::chrono::steady_clock::now();
    ASSERT_EQ(rs_capture_init(0), RS_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - restart, 2s);
    EXPECT_EQ(rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, 2000),
              RS_OK);
    rs_capture_shutdown();
    // A moment later the session ends, and input with it.
    EXPECT_TRUE(waitUntil([] { return rs_input_move_mouse(10, 10) == 0; }, 15s));
}

TEST_F(WaylandGnome, DeclinedShareFailsTheStart) {
    auto started = std::async(std::launch::async, [] { return rs_capture_init(0); });
    ASSERT_TRUE(quorvel::test::answerPortalDialog(*hand_, kWidth, kHeight, false));
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(started.get(), RS_FAILED);
    EXPECT_EQ(rs_capture_get_mode(), RS_MODE_NONE);
    // The fallback start that follows at once does not ask again, nor do the capture worker's
    // retries while they keep coming.
    auto dialogGone = [] {
        uint8_t rgb[3];
        return hand_->pixel(kWidth / 2, kHeight / 2 + 120, rgb, 200ms) &&
               !(rgb[0] == kDialogBody[0] && rgb[1] == kDialogBody[1] && rgb[2] == kDialogBody[2]);
    };
    ASSERT_TRUE(waitUntil(dialogGone, 10s));
    const auto again = std::chrono::steady_clock::now();
    EXPECT_NE(rs_capture_init_gdi(0), RS_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 2s);
    int attempts = 0;
    while (std::chrono::steady_clock::now() - again < 5s) {
        const auto attempt = std::chrono::steady_clock::now();
        EXPECT_NE(rs_capture_init(0), RS_OK);
        ASSERT_LT(std::chrono::steady_clock::now() - attempt, 2s);
        ++attempts;
    }
    EXPECT_GT(attempts, 1);
    EXPECT_TRUE(dialogGone());
}

// The question asked before a request is granted: a refusal is told as such (the app denies the
// request), each call asks afresh even right after a refusal, and what the user allowed is
// what the capture start then uses without asking again.
TEST_F(WaylandGnome, DesktopConsentIsAskedBeforeTheShareAndKeptForIt) {
    auto asked = std::async(std::launch::async, [] { return rs_capture_ask_consent(); });
    ASSERT_TRUE(quorvel::test::answerPortalDialog(*hand_, kWidth, kHeight, false));
    ASSERT_EQ(asked.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(asked.get(), RS_CONSENT_DECLINED);
    EXPECT_EQ(rs_capture_get_mode(), RS_MODE_NONE);

    asked = std::async(std::launch::async, [] { return rs_capture_ask_consent(); });
    ASSERT_TRUE(quorvel::test::answerPortalDialog(*hand_, kWidth, kHeight, true))
        << "a new question right after a refusal shows the dialog again";
    ASSERT_EQ(asked.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(asked.get(), RS_CONSENT_GIVEN);
    // Input waits for the capture start, which takes the allowed share without a dialog.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(rs_capture_init(0), RS_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 4);
    int32_t w = 0, h = 0;
    EXPECT_EQ(rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, 2000),
              RS_OK);
    rs_input_set_mode(2);
    EXPECT_EQ(rs_input_move_mouse(20, 20), 1);
    rs_capture_shutdown();
    EXPECT_TRUE(waitUntil([] { return rs_input_move_mouse(10, 10) == 0; }, 15s));
}

}  // namespace
