// Several quorvel-signal nodes sharing one real redis-server: pairing, relay, resume, timers,
// presence and races across nodes, and a node that dies.
#include "signal_join_limit_support.h"
#include "signal_test_support.h"
#include "support/redis_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace quorvel::test {
namespace {

namespace json = boost::json;

// Starts one RedisServer and `nodes` signal servers pointed at it. Every node gets the same
// `--redis` URL followed by the same `extra` flags, so a limit or timer set here applies to the
// whole cluster.
struct Cluster {
    explicit Cluster(int nodes, std::vector<std::string> extra = {}) {
        for (int i = 0; i < nodes; ++i) {
            SignalServer::Options o;
            o.extraArgs = {"--redis", redis.url()};
            o.extraArgs.insert(o.extraArgs.end(), extra.begin(), extra.end());
            // Nodes are started in index order, and test comments count them from 1. So c[0] is
            // "node 1" and c[2] is "node 3".
            node.push_back(std::make_unique<SignalServer>(o));
        }
    }
    // Does no bounds check. The index must be below the `nodes` count given to the constructor.
    SignalServer& operator[](int i) { return *node[i]; }

    // Declared before `node`, so redis is constructed before any node uses its URL. Members are
    // destroyed in reverse order, so every node is destroyed before redis.
    RedisServer redis;
    std::vector<std::unique_ptr<SignalServer>> node;
};

// Host on `hostNode`, controller on `controllerNode`, both past "peer-joined".
PairedRoom pairAcross(SignalServer& hostNode, SignalServer& controllerNode, const std::string& room,
                      const std::string& hostKey = "host-key-1") {
    // The two token fields start empty and are filled below. The host joins first so the
    // controller has a host to pair with.
    PairedRoom p{room, hostKey, WsClient::connect(hostNode), WsClient::connect(controllerNode),
                 {},   {}};
    p.hostToken = joinAndTakeToken(*p.host, hostJoin(room, hostKey));
    p.controllerToken = joinAndTakeToken(*p.controller, controllerJoin(room));
    // Both sides must see "peer-joined" before the test sends anything. Later reads then start
    // from a known point.
    EXPECT_EQ(p.controller->next().value_or(""),
              R"({"type":"peer-joined","room":")" + room + "\"}");
    EXPECT_EQ(p.host->next().value_or(""), R"({"type":"peer-joined","room":")" + room + "\"}");
    return p;
}

// Posts a one-entry JSON array of {code, token} to /presence on `node` and returns the codes
// listed under "online". A non-200 answer is reported as a failure and gives an empty list, so an
// empty result alone does not prove the code is offline.
std::vector<std::string> presence(const SignalServer& node, const std::string& code,
                                  const std::string& token) {
    json::object entry;
    entry["code"] = code;
    entry["token"] = token;
    json::array body;
    body.push_back(std::move(entry));
    HttpResult r = httpRequest(node, "POST", "/presence", json::serialize(body));
    EXPECT_EQ(r.status, 200u) << r.body;
    std::vector<std::string> out;
    if (r.status != 200) return out;
    const json::value answer = json::parse(r.body);
    for (auto& v : answer.as_object().at("online").as_array()) {
        out.emplace_back(v.as_string());
    }
    return out;
}

