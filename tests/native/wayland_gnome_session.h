// A headless GNOME compositor (mutter) of the test's own, with what a GNOME session runs beside
// it for screen sharing: a D-Bus session bus, PipeWire with WirePlumber, and the desktop portal
// with its GNOME backend (started by the bus when first asked for). Its own runtime folder.
//
// The portal's consent dialog is a window on the compositor; MutterHand sees the screen and works
// the pointer through mutter's own screen-cast and remote-desktop D-Bus interfaces (which ask
// nobody), so the test answers the dialog as a user would.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace quorvel::test {

class GnomeSession {
public:
    GnomeSession(int width, int height, std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~GnomeSession();
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    bool running() const { return ready_; }
    const std::string& error() const { return error_; }

    // This process's environment with the session's, without DISPLAY, for clients.
    std::vector<std::string> clientEnvironment() const;
    // The same variables into this process (before the native library's first call).
    void exportToThisProcess() const;
    // The compositor's process (for its CPU time), -1 when it is not running.
    pid_t compositorPid() const { return mutter_ ? mutter_->pid() : -1; }

private:
    std::string dir_;
    std::string runtimeDir_;
    std::string busAddress_;
    std::string error_;
    bool ready_ = false;
    std::vector<std::unique_ptr<ChildProcess>> children_;
    ChildProcess* mutter_ = nullptr;
};

// The screen and pointer of the compositor, through mutter's own D-Bus interfaces. Uses the bus
// in this process's environment.
class MutterHand {
public:
    MutterHand();
    ~MutterHand();
    MutterHand(const MutterHand&) = delete;
    MutterHand& operator=(const MutterHand&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

    // The colour (R, G, B) at (x, y) on the newest frame, waiting up to `limit` for the first.
    bool pixel(int x, int y, uint8_t rgb[3], std::chrono::milliseconds limit);
    // True once the pixel at (x, y) is within `tolerance` of rgb, within `limit`.
    bool waitForColour(int x, int y, const uint8_t rgb[3], int tolerance,
                       std::chrono::milliseconds limit);
    bool click(int x, int y);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    bool ready_ = false;
    std::string error_;
};

// Answers the desktop portal's "Remote desktop" dialog on a screen of width x height: waits up
// to `limit` for it, then allows (with remote interaction switched on) or cancels. false when
// the dialog did not show or did not take the answer.
bool answerPortalDialog(MutterHand& hand, int width, int height, bool allow,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quorvel::test
