// What the end-to-end test needs to run two real app instances side by side (on the child
// processes and Xvfb displays of tests/support): the app's read-only inspection socket, real X
// input through xdotool, and screenshots. Plain POSIX and the standard library: no Qt in the test
// process, so it cannot share anything with the apps but the X server and the files it reads.
//
// Threads: everything here is used from the test's main thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/wait_until.h"
#include "support/xvfb.h"

namespace quorvel::e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test::ChildProcess;
using test::currentEnvironment;
using test::run;
using test::waitUntil;
using test::XvfbDisplay;

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    int centreX() const { return static_cast<int>(x + w / 2); }
    int centreY() const { return static_cast<int>(y + h / 2); }
};

// Parses "x y w h" (the hook's rectangles) or "w h" / "x y" pairs.
std::optional<Rect> parseRect(const std::string& text);
std::optional<std::pair<double, double>> parsePair(const std::string& text);

// The app's inspection socket: one command, one answer line (see app/providers/test_hook.h).
class HookClient {
public:
    explicit HookClient(std::string path) : path_(std::move(path)) {}
    ~HookClient();

    // The answer without its line break, or nothing when the socket is not there (yet) or the
    // app did not answer within `limit`.
    std::optional<std::string> ask(const std::string& command,
                                   std::chrono::milliseconds limit = 5s);

private:
    bool connectSocket();
    void closeSocket();

    std::string path_;
    int fd_ = -1;
    std::string pending_;
};

// One running quorvel with its own home, data and configuration folders, its own display and its
// own inspection socket; driven by real X input on that display.
class AppInstance {
public:
    struct Options {
        std::string name;     // "host", "controller": names the folders, log and socket
        std::string binary;   // the quorvel program
        std::string display;  // ":N"
        std::string workDir;  // a private folder; the instance makes its own below it
        std::string logDir;   // where <name>.log goes
        std::string signalingUrl;
        std::string caFile;
        std::string language = "en";  // LANGUAGE
        // More VAR=value entries for the app; each replaces a default of the same name, and a
        // bare VAR removes that default (DISPLAY, for an app on a Wayland compositor).
        std::vector<std::string> env;
    };

    explicit AppInstance(Options options);
    ~AppInstance();

    const std::string& name() const { return options_.name; }
    const std::string& display() const { return options_.display; }
    bool running() { return process_ && process_->running(); }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    std::string logText() const;

    // Raw inspection.
    std::optional<std::string> ask(const std::string& command);
    // The screen rectangle of the visible item or dialog called `objectName`.
    std::optional<Rect> geometry(const std::string& objectName);
    bool visible(const std::string& objectName) { return geometry(objectName).has_value(); }
    std::optional<std::string> property(const std::string& objectName, const std::string& name);
    std::string state();
    std::string focusName();

    // Real X input on this instance's display.
    bool moveTo(int x, int y);
    bool click(int x, int y, int button = 1);
    bool doubleClick(int x, int y);
    bool clickItem(const std::string& objectName);
    bool typeText(const std::string& text);
    bool key(const std::string& keyName);

private:
    std::vector<std::string> xdotool(std::vector<std::string> args) const;

    Options options_;
    std::string home_;
    std::string logFile_;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<HookClient> hook_;
};

// ImageMagick's import of the whole display into `path`; with `crop` only that rectangle.
bool screenshot(const std::string& display, const std::string& path,
                std::optional<Rect> crop = std::nullopt);

// A fresh private temporary folder (mode 0700) that is removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The folder that keeps screenshots and logs: $QUORVEL_TEST_ARTIFACTS, else test-artifacts/
// below the source folder; `sub` is made below it.
std::string artifactDir(const std::string& sub);
std::string binDir();
std::string sourceDir();

}  // namespace quorvel::e2e
