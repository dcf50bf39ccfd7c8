// A real quorvel-signal process for tests and benchmarks. Plain POSIX, no Qt, so Qt tests,
// GoogleTest suites and benchmarks can all use it.
//
//   quorvel::test::SignalServer server({.tls = true});
//   connect to server.wsUrl(), trusting server.caFile() ...
//   server.restart();   // same port and state file: bindings survive, connections do not
//
// The binary comes from $QUORVEL_BIN_DIR (set by CTest), else from the folder of the
// running executable. The server listens on 127.0.0.1 only and, unless told otherwise,
// hands out an empty ICE server list so no test ever contacts a public STUN server.
// Link the CMake target quorvel_test_signal_server (defined in tests/server/server.cmake;
// link it by name) or compile signal_server.cpp into the test.
//
// What the server does, in short (see quorvel-signal --help for every flag):
//   join -> "resume-token" (reason = token), then "ice-servers" ([] by default here),
//   then "peer-joined" to both once host and controller are in the room;
//   error reasons: "room must be nine digits", "role must be host or controller",
//   "host key required", "this code belongs to another device",
//   "room already has a controller", "already joined", "resume-rejected",
//   "approval-timeout" (then the controller is closed and the host gets "peer-left"),
//   "too many PIN attempts" (guesses are counted per PIN request of the host).
// A refused join is answered with its error and the connection is closed at once.
// Useful flags for tests: --grace-period, --approval-timeout, --pin-window, --pin-attempts,
// --pin-requests, --binding-ttl, --join-timeout, --idle-timeout (seconds, fractions allowed).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

class ChildProcess;
class RedisServer;

// With QUORVEL_TEST_SIGNAL_REDIS=1 in the environment every SignalServer runs as a cluster
// node on a redis-server of its own (kept across restart()), so a suite written for one
// node checks that the Redis-backed rooms behave the same.
class SignalServer {
public:
    struct Options {
        // TLS with a certificate for localhost/127.0.0.1 from a private CA (see caFile()),
        // made with scripts/make-local-cert ($QUORVEL_SOURCE_DIR).
        bool tls = false;
        // The --ice-servers value; nullopt passes no flag (then the server sends no list).
        std::optional<std::string> iceServers = std::string("[]");
        // Further flags, e.g. {"--grace-period", "0.5", "--pin-attempts", "2"}.
        std::vector<std::string> extraArgs;
    };

    // Starts the server and waits (at most 15 s) until it reports its port. Throws
    // std::runtime_error when it cannot start.
    SignalServer();
    explicit SignalServer(Options options);
    ~SignalServer();  // stop(), then removes the temporary folder (state file, certificate)
    SignalServer(const SignalServer&) = delete;
    SignalServer& operator=(const SignalServer&) = delete;

    std::uint16_t port() const { return port_; }
    bool tls() const { return options_.tls; }
    // "ws://127.0.0.1:P/ws", or "wss://localhost:P/ws" with TLS (the certificate's name).
    std::string wsUrl() const;
    // "http://127.0.0.1:P/presence", or "https://localhost:P/presence".
    std::string presenceUrl() const;
    // PEM file of the CA that signed the server certificate; empty without TLS.
    const std::string& caFile() const { return caFile_; }
    // The SQLite state file; it lives in the fixture's temporary folder and survives restart().
    const std::string& statePath() const { return statePath_; }
    // Process id while running, else -1 (benchmarks read /proc/<pid>/status).
    pid_t pid() const;
    bool running() const { return pid() > 0; }

    // SIGTERM, then waits for the exit (SIGKILL after 10 s). Answers the exit status as
    // waitpid() reports it, or -1 when it was not running.
    int stop();
    // SIGKILL: the server dies without closing anything (a crashed cluster node).
    void kill();
    // stop(), then start again on the same port with the same options and state file.
    void restart();

private:
    void start();

    Options options_;
    std::unique_ptr<RedisServer> redis_;
    std::string dir_;  // temporary folder owned by this fixture
    std::string statePath_;
    std::string caFile_, certFile_, keyFile_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace quorvel::test
