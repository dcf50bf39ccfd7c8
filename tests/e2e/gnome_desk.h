// What the end-to-end test needs of a headless GNOME desktop for the host: the compositor with
// its D-Bus session, PipeWire, WirePlumber and desktop portal (GnomeSession), a hand on its
// screen and pointer through mutter's own D-Bus interfaces (MutterHand: screenshots, clicks,
// the desktop's consent dialog), and where the app's window stands on the screen. Mutter places
// windows itself and tells clients nothing of it, so the place is measured: the hand moves the
// pointer and the app says where its window saw it.
//
// Threads: the test's main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/app_waits.h"
#include "e2e/harness.h"
#include "support/gnome_session.h"
#include "support/mutter_hand.h"

namespace quorvel::e2e {

class GnomeDesk {
public:
    GnomeDesk(int width, int height) : width_(width), height_(height) {
        gnome_ = std::make_unique<test::GnomeSession>(width, height);
        if (!gnome_->running()) return;
        // The hand speaks to the session's bus and PipeWire from this process.
        gnome_->exportToThisProcess();
        hand_ = std::make_unique<test::MutterHand>();
    }

    bool running() const { return gnome_->running() && hand_ && hand_->ready(); }
    std::string error() const {
        if (!gnome_->running()) return gnome_->error();
        return hand_ ? hand_->error() : "no hand";
    }
    test::GnomeSession& session() { return *gnome_; }
    test::MutterHand& hand() { return *hand_; }

    // For an app on Qt's wayland platform on this desktop (AppInstance::Options::env).
    std::vector<std::string> appEnvironment() const {
        return {"QT_QPA_PLATFORM=wayland",
                "WAYLAND_DISPLAY=" + gnome_->waylandSocket(),
                "XDG_SESSION_TYPE=wayland",
                "XDG_CURRENT_DESKTOP=GNOME",
                "DBUS_SESSION_BUS_ADDRESS=" + gnome_->busAddress(),
                "DISPLAY"};
    }

    bool shoot(const std::string& path) { return hand_->screenshot(path, 5s); }

    // Finds where `app`'s window coordinates lie on the screen: moves the pointer over the
    // window and reads where the window saw it. Pointer events reach the window only over it,
    // so a few places are tried.
    testing::AssertionResult locate(AppInstance& app) {
        const auto seen = [&]() -> std::optional<std::pair<int, int>> {
            const auto p = parsePair(app.ask("pointer").value_or("").substr(3));
            if (!p) return std::nullopt;
            return std::pair<int, int>{int(p->first), int(p->second)};
        };
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{
                 {width_ / 2, height_ / 2}, {width_ / 3, height_ / 3}, {width_ / 4, height_ / 2}}) {
            const auto before = seen();
            if (!hand_->move(x, y)) return testing::AssertionFailure() << "the hand cannot move";
            std::optional<std::pair<int, int>> first;
            if (!waitUntil([&] { return (first = seen()) && first != before; }, 3s)) continue;
            // A second step confirms it: the window must see the same step.
            if (!hand_->move(x + 17, y + 11)) continue;
            std::optional<std::pair<int, int>> second;
            const bool followed = waitUntil(
                [&] {
                    second = seen();
                    return second && second->first == first->first + 17 &&
                           second->second == first->second + 11;
                },
                3s);
            if (!followed) continue;
            offsetX_ = x - first->first;
            offsetY_ = y - first->second;
            located_ = true;
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << app.name() << " never saw the pointer";
    }
    int offsetX() const { return offsetX_; }
    int offsetY() const { return offsetY_; }

    // A click through the hand on a control of the located app once it stands still.
    testing::AssertionResult press(AppInstance& app, const std::string& objectName,
                                   std::chrono::milliseconds limit = 30s) {
        if (!located_) return testing::AssertionFailure() << "the app's window was not located";
        return pressWhenStill(
            app, objectName, [&](int x, int y) { return hand_->click(x + offsetX_, y + offsetY_); },
            limit);
    }

    // Answers the desktop's own consent dialog.
    bool answerDialog(bool allow, std::chrono::milliseconds limit = 60s) {
        return test::answerPortalDialog(*hand_, width_, height_, allow, limit);
    }

private:
    int width_, height_;
    std::unique_ptr<test::GnomeSession> gnome_;
    std::unique_ptr<test::MutterHand> hand_;
    int offsetX_ = 0, offsetY_ = 0;
    bool located_ = false;
};

}  // namespace quorvel::e2e
