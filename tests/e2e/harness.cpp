#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvel::e2e {
namespace fs = std::filesystem;

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        if (pred()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

namespace {

// Waits for `pid` until `deadline`; true when it exited (status in `status`).
bool waitExit(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) {
            status = -1;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::string searchPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        const std::string candidate = std::string(dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return program;
}

// fork + exec with the child bound to the parent's life. Only async-signal-safe calls happen
// between fork and exec. outFd: the child's standard output (-1: /dev/null); errFd likewise.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd, int errFd,
            const std::vector<int>& keepFds) {
    const std::string program = searchPath(argv.at(0));
    auto args = pointers(argv);
    auto envp = pointers(env);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        ::dup2(devNull, 0);
        ::dup2(outFd >= 0 ? outFd : devNull, 1);
        ::dup2(errFd >= 0 ? errFd : devNull, 2);
        for (int fd : keepFds) {
            const int flags = ::fcntl(fd, F_GETFD);
            ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        ::execve(program.c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    if (devNull >= 0) ::close(devNull);
    return pid;
}

}  // namespace

Process::Process(std::vector<std::string> argv, std::vector<std::string> env,
                 const std::string& logFile, std::vector<int> keepFds) {
    int log = -1;
    if (!logFile.empty())
        log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = spawn(std::move(argv), std::move(env), log, log, keepFds);
    if (log >= 0) ::close(log);
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

Process::~Process() {
    stop();
}

bool Process::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

int Process::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::kill(pid_, SIGTERM);
    if (!waitExit(pid_, Clock::now() + grace, status)) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        waitExit(pid_, Clock::now() + 10s, status);
    }
    pid_ = -1;
    return status;
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::string* output, std::chrono::milliseconds limit) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = spawn(argv, env, fds[1], -1, {});
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string out;
    const auto end = Clock::now() + limit;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (!waitExit(pid, end + 1s, status)) {
        ::kill(pid, SIGKILL);
        waitExit(pid, Clock::now() + 5s, status);
        return -1;
    }
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

XvfbDisplay::XvfbDisplay(int width, int height, const std::string& logFile)
    : width_(width), height_(height) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // GLX: Qt Quick Controls Material draws correctly only with OpenGL.
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size,
                                 "-nolisten", "tcp", "+extension", "GLX", "+extension", "RANDR",
                                 "+extension", "DAMAGE", "+extension", "XFIXES", "+extension",
                                 "XTEST", "-noreset"},
        std::vector<std::string>{"PATH=/usr/bin:/bin"}, logFile, std::vector<int>{fds[1]});
    ::close(fds[1]);
    std::string digits;
    const auto end = Clock::now() + 30s;
    while (Clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (!process_->running()) break;
            continue;
        }
        char c = 0;
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        digits += c;
    }
    ::close(fds[0]);
    if (!digits.empty()) number_ = std::stoi(digits);
}

XvfbDisplay::~XvfbDisplay() = default;

std::optional<Rect> parseRect(const std::string& text) {
    std::istringstream in(text);
    Rect r;
    if (!(in >> r.x >> r.y >> r.w >> r.h)) return std::nullopt;
    return r;
}

std::optional<std::pair<double, double>> parsePair(const std::string& text) {
    std::istringstream in(text);
    double a = 0, b = 0;
    if (!(in >> a >> b)) return std::nullopt;
    return std::make_pair(a, b);
}

HookClient::~HookClient() {
    closeSocket();
}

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

void HookClient::closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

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
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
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
    if (const char* rules = std::getenv("QT_LOGGING_RULES"))
        env.push_back(std::string("QT_LOGGING_RULES=") + rules);
    process_ = std::make_unique<Process>(std::vector<std::string>{options_.binary}, env, logFile_);
    hook_ = std::make_unique<HookClient>(socket);
}

AppInstance::~AppInstance() {
    hook_.reset();
    if (process_) process_->stop(10s);
}

std::string AppInstance::logText() const {
    std::ifstream in(logFile_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<std::string> AppInstance::ask(const std::string& command) {
    return hook_->ask(command);
}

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

std::vector<std::string> AppInstance::xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return args;
}

bool AppInstance::moveTo(int x, int y) {
    return run(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}),
               {"DISPLAY=" + options_.display}) == 0;
}

bool AppInstance::click(int x, int y, int button) {
    if (!moveTo(x, y)) return false;
    return run(xdotool({"click", std::to_string(button)}), {"DISPLAY=" + options_.display}) == 0;
}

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

bool AppInstance::typeText(const std::string& text) {
    return run(xdotool({"type", "--delay", "60", text}), {"DISPLAY=" + options_.display}) == 0;
}

bool AppInstance::key(const std::string& keyName) {
    return run(xdotool({"key", keyName}), {"DISPLAY=" + options_.display}) == 0;
}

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

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvel-e2e-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string sourceDir() {
    if (const char* d = std::getenv("QUORVEL_SOURCE_DIR"); d && *d) return d;
#ifdef QUORVEL_DEFAULT_SOURCE_DIR
    return QUORVEL_DEFAULT_SOURCE_DIR;
#else
    return ".";
#endif
}

std::string binDir() {
    if (const char* d = std::getenv("QUORVEL_BIN_DIR"); d && *d) return d;
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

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
