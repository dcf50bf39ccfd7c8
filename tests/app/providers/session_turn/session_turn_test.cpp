// A session between two networks that cannot reach each other: the media link can only go
// through the TURN relay, with the short-lived credentials the signaling server hands out.
//
//   namespace A (host)  10.77.1.2 --- 10.77.1.1 --+
//                                                 +-- namespace C: 10.77.0.1 coturn, quorvel-signal
//   namespace B (ctrl)  10.77.2.2 --- 10.77.2.1 --+   (no forwarding: A and B never meet)
//
// One test process: the UI thread enters A or B just before it opens that side's signaling
// connection or builds that side's peer (whose network thread inherits the namespace), and C to
// start the servers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/support/wait.h"
#include "models/session_state.h"
#include "providers/app_container.h"
#include "providers/session_controller.h"
#include "services/webrtc/webrtc_peer.h"
#include "support/session_pair.h"
#include "support/signal_server.h"
#include "support/wait_until.h"

namespace quorvel::test {
namespace {

bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The three namespaces and their links; removed again on destruction.
class Networks {
public:
    Networks() : tag_(std::to_string(::getpid())) {
        if (::geteuid() != 0 || !sh("command -v ip") || !sh("command -v turnserver")) return;
        root_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const std::string a = name("a"), b = name("b"), c = name("c");
        bool ok = sh("ip netns add " + a) && sh("ip netns add " + b) && sh("ip netns add " + c);
        for (const auto& [ns, n] : {std::pair{a, 1}, std::pair{b, 2}}) {
            const std::string in = "qv" + tag_ + "i" + std::to_string(n);
            const std::string out = "qv" + tag_ + "o" + std::to_string(n);
            const std::string net = "10.77." + std::to_string(n) + ".";
            ok = ok &&
                 sh("ip link add " + in + " netns " + ns + " type veth peer name " + out +
                    " netns " + c) &&
                 sh("ip -n " + ns + " addr add " + net + "2/24 dev " + in) &&
                 sh("ip -n " + ns + " link set " + in + " up") &&
                 sh("ip -n " + ns + " link set lo up") &&
                 sh("ip -n " + ns + " route add default via " + net + "1") &&
                 sh("ip -n " + c + " addr add " + net + "1/24 dev " + out) &&
                 sh("ip -n " + c + " link set " + out + " up");
        }
        ok = ok && sh("ip -n " + c + " link set lo up") &&
             sh("ip -n " + c + " addr add 10.77.0.1/32 dev lo") &&
             sh("ip netns exec " + c + " sysctl -q -w net.ipv4.ip_forward=0");
        for (const std::string& n : {a, b, c}) {
            fds_.push_back(::open(("/var/run/netns/" + n).c_str(), O_RDONLY | O_CLOEXEC));
            ok = ok && fds_.back() >= 0;
        }
        ready_ = ok && root_ >= 0;
    }
    ~Networks() {
        enterRoot();
        for (int fd : fds_) ::close(fd);
        if (root_ >= 0) ::close(root_);
        for (const char* n : {"a", "b", "c"}) sh("ip netns del " + name(n));
    }
    bool ready() const { return ready_; }
    void enter(int which) { ASSERT_EQ(::setns(fds_[which], CLONE_NEWNET), 0); }
    void enterRoot() {
        if (root_ >= 0) ::setns(root_, CLONE_NEWNET);
    }
    static constexpr int kHost = 0, kController = 1, kServers = 2;

private:
    std::string name(const char* n) const { return "qv-" + tag_ + "-" + n; }
    std::string tag_;
    int root_ = -1;
    std::vector<int> fds_;
    bool ready_ = false;
};

// coturn on 10.77.0.1:3478 with coturn's shared-secret authentication; started in the calling
// thread's namespace.
class Coturn {
public:
    explicit Coturn(const std::string& secret) {
        dir_ = std::make_unique<QTemporaryDir>();
        log_ = dir_->path().toStdString() + "/turn.log";
        std::vector<std::string> args = {"turnserver",
                                         "-n",
                                         "--listening-ip=10.77.0.1",
                                         "--relay-ip=10.77.0.1",
                                         "--listening-port=3478",
                                         "--min-port=49160",
                                         "--max-port=49200",
                                         "--use-auth-secret",
                                         "--static-auth-secret=" + secret,
                                         "--realm=quorvel.test",
                                         "--no-tls",
                                         "--no-dtls",
                                         "--no-cli",
                                         "--no-tcp-relay",
                                         "--simple-log",
                                         "--log-file=" + log_,
                                         "--pidfile=" + dir_->path().toStdString() + "/turn.pid",
                                         "--userdb=" + dir_->path().toStdString() + "/turn.db",
                                         "--verbose"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        // Listening as soon as its log says so.
        (void)QTest::qWaitFor(
            [&] { return log().find("IPv4. UDP listener opened") != std::string::npos; },
            int(scaledDeadline(10s).count()));
    }
    ~Coturn() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string log() const {
        std::ifstream f(log_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::string log_;
    pid_t pid_ = -1;
};

// Peers built in namespace `ns` that use every adapter there (the veth only: loopback is always
// skipped).
PeerFactory peersIn(Networks& nets, int ns) {
    return [&nets, ns](std::optional<QList<QVariantMap>> ice) {
        nets.enter(ns);  // initialize() follows at once and starts the network thread here
        return std::make_unique<WebRtcPeer>(ice.value_or(QList<QVariantMap>{}),
                                            WebRtcPeer::NetworkScope::allAdapters);
    };
}

class SessionTurn : public ::testing::TestWithParam<bool> {};

// true: the server and coturn share the secret, the session connects through the relay and
// messages flow; false: the server's secret is wrong, coturn refuses the credentials, and the
// session ends with the app's connection error instead of hanging.
TEST_P(SessionTurn, ConnectsOnlyThroughTheRelay) {
    Networks nets;
    if (!nets.ready()) GTEST_SKIP() << "needs root, ip and turnserver";
    const bool rightSecret = GetParam();
    nets.enter(Networks::kServers);
    Coturn turn("relay-secret");
    SignalServer::Options o;
    o.iceServers = "[]";
    o.extraArgs = {"--listen",      "10.77.0.1",
                   "--turn-secret", rightSecret ? "relay-secret" : "not-the-secret",
                   "--turn-urls",   "turn:10.77.0.1:3478?transport=udp",
                   "--turn-ttl",    "300"};
    SignalServer server(o);
    nets.enterRoot();
    const QUrl url(QStringLiteral("ws://10.77.0.1:%1/ws").arg(server.port()));

    SessionTimings timings;
    timings.connectTimeout = 12'000;
    Side host(url, timings, peersIn(nets, Networks::kHost));
    Side ctrl(url, timings, peersIn(nets, Networks::kController));
    nets.enter(Networks::kHost);
    const QString code = wait(host.controller->hostSession());
    nets.enter(Networks::kController);
    wait(ctrl.controller->joinSession(code));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::awaitingConsent &&
                   ctrl.status() == SessionStatus::awaitingConsent &&
                   host.controller->peerDeviceId().has_value();
        },
        int(scaledDeadline(15s).count())));
    wait(host.controller->hostGrantConsent(AccessMode::viewOnly));

