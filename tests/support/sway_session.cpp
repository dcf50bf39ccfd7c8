/*
 * Starts a headless sway compositor as a child process in a private temporary folder, with a
 * generated configuration and an environment stripped of the test's own display variables. The
 * constructor writes the config and launches sway, under unshare --user when run as root. It then
 * polls the runtime folder until the Wayland and IPC sockets appear. Failure never throws: it
 * leaves a message in error_ and ready_ false. clientEnvironment() and exportToThisProcess() point
 * clients at those sockets, command() and tree() reach sway through swaymsg only once ready_ is
 * set, and the destructor stops sway and deletes the folder.
 */
#include "support/sway_session.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/wait_until.h"

namespace quorvel::test {

namespace {

// Splits PATH on colons and checks each entry for an executable file, falling back to
// /usr/bin:/bin when PATH is unset. Example: "/a::/b" tries /a, skips the empty entry, then tries
// /b.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= lets a trailing colon yield a final empty entry at start == size, which is skipped
    // before npos ends the loop.
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// The first entry of `dir` whose name starts with `prefix` and ends with `suffix` (and is not a
// lock file), or "".
std::string findEntry(const std::string& dir, const std::string& prefix,
                      const std::string& suffix) {
    std::string found;
    // Entries come in readdir order, so with several matches the one returned is not fixed.
    // Example: with prefix "wayland-" and an empty suffix, wayland-1 qualifies but wayland-1.lock
    // does not.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The length check keeps the suffix comparison from starting before the name's first
            // character.
            if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + suffix.size()) continue;
            if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
            if (name.find(".lock") != std::string::npos) continue;
            found = name;
            break;
        }
        closedir(d);
    }
    return found;
}

void removeTree(const std::string& dir) {
    // An empty path means no folder was ever created, so there is nothing to remove.
    if (dir.empty()) return;
    run({"rm", "-rf", dir}, {}, nullptr, std::chrono::seconds(20));
}

}  // namespace

bool SwaySession::available(std::string* why) {
    for (const char* tool : {"sway", "swaymsg", "swaybg"}) {
        if (!onPath(tool)) {
            if (why) *why = std::string(tool) + " is not installed (scripts/packages/wayland.txt)";
            return false;
        }
    }
    // As root, sway is started through unshare --user, so that tool is needed too.
    if (geteuid() == 0 && !onPath("unshare")) {
        if (why) *why = "sway refuses to run as root and unshare is missing";
        return false;
    }
    return true;
}

