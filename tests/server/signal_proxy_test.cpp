// The README's deployment: HAProxy (the exact configuration file shipped in packaging/haproxy)
// in front of three nodes sharing one redis-server, all on loopback. The nodes only accept
// connections that start with the proxy's PROXY header.
#include "signal_test_support.h"
#include "support/redis_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace quorvel::test {
namespace {

bool acceptsOn(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

class Haproxy {
public:
    explicit Haproxy(const std::vector<std::uint16_t>& nodes) : port_(freeLoopbackPort()) {
        const std::string cfg = std::string(std::getenv("QUORVEL_SOURCE_DIR")) +
                                "/packaging/haproxy/quorvel-signal.cfg";
        std::vector<std::string> env = {"QUORVEL_PROXY_BIND=127.0.0.1:" + std::to_string(port_)};
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            env.push_back("QUORVEL_NODE" + std::to_string(i + 1) +
                          "=127.0.0.1:" + std::to_string(nodes[i]));
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            for (auto& e : env) ::putenv(e.data());
            ::execlp("haproxy", "haproxy", "-db", "-q", "-f", cfg.c_str(), nullptr);
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!acceptsOn(port_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ~Haproxy() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return port_; }
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

// The last line of a Redis reply: the value of a one-element answer.
std::string lastLine(const std::string& reply) {
    auto end = reply.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    auto begin = reply.find_last_of('\n', end);
    return reply.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin + 1));
}

// One connection from this process that starts with a PROXY v1 line naming `client` (TCP4 or
// TCP6 by its form), upgrades to a WebSocket and sends `joinText`. Answers the first frame
// the server sends, or "<closed>" when it closes without one.
std::string joinThroughProxyLine(std::uint16_t port, const std::string& client,
                                 const std::string& joinText) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return "<closed>";
    }
    const bool v6 = client.find(':') != std::string::npos;
    std::string out = std::string("PROXY ") + (v6 ? "TCP6 " : "TCP4 ") + client + " " +
                      (v6 ? "::1" : "127.0.0.1") + " 40000 443\r\n";
    out +=
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    std::string in;
    char buf[4096];
    // Like a browser, the first frame goes only after the server's 101.
    while (in.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            ::close(fd);
            return "<closed>";
        }
        in.append(buf, static_cast<std::size_t>(n));
    }
    // A masked text frame with an all-zero key (the payload needs no XOR); joins are short.
    std::string frame;
    frame.push_back(static_cast<char>(0x81));
    frame.push_back(static_cast<char>(0x80 | joinText.size()));
    frame.append(4, '\0');
    frame += joinText;
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    auto payload = [&]() -> std::optional<std::string> {
        auto end = in.find("\r\n\r\n");
        if (end == std::string::npos) return std::nullopt;
        std::size_t at = end + 4;
        if (in.size() < at + 2) return std::nullopt;
        std::size_t len = static_cast<unsigned char>(in[at + 1]) & 0x7f;
        std::size_t hdr = 2;
        if (len == 126) {
            if (in.size() < at + 4) return std::nullopt;
            len = (static_cast<unsigned char>(in[at + 2]) << 8) |
                  static_cast<unsigned char>(in[at + 3]);
            hdr = 4;
        }
        if (in.size() < at + hdr + len) return std::nullopt;
        return in.substr(at + hdr, len);
    };
    for (;;) {
        if (auto p = payload()) {
            ::close(fd);
            return *p;
        }
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return "<closed>";
}

std::string typeAndReason(const std::string& frame) {
    if (frame == "<closed>") return frame;
    auto o = boost::json::parse(frame).as_object();
    return str(o, "type") +
           (o.contains("reason") && str(o, "type") == "error" ? " " + str(o, "reason") : "");
}

// Behind a proxy the join limit is kept per client the proxy names (IPv6 by its /64), and a
// peer that is not a trusted proxy cannot name one at all.
TEST(SignalBehindProxy, JoinLimitFollowsTheNamedClientAndOnlyATrustedProxyNamesOne) {
    SignalServer::Options o;
    o.extraArgs = {"--proxy-protocol", "1", "--join-rate",     "60",
                   "--join-burst",     "1", "--join-max-wait", "0.5"};
    SignalServer node(o);
    const std::string tooMany =
        "error Too many connection attempts from your network. Try again in a minute.";
    auto join = [&](const std::string& client, const std::string& room) {
        return typeAndReason(joinThroughProxyLine(
            node.port(), client,
            R"({"type":"join","room":")" + room + R"(","role":"controller"})"));
    };
    EXPECT_EQ(join("198.51.100.7", "600000001"), "resume-token");
    EXPECT_EQ(join("198.51.100.7", "600000002"), tooMany);
    EXPECT_EQ(join("198.51.100.8", "600000003"), "resume-token");
    EXPECT_EQ(join("2001:db8:1:2::5", "600000004"), "resume-token");
    EXPECT_EQ(join("2001:db8:1:2:ffff::6", "600000005"), tooMany);  // the same /64
    EXPECT_EQ(join("2001:db8:1:3::5", "600000006"), "resume-token");

    // The same header from a peer outside --trusted-proxies: closed before any answer.
    SignalServer::Options untrusted;
    untrusted.extraArgs = {"--proxy-protocol", "1", "--trusted-proxies", "192.0.2.1,2001:db8::/32"};
    SignalServer strict(untrusted);
    EXPECT_EQ(joinThroughProxyLine(strict.port(), "198.51.100.9",
                                   R"({"type":"join","room":"600000007","role":"controller"})"),
              "<closed>");
}