    if (!rightSecret) {
        // No relay candidate, no direct route: the connect time-out ends it on both sides.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ctrl.status() == SessionStatus::error; },
                                    int(scaledDeadline(30s).count())));
        EXPECT_EQ(ctrl.error().toStdString(), "connect-timeout");
        EXPECT_NE(turn.log().find("401"), std::string::npos) << turn.log();
        nets.enterRoot();
        return;
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::connected &&
                   ctrl.status() == SessionStatus::connected;
        },
        int(scaledDeadline(30s).count())))
        << "host " << host.error().toStdString() << " controller " << ctrl.error().toStdString();
    // Messages cross both ways on a data channel.
    QStringList atHost, atController;
    QObject::connect(host.controller->peer()->messagesOn(SessionChannel::chat),
                     &PeerChannel::textMessage, [&](const QString& t) { atHost << t; });
    QObject::connect(ctrl.controller->peer()->messagesOn(SessionChannel::chat),
                     &PeerChannel::textMessage, [&](const QString& t) { atController << t; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            try {  // the chat channel may still be opening
                if (atController.isEmpty()) {
                    host.controller->peer()->sendText(SessionChannel::chat,
                                                      QStringLiteral("to-ctrl"));
                }
                if (atHost.isEmpty()) {
                    ctrl.controller->peer()->sendText(SessionChannel::chat,
                                                      QStringLiteral("to-host"));
                }
            } catch (const std::exception&) {
            }
            return !atHost.isEmpty() && !atController.isEmpty();
        },
        int(scaledDeadline(10s).count())));
    EXPECT_EQ(atHost.first(), QStringLiteral("to-host"));
    EXPECT_EQ(atController.first(), QStringLiteral("to-ctrl"));
    // Both peers hold a relay allocation, and coturn relayed between them.
    const std::string log = turn.log();
    EXPECT_NE(log.find("ALLOCATE processed, success"), std::string::npos) << log;
    EXPECT_NE(log.find("CREATE_PERMISSION processed, success"), std::string::npos) << log;
    nets.enterRoot();
}

INSTANTIATE_TEST_SUITE_P(Secret, SessionTurn, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "right" : "wrong"; });

}  // namespace
}  // namespace quorvel::test