TEST(SignalCluster, PairsAcrossNodesAndRelaysEveryTypeUnchangedAndInOrder) {
    // The bursts below send 8 frames three times per side, then 200 and 41 frames in a row, all
    // from single clients.
    Cluster c(2, {"--max-messages-per-second", "0"});
    auto p = pairAcross(c[0], c[1], "100200300");
    const std::string r = "100200300";
    const std::vector<std::string> frames = {
        R"({"room":"100200300","type":"consent","allow":true,"mode":"guide"})",
        R"({"type":"offer","room":"100200300","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"})",
        R"({"type":"answer","room":"100200300","sdp":"v=0","extra":{"nested":[1,2,3]}})",
        R"({"type":"ice-candidate","room":"100200300","candidate":{"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMid":null,"sdpMLineIndex":0}})",
        R"({"type":"mode-change","room":"100200300","mode":"fullControl"})",
        R"({"type":"device-id","room":"100200300","reason":"dev-\u00e9-কম্পিউটার \"quoted\" 'single' \\"})",
        R"({"type":"pin","room":"100200300","reason":"TRUST?abc"})",
        R"({"type":"contact","room":"100200300","card":{"deviceId":"d","code":"100200300","name":"Büro","platform":"windows"}})",
    };
    // A burst from each side, read back afterwards: same bytes, same order.
    for (int round = 0; round < 3; ++round) {
        // All sends on both sides happen before any read. Frames from both directions are in
        // flight at once, and each side's queue is then read back whole.
        for (const auto& f : frames) p.host->send(f);
        for (const auto& f : frames) p.controller->send(f);
        // Expecting `f` byte for byte checks that the relay does not re-serialize JSON. Key order,
        // escapes, nulls and non-ASCII text must survive unchanged.
        for (const auto& f : frames) EXPECT_EQ(p.controller->next().value_or("<nothing>"), f);
        for (const auto& f : frames) EXPECT_EQ(p.host->next().value_or("<nothing>"), f);
    }
    // 200 candidates in a row arrive in order.
    for (int i = 0; i < 200; ++i) p.controller->send(deviceId(r, "n" + std::to_string(i)));
    for (int i = 0; i < 200; ++i) {
        // ASSERT stops the test at the first mismatch, so one lost candidate does not produce 200
        // failures.
        ASSERT_EQ(p.host->next().value_or("<nothing>"), deviceId(r, "n" + std::to_string(i)));
    }
    // "end" frees the room at once, also in the middle of a burst decided together: what
    // follows it is not relayed, and a new controller on the other node pairs with the host.
    for (int i = 0; i < 20; ++i) p.controller->send(deviceId(r, std::to_string(i) + "-before"));
    // "end" is sent between the 20 "-before" and 20 "-after" frames. The host must get exactly the
    // 20 "-before" frames and then "end".
    p.controller->send(R"({"type":"end","room":"100200300"})");
    for (int i = 0; i < 20; ++i) p.controller->send(deviceId(r, std::to_string(i) + "-after"));
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(p.host->next().value_or("<nothing>"), deviceId(r, std::to_string(i) + "-before"));
    }
    EXPECT_EQ(p.host->next().value_or(""), R"({"type":"end","room":"100200300"})");
    // The first controller was on c[1]. This one joins on c[0] and must still pair, so the room
    // was freed cluster-wide.
    auto ctrl2 = WsClient::connect(c[0]);
    joinAndTakeToken(*ctrl2, controllerJoin(r));
    expectType(*ctrl2, "peer-joined");
    expectType(*p.host, "peer-joined");
    expectNextIsSentinel(*ctrl2, *p.host, r);
}