SwaySession::SwaySession(Options options, std::chrono::milliseconds limit) {
    // Each early return leaves ready_ false with error_ set, which running() and error() report.
    if (!available(&error_)) return;
    char pattern[] = "/tmp/quorvel-sway-XXXXXX";
    if (!mkdtemp(pattern)) {
        error_ = "cannot create a temporary folder";
        return;
    }
    dir_ = pattern;
    runtimeDir_ = dir_ + "/run";
    mkdir(runtimeDir_.c_str(), 0700);
    logFile_ = dir_ + "/sway.log";

    const std::string configPath = dir_ + "/config";
    {
        std::ofstream config(configPath);
        // Xwayland is off, and the single headless output gets the requested size and background;
        // the caller's own lines are written after these.
        config << "xwayland disable\n"
               << "default_border none\n"
               << "default_floating_border none\n"
               << "focus_follows_mouse no\n"
               << "output HEADLESS-1 resolution " << options.width << "x" << options.height
               << " position 0 0 bg " << options.background << " solid_color\n";
        for (const std::string& line : options.config) config << line << "\n";
    }

    std::vector<std::string> env;
    for (const std::string& var : currentEnvironment()) {
        // The test's own display (an Xvfb, a desktop session) must not become sway's backend.
        if (var.rfind("DISPLAY=", 0) == 0 || var.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            var.rfind("XDG_RUNTIME_DIR=", 0) == 0 || var.rfind("SWAYSOCK=", 0) == 0) {
            continue;
        }
        env.push_back(var);
    }
    // These wlroots variables select the headless backend, no input devices and the pixman
    // software renderer, and XDG_RUNTIME_DIR makes sway create its sockets in the folder polled
    // below.
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
    env.push_back("WLR_BACKENDS=headless");
    env.push_back("WLR_LIBINPUT_NO_DEVICES=1");
    env.push_back("WLR_RENDERER=pixman");

    std::vector<std::string> argv;
    if (geteuid() == 0) argv = {"unshare", "--user"};
    argv.insert(argv.end(), {"sway", "-c", configPath});
    ChildProcess::Options opts;
    opts.env = env;
    opts.logFile = logFile_;
    opts.deathSignal = SIGTERM;
    sway_ = std::make_unique<ChildProcess>(argv, opts);

    // The folder is re-read on each check, and the wait also ends as soon as sway exits, so a
    // crash is reported without waiting out the limit.
    const bool up = waitUntil(
        [&] {
            waylandDisplay_ = findEntry(runtimeDir_, "wayland-", "");
            const std::string ipc = findEntry(runtimeDir_, "sway-ipc.", ".sock");
            if (!ipc.empty()) ipcSocket_ = runtimeDir_ + "/" + ipc;
            return (!waylandDisplay_.empty() && !ipc.empty()) || !sway_->running();
        },
        limit);
    // The last [ERROR] line of sway's log, if there is one, is added to error_ so a skipped test
    // shows the cause.
    if (!up || !sway_->running() || waylandDisplay_.empty()) {
        std::ifstream log(logFile_);
        std::string line, last;
        while (std::getline(log, line)) {
            if (line.find("[ERROR]") != std::string::npos) last = line;
        }
        error_ = "headless sway did not start" + (last.empty() ? std::string() : ": " + last);
        sway_.reset();
        return;
    }
    ready_ = true;
}

SwaySession::~SwaySession() {
    // Sway is stopped, with three seconds allowed, before its folder with the sockets and log is
    // deleted.
    if (sway_) sway_->stop(std::chrono::seconds(3));
    sway_.reset();
    removeTree(dir_);
}

// Unlike sway's own environment, XDG_SESSION_TYPE is also dropped here and then set to wayland,
// and SWAYSOCK names this session's IPC socket.
std::vector<std::string> SwaySession::clientEnvironment() const {
    std::vector<std::string> env;
    for (const std::string& var : currentEnvironment()) {
        if (var.rfind("DISPLAY=", 0) == 0 || var.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            var.rfind("XDG_RUNTIME_DIR=", 0) == 0 || var.rfind("SWAYSOCK=", 0) == 0 ||
            var.rfind("XDG_SESSION_TYPE=", 0) == 0) {
            continue;
        }
        env.push_back(var);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
    env.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
    env.push_back("XDG_SESSION_TYPE=wayland");
    env.push_back("SWAYSOCK=" + ipcSocket_);
    return env;
}

void SwaySession::exportToThisProcess() const {
    unsetenv("DISPLAY");
    setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    setenv("WAYLAND_DISPLAY", waylandDisplay_.c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("SWAYSOCK", ipcSocket_.c_str(), 1);
}

bool SwaySession::command(const std::string& cmd) {
    // Nothing runs before the sockets exist; success means swaymsg exited with status 0.
    if (!ready_) return false;
    return run({"swaymsg", "-s", ipcSocket_, cmd}, clientEnvironment(), nullptr,
               std::chrono::seconds(10)) == 0;
}

std::string SwaySession::tree() {
    std::string out;
    // -r asks swaymsg for raw JSON; an unready session or a failed run gives an empty string.
    if (!ready_ || run({"swaymsg", "-r", "-s", ipcSocket_, "-t", "get_tree"}, clientEnvironment(),
                       &out, std::chrono::seconds(10)) != 0)
        return {};
    return out;
}

}  // namespace quorvel::test
