#include "support/signal_server.h"

#include "support/redis_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvel::test {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string binDir() {
    if (const char* d = std::getenv("QUORVEL_BIN_DIR"); d && *d) return d;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("SignalServer: QUORVEL_BIN_DIR is not set");
    return self.parent_path().string();
}

std::string sourceDir() {
    if (const char* d = std::getenv("QUORVEL_SOURCE_DIR"); d && *d) return d;
#ifdef QUORVEL_DEFAULT_SOURCE_DIR
    return QUORVEL_DEFAULT_SOURCE_DIR;
#else
    throw std::runtime_error("SignalServer: QUORVEL_SOURCE_DIR is not set");
#endif
}

std::string makeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvel-signal-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        throw std::runtime_error(std::string("SignalServer: mkdtemp: ") + std::strerror(errno));
    }
    return tmpl;
}

// Waits for `pid` until `deadline`; true when it exited (status in `status`).
bool waitExit(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) {
            status = -1;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

SignalServer::SignalServer() : SignalServer(Options{}) {}

SignalServer::SignalServer(Options options) : options_(std::move(options)) {
    dir_ = makeTempDir();
    statePath_ = dir_ + "/signal.sqlite";
    try {
        if (options_.tls) {
            std::string certDir = dir_ + "/tls";
            std::string script = sourceDir() + "/scripts/make-local-cert";
            pid_t child = -1;
            char* argv[] = {script.data(), certDir.data(), nullptr};
            if (::posix_spawn(&child, script.c_str(), nullptr, nullptr, argv, environ) != 0) {
                throw std::runtime_error("SignalServer: cannot run " + script);
            }
            int status = 0;
            if (!waitExit(child, Clock::now() + std::chrono::seconds(60), status) ||
                !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                throw std::runtime_error("SignalServer: make-local-cert failed");
            }
            caFile_ = certDir + "/ca.pem";
            certFile_ = certDir + "/server.pem";
            keyFile_ = certDir + "/server.key";
        }
        if (const char* r = std::getenv("QUORVEL_TEST_SIGNAL_REDIS"); r && std::string(r) == "1") {
            redis_ = std::make_unique<RedisServer>();
        }
        start();
    } catch (...) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        throw;
    }
}

SignalServer::~SignalServer() {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string SignalServer::wsUrl() const {
    return (options_.tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port_) + "/ws";
}

std::string SignalServer::presenceUrl() const {
    return (options_.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) +
           "/presence";
}

void SignalServer::start() {
    std::vector<std::string> args = {
        binDir() + "/quorvel-signal", "--listen", "127.0.0.1", "--port",
        std::to_string(port_),        "--state",  statePath_};
    if (options_.tls) {
        args.insert(args.end(), {"--cert", certFile_, "--key", keyFile_});
    }
    if (options_.iceServers) args.insert(args.end(), {"--ice-servers", *options_.iceServers});
    if (redis_) args.insert(args.end(), {"--redis", redis_->url()});
    // Every test client comes from 127.0.0.1: the limit on guessing codes is off unless a
    // test turns it on (a later flag wins).
    args.insert(args.end(), {"--join-rate", "0"});
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("SignalServer: pipe failed");
    const pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("SignalServer: fork failed");
    }
    if (child == 0) {
        // Only async-signal-safe calls until exec. The server dies with the test process.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = child;

    // Read "listening on ADDR:PORT\n" with a deadline.
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    bool done = false;
    while (!done && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count())));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[256];
        ssize_t n = ::read(fds[0], buf, sizeof(buf));
        if (n <= 0) break;  // the server exited before reporting
        line.append(buf, static_cast<std::size_t>(n));
        done = line.find('\n') != std::string::npos;
    }
    ::close(fds[0]);
    auto colon = line.rfind(':');
    if (!done || line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        stop();
        throw std::runtime_error("SignalServer: quorvel-signal did not start (stdout: \"" + line +
                                 "\")");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
}

int SignalServer::stop() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::kill(pid_, SIGTERM);
    if (!waitExit(pid_, Clock::now() + std::chrono::seconds(10), status)) {
        ::kill(pid_, SIGKILL);
        waitExit(pid_, Clock::now() + std::chrono::seconds(10), status);
    }
    pid_ = -1;
    return status;
}

void SignalServer::kill() {
    if (pid_ <= 0) return;
    int status = 0;
    ::kill(pid_, SIGKILL);
    waitExit(pid_, Clock::now() + std::chrono::seconds(10), status);
    pid_ = -1;
}

void SignalServer::restart() {
    stop();
    start();
}

}  // namespace quorvel::test