TEST(SignalCluster, ResumesOnAnotherNodeWithTheLastModeAndTheOtherSideIsTold) {
    // The 30 s grace keeps the room alive while the host drops and rejoins on another node.
    Cluster c(3, {"--grace-period", "30"});
    auto p = pairAcross(c[0], c[1], "100200301");
    p.host->send(R"({"type":"consent","room":"100200301","allow":true,"mode":"guide"})");
    expectType(*p.controller, "consent");
    p.host->send(R"({"type":"mode-change","room":"100200301","mode":"fullControl"})");
    expectType(*p.controller, "mode-change");

    // The host's link drops on node 1; it comes back on node 3.
    p.host->drop();
    EXPECT_EQ(p.controller->next().value_or(""), R"({"type":"peer-away","room":"100200301"})");
    auto host2 = WsClient::connect(c[2]);
    // Rejoining with the earlier resume token is a resume, not a fresh join. The answer carries
    // the last mode, fullControl, not the consent-time "guide".
    host2->send(hostJoin("100200301", p.hostKey, "presence-token", p.hostToken));
    EXPECT_EQ(host2->next().value_or(""),
              R"({"type":"resumed","room":"100200301","mode":"fullControl"})");
    auto token2 = expectType(*host2, "resume-token");
    // Each resume hands out a fresh token that differs from the one just used.
    EXPECT_NE(str(token2, "reason"), p.hostToken);
    expectType(*host2, "ice-servers");
    EXPECT_EQ(p.controller->next().value_or(""), R"({"type":"peer-back","room":"100200301"})");
    expectNextIsSentinel(*host2, *p.controller, "100200301");
    expectNextIsSentinel(*p.controller, *host2, "100200301");

    // The old token is spent, on every node.
    for (int i = 0; i < 3; ++i) {
        auto late = WsClient::connect(c[i]);
        // Trying the already used token on each of the three nodes shows the spent state is
        // shared, not per node.
        late->send(hostJoin("100200301", p.hostKey, "presence-token", p.hostToken));
        EXPECT_EQ(str(late->nextJson(), "reason"), "resume-rejected");
    }

    // The controller resumes too, on node 1, without having been seen to drop: its old
    // connection on node 2 is closed, and the host hears nothing of it.
    auto ctrl2 = WsClient::connect(c[0]);
    ctrl2->send(controllerJoin("100200301", p.controllerToken));
    EXPECT_EQ(str(ctrl2->nextJson(), "type"), "resumed");
    // Code 1000 is the WebSocket normal closure. The old controller link is closed by the node
    // even though it never dropped.
    EXPECT_EQ(p.controller->waitClosed().value_or(9999), 1000);
    expectType(*ctrl2, "resume-token");
    expectType(*ctrl2, "ice-servers");
    expectNextIsSentinel(*ctrl2, *host2, "100200301");
    expectNextIsSentinel(*host2, *ctrl2, "100200301");
}

TEST(SignalCluster, GracePeriodEndsOnceWhicheverNodesRun) {
    // With 0.6 s grace on three nodes, each node could fire the expiry. The test expects one
    // "peer-left", no sooner than 550 ms, leaving 50 ms slack for timer rounding.
    Cluster c(3, {"--grace-period", "0.6"});
    auto p = pairAcross(c[0], c[1], "100200302");
    const auto dropped = std::chrono::steady_clock::now();
    p.host->drop();
    expectType(*p.controller, "peer-away");
    EXPECT_EQ(p.controller->next(5s).value_or(""), R"({"type":"peer-left","room":"100200302"})");
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, 550ms);
    // Exactly one "peer-left", not one per node: the next frame is the host's sentinel.
    auto host2 = WsClient::connect(c[2]);
    host2->send(hostJoin("100200302", p.hostKey, "presence-token", p.hostToken));
    // After the grace period the token no longer resumes. The same host key can still join fresh,
    // because the code binding outlives the room.
    EXPECT_EQ(str(host2->nextJson(), "reason"), "resume-rejected");
    joinAndTakeToken(*host2, hostJoin("100200302", p.hostKey));
    expectType(*host2, "peer-joined");
    expectType(*p.controller, "peer-joined");
    expectNextIsSentinel(*host2, *p.controller, "100200302");
}

TEST(SignalCluster, ApprovalTimesOutOnceWhicheverNodesRun) {
    // No consent is sent here, so after 0.8 s the controller is refused and closed, and the host
    // is told the peer left.
    Cluster c(3, {"--approval-timeout", "0.8"});
    auto p = pairAcross(c[0], c[1], "100200303");
    EXPECT_EQ(p.controller->next(5s).value_or(""),
              R"({"type":"error","room":"100200303","reason":"approval-timeout"})");
    EXPECT_EQ(p.controller->waitClosed().value_or(9999), 1000);
    EXPECT_EQ(p.host->next().value_or(""), R"({"type":"peer-left","room":"100200303"})");
    // The host keeps waiting: a new controller on node 3 is paired, and the host heard
    // nothing else meanwhile.
    auto ctrl2 = WsClient::connect(c[2]);
    joinAndTakeToken(*ctrl2, controllerJoin("100200303"));
    expectType(*ctrl2, "peer-joined");
    expectType(*p.host, "peer-joined");
    // Answered in time, nothing times out.
    p.host->send(R"({"type":"consent","room":"100200303","allow":true,"mode":"viewOnly"})");
    expectType(*ctrl2, "consent");
    // Waiting 1.5 s, well past the 0.8 s timeout, shows a consent answered in time cancels the
    // timer on whichever node holds it.
    EXPECT_FALSE(ctrl2->next(1500ms).has_value());
}

