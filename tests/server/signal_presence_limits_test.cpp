// Presence, HTTP routing, limits, malformed input and shutdown of quorvel-signal.
#include "signal_test_support.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include <sys/wait.h>

#include <future>

namespace quorvel::test {
namespace {

namespace json = boost::json;

// Turns a malformed or empty body into a null value instead of throwing, so a non-JSON answer
// fails the `is_object` assertion below with the body printed.
json::value parse(const std::string& s) {
    boost::system::error_code ec;
    auto v = json::parse(s, ec);
    return ec ? json::value() : v;
}

// Runs every presence test once over plain WebSocket and once over TLS; see the instantiation at
// the end of this block.
class SignalPresence : public ::testing::TestWithParam<Transport> {};

// Four rooms, each with a different kind of occupant, so each case below can single out one reason
// a code is left out of "online".
TEST_P(SignalPresence, ListsOnlyHostsJoinedNowWithTheirToken) {
    auto server = startServer(GetParam());
    auto h1 = WsClient::connect(*server);
    joinAndTakeToken(*h1, hostJoin("100000001", "k1", "tok-1"));
    auto h2 = WsClient::connect(*server);
    joinAndTakeToken(*h2, hostJoin("100000002", "k2", "tok-2"));
    auto h3 = WsClient::connect(*server);  // joins without a presence token
    joinAndTakeToken(*h3, R"({"type":"join","room":"100000003","role":"host","hostKey":"k3"})");
    auto c4 = WsClient::connect(*server);  // only a controller is in this room
    joinAndTakeToken(*c4, controllerJoin("100000004"));

    struct Case {
        const char* name;
        std::string body;
        std::string online;
    };
    // The cases show what "online" requires: a host in the room whose presence token equals the
    // one given. A prefix ("tok-") or an empty token does not match, a room holding only a
    // controller does not count, and a code named twice is listed once.
    const std::vector<Case> cases = {
        {"right tokens",
         R"([{"code":"100000001","token":"tok-1"},{"code":"100000002","token":"tok-2"}])",
         R"({"online":["100000001","100000002"]})"},
        {"wrong token", R"([{"code":"100000001","token":"tok-2"}])", R"({"online":[]})"},
        {"token prefix", R"([{"code":"100000001","token":"tok-"}])", R"({"online":[]})"},
        {"host joined without token", R"([{"code":"100000003","token":""}])", R"({"online":[]})"},
        {"only a controller", R"([{"code":"100000004","token":"x"}])", R"({"online":[]})"},
        {"unknown code", R"([{"code":"100000009","token":"tok-1"}])", R"({"online":[]})"},
        {"duplicates once",
         R"([{"code":"100000002","token":"tok-2"},{"code":"100000002","token":"tok-2"}])",
         R"({"online":["100000002"]})"},
        {"empty list", "[]", R"({"online":[]})"},
    };
    // All cases run against the same server state in turn, and none of them changes it.
    // SCOPED_TRACE marks which case failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = httpRequest(*server, "POST", "/presence", c.body);
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, c.online);
    }
    // Offline as soon as the host leaves (and while it is only "away").
    h1->close();
    h2->drop();
    // The request follows the close and drop at once, with no polling. Both hosts must already
    // count as gone, including h2, whose drop leaves it only "away".
    auto r = httpRequest(
        *server, "POST", "/presence",
        R"([{"code":"100000001","token":"tok-1"},{"code":"100000002","token":"tok-2"}])");
    EXPECT_EQ(r.body, R"({"online":[]})");
}

