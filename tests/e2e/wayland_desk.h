// What the Wayland end-to-end test needs of each headless sway it runs: the compositor's virtual
// pointer and keyboard (kept by a driver process), screenshots read back as pictures, and wev's
// log. Plain POSIX and the standard library, like the rest of the harness.
//
// Threads: the test's main thread only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/remote_picture.h"
#include "support/sway_session.h"
#include "support/wev_log.h"

namespace quorvel::e2e {

using test::WevLog;

// One headless sway with what the test needs of it: its virtual pointer and keyboard (a driver
// process that keeps them), screenshots, and the environment for the app it shows.
class Desk {
public:
    Desk(const std::string& name, int width, int height, std::vector<std::string> config,
         const std::string& artifacts)
        : name_(name), artifacts_(artifacts) {
        test::SwaySession::Options options;
        options.width = width;
        options.height = height;
        options.config = std::move(config);
        sway_ = std::make_unique<test::SwaySession>(options);
    }
    ~Desk() {
        driver_.reset();
        if (fifo_ >= 0) ::close(fifo_);
        if (!fifoPath_.empty()) ::unlink(fifoPath_.c_str());
    }

    bool running() const { return sway_->running(); }
    std::string error() const { return name_ + ": " + sway_->error(); }
    test::SwaySession& sway() { return *sway_; }

    std::vector<std::string> appEnvironment() const {
        return {"QT_QPA_PLATFORM=wayland",
                "WAYLAND_DISPLAY=" + sway_->runtimeDir() + "/" + sway_->waylandDisplay(),
                "XDG_SESSION_TYPE=wayland", "DISPLAY"};
    }

    bool startDriver(const std::string& workDir) {
        fifoPath_ = workDir + "/" + name_ + "-input";
        if (::mkfifo(fifoPath_.c_str(), 0600) != 0) return false;
        ChildProcess::Options options;
        options.env = sway_->clientEnvironment();
        options.captureOutput = true;
        options.logFile = artifacts_ + "/" + name_ + "-input.log";
        driver_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{binDir() + "/wayland_input_driver", fifoPath_}, options);
        // Opening blocks until the driver opens its end.
        fifo_ = ::open(fifoPath_.c_str(), O_WRONLY | O_CLOEXEC);
        return fifo_ >= 0;
    }

    bool input(const std::string& command) {
        const std::string line = command + "\n";
        if (fifo_ < 0 || ::write(fifo_, line.data(), line.size()) != ssize_t(line.size()))
            return false;
        return driver_->readLine(10s) == std::optional<std::string>("ok");
    }

    // Keys through a virtual keyboard of wtype's own.
    bool wtype(std::vector<std::string> args) {
        args.insert(args.begin(), "wtype");
        return test::run(args, sway_->clientEnvironment(), nullptr, 30s) == 0;
    }

    // Where the compositor placed the surface of a client's window (its app_id) in output pixels,
    // borders left out; read from sway's window tree, so a test aims at the window where it is,
    // not where it was asked to go.
    std::optional<Rect> windowRect(const std::string& appId) {
        const std::string tree = sway_->tree();
        const auto valueAfter = [&](size_t from, const std::string& key) -> std::optional<double> {
            const size_t at = tree.find("\"" + key + "\"", from);
            if (at == std::string::npos) return std::nullopt;
            const size_t colon = tree.find(':', at);
            if (colon == std::string::npos) return std::nullopt;
            return std::strtod(tree.c_str() + colon + 1, nullptr);
        };
        for (size_t at = tree.find("\"app_id\""); at != std::string::npos;
             at = tree.find("\"app_id\"", at + 1)) {
            const size_t open = tree.find('"', tree.find(':', at));
            if (open == std::string::npos) break;
            if (tree.compare(open + 1, appId.size() + 1, appId + "\"") != 0) continue;
            // A node's "rect" and "window_rect" (the surface within it) come before its "app_id"
            // in sway's output.
            const size_t rect = tree.rfind("\"rect\"", at);
            const size_t inner = tree.rfind("\"window_rect\"", at);
            if (rect == std::string::npos || inner == std::string::npos || inner < rect)
                return std::nullopt;
            const auto x = valueAfter(rect, "x"), y = valueAfter(rect, "y"),
                       ix = valueAfter(inner, "x"), iy = valueAfter(inner, "y"),
                       w = valueAfter(inner, "width"), h = valueAfter(inner, "height");
            if (!x || !y || !ix || !iy || !w || !h) return std::nullopt;
            return Rect{*x + *ix, *y + *iy, *w, *h};
        }
        return std::nullopt;
    }

    // The window tree, kept beside the screenshots when a test fails.
    // A sway command over its IPC socket ("seat * shortcuts_inhibitor deactivate").
    bool command(const std::string& cmd) { return sway_->command(cmd); }

    void saveTree(const std::string& path) { std::ofstream(path) << sway_->tree(); }

    bool shoot(const std::string& path) {
        auto env = sway_->clientEnvironment();
        return test::run({"grim", "-t", "ppm", path}, env, nullptr, 30s) == 0;
    }

private:
    std::string name_;
    std::string artifacts_;
    std::unique_ptr<test::SwaySession> sway_;
    std::unique_ptr<ChildProcess> driver_;
    std::string fifoPath_;
    int fifo_ = -1;
};

}  // namespace quorvel::e2e
