// A headless GNOME compositor (mutter) of the test's own, with what a GNOME session runs beside
// it for screen sharing: a D-Bus session bus, PipeWire with WirePlumber, and the desktop portal
// with its GNOME backend (started by the bus when first asked for). Its own runtime folder.
// The portal's consent dialog is answered with MutterHand (mutter_hand.h).
#pragma once

#include <chrono>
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
    // The compositor's Wayland socket (a full path) and the session bus, for a client whose
    // environment is made elsewhere.
    std::string waylandSocket() const;
    const std::string& busAddress() const { return busAddress_; }
    // Copies the logs of the compositor, the bus (with the portals it started) and PipeWire
    // into `dir` (a test keeps them beside its screenshots when it fails).
    void copyLogs(const std::string& dir) const;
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

}  // namespace quorvel::test
