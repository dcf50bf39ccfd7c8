// Waiting on what a running app shows, as both end-to-end tests do: each answer says, when the
// wait fails, what the app showed instead.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "e2e/harness.h"

namespace quorvel::e2e {

inline testing::AssertionResult waitProperty(AppInstance& app, const std::string& objectName,
                                             const std::string& name, const std::string& expected,
                                             std::chrono::milliseconds limit = 30s) {
    std::optional<std::string> last;
    if (waitUntil(
            [&] {
                last = app.property(objectName, name);
                return last == expected;
            },
            limit))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << app.name() << ": " << objectName << "." << name << " is \"" << last.value_or("(none)")
           << "\", not \"" << expected << "\"; state " << app.state();
}

inline testing::AssertionResult waitVisible(AppInstance& app, const std::string& objectName,
                                            std::chrono::milliseconds limit = 30s) {
    if (waitUntil([&] { return app.visible(objectName); }, limit))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << app.name() << ": " << objectName << " not visible within "
                                       << limit.count() << " ms; state " << app.state();
}

// A dialog that has finished opening (its controls move while it animates in).
inline testing::AssertionResult waitDialog(AppInstance& app, const std::string& objectName,
                                           std::chrono::milliseconds limit = 30s) {
    auto shown = waitVisible(app, objectName, limit);
    if (!shown) return shown;
    return waitProperty(app, objectName, "opened", "true", limit);
}

inline testing::AssertionResult waitGone(AppInstance& app, const std::string& objectName,
                                         std::chrono::milliseconds limit = 30s) {
    if (waitUntil([&] { return !app.visible(objectName); }, limit))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << app.name() << ": " << objectName << " still visible; state " << app.state();
}

inline testing::AssertionResult waitState(AppInstance& app, const std::string& part,
                                          std::chrono::milliseconds limit = 30s) {
    std::string last;
    if (waitUntil(
            [&] {
                last = app.state();
                return last.find(part) != std::string::npos;
            },
            limit))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << app.name() << ": state never held \"" << part << "\"; last " << last;
}

// A click on a control once it is visible, enabled and standing still (pages slide in, dialogs
// grow); `click` gets the control's centre in the app's window and makes the click the way the
// test's desktop allows. Animations advance only with the compositor's frames, so the readings
// span a few of them.
inline testing::AssertionResult pressWhenStill(AppInstance& app, const std::string& objectName,
                                               const std::function<bool(int x, int y)>& click,
                                               std::chrono::milliseconds limit = 30s) {
    auto shown = waitVisible(app, objectName, limit);
    if (!shown) return shown;
    auto enabled = waitProperty(app, objectName, "enabled", "true", limit);
    if (!enabled) return enabled;
    std::optional<Rect> last;
    auto stillSince = Clock::now();
    waitUntil(
        [&] {
            const auto r = app.geometry(objectName);
            const bool same = r && last && r->x == last->x && r->y == last->y && r->w == last->w &&
                              r->h == last->h;
            if (!same) stillSince = Clock::now();
            last = r;
            return same && Clock::now() - stillSince >= 300ms;
        },
        10s);
    if (!last) return testing::AssertionFailure() << objectName << " has no geometry";
    if (!click(last->centreX(), last->centreY()))
        return testing::AssertionFailure()
               << app.name() << ": the click on " << objectName << " at " << last->centreX() << ","
               << last->centreY() << " failed";
    return testing::AssertionSuccess();
}

// The options of the two apps of a test: the quorvel program of this build, its folders under
// `workDir`, its log in `logDir`, and the test's signaling server.
inline std::pair<AppInstance::Options, AppInstance::Options> appPairOptions(
    const std::string& workDir, const std::string& logDir, const std::string& signalingUrl,
    const std::string& caFile) {
    AppInstance::Options base;
    base.binary = binDir() + "/quorvel";
    base.workDir = workDir;
    base.logDir = logDir;
    base.signalingUrl = signalingUrl;
    base.caFile = caFile;
    AppInstance::Options host = base, controller = base;
    host.name = "host";
    controller.name = "controller";
    return {host, controller};
}

}  // namespace quorvel::e2e
