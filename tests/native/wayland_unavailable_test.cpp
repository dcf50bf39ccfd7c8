// A Wayland session without a usable compositor, while an X display (an Xvfb here, XWayland on
// a real desktop) is reachable: every export answers failure instead of capturing or typing on
// the X display.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "rs_capture.h"
#include "rs_clip.h"
#include "rs_cursor.h"
#include "rs_hooks.h"
#include "rs_input.h"

namespace {

class WaylandUnavailable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/quorvel-nowayland-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        setenv("WAYLAND_DISPLAY", "wayland-absent", 1);
        setenv("XDG_SESSION_TYPE", "wayland", 1);
    }
    static void TearDownTestSuite() { rmdir(runtime_.c_str()); }
    static std::string runtime_;
};

std::string WaylandUnavailable::runtime_;

TEST_F(WaylandUnavailable, ExportsFailWithoutTouchingTheXDisplay) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "runs under an X display on purpose";

    int32_t idx[4], w[4], h[4], primary[4], left[4], top[4];
    EXPECT_EQ(rs_capture_enumerate_monitors(idx, w, h, primary, left, top, 4), -1);
    EXPECT_EQ(rs_capture_init(0), RS_FAILED);
    EXPECT_EQ(rs_capture_get_mode(), RS_MODE_NONE);
    EXPECT_EQ(rs_capture_init_gdi(0), RS_FAILED);
    EXPECT_EQ(rs_capture_get_mode(), RS_MODE_NONE);

    int32_t x = 0, y = 0, visible = 0;
    int64_t handle = 0;
    EXPECT_EQ(rs_cursor_get_state(&x, &y, &visible, &handle), 0);

    rs_input_set_mode(2);
    EXPECT_EQ(rs_input_move_mouse(10, 10), 0);
    EXPECT_EQ(rs_input_mouse_button(0, 1), 0);
    EXPECT_EQ(rs_input_key(0x41, 1), 0);
    rs_input_set_mode(0);
}

// The families that have only an X11 backend step aside too: on X11 each of these calls would
// succeed against the reachable X display (grab XWayland's keyboard, own XWayland's clipboard).
TEST_F(WaylandUnavailable, XOnlyFamiliesStayOffTheXDisplay) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "runs under an X display on purpose";

    EXPECT_EQ(rs_hooks_start(), 0);
    rs_hooks_stop();

    const uint8_t pixel[4] = {0x10, 0x20, 0x30, 0xff};
    EXPECT_EQ(rs_clip_set_image(pixel, 1, 1), 0);
    EXPECT_EQ(rs_clip_has_image(), 0);
    int32_t w = 0, h = 0;
    EXPECT_EQ(rs_clip_read_image(&w, &h), 0);
    EXPECT_EQ(rs_clip_get_sequence(), 0u);
    // Without a compositor to ask there is no text either: the app keeps its own clipboard.
    EXPECT_EQ(rs_clip_text_supported(), 0);
    int32_t length = 0;
    EXPECT_EQ(rs_clip_read_text(&length), 0);
    const uint16_t text[] = {'h', 'i'};
    EXPECT_EQ(rs_clip_set_text(text, 2), 0);
}

}  // namespace
