/*
 * Starts and supervises helper programs for tests with fork and execve, using plain POSIX calls.
 * Every start goes through spawn(): the ChildProcess constructor chooses where the child's
 * standard output and error go (inherited, /dev/null, a log file or a pipe), and run() uses
 * spawn() for one-shot commands whose output it collects. Each child gets a process group of its
 * own and a chosen signal when its parent dies, so stop() can kill the whole group. waitExit()
 * polls waitpid() instead of blocking, so every wait ends by a deadline. A pid_ of -1 marks a
 * child that was already reaped or never started, and every member checks it first.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvel::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Builds the null-terminated char* array that execve expects. The pointers point into `strings`,
// so that vector must outlive the result and must not be resized meanwhile.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Looks a bare name up in a fixed list of directories, not in the PATH variable, and does so
// before fork so the child does no lookup. A name with a slash is used as given. A name found
// nowhere comes back unchanged, so execve fails and the child exits with 127.
std::string searchPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        const std::string candidate = std::string(dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return program;
}

// Waits for `pid` until `deadline`; true when it exited (status in `status`).
bool waitExit(pid_t pid, Clock::time_point deadline, int& status) {
    // WNOHANG with 5 ms sleeps keeps the wait bounded; an answer of 0 means the child is still
    // running.
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        // Any waitpid error other than EINTR (ECHILD, for one, when the child was already reaped)
        // counts as an exit with status -1, so the caller does not wait out the deadline.
        if (r < 0 && errno != EINTR) {
            status = -1;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

// fork + exec with the child bound to the parent's life. Only async-signal-safe calls happen
// between fork and exec. A descriptor of -1 leaves the test's own in place; -2 is /dev/null.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd, int errFd,
            const std::vector<int>& keepFds, int deathSignal) {
    // Everything that allocates happens before fork (the path lookup, the argv and envp arrays,
    // opening /dev/null), because the child may only make async-signal-safe calls.
    const std::string program = searchPath(argv.at(0));
    auto args = pointers(argv);
    auto envp = pointers(env);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, deathSignal);
        // If the parent died before prctl took effect, the death signal would never arrive, so the
        // child exits with 127 instead of running on.
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        ::dup2(devNull, 0);
        // -1 keeps the inherited descriptor, and -2 (any other negative value) maps to /dev/null.
        // dup2 clears close-on-exec on the copy, so the redirection survives the marking below.
        if (outFd != -1) ::dup2(outFd >= 0 ? outFd : devNull, 1);
        if (errFd != -1) ::dup2(errFd >= 0 ? errFd : devNull, 2);
        // Nothing else of the test crosses exec: sockets opened without close-on-exec (Asio's,
        // for one) would otherwise stay open in the child, keeping connections alive that
        // the test closed and pushing the child's own descriptors past the numbers it can
        // handle (redis-server refuses to start with more than about 10,000 inherited).
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            // When close_range fails, each descriptor from 3 up to the soft RLIMIT_NOFILE limit is
            // marked close-on-exec one at a time.
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            for (rlim_t fd = 3; fd < limit.rlim_cur; ++fd) {
                ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
            }
        }
        // This loop must run after the blanket marking above, or the kept descriptors would be
        // closed at exec too.
        for (int fd : keepFds) {
            const int flags = ::fcntl(fd, F_GETFD);
            ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        ::execve(program.c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    // The child has its own copy; the parent closes its own.
    if (devNull >= 0) ::close(devNull);
    return pid;
}

}  // namespace

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, Options options) {
    // quiet sends both streams to /dev/null (-2). A log file that opens overrides both; when it
    // fails to open, the quiet choice stands.
    int out = options.quiet ? -2 : -1;
    int err = out;
    int log = -1;
    if (!options.logFile.empty()) {
        log = ::open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log >= 0) out = err = log;
    }
    int pipeFds[2] = {-1, -1};
    // Only standard output is switched to the pipe; standard error keeps the choice made above.
    if (options.captureOutput) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            if (log >= 0) ::close(log);
            throw std::runtime_error("ChildProcess: pipe failed");
        }
        out = pipeFds[1];
    }
    pid_ = spawn(std::move(argv), options.env.empty() ? currentEnvironment() : options.env, out,
                 err, options.keepFds, options.deathSignal);
    // The parent drops its copy of the pipe's write end; if it kept it, readLine() would never see
    // end of file after the child exits.
    if (log >= 0) ::close(log);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    output_ = pipeFds[0];
    if (pid_ < 0) {
        if (output_ >= 0) ::close(output_);
        throw std::runtime_error("ChildProcess: fork failed");
    }
}

ChildProcess::~ChildProcess() {
    stop();
    closeOutput();
}

// Reaping here sets pid_ to -1, so later stop() and kill() calls return -1 without signalling a
// pid that may have been given to another process.
bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Lines already buffered in pending_ are returned before any read. After end of file or a read
// error, the pipe is closed and the loop returns nothing. A last fragment without a newline stays
// in pending_ and is never returned.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        if (output_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{output_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char buffer[512];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(output_);
            output_ = -1;
            continue;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

void ChildProcess::closeOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    pending_.clear();
}

void ChildProcess::signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a frozen child could not act on SIGTERM
    // After the grace period, SIGKILL goes to the group (-pid_) so the child's own children go
    // too, and then to the pid itself.
    if (!waitExit(pid_, Clock::now() + grace, status)) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        waitExit(pid_, Clock::now() + 10s, status);
    }
    // pid_ is cleared even when the final wait timed out.
    pid_ = -1;
    return status;
}

int ChildProcess::kill() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::kill(pid_, SIGKILL);
    waitExit(pid_, Clock::now() + 10s, status);
    pid_ = -1;
    return status;
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::string* output, std::chrono::milliseconds limit) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    // Standard error goes to /dev/null, and the child is killed if the test process dies.
    const pid_t pid =
        spawn(argv, env.empty() ? currentEnvironment() : env, fds[1], -2, {}, SIGKILL);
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
        // A poll timeout at the deadline loops back to the time-left check, which ends the loop;
        // end of file (n == 0) ends it as soon as the child closes its output.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // The child gets one second past the read deadline to exit. Otherwise it is killed, -1 is
    // returned, and *output is left untouched.
    if (!waitExit(pid, end + 1s, status)) {
        ::kill(pid, SIGKILL);
        waitExit(pid, Clock::now() + 5s, status);
        return -1;
    }
    if (output) *output = out;
    // A child ended by a signal gives -1, the same as one that could not run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorvel::test
