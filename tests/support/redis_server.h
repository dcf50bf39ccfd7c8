// A real redis-server for tests and benchmarks: its own temporary folder, no persistence,
// 127.0.0.1 on a free port, stopped (and the folder removed) with the fixture.
//
//   quorvel::test::RedisServer redis;
//   SignalServer node({.extraArgs = {"--redis", redis.url()}});
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::test {

class ChildProcess;

class RedisServer {
public:
    // Starts redis-server from PATH and waits (at most 15 s) until it answers. Throws
    // std::runtime_error when it cannot start.
    RedisServer();
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
    pid_t pid() const { return pid_; }

    // Sends one command (inline form, arguments without spaces) and answers the raw reply.
    std::string command(const std::string& inlineCommand) const;

private:
    std::string dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::unique_ptr<ChildProcess> process_;
};

// A free TCP port on 127.0.0.1 at the time of the call (for servers that cannot be told to
// pick one themselves).
std::uint16_t freeLoopbackPort();

}  // namespace quorvel::test