TEST_P(SignalPresence, BadRequestsGetStatusAndJsonError) {
    // The code limit is lowered to 3 so that the four-entry case below goes over it with a small
    // body.
    auto server = startServer(GetParam(), {"--max-presence-codes", "3"});
    struct Case {
        const char* name;
        std::string method, target, body;
        unsigned status;
    };
    // Malformed presence bodies get 400, a body over the size limit gets 413, and a wrong method
    // on a known path gets 405. An unknown path gets 404, and a plain GET of /ws gets 426 (Upgrade
    // Required).
    const std::vector<Case> cases = {
        {"not JSON", "POST", "/presence", "{nope", 400},
        {"object, not array", "POST", "/presence", R"({"code":"1","token":"t"})", 400},
        {"entry not an object", "POST", "/presence", R"(["100000001"])", 400},
        {"entry without token", "POST", "/presence", R"([{"code":"100000001"}])", 400},
        {"token not text", "POST", "/presence", R"([{"code":"100000001","token":5}])", 400},
        {"too many codes", "POST", "/presence",
         R"([{"code":"1","token":"t"},{"code":"2","token":"t"},{"code":"3","token":"t"},{"code":"4","token":"t"}])",
         400},
        {"body over 64 KiB", "POST", "/presence", "[" + std::string(70 * 1024, ' ') + "]", 413},
        {"GET presence", "GET", "/presence", "", 405},
        {"PUT presence", "PUT", "/presence", "[]", 405},
        {"unknown path", "POST", "/elsewhere", "[]", 404},
        {"root", "GET", "/", "", 404},
        {"ws without upgrade", "GET", "/ws", "", 426},
        {"POST ws", "POST", "/ws", "", 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = httpRequest(*server, c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status);
        auto v = parse(r.body);
        // ASSERT stops the loop at the first answer that is not a JSON object. Whatever the
        // status, every error answer must carry an "error" member.
        ASSERT_TRUE(v.is_object()) << r.body;
        EXPECT_TRUE(v.as_object().contains("error")) << r.body;
    }
    // Query strings do not change the route.
    EXPECT_EQ(httpRequest(*server, "POST", "/presence?x=1", "[]").status, 200u);
}

INSTANTIATE_TEST_SUITE_P(Transports, SignalPresence,
                         ::testing::Values(Transport::plain, Transport::tls), transportName);

class SignalLimits : public ::testing::TestWithParam<Transport> {};

// A 60 KiB sdp must pass and a 65 KiB one must not, which places the frame limit between those two
// sizes plus the JSON envelope.
TEST_P(SignalLimits, OversizedFrameClosesTheConnectionWithTooBig) {
    auto server = startServer(GetParam());
    auto p = pairUp(*server, "200000001");
    // Just under the limit is relayed.
    std::string big =
        R"({"type":"offer","room":"200000001","sdp":")" + std::string(60 * 1024, 'a') + "\"}";
    p.controller->send(big);
    // Compares sizes instead of the full text, so that a failure does not print 60 KiB strings.
    EXPECT_EQ(p.host->next().value_or("").size(), big.size());
    std::string tooBig =
        R"({"type":"offer","room":"200000001","sdp":")" + std::string(65 * 1024, 'a') + "\"}";
    p.controller->send(tooBig);
    // 1009 is the WebSocket "message too big" close code. The host then sees the sender leave
    // ("peer-left"), not go away.
    EXPECT_EQ(p.controller->waitClosed(), std::optional<std::uint16_t>(1009));
    EXPECT_EQ(p.host->next().value_or(""), R"({"type":"peer-left","room":"200000001"})");
}

TEST_P(SignalLimits, ConnectionsPerAddressAreCapped) {
    auto server = startServer(GetParam(), {"--max-connections-per-address", "3"});
    std::vector<std::unique_ptr<WsClient>> open;
    // These three connections fill the cap. The fourth connect fails while its handshake is being
    // set up and throws system_error.
    for (int i = 0; i < 3; ++i) open.push_back(WsClient::connect(*server));
    EXPECT_THROW(WsClient::connect(*server), boost::system::system_error);
    // A freed place can be used again.
    open.back()->close();
    open.pop_back();
    std::unique_ptr<WsClient> again;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Retries for up to 5 s because the server frees the slot only after it has processed the
    // close.
    while (!again && std::chrono::steady_clock::now() < deadline) {
        try {
            again = WsClient::connect(*server);
        } catch (const boost::system::system_error&) {
            std::this_thread::sleep_for(20ms);  // the server may not have seen the close yet
        }
    }
    EXPECT_TRUE(again);
}

TEST_P(SignalLimits, MessageFloodIsCutOff) {
    // With 5 messages a second allowed, 40 messages sent back to back must exceed the rate. The
    // loop stops early once a send throws on the closed socket.
    auto server = startServer(GetParam(), {"--max-messages-per-second", "5"});
    auto p = pairUp(*server, "200000002");
    for (int i = 0; i < 40; ++i) {
        try {
            p.controller->send(deviceId("200000002", "flood"));
        } catch (const std::exception&) {
            break;  // already closed
        }
    }
    // 1008 is the WebSocket "policy violation" close code.
    EXPECT_EQ(p.controller->waitClosed(), std::optional<std::uint16_t>(1008));
}

