/*
 * Runs a quorvel-signal binary as a child process for a test, inside a temporary folder that holds
 * its SQLite state file and, with TLS, a certificate made by a script. The constructor builds the
 * folder, the certificate and an optional Redis server, then start() launches the binary and reads
 * its port from the first output line. stop(), kill() and restart() act on the single ChildProcess
 * in process_. restart() keeps the folder, the Redis server and the port, so the state file and
 * the URLs carry over.
 */
#include "support/signal_server.h"

#include "support/child_process.h"
#include "support/redis_server.h"
#include "support/wait_until.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quorvel::test {
namespace fs = std::filesystem;

namespace {

// A non-empty environment variable wins; otherwise the folder of the running executable, read
// through /proc/self/exe.
std::string binDir() {
    if (const char* d = std::getenv("QUORVEL_BIN_DIR"); d && *d) return d;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("SignalServer: QUORVEL_BIN_DIR is not set");
    return self.parent_path().string();
}

// This is only reached with TLS, so without the variable or a compile-time default only TLS
// fixtures fail to build.
std::string sourceDir() {
    if (const char* d = std::getenv("QUORVEL_SOURCE_DIR"); d && *d) return d;
#ifdef QUORVEL_DEFAULT_SOURCE_DIR
    return QUORVEL_DEFAULT_SOURCE_DIR;
#else
    throw std::runtime_error("SignalServer: QUORVEL_SOURCE_DIR is not set");
#endif
}

// mkdtemp replaces the six X characters in place and creates the folder, so each fixture gets a
// distinct folder.
std::string makeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvel-signal-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        throw std::runtime_error(std::string("SignalServer: mkdtemp: ") + std::strerror(errno));
    }
    return tmpl;
}

}  // namespace

SignalServer::SignalServer() : SignalServer(Options{}) {}

SignalServer::SignalServer(Options options) : options_(std::move(options)) {
    dir_ = makeTempDir();
    statePath_ = dir_ + "/signal.sqlite";
    // A throwing constructor runs no destructor, so this handler removes the folder itself before
    // passing the exception on.
    try {
        if (options_.tls) {
            std::string certDir = dir_ + "/tls";
            std::string script = sourceDir() + "/scripts/make-local-cert";
            if (run({script, certDir}, {}, nullptr, std::chrono::seconds(60)) != 0) {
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
    // port_ is 0 on the first start; later starts pass the port read from the earlier first line,
    // which keeps restart() on the same port.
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
    // The server's log goes where the test's goes; it dies with the test process.
    ChildProcess::Options childOptions;
    childOptions.captureOutput = true;
    childOptions.deathSignal = SIGTERM;
    process_ = std::make_unique<ChildProcess>(std::move(args), childOptions);

    // Its first line is "listening on ADDR:PORT".
    const std::string line =
        process_->readLine(scaledDeadline(std::chrono::seconds(15))).value_or(std::string());
    process_->closeOutput();
    const bool done = !line.empty();
    auto colon = line.rfind(':');
    if (!done || line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        // The child is stopped first so it does not outlive the exception.
        stop();
        throw std::runtime_error("SignalServer: quorvel-signal did not start (stdout: \"" + line +
                                 "\")");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
}

pid_t SignalServer::pid() const {
    return process_ ? process_->pid() : -1;
}

int SignalServer::stop() {
    // With no process this answers -1, so stop() after kill() or a second stop() does nothing.
    if (!process_) return -1;
    const int status = process_->stop(std::chrono::seconds(10));
    process_.reset();
    return status;
}

void SignalServer::kill() {
    if (!process_) return;
    process_->kill();
    process_.reset();
}

void SignalServer::restart() {
    stop();
    start();
}

}  // namespace quorvel::test
