// Waiting on what a running app shows, as both end-to-end tests do: each answer says, when the
// wait fails, what the app showed instead.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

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

}  // namespace quorvel::e2e