TEST(SignalCluster, PinLimitIsSharedByTheRoomNotPerNode) {
    // With two attempts allowed, the controller on c[1] gets "1111" and "2222" through to the host
    // on c[0]. The third guess is refused.
    Cluster c(2, {"--pin-attempts", "2"});
    auto p = pairAcross(c[0], c[1], "100200304");
    p.host->send(R"({"type":"pin","room":"100200304","reason":"REQUIRED"})");
    expectType(*p.controller, "pin");
    for (const char* guess : {"1111", "2222"}) {
        p.controller->send(std::string(R"({"type":"pin","room":"100200304","reason":")") + guess +
                           "\"}");
        EXPECT_EQ(str(p.host->nextJson(), "reason"), guess);
    }
    p.controller->send(R"({"type":"pin","room":"100200304","reason":"3333"})");
    EXPECT_EQ(p.controller->next().value_or(""),
              R"({"type":"error","room":"100200304","reason":"too many PIN attempts"})");
    // The sentinel arriving next shows the refused "3333" was never relayed to the host.
    expectNextIsSentinel(*p.controller, *p.host, "100200304");
}

TEST(SignalCluster, PresenceAnswersFromEveryNode) {
    Cluster c(3);
    auto host = WsClient::connect(c[0]);
    joinAndTakeToken(*host, hostJoin("100200305", "k", "the-presence"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each node must answer the same way: online only for the right code and token pair. A
        // wrong token and an unknown code both give an empty list.
        EXPECT_EQ(presence(c[i], "100200305", "the-presence"),
                  std::vector<std::string>{"100200305"});
        EXPECT_TRUE(presence(c[i], "100200305", "wrong").empty());
        EXPECT_TRUE(presence(c[i], "100200399", "the-presence").empty());
    }
    host->close();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polls c[2] every 20 ms for up to 5 s until the closed host disappears. It then checks c[1]
    // once, so the removal must be visible on another node too.
    while (!presence(c[2], "100200305", "the-presence").empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(presence(c[1], "100200305", "the-presence").empty());
}

TEST(SignalCluster, CodeBindingHoldsOnEveryNode) {
    Cluster c(2);
    {
        auto a = WsClient::connect(c[0]);
        joinAndTakeToken(*a, hostJoin("100200306", "key-A"));
        // The host leaves, but the code stays bound to key-A. Another key joining on c[1] is
        // refused.
        a->close();
    }
    auto b = WsClient::connect(c[1]);
    b->send(hostJoin("100200306", "key-B"));
    EXPECT_EQ(str(b->nextJson(), "reason"), "this code belongs to another device");
    // Only a fingerprint is kept, never the key, and it expires by itself.
    std::string stored = c.redis.command("GET quorvel:b:100200306");
    // The stored value must not contain the key text.
    EXPECT_EQ(stored.find("key-A"), std::string::npos);
    EXPECT_NE(stored.find("$64"), std::string::npos) << stored;
    std::string ttl = c.redis.command("PTTL quorvel:b:100200306");
    // The reply is parsed after its first character. PTTL gives milliseconds left, or a negative
    // value when no expiry is set, so a positive value means the binding expires.
    EXPECT_GT(std::stoll(ttl.substr(1)), 0) << ttl;
}

// Sends `texts[i]` on `clients[i]` from threads released together, so the nodes handle them
// at the same moment.
void sendTogether(std::vector<WsClient*> clients, std::vector<std::string> texts) {
    // `ready` counts threads that have started, and `go` releases them together. The main thread
    // sets `go` only after all are spinning, so the sends start as close together as threads
    // allow.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go) std::this_thread::yield();
            clients[i]->send(texts[i]);
        });
    }
    while (ready < static_cast<int>(clients.size())) std::this_thread::yield();
    go = true;
    // Joining before returning keeps the by-reference captures of `clients`, `texts` and the
    // atomics valid while the threads run.
    for (auto& t : threads) t.join();
}