TEST_P(SignalLimits, ConnectionThatNeverJoinsIsClosed) {
    auto server = startServer(GetParam(), {"--join-timeout", "1"});
    auto idle = WsClient::connect(*server);
    auto joined = WsClient::connect(*server);
    joinAndTakeToken(*joined, hostJoin("200000003", "k"));
    // After the one-second join timeout the idle connection is closed with 1008. The joined host,
    // which connected at the same moment, must still receive the controller's "peer-joined".
    EXPECT_EQ(idle->waitClosed(), std::optional<std::uint16_t>(1008));
    // By now the joined one would have been closed too; it is still served.
    auto ctrl = WsClient::connect(*server);
    joinAndTakeToken(*ctrl, controllerJoin("200000003"));
    expectType(*joined, "peer-joined");
}

TEST_P(SignalLimits, AlreadyJoinedConnectionCannotJoinAgain) {
    auto server = startServer(GetParam());
    auto c = WsClient::connect(*server);
    joinAndTakeToken(*c, controllerJoin("200000004"));
    // A second join on a connection that has already joined is answered with an error.
    c->send(controllerJoin("200000005"));
    EXPECT_EQ(str(expectType(*c, "error"), "reason"), "already joined");
}

TEST_P(SignalLimits, SigtermClosesConnectionsAndExitsCleanly) {
    auto server = startServer(GetParam());
    auto p = pairUp(*server, "200000006");
    auto unjoined = WsClient::connect(*server);
    // The server waits for each close handshake, so the clients answer while it stops.
    auto stopped = std::async(std::launch::async, [&] { return server->stop(); });
    // 1001 is the WebSocket "going away" close code. Joined and unjoined connections all get it.
    EXPECT_EQ(p.host->waitClosed(), std::optional<std::uint16_t>(1001));
    EXPECT_EQ(p.controller->waitClosed(), std::optional<std::uint16_t>(1001));
    EXPECT_EQ(unjoined->waitClosed(), std::optional<std::uint16_t>(1001));
    // The stop result is a waitpid status, so the process must have exited normally with code 0
    // rather than by a signal.
    int status = stopped.get();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, SignalLimits,
                         ::testing::Values(Transport::plain, Transport::tls), transportName);

TEST(SignalConfig, EnvironmentFillsInWhatFlagsDoNotSay) {
    ::setenv("QUORVEL_SIGNAL_ICE_SERVERS", R"([{"urls":"stun:127.0.0.1:9"}])", 1);
    ::setenv("QUORVEL_SIGNAL_PIN_ATTEMPTS", "0", 1);
    // The variables were set before the constructor so that the server process inherits them. They
    // are removed right after, so later tests start without them.
    SignalServer::Options o;
    // With no ICE list of its own, the list from the environment must appear in the host's
    // "ice-servers" message.
    o.iceServers.reset();
    // The environment asks for 0 attempts and the flag for 1. Since the first guess is relayed and
    // only the second is refused, the flag's value of 1 is the one in force.
    o.extraArgs = {"--pin-attempts", "1"};  // a flag wins over the environment
    SignalServer server(o);
    ::unsetenv("QUORVEL_SIGNAL_ICE_SERVERS");
    ::unsetenv("QUORVEL_SIGNAL_PIN_ATTEMPTS");
    auto host = WsClient::connect(server);
    host->send(hostJoin("300000001", "k"));
    expectType(*host, "resume-token");
    EXPECT_EQ(
        host->next().value_or(""),
        R"({"type":"ice-servers","room":"300000001","iceServers":[{"urls":"stun:127.0.0.1:9"}]})");
    auto ctrl = WsClient::connect(server);
    joinAndTakeToken(*ctrl, controllerJoin("300000001"));
    expectType(*ctrl, "peer-joined");
    expectType(*host, "peer-joined");
    const std::string guess = R"({"type":"pin","room":"300000001","reason":"1111"})";
    ctrl->send(guess);
    EXPECT_EQ(host->next().value_or(""), guess);
    ctrl->send(guess);
    EXPECT_EQ(str(expectType(*ctrl, "error"), "reason"), "too many PIN attempts");
}

TEST(SignalConfig, BadFlagsStopTheServerBeforeItListens) {
    // Each set is a bad JSON shape, a negative duration, a port above 65535 or an unknown flag.
    // Any one of them must make the constructor throw before a port is announced.
    for (std::vector<std::string> args : {std::vector<std::string>{"--ice-servers", "{}"},
                                          {"--grace-period", "-1"},
                                          {"--port", "70000"},
                                          {"--no-such-flag", "1"}}) {
        SCOPED_TRACE(args.front());
        SignalServer::Options o;
        o.iceServers.reset();
        o.extraArgs = args;
        EXPECT_THROW(SignalServer{o}, std::runtime_error);
    }
}

}  // namespace
}  // namespace quorvel::test
