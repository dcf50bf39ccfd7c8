#include "support/redis_server.h"

#include "support/child_process.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace quorvel::test {
namespace fs = std::filesystem;

namespace {

int connectLoopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

}  // namespace

std::uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("freeLoopbackPort: no port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

RedisServer::RedisServer() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvel-redis-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("RedisServer: mkdtemp failed");
    dir_ = tmpl;
    // A port can be taken between the probe and the start: try a few.
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = freeLoopbackPort();
        std::vector<std::string> args = {"redis-server",
                                         "--bind",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string(port_),
                                         "--dir",
                                         dir_,
                                         "--save",
                                         "",
                                         "--appendonly",
                                         "no",
                                         "--daemonize",
                                         "no",
                                         "--protected-mode",
                                         "yes",
                                         "--logfile",
                                         dir_ + "/redis.log"};
        auto child = std::make_unique<ChildProcess>(std::move(args));
        const bool up = waitUntil(
            [&] {
                if (!child->running()) return true;  // exited: port taken?
                const int fd = connectLoopback(port_);
                if (fd < 0) return false;
                bool answered = ::write(fd, "PING\r\n", 6) == 6;
                char buf[16] = {};
                answered = answered && ::read(fd, buf, sizeof(buf)) > 0 &&
                           std::strncmp(buf, "+PONG", 5) == 0;
                ::close(fd);
                return answered;
            },
            std::chrono::seconds(15));
        if (up && child->running()) {
            process_ = std::move(child);
            pid_ = process_->pid();
        }
    }
    if (pid_ < 0) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        throw std::runtime_error("RedisServer: redis-server did not start (is it installed?)");
    }
}

RedisServer::~RedisServer() {
    if (process_) process_->kill();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string RedisServer::command(const std::string& inlineCommand) const {
    int fd = connectLoopback(port_);
    if (fd < 0) return {};
    std::string line = inlineCommand + "\r\n";
    std::string reply;
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n > 0) reply.assign(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

}  // namespace quorvel::test