TEST(SignalCluster, RacesBetweenNodesHaveExactlyOneWinner) {
    Cluster c(2);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Each round uses its own codes. For example, round 0 gives "300300310" and round 9 gives
        // "300300319", all nine digits.
        const std::string room = "3003003" + std::to_string(10 + round);

        // Two controllers on two nodes join the same room at once.
        auto host = WsClient::connect(c[0]);
        joinAndTakeToken(*host, hostJoin(room, "key-" + room));
        auto a = WsClient::connect(c[0]);
        auto b = WsClient::connect(c[1]);
        sendTogether({a.get(), b.get()}, {controllerJoin(room), controllerJoin(room)});
        int joined = 0, refused = 0;
        for (WsClient* x : {a.get(), b.get()}) {
            auto first = x->nextJson();
            // A joiner's first frame is either "resume-token" (admitted) or an error. Across both
            // clients, exactly one of each is expected.
            if (str(first, "type") == "resume-token") {
                ++joined;
                expectType(*x, "ice-servers");
                expectType(*x, "peer-joined");
            } else {
                EXPECT_EQ(str(first, "reason"), "room already has a controller");
                ++refused;
            }
        }
        EXPECT_EQ(joined, 1);
        EXPECT_EQ(refused, 1);
        expectType(*host, "peer-joined");
        // The host must see a single "peer-joined". A second one within 100 ms would mean both
        // nodes admitted a controller.
        EXPECT_FALSE(host->next(100ms).has_value());  // one pairing, not two

        // Two different keys claim a fresh code at once: one binds it.
        const std::string fresh = "4004004" + std::to_string(10 + round);
        auto k1 = WsClient::connect(c[0]);
        auto k2 = WsClient::connect(c[1]);
        sendTogether({k1.get(), k2.get()}, {hostJoin(fresh, "key-1"), hostJoin(fresh, "key-2")});
        int bound = 0;
        for (WsClient* x : {k1.get(), k2.get()}) {
            auto first = x->nextJson();
            if (str(first, "type") == "resume-token") {
                ++bound;
            } else {
                EXPECT_EQ(str(first, "reason"), "this code belongs to another device");
            }
        }
        EXPECT_EQ(bound, 1);

        // The same host key joins on two nodes at once: both join one after the other, the
        // earlier one is closed, and exactly one host remains in the room.
        const std::string taken = "5005005" + std::to_string(10 + round);
        auto h1 = WsClient::connect(c[0]);
        auto h2 = WsClient::connect(c[1]);
        sendTogether({h1.get(), h2.get()}, {hostJoin(taken, "same"), hostJoin(taken, "same")});
        // Waits up to 300 ms on each client. Exactly one must be closed, with 1008 (WebSocket
        // policy violation), and the other is treated as the host still in the room.
        auto closed1 = h1->waitClosed(300ms);
        auto closed2 = h2->waitClosed(300ms);
        EXPECT_NE(closed1.has_value(), closed2.has_value());
        EXPECT_EQ(closed1.value_or(closed2.value_or(0)), 1008);
        WsClient& survivor = closed1 ? *h2 : *h1;
        // The controller alternates between c[0] and c[1] by round. Whichever node the survivor is
        // on, pairing is tested from both the same and the other node.
        auto ctrl = WsClient::connect(c[round % 2]);
        joinAndTakeToken(*ctrl, controllerJoin(taken));
        expectType(*ctrl, "peer-joined");
        expectType(survivor, "peer-joined");
        expectNextIsSentinel(*ctrl, survivor, taken);
    }
}

TEST(SignalCluster, ADeadNodesMembersCountAsAwayAndResumeElsewhere) {
    // Heartbeats every 0.5 s (a quarter of the grace period), dead after three missed.
    Cluster c(3, {"--grace-period", "2"});
    auto p = pairAcross(c[0], c[1], "100200307");
    p.host->send(R"({"type":"consent","room":"100200307","allow":true,"mode":"guide"})");
    expectType(*p.controller, "consent");
    const auto killed = std::chrono::steady_clock::now();
    c[0].kill();
    EXPECT_EQ(p.controller->next(5s).value_or(""), R"({"type":"peer-away","room":"100200307"})");
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 2s);
    auto host2 = WsClient::connect(c[2]);
    host2->send(hostJoin("100200307", p.hostKey, "presence-token", p.hostToken));
    EXPECT_EQ(host2->next().value_or(""),
              R"({"type":"resumed","room":"100200307","mode":"guide"})");
    expectType(*host2, "resume-token");
    expectType(*host2, "ice-servers");
    expectType(*p.controller, "peer-back");
    expectNextIsSentinel(*host2, *p.controller, "100200307");
}

