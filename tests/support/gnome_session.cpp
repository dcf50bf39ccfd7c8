/*
 * Builds a private headless Wayland desktop session for tests in a fresh /tmp folder: a session
 * bus, PipeWire, WirePlumber and the compositor. Each runs as a ChildProcess with the environment
 * from clientEnvironment() and writes its own log into that folder. The constructor starts them in
 * dependency order and waits for each one's readiness sign: the bus socket file, the PipeWire
 * socket, then the compositor's socket plus a bus name it owns. On the first failure it stores
 * error_ and returns with ready_ false. The destructor stops the children in reverse order and
 * deletes the folder.
 */
#include "support/gnome_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/wait_until.h"

namespace quorvel::test {

namespace {

constexpr const char* kWaylandName = "quorvel-gnome";

// Found by the shell on PATH, or an existing path; the absolute portal paths pass either way.
bool installed(const std::string& program) {
    return run({"sh", "-c", "command -v " + program + " >/dev/null 2>&1"}) == 0 ||
           std::filesystem::exists(program);
}

}  // namespace

GnomeSession::GnomeSession(int width, int height, std::chrono::milliseconds limit) {
    for (const char* program :
         {"mutter", "pipewire", "wireplumber", "dbus-daemon", "/usr/libexec/xdg-desktop-portal",
          "/usr/libexec/xdg-desktop-portal-gnome"}) {
        // A missing program stops the set-up before any folder or process is made, and error_
        // names that program.
        if (!installed(program)) {
            error_ =
                std::string(program) + " is not installed (scripts/packages/wayland-gnome.txt)";
            return;
        }
    }
    // mkdtemp replaces the trailing XXXXXX in place, so templ then holds the new folder's name.
    char templ[] = "/tmp/quorvel-gnome-XXXXXX";
    if (!mkdtemp(templ)) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = templ;
    runtimeDir_ = dir_ + "/run";
    ::mkdir(runtimeDir_.c_str(), 0700);
    busAddress_ = "unix:path=" + dir_ + "/bus";

    // The bus starts the portals with its own environment: the session's.
    const std::vector<std::string> env = clientEnvironment();
    // env is built once, after runtimeDir_ and busAddress_ are set, because clientEnvironment()
    // reads both. Every child shares it.
    auto start = [&](std::vector<std::string> argv, const std::string& log) {
        ChildProcess::Options options;
        options.env = env;
        options.logFile = dir_ + "/" + log;
        children_.push_back(std::make_unique<ChildProcess>(std::move(argv), options));
    };
    start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress_},
          "dbus.log");
    // Each socket file appearing is taken as the sign that its program listens, before the next
    // program starts.
    if (!waitUntil([&] { return std::filesystem::exists(dir_ + "/bus"); }, limit)) {
        error_ = "the D-Bus session bus did not start";
        return;
    }
    start({"pipewire"}, "pipewire.log");
    if (!waitUntil([&] { return std::filesystem::exists(runtimeDir_ + "/pipewire-0"); }, limit)) {
        error_ = "PipeWire did not start";
        return;
    }
    start({"wireplumber"}, "wireplumber.log");
    start({"mutter", "--headless", "--virtual-monitor",
           std::to_string(width) + "x" + std::to_string(height), "--wayland", "--no-x11",
           std::string("--wayland-display=") + kWaylandName},
          "mutter.log");
    const bool up = waitUntil(
        [&] {
            // Once the compositor has exited, the check answers false every time, so the wait runs
            // to limit. Otherwise ready means its Wayland socket exists and a GetNameOwner query
            // for the RemoteDesktop name succeeds on the bus.
            if (!children_.back()->running()) return false;
            return std::filesystem::exists(runtimeDir_ + "/" + kWaylandName) &&
                   run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                        "string:org.gnome.Mutter.RemoteDesktop"},
                       env, nullptr, std::chrono::seconds(5)) == 0;
        },
        limit);
    // Set even on failure, so compositorPid() still reports the process, or -1 once running() has
    // reaped it.
    mutter_ = children_.back().get();
    if (!up) {
        error_ = "mutter did not start (see " + dir_ + "/mutter.log)";
        return;
    }
    ready_ = true;
}

GnomeSession::~GnomeSession() {
    // The compositor's clients first, the bus last.
    while (!children_.empty()) {
        // Each child gets 3 s after SIGTERM before SIGKILL.
        children_.back()->stop(std::chrono::seconds(3));
        children_.pop_back();
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        // Logs and sockets go with the folder; removal errors are ignored.
        std::filesystem::remove_all(dir_, ignored);
    }
}

void GnomeSession::copyLogs(const std::string& dir) const {
    if (dir_.empty()) return;
    std::error_code ignored;
    // Only .log files are copied, renamed with a "gnome-" prefix and overwriting older copies.
    // Errors, including an unreadable folder, are ignored.
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored)) {
        if (entry.path().extension() != ".log") continue;
        std::filesystem::copy_file(entry.path(), dir + "/gnome-" + entry.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
}

std::string GnomeSession::waylandSocket() const {
    return runtimeDir_ + "/" + kWaylandName;
}

std::vector<std::string> GnomeSession::clientEnvironment() const {
    std::vector<std::string> env;
    for (const std::string& var : currentEnvironment()) {
        for (const char* name :
             {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "XDG_SESSION_TYPE=",
              "XDG_CURRENT_DESKTOP=", "DBUS_SESSION_BUS_ADDRESS=", "SWAYSOCK="}) {
            // The prefix includes '=', so only that exact variable is dropped; goto skip moves on
            // to the next inherited variable. DISPLAY is removed and never set again.
            if (var.rfind(name, 0) == 0) goto skip;
        }
        env.push_back(var);
    skip:;
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
    env.push_back(std::string("WAYLAND_DISPLAY=") + kWaylandName);
    env.push_back("XDG_SESSION_TYPE=wayland");
    env.push_back("XDG_CURRENT_DESKTOP=GNOME");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    return env;
}

void GnomeSession::exportToThisProcess() const {
    unsetenv("DISPLAY");
    setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    setenv("WAYLAND_DISPLAY", kWaylandName, 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
}

}  // namespace quorvel::test
