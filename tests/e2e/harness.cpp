/*
 * Provides the helpers behind the end-to-end tests: it parses geometry text, talks to the app's
 * test hook over a Unix socket, starts the app in its own home and environment, drives X11 input
 * through xdotool, takes screenshots and finds working directories. An AppInstance query sends a
 * one-line command through HookClient::ask. okValue then decodes the "ok …" answer, and parseRect
 * or parsePair turns the text into numbers. The hook client connects only on its first ask, so
 * asking before the app listens just yields nothing and a later ask tries again.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvel::e2e {
namespace fs = std::filesystem;

// Reads four whitespace-separated numbers, for example "10 20 300 40" → x 10, y 20, w 300, h 40;
// too few or non-numeric values give nothing, and trailing text is ignored.
std::optional<Rect> parseRect(const std::string& text) {
    std::istringstream in(text);
    Rect r;
    if (!(in >> r.x >> r.y >> r.w >> r.h)) return std::nullopt;
    return r;
}

// For example "640 360" → (640.0, 360.0); anything after the second number is ignored.
std::optional<std::pair<double, double>> parsePair(const std::string& text) {
    std::istringstream in(text);
    double a = 0, b = 0;
    if (!(in >> a >> b)) return std::nullopt;
    return std::make_pair(a, b);
}

HookClient::~HookClient() {
    closeSocket();
}

// A live socket is reused; a failed connect leaves fd_ at -1 so the next ask retries, and the
// zero-initialised address keeps a terminator because at most sizeof sun_path - 1 bytes are
// copied.
bool HookClient::connectSocket() {
    if (fd_ >= 0) return true;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        closeSocket();
        return false;
    }
    return true;
}

// Dropping pending_ with the connection keeps leftover bytes of an old connection from completing
// an answer on a new one.
void HookClient::closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

// One command per line and one answer per line: the first complete line in pending_ is returned
// and any further lines stay buffered; MSG_NOSIGNAL makes a closed peer an error instead of
// SIGPIPE, and a short send counts as failure.
std::optional<std::string> HookClient::ask(const std::string& command,
                                           std::chrono::milliseconds limit) {
    if (!connectSocket()) return std::nullopt;
    const std::string line = command + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        closeSocket();
        return std::nullopt;
    }
    const auto end = Clock::now() + limit;
    for (;;) {
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string answer = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return answer;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            // A late answer would be read as the next command's: start over.
            closeSocket();
            return std::nullopt;
        }
        pollfd p{fd_, POLLIN, 0};
        // A timeout or an interrupted poll loops back, where the deadline check ends the wait.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // Zero means the app closed its end; closing here makes the next ask reconnect.
        if (n <= 0) {
            closeSocket();
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

namespace {
// The hook's "ok <text>" with its escapes undone; nothing for any other answer.
std::optional<std::string> okValue(const std::optional<std::string>& answer) {
    // The rfind at 0 is a prefix test and the text starts after "ok " at index 3, so "ok" alone
    // gives an empty string; "\n" becomes a newline, "\r" a carriage return, any other escaped
    // character stands for itself, and a lone trailing backslash is kept.
    if (!answer || answer->rfind("ok", 0) != 0) return std::nullopt;
    const std::string raw = answer->size() > 3 ? answer->substr(3) : std::string();
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char c = raw[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += raw[i];
        }
    }
    return out;
}
}  // namespace

// Each app gets workDir/name with its own home, data, config, cache and runtime directories; the
// runtime one is owner-only as XDG requires, and the old log is removed so logText shows only this
// run.
AppInstance::AppInstance(Options options) : options_(std::move(options)) {
    home_ = options_.workDir + "/" + options_.name;
    for (const char* sub : {"", "/home", "/data", "/config", "/cache", "/runtime"}) {
        fs::create_directories(home_ + sub);
    }
    ::chmod((home_ + "/runtime").c_str(), 0700);
    logFile_ = options_.logDir + "/" + options_.name + ".log";
    fs::remove(logFile_);
    const std::string socket = home_ + "/hook.sock";

    std::vector<std::string> env{
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + home_ + "/home",
        "XDG_DATA_HOME=" + home_ + "/data",
        "XDG_CONFIG_HOME=" + home_ + "/config",
        "XDG_CACHE_HOME=" + home_ + "/cache",
        "XDG_RUNTIME_DIR=" + home_ + "/runtime",
        "DISPLAY=" + options_.display,
        "LANG=en_US.UTF-8",
        "LANGUAGE=" + options_.language,
        "QT_QPA_PLATFORM=xcb",
        // No accessibility bus and no sound server: neither exists on the test machine.
        "QT_ACCESSIBILITY=0",
        "NO_AT_BRIDGE=1",
        "PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse",
        "QUORVEL_SIGNALING_URL=" + options_.signalingUrl,
        "QUORVEL_SIGNALING_CA_FILE=" + options_.caFile,
        "QUORVEL_TEST_HOOK_SOCKET=" + socket,
    };
    // Logging rules from the test's own environment are passed on so Qt's categories can be turned
    // up without code changes.
    if (const char* rules = std::getenv("QT_LOGGING_RULES"))
        env.push_back(std::string("QT_LOGGING_RULES=") + rules);
    // For example "QT_QPA_PLATFORM=wayland" drops the xcb default and appends the new value, while
    // a bare "DISPLAY" gives the prefix "DISPLAY=" and only removes it.
    for (const std::string& extra : options_.env) {
        // "NAME=value" replaces the default above, a bare "NAME" removes it.
        const size_t eq = extra.find('=');
        const std::string prefix = extra.substr(0, eq) + "=";
        std::erase_if(env, [&](const std::string& var) { return var.rfind(prefix, 0) == 0; });
        if (eq != std::string::npos) env.push_back(extra);
    }
    ChildProcess::Options childOptions;
    childOptions.env = env;
    childOptions.logFile = logFile_;
    childOptions.quiet = true;
    process_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{options_.binary}, childOptions);
    // Created right after the process starts; it does not connect until the first ask.
    hook_ = std::make_unique<HookClient>(socket);
}

AppInstance::~AppInstance() {
    // The hook's socket is closed first, then the process is stopped with a ten-second limit.
    hook_.reset();
    if (process_) process_->stop(10s);
}

// Reads the whole log as it stands now; a missing file gives an empty string.
std::string AppInstance::logText() const {
    std::ifstream in(logFile_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<std::string> AppInstance::ask(const std::string& command) {
    return hook_->ask(command);
}

// Expects "ok x y w h"; a non-ok or unparsable answer gives nothing.
std::optional<Rect> AppInstance::geometry(const std::string& objectName) {
    const auto v = okValue(ask("geometry " + objectName));
    if (!v) return std::nullopt;
    auto r = parseRect(*v);
    // A zero-sized item cannot be seen or clicked.
    if (r && (r->w <= 0 || r->h <= 0)) return std::nullopt;
    return r;
}

std::optional<std::string> AppInstance::property(const std::string& objectName,
                                                 const std::string& name) {
    return okValue(ask("property " + objectName + " " + name));
}

std::string AppInstance::state() {
    return okValue(ask("state")).value_or("(no answer)");
}

std::string AppInstance::focusName() {
    return okValue(ask("focus")).value_or("");
}

// Builds the argv for run by putting the program name first.
std::vector<std::string> AppInstance::xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return args;
}

// --sync returns only once the pointer has moved, so a following click lands at the new place.
bool AppInstance::moveTo(int x, int y) {
    return run(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}),
               {"DISPLAY=" + options_.display}) == 0;
}

bool AppInstance::click(int x, int y, int button) {
    if (!moveTo(x, y)) return false;
    return run(xdotool({"click", std::to_string(button)}), {"DISPLAY=" + options_.display}) == 0;
}

// Two button-1 clicks 80 ms apart at the pointer's new place.
bool AppInstance::doubleClick(int x, int y) {
    if (!moveTo(x, y)) return false;
    // Well inside the usual double-click interval.
    return run(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}),
               {"DISPLAY=" + options_.display}) == 0;
}

// same counts consecutive equal readings, so same >= 2 needs three: A, A, A → 0, 1, 2. If the item
// never settles within 10 s, the last reading is still clicked; a failed last reading returns
// false.
bool AppInstance::clickItem(const std::string& objectName) {
    // Pages slide in and dialogs grow when they open: click only once the item stands still
    // (the same rectangle three readings in a row).
    std::optional<Rect> last;
    int same = 0;
    waitUntil(
        [&] {
            const auto r = geometry(objectName);
            const bool equal = r && last && r->x == last->x && r->y == last->y && r->w == last->w &&
                               r->h == last->h;
            same = equal ? same + 1 : 0;
            last = r;
            return same >= 2;
        },
        10s);
    if (!last) return false;
    return click(last->centreX(), last->centreY());
}

// Each key is typed 60 ms apart.
bool AppInstance::typeText(const std::string& text) {
    return run(xdotool({"type", "--delay", "60", text}), {"DISPLAY=" + options_.display}) == 0;
}

bool AppInstance::key(const std::string& keyName) {
    return run(xdotool({"key", keyName}), {"DISPLAY=" + options_.display}) == 0;
}

// The crop becomes WxH+X+Y, for example Rect{10,20,300,40} → "300x40+10+20" (values truncated to
// int); +repage drops the crop offset so the saved image starts at 0,0.
bool screenshot(const std::string& display, const std::string& path, std::optional<Rect> crop) {
    std::vector<std::string> argv{"import", "-display", display, "-window", "root"};
    if (crop) {
        argv.push_back("-crop");
        argv.push_back(std::to_string(static_cast<int>(crop->w)) + "x" +
                       std::to_string(static_cast<int>(crop->h)) + "+" +
                       std::to_string(static_cast<int>(crop->x)) + "+" +
                       std::to_string(static_cast<int>(crop->y)));
        argv.push_back("+repage");
    }
    argv.push_back(path);
    return run(argv, {"PATH=/usr/bin:/bin"}, nullptr, 30s) == 0;
}

// mkdtemp fills in the X's in place and creates the directory; an unset or empty TMPDIR falls back
// to /tmp.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvel-e2e-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// The error_code overload keeps a removal failure from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// The environment variable wins, then the build's default, then the current directory.
std::string sourceDir() {
    if (const char* d = std::getenv("QUORVEL_SOURCE_DIR"); d && *d) return d;
#ifdef QUORVEL_DEFAULT_SOURCE_DIR
    return QUORVEL_DEFAULT_SOURCE_DIR;
#else
    return ".";
#endif
}

// Without the variable, uses the directory of the running test executable.
std::string binDir() {
    if (const char* d = std::getenv("QUORVEL_BIN_DIR"); d && *d) return d;
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

// Creates the directory and its parents; an empty sub gives the base itself.
std::string artifactDir(const std::string& sub) {
    std::string base;
    if (const char* d = std::getenv("QUORVEL_TEST_ARTIFACTS"); d && *d)
        base = d;
    else
        base = sourceDir() + "/test-artifacts";
    const std::string dir = sub.empty() ? base : base + "/" + sub;
    fs::create_directories(dir);
    return dir;
}

}  // namespace quorvel::e2e
