// What the Wayland end-to-end tests check at wev on the host: that the controller's click
// arrived where it was aimed, and that keys typed on the controller arrive in order. `input`
// sends one command to the controller's compositor ("click x y", "key vk").
//
// Threads: the test's main thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "e2e/harness.h"
#include "support/wev_log.h"

namespace quorvel::e2e {

using ControllerInput = std::function<bool(const std::string& command)>;

// Clicks at (x, y) of the controller's screen; the press and release reach wev, the press within
// two pixels of (wevX, wevY) in wev's surface (the picture is scaled). `where` says, on failure,
// where the test thought wev and the picture were.
inline void expectClickAtWev(test::WevLog& wev, const ControllerInput& input, int x, int y,
                             double wevX, double wevY, const std::string& where) {
    ASSERT_TRUE(input("click " + std::to_string(x) + " " + std::to_string(y)));
    EXPECT_TRUE(wev.waitFor({"wl_pointer", "button", "pressed"}, 15s)) << wev.log();
    EXPECT_TRUE(wev.waitFor({"wl_pointer", "button", "released"}, 15s)) << wev.log();
    const std::string& log = wev.log();
    const size_t motion = log.rfind("x, y: ");
    ASSERT_NE(motion, std::string::npos) << log;
    double seenX = 0, seenY = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + motion, "x, y: %lf, %lf", &seenX, &seenY), 2) << log;
    EXPECT_NEAR(seenX, wevX, 2.0) << where << "\n" << log;
    EXPECT_NEAR(seenY, wevY, 2.0) << where << "\n" << log;
}

// Keys typed on the controller's keyboard reach wev, which has the host's focus. The capture
// starts when the picture has the focus, so a probe key is pressed until one arrives; then
// "hello" arrives in order.
inline void expectTypingReachesWev(test::WevLog& wev, const ControllerInput& input,
                                   AppInstance& controller) {
    const bool probed = waitUntil(
        [&] {
            input("key 81");  // Q
            return wev.waitFor({"sym: q"}, 1s);
        },
        30s);
    ASSERT_TRUE(probed) << "no key from the controller reached the host; controller focus "
                        << controller.focusName() << "\n"
                        << wev.log();
    for (const int vk : {'H', 'E', 'L', 'L', 'O'}) ASSERT_TRUE(input("key " + std::to_string(vk)));
    for (const char* sym : {"sym: h ", "sym: e ", "sym: l ", "sym: l ", "sym: o "})
        EXPECT_TRUE(wev.waitFor({sym}, 10s)) << sym << "\n" << wev.log();
}

}  // namespace quorvel::e2e