TEST(SignalBehindHaproxy, ThreeNodesServeAsOneAndSessionsSurviveALostNode) {
    RedisServer redis;
    std::vector<std::unique_ptr<SignalServer>> nodes;
    std::vector<std::uint16_t> ports;
    std::string firstNodeId;
    for (int i = 0; i < 3; ++i) {
        SignalServer::Options o;
        o.extraArgs = {"--redis", redis.url(), "--proxy-protocol", "1", "--grace-period", "30"};
        nodes.push_back(std::make_unique<SignalServer>(o));
        ports.push_back(nodes.back()->port());
        if (i == 0) firstNodeId = lastLine(redis.command("ZRANGE quorvel:nodes 0 -1"));
    }
    ASSERT_EQ(firstNodeId.size(), 16u);
    Haproxy proxy(ports);
    ASSERT_TRUE(proxy.running());
    const SignalServer& any = *nodes[0];  // transport settings only; the port is the proxy's

    // Without the proxy's header a node refuses the connection.
    EXPECT_THROW(WsClient::connect(*nodes[1]), boost::system::system_error);

    // Six sessions through the one address; "leastconn" spreads them over the nodes.
    std::vector<PairedRoom> rooms;
    for (int i = 0; i < 6; ++i) {
        const std::string room = "90000000" + std::to_string(i);
        PairedRoom p{room,
                     "key-" + room,
                     WsClient::connect(any, proxy.port()),
                     WsClient::connect(any, proxy.port()),
                     {},
                     {}};
        p.hostToken = joinAndTakeToken(*p.host, hostJoin(room, p.hostKey));
        p.controllerToken = joinAndTakeToken(*p.controller, controllerJoin(room));
        expectType(*p.controller, "peer-joined");
        expectType(*p.host, "peer-joined");
        expectNextIsSentinel(*p.host, *p.controller, room);
        expectNextIsSentinel(*p.controller, *p.host, room);
        rooms.push_back(std::move(p));
    }
    auto onFirstNode = [&](const std::string& room, const char* slot) {
        return lastLine(redis.command("HGET quorvel:r:" + room + " " + slot + "n")) == firstNodeId;
    };

    // Node 1 dies. Whoever was on it loses the connection through the proxy, comes back
    // through the same address with its token and lands on a live node.
    std::vector<std::pair<bool, bool>> gone;
    int moved = 0;
    for (auto& p : rooms) {
        gone.emplace_back(onFirstNode(p.room, "h"), onFirstNode(p.room, "c"));
        moved += gone.back().first + gone.back().second;
    }
    EXPECT_GE(moved, 2);  // "leastconn" gave it its share of the twelve connections
    nodes[0]->kill();
    for (std::size_t i = 0; i < rooms.size(); ++i) {
        PairedRoom& p = rooms[i];
        const auto [hostGone, controllerGone] = gone[i];
        SCOPED_TRACE(p.room);
        if (hostGone) {
            EXPECT_TRUE(p.host->waitClosed(10s).has_value());
        }
        if (controllerGone) {
            EXPECT_TRUE(p.controller->waitClosed(10s).has_value());
        }
        // The survivors learn of it within the heartbeat's expiry (a few seconds).
        if (hostGone && !controllerGone) expectType(*p.controller, "peer-away", 10s);
        if (controllerGone && !hostGone) expectType(*p.host, "peer-away", 10s);
        if (hostGone) {
            p.host = WsClient::connect(any, proxy.port());
            p.host->send(hostJoin(p.room, p.hostKey, "presence-token", p.hostToken));
            EXPECT_EQ(str(p.host->nextJson(), "type"), "resumed");
            expectType(*p.host, "resume-token");
            expectType(*p.host, "ice-servers");
            if (!controllerGone) expectType(*p.controller, "peer-back");
        }
        if (controllerGone) {
            p.controller = WsClient::connect(any, proxy.port());
            p.controller->send(controllerJoin(p.room, p.controllerToken));
            EXPECT_EQ(str(p.controller->nextJson(), "type"), "resumed");
            expectType(*p.controller, "resume-token");
            expectType(*p.controller, "ice-servers");
            expectType(*p.host, "peer-back");
        }
        expectNextIsSentinel(*p.host, *p.controller, p.room);
        expectNextIsSentinel(*p.controller, *p.host, p.room);
    }
}

}  // namespace
}  // namespace quorvel::test
