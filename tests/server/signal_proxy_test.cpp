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

TEST(SignalBehindHaproxy, ThreeNodesServeAsOneAndSessionsSurviveALostNode) {
    RedisServer redis;
    std::vector<std::unique_ptr<SignalServer>> nodes;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 3; ++i) {
        SignalServer::Options o;
        o.extraArgs = {"--redis", redis.url(), "--proxy-protocol", "1", "--grace-period", "30"};
        nodes.push_back(std::make_unique<SignalServer>(o));
        ports.push_back(nodes.back()->port());
    }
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
    // Node 1 dies. Whoever was on it loses the connection through the proxy, comes back
    // through the same address with its token and lands on a live node.
    nodes[0]->kill();
    int moved = 0;
    for (auto& p : rooms) {
        for (bool host : {true, false}) {
            std::unique_ptr<WsClient>& side = host ? p.host : p.controller;
            std::unique_ptr<WsClient>& other = host ? p.controller : p.host;
            if (!side->waitClosed(300ms)) continue;  // not on node 1
            SCOPED_TRACE(p.room + (host ? " host" : " controller"));
            ++moved;
            expectType(*other, "peer-away", 10s);
            side = WsClient::connect(any, proxy.port());
            const std::string& token = host ? p.hostToken : p.controllerToken;
            side->send(host ? hostJoin(p.room, p.hostKey, "presence-token", token)
                            : controllerJoin(p.room, token));
            EXPECT_EQ(str(side->nextJson(), "type"), "resumed");
            expectType(*side, "resume-token");
            expectType(*side, "ice-servers");
            expectType(*other, "peer-back");
        }
        expectNextIsSentinel(*p.host, *p.controller, p.room);
        expectNextIsSentinel(*p.controller, *p.host, p.room);
    }
    // "leastconn" gave the dead node its share of the twelve connections.
    EXPECT_GE(moved, 2);
}

}  // namespace
}  // namespace quorvel::test
