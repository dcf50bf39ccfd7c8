// A headless sway (wlroots) compositor of the test's own: software rendering, no input devices,
// one output of a given size with a solid background, its own runtime folder. Sway refuses to
// run as root, so as root it runs in a user namespace of its own (as "nobody" inside); its
// sockets are still the test's to connect to.
//
// Threads: one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace quorvel::test {

class SwaySession {
public:
    struct Options {
        int width = 640;
        int height = 480;
        std::string background = "#204080";  // swaybg's solid colour
        // More lines for sway's configuration (window rules and the like).
        std::vector<std::string> config;
    };

    // Starts sway and waits (up to `limit`) until its Wayland and IPC sockets exist. When it
    // cannot start, running() is false and error() says why (tests skip with that text).
    explicit SwaySession(Options options,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    bool running() const { return ready_; }
    const std::string& error() const { return error_; }

    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    const std::string& ipcSocket() const { return ipcSocket_; }
    const std::string& logFile() const { return logFile_; }
    // The compositor's process (for its CPU time), -1 when it is not running.
    pid_t pid() const { return sway_ ? sway_->pid() : -1; }

    // This process's environment with the compositor's (WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
    // XDG_SESSION_TYPE=wayland, SWAYSOCK) and without DISPLAY, for the clients the test starts.
    std::vector<std::string> clientEnvironment() const;
    // Puts the same variables into this process's environment (before the first call into the
    // native library, which picks its backend once).
    void exportToThisProcess() const;

    // Runs a sway command over IPC ("output * bg #ffffff solid_color"); true when sway accepted
    // it.
    bool command(const std::string& cmd);
    // The compositor's window tree as sway's IPC gives it (JSON); empty when sway did not answer.
    std::string tree();

    // Whether sway and its tools are installed at all.
    static bool available(std::string* why);

private:
    std::string dir_;
    std::string runtimeDir_;
    std::string waylandDisplay_;
    std::string ipcSocket_;
    std::string logFile_;
    std::string error_;
    bool ready_ = false;
    std::unique_ptr<ChildProcess> sway_;
};

}  // namespace quorvel::test