// A benchmark holds ten thousand client sockets when it starts its cluster: neither
// redis-server (whose event loop takes descriptors up to about its client limit) nor the
// nodes may inherit them.
TEST(SignalCluster, StartsWhileTheTestHoldsTenThousandDescriptors) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    constexpr int kHeld = 10300;
    // Needs a hard limit of at least 10500 (10300 held plus 200 spare) and skips otherwise. Only
    // the soft limit is raised below.
    if (saved.rlim_max < kHeld + 200) GTEST_SKIP() << "descriptor limit " << saved.rlim_max;
    rlimit raised = saved;
    raised.rlim_cur = kHeld + 200;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> held;
    for (int i = 0; i < kHeld; ++i) {
        // Every descriptor is opened without close-on-exec. A child started afterwards would
        // inherit all of them unless it closes them itself.
        const int fd = ::open("/dev/null", O_RDONLY);  // inheritable, as Asio's sockets are
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    {
        Cluster c(2);
        auto p = pairAcross(c[0], c[1], "100200309");
        expectNextIsSentinel(*p.controller, *p.host, "100200309");
        // Counts the entries under /proc/<pid>/fd for redis-server and the first node. Under 100
        // shows neither kept the 10300 inherited descriptors.
        for (pid_t pid : {c.redis.pid(), c[0].pid()}) {
            std::error_code ec;
            const auto fds = std::distance(
                std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec),
                std::filesystem::directory_iterator());
            EXPECT_LT(fds, 100) << "descriptors open in process " << pid;
        }
    }
    // The held descriptors are closed and the saved limit restored only after the cluster is
    // destroyed at the end of the block above.
    for (int fd : held) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(SignalCluster, ANodeShuttingDownLetsItsMembersResumeElsewhere) {
    Cluster c(2, {"--grace-period", "30"});
    auto p = pairAcross(c[0], c[1], "100200308");
    c[0].stop();
    // Code 1001 is the WebSocket "going away". Stopping a node closes its members' links that way
    // and keeps their rooms.
    EXPECT_EQ(p.host->waitClosed().value_or(9999), 1001);
    // The controller on c[1] hears "peer-away", not "peer-left". The host can then resume on c[1]
    // with its token.
    EXPECT_EQ(p.controller->next().value_or(""), R"({"type":"peer-away","room":"100200308"})");
    auto host2 = WsClient::connect(c[1]);
    host2->send(hostJoin("100200308", p.hostKey, "presence-token", p.hostToken));
    EXPECT_EQ(str(host2->nextJson(), "type"), "resumed");
}

// A guesser spreading its attempts over two nodes gets no more than on one.
TEST(SignalCluster, JoinLimitIsSharedByEveryNode) {
    // Twelve joins alternate between c[0] and c[1], and the expected totals match a single node: 5
    // at once, then one every 0.5 s for up to 3 s (6 held), and the 12th is refused.
    Cluster c(2, {"--join-rate", "120", "--join-burst", "5", "--join-max-wait", "3"});
    const GuessRun run = guessInParallel({&c[0], &c[1]}, 12, "500000000");
    EXPECT_EQ(run.answeredAtOnce, 5);
    EXPECT_EQ(run.held, 6);
    EXPECT_EQ(run.refused, 1);
    EXPECT_EQ(run.refusedReason, kTooManyJoinsText);
    std::printf("scripted guesser on two nodes: %.0f codes a minute past its burst (limit 120)\n",
                run.perMinuteAfterBurst);
    // 120 a minute plus 10 % gives at most 132 codes a minute over the held joins.
    EXPECT_LE(run.perMinuteAfterBurst, 120 * 1.1);
}

}  // namespace
}  // namespace quorvel::test
