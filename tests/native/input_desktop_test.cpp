// rs_desktop_state under Xvfb: the protected bit follows the X screen saver, and a missing
// X server counts as a desktop that cannot be opened.
#include "native/input_x11_fixture.h"

#include <X11/extensions/scrnsaver.h>
#include <stdlib.h>

#include <string>

#include "rs_desktop.h"

namespace quorvel::test {
namespace {

TEST(DesktopState, FollowsTheScreenSaver) {
    DisplayPtr d = openTestDisplay();
    ASSERT_NE(d, nullptr);
    int event = 0, error = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(d.get(), &event, &error));

    XForceScreenSaver(d.get(), ScreenSaverReset);
    XSync(d.get(), False);
    EXPECT_EQ(rs_desktop_state(), 0);

    XForceScreenSaver(d.get(), ScreenSaverActive);
    XSync(d.get(), False);
    EXPECT_EQ(rs_desktop_state(), RS_DESKTOP_PROTECTED);

    XForceScreenSaver(d.get(), ScreenSaverReset);
    XSync(d.get(), False);
    EXPECT_EQ(rs_desktop_state(), 0);
}

TEST(DesktopState, NoXServerCountsAsProtected) {
    const char* saved = getenv("DISPLAY");
    const std::string display = saved ? saved : "";
    setenv("DISPLAY", ":4999", 1);  // no server listens there
    const int32_t state = rs_desktop_state();
    if (saved) setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(state, RS_DESKTOP_PROTECTED);
}

}  // namespace
}  // namespace quorvel::test
