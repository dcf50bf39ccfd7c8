// Rooms, relay, code ownership, resume, approval and PIN limits of quorvel-signal, against
// the real process over plain WebSocket and TLS.
#include "signal_test_support.h"

#include <chrono>
#include <thread>

namespace quorvel::test {
namespace {

namespace json = boost::json;

class SignalRooms : public ::testing::TestWithParam<Transport> {};

TEST_P(SignalRooms, JoinGetsTokenAndIceListThenBothSidesPeerJoined) {
    SignalServer::Options o;
    o.tls = GetParam() == Transport::tls;
    o.iceServers = R"([{"urls":"stun:127.0.0.1:3478"}])";
    SignalServer server(o);
    auto host = WsClient::connect(server);
    host->send(hostJoin("123456789", "k"));
    auto token = expectType(*host, "resume-token");
    EXPECT_EQ(str(token, "room"), "123456789");
    auto ice = host->next();
    EXPECT_EQ(
        ice.value_or(""),
        R"({"type":"ice-servers","room":"123456789","iceServers":[{"urls":"stun:127.0.0.1:3478"}]})");

    auto ctrl = WsClient::connect(server);
    std::string ctrlToken = joinAndTakeToken(*ctrl, controllerJoin("123456789"));
    EXPECT_NE(ctrlToken, str(token, "reason"));
    EXPECT_EQ(ctrl->next().value_or(""), R"({"type":"peer-joined","room":"123456789"})");
    EXPECT_EQ(host->next().value_or(""), R"({"type":"peer-joined","room":"123456789"})");
}

TEST_P(SignalRooms, NoIceListIsSentWhenNoneIsConfigured) {
    SignalServer::Options o;
    o.tls = GetParam() == Transport::tls;
    o.iceServers.reset();
    SignalServer server(o);
    auto host = WsClient::connect(server);
    host->send(hostJoin("123456789", "k"));
    expectType(*host, "resume-token");
    auto ctrl = WsClient::connect(server);
    ctrl->send(controllerJoin("123456789"));
    expectType(*ctrl, "resume-token");
    expectType(*ctrl, "peer-joined");
    expectType(*host, "peer-joined");
}

TEST_P(SignalRooms, RelaysEveryListedTypeUnchangedBothWays) {
    auto server = startServer(GetParam());
    auto p = pairUp(*server, "555000111");
    // Odd key order, unknown keys, escapes and non-ASCII text must all survive byte for byte.
    const std::vector<std::string> frames = {
        R"({"room":"555000111","type":"consent","allow":true,"mode":"guide"})",
        R"({"type":"offer","room":"555000111","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"})",
        R"({"type":"answer","room":"555000111","sdp":"v=0","extra":{"nested":[1,2,3]}})",
        R"({"type":"ice-candidate","room":"555000111","candidate":{"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMid":null,"sdpMLineIndex":0}})",
        R"({"type":"mode-change","room":"555000111","mode":"fullControl"})",
        R"({"type":"device-id","room":"555000111","reason":"dev-\u00e9-কম্পিউটার"})",
        R"({"type":"pin","room":"555000111","reason":"TRUST?abc"})",
        R"({"type":"contact","room":"555000111","card":{"deviceId":"d","code":"555000111","name":"Büro","platform":"windows"}})",
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f);
        p.host->send(f);
        EXPECT_EQ(p.controller->next().value_or("<nothing>"), f);
        p.controller->send(f);
        EXPECT_EQ(p.host->next().value_or("<nothing>"), f);
    }
}

// "end" is relayed like the rest, and it is the sender's last message in the room: the room is
// free for the next pairing at once, even while the sender's connection lingers or then drops.
TEST_P(SignalRooms, EndIsRelayedAndTheSenderLeavesTheRoom) {
    auto server = startServer(GetParam());
    for (bool hostEnds : {false, true}) {
        SCOPED_TRACE(hostEnds ? "host ends" : "controller ends");
        auto p = pairUp(*server, "555000444");
        const std::string end = R"({"room":"555000444","type":"end"})";
        WsClient& ender = hostEnds ? *p.host : *p.controller;
        WsClient& other = hostEnds ? *p.controller : *p.host;
        ender.send(end);
        EXPECT_EQ(other.next().value_or("<nothing>"), end);
        // Nothing from the ender reaches the room any more, and its drop is no "peer-away".
        ender.send(deviceId("555000444", "late"));
        ender.drop();
        if (hostEnds) {
            // The host comes back under its key: the controller still in the room pairs again.
            auto host2 = WsClient::connect(*server);
            joinAndTakeToken(*host2, hostJoin("555000444", p.hostKey));
            expectType(*host2, "peer-joined");
            expectType(*p.controller, "peer-joined");
            expectNextIsSentinel(*host2, *p.controller, "555000444");
            host2->close();
        } else {
            // A new controller is paired with the waiting host straight away.
            auto ctrl2 = WsClient::connect(*server);
            joinAndTakeToken(*ctrl2, controllerJoin("555000444"));
            expectType(*ctrl2, "peer-joined");
            expectType(*p.host, "peer-joined");
            expectNextIsSentinel(*ctrl2, *p.host, "555000444");
            ctrl2->close();
        }
        other.close();
    }
}

TEST_P(SignalRooms, DropsWhatIsNotRelayedAndKeepsTheConnection) {
    auto server = startServer(GetParam());
    auto p = pairUp(*server, "555000222");
    struct Case {
        const char* name;
        std::string frame;
        bool binary = false;
    };
    const std::vector<Case> cases = {
        {"invalid JSON", R"({"type":"offer","room":)"},
        {"array", "[]"},
        {"number", "42"},
        {"no type", R"({"room":"555000222","sdp":"x"})"},
        {"type not a string", R"({"type":7,"room":"555000222"})"},
        {"unknown type", R"({"type":"bogus","room":"555000222"})"},
        {"server-only peer-joined", R"({"type":"peer-joined","room":"555000222"})"},
        {"server-only resumed", R"({"type":"resumed","room":"555000222","mode":"guide"})"},
        {"server-only error", R"({"type":"error","room":"555000222","reason":"x"})"},
        {"server-only ice-servers", R"({"type":"ice-servers","room":"555000222","iceServers":[]})"},
        {"relay type, other room", R"({"type":"offer","room":"555000999","sdp":"x"})"},
        {"relay type, no room", R"({"type":"offer","sdp":"x"})"},
        {"binary frame", R"({"type":"offer","room":"555000222","sdp":"x"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.binary) {
            p.controller->sendBinary(c.frame);
        } else {
            p.controller->send(c.frame);
        }
        expectNextIsSentinel(*p.controller, *p.host, p.room);
    }
}

TEST_P(SignalRooms, LeavingSendsPeerLeftAndTheRoomTakesANewController) {
    auto server = startServer(GetParam());
    struct Case {
        const char* name;
        bool hostLeaves;
    };
    for (const Case c : {Case{"controller leaves", false}, Case{"host leaves", true}}) {
        SCOPED_TRACE(c.name);
        auto p = pairUp(*server, "555000333");
        WsClient& leaver = c.hostLeaves ? *p.host : *p.controller;
        WsClient& stayer = c.hostLeaves ? *p.controller : *p.host;
        leaver.close();
        EXPECT_EQ(stayer.next().value_or(""), R"({"type":"peer-left","room":"555000333"})");
        if (!c.hostLeaves) {
            auto ctrl2 = WsClient::connect(*server);
            joinAndTakeToken(*ctrl2, controllerJoin("555000333"));
            expectType(*ctrl2, "peer-joined");
            expectType(*p.host, "peer-joined");
            ctrl2->close();
            expectType(*p.host, "peer-left");
        }
        stayer.close();
    }
}

TEST_P(SignalRooms, RefusedJoinsAnswerAnErrorAndChangeNothing) {
    auto server = startServer(GetParam());
    auto p = pairUp(*server, "555000444");
    struct Case {
        const char* name;
        std::string join;
        std::string room;  // the "room" of the error answer
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"second controller", controllerJoin("555000444"), "555000444",
         "room already has a controller"},
        {"eight digits", controllerJoin("55500044"), "55500044", "room must be nine digits"},
        {"ten digits", controllerJoin("5550004440"), "5550004440", "room must be nine digits"},
        {"letters", controllerJoin("55500044x"), "55500044x", "room must be nine digits"},
        {"room is a number", R"({"type":"join","room":555000444,"role":"controller"})", "",
         "room must be nine digits"},
        {"no room", R"({"type":"join","role":"controller"})", "", "room must be nine digits"},
        {"unknown role", R"({"type":"join","room":"555000444","role":"viewer"})", "555000444",
         "role must be host or controller"},
        {"host without key", R"({"type":"join","room":"555000445","role":"host"})", "555000445",
         "host key required"},
        {"host with another key", hostJoin("555000444", "someone-else"), "555000444",
         "this code belongs to another device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto intruder = WsClient::connect(*server);
        intruder->send(c.join);
        auto err = expectType(*intruder, "error");
        EXPECT_EQ(str(err, "reason"), c.reason);
        EXPECT_EQ(str(err, "room"), c.room);
        // The refused connection is closed at once, well before the join time-out (15 s).
        EXPECT_EQ(intruder->waitClosed(2s).value_or(0), 1008);
        // The pair never heard of it.
        expectNextIsSentinel(*p.controller, *p.host, p.room);
        expectNextIsSentinel(*p.host, *p.controller, p.room);
    }
}

TEST_P(SignalRooms, CodeStaysWithItsHostKeyAcrossARestart) {
    auto server = startServer(GetParam());
    {
        auto a = WsClient::connect(*server);
        joinAndTakeToken(*a, hostJoin("777000111", "key-A"));
        a->close();
    }
    auto refusedB = [&] {
        auto b = WsClient::connect(*server);
        b->send(hostJoin("777000111", "key-B"));
        return str(b->nextJson(), "reason");
    };
    EXPECT_EQ(refusedB(), "this code belongs to another device");
    server->restart();
    EXPECT_EQ(refusedB(), "this code belongs to another device");
    auto a = WsClient::connect(*server);
    joinAndTakeToken(*a, hostJoin("777000111", "key-A"));
}

TEST_P(SignalRooms, UnusedBindingIsForgottenAfterItsTimeToLive) {
    auto server = startServer(GetParam(), {"--binding-ttl", "2"});
    auto lastUse = std::chrono::steady_clock::now();
    {
        auto a = WsClient::connect(*server);
        joinAndTakeToken(*a, hostJoin("777000222", "key-A"));
        a->close();
        lastUse = std::chrono::steady_clock::now();
    }
    auto b = WsClient::connect(*server);
    b->send(hostJoin("777000222", "key-B"));
    EXPECT_EQ(str(b->nextJson(), "reason"), "this code belongs to another device");
    // Poll until the binding has expired; another key may then take the code.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    bool taken = false;
    while (!taken && std::chrono::steady_clock::now() < deadline) {
        // Every refusal closes the connection: each try is a new one.
        b = WsClient::connect(*server);
        b->send(hostJoin("777000222", "key-B"));
        taken = str(b->nextJson(), "type") == "resume-token";
        if (!taken) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(taken);
    EXPECT_GE(std::chrono::steady_clock::now() - lastUse, 1900ms);
    // Now key B owns it.
    auto a = WsClient::connect(*server);
    a->send(hostJoin("777000222", "key-A"));
    EXPECT_EQ(str(a->nextJson(), "reason"), "this code belongs to another device");
}

TEST_P(SignalRooms, ADroppedSideResumesWithTheLastModeAndTheOtherSideIsTold) {
    auto server = startServer(GetParam());
    for (bool hostDrops : {false, true}) {
        SCOPED_TRACE(hostDrops ? "host drops" : "controller drops");
        auto p = pairUp(*server, "888000111", "key-resume");
        p.host->send(R"({"type":"consent","room":"888000111","allow":true,"mode":"guide"})");
        expectType(*p.controller, "consent");
        p.host->send(R"({"type":"mode-change","room":"888000111","mode":"fullControl"})");
        expectType(*p.controller, "mode-change");

        auto& dropper = hostDrops ? p.host : p.controller;
        WsClient& other = hostDrops ? *p.controller : *p.host;
        const std::string token = hostDrops ? p.hostToken : p.controllerToken;
        dropper->drop();
        EXPECT_EQ(other.next().value_or(""), R"({"type":"peer-away","room":"888000111"})");

        dropper = WsClient::connect(*server);
        dropper->send(hostDrops ? hostJoin("888000111", "key-resume", "presence-token", token)
                                : controllerJoin("888000111", token));
        EXPECT_EQ(dropper->next().value_or(""),
                  R"({"type":"resumed","room":"888000111","mode":"fullControl"})");
        auto fresh = expectType(*dropper, "resume-token");
        EXPECT_NE(str(fresh, "reason"), token);
        expectType(*dropper, "ice-servers");
        EXPECT_EQ(other.next().value_or(""), R"({"type":"peer-back","room":"888000111"})");
        expectNextIsSentinel(*dropper, other, "888000111");
        expectNextIsSentinel(other, *dropper, "888000111");

        // The used token is spent.
        auto again = WsClient::connect(*server);
        again->send(hostDrops ? hostJoin("888000111", "key-resume", "presence-token", token)
                              : controllerJoin("888000111", token));
        EXPECT_EQ(str(again->nextJson(), "reason"), "resume-rejected");
        p.host->close();
        p.controller->close();
    }
}

TEST_P(SignalRooms, MembersOfARunningSessionResumeAfterTheServerRestarts) {
    auto server = startServer(GetParam());
    const std::string room = "888000555";
    auto p = pairUp(*server, room, "key-restart");
    p.host->send(R"({"type":"consent","room":"888000555","allow":true,"mode":"guide"})");
    expectType(*p.controller, "consent");
    p.host->send(R"({"type":"mode-change","room":"888000555","mode":"fullControl"})");
    expectType(*p.controller, "mode-change");

    // First the process dies without closing anything, then it is stopped in order: each
    // time the new one lets both sides back in with the tokens they hold, in either order.
    std::string hostToken = p.hostToken, controllerToken = p.controllerToken;
    std::unique_ptr<WsClient> host, ctrl;  // kept until the next restart has closed them
    for (bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "killed" : "stopped");
        if (crash) server->kill();
        server->restart();
        host = WsClient::connect(*server);
        ctrl = WsClient::connect(*server);
        WsClient& first = crash ? *host : *ctrl;
        WsClient& second = crash ? *ctrl : *host;
        for (WsClient* client : {&first, &second}) {
            const bool isHost = client == host.get();
            client->send(isHost ? hostJoin(room, "key-restart", "presence-token", hostToken)
                                : controllerJoin(room, controllerToken));
            EXPECT_EQ(client->next().value_or(""),
                      R"({"type":"resumed","room":"888000555","mode":"fullControl"})");
            (isHost ? hostToken : controllerToken) =
                str(expectType(*client, "resume-token"), "reason");
            expectType(*client, "ice-servers");
        }
        // Relayed both ways again. The side back first may hear that the other is back before
        // that (a node that died is not known to have dropped its members until its
        // heartbeat runs out, so Redis may see no return).
        const std::string toSecond = deviceId(room, "after-restart-1"),
                          toFirst = deviceId(room, "after-restart-2");
        first.send(toSecond);
        EXPECT_EQ(second.next().value_or(""), toSecond);
        second.send(toFirst);
        std::string got = first.next().value_or("");
        if (got == R"({"type":"peer-back","room":"888000555"})") got = first.next().value_or("");
        EXPECT_EQ(got, toFirst);
    }
    // A member that left is not brought back by the next restart; the one that stayed is.
    ctrl->close();
    expectType(*host, "peer-left");
    server->restart();
    auto late = WsClient::connect(*server);
    late->send(controllerJoin(room, controllerToken));
    EXPECT_EQ(str(expectType(*late, "error"), "reason"), "resume-rejected");
    host = WsClient::connect(*server);
    host->send(hostJoin(room, "key-restart", "presence-token", hostToken));
    EXPECT_EQ(host->next().value_or(""), R"({"type":"resumed","room":"888000555"})");
}

TEST_P(SignalRooms, ResumeIntoAChangedRoomTellsWhatHappenedMeanwhile) {
    auto server = startServer(GetParam());
    {
        // The host vanished while alone; a controller came; the host's return pairs them.
        auto host = WsClient::connect(*server);
        std::string token = joinAndTakeToken(*host, hostJoin("888000333", "key-c"));
        host->drop();
        auto ctrl = WsClient::connect(*server);
        joinAndTakeToken(*ctrl, controllerJoin("888000333"));
        host = WsClient::connect(*server);
        host->send(hostJoin("888000333", "key-c", "presence-token", token));
        EXPECT_EQ(host->next().value_or(""), R"({"type":"resumed","room":"888000333"})");
        expectType(*host, "resume-token");
        expectType(*host, "ice-servers");
        expectType(*host, "peer-joined");
        expectType(*ctrl, "peer-joined");
    }
    {
        // The controller vanished mid-session and the host then left for good: the
        // controller's resume is accepted and it learns that its peer is gone.
        auto p = pairUp(*server, "888000334", "key-d");
        p.host->send(R"({"type":"consent","room":"888000334","allow":true,"mode":"guide"})");
        expectType(*p.controller, "consent");
        p.controller->drop();
        expectType(*p.host, "peer-away");
        p.host->close();
        auto ctrl = WsClient::connect(*server);
        ctrl->send(controllerJoin("888000334", p.controllerToken));
        EXPECT_EQ(ctrl->next().value_or(""), R"({"type":"resumed","room":"888000334"})");
        expectType(*ctrl, "resume-token");
        expectType(*ctrl, "ice-servers");
        EXPECT_EQ(ctrl->next().value_or(""), R"({"type":"peer-left","room":"888000334"})");
    }
}

TEST_P(SignalRooms, ConnectionThatStopsAnsweringPingsIsDroppedAsAway) {
    auto server = startServer(GetParam(), {"--idle-timeout", "1.5"});
    auto p = pairUp(*server, "888000444");
    // The controller's client no longer runs (it answers no ping); the host's keeps running
    // and learns that its peer went away, with the grace period still ahead.
    auto away = p.host->nextJson(10s);
    EXPECT_EQ(str(away, "type"), "peer-away");
    // A client that keeps reading answers every ping and stays connected.
    EXPECT_FALSE(p.host->waitClosed(3500ms).has_value());
}

TEST_P(SignalRooms, ResumeIsRejectedForTokensItNoLongerAccepts) {
    auto server = startServer(GetParam(), {"--grace-period", "0.3"});
    auto p = pairUp(*server, "888000222", "key-rr");
    struct Case {
        const char* name;
        std::string join;
    };
    std::vector<Case> cases = {
        {"unknown token",
         controllerJoin("888000222", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")},
        {"token of the other role", controllerJoin("888000222", p.hostToken)},
        {"token for another room", controllerJoin("888000223", p.controllerToken)},
        {"host token with another key", hostJoin("888000222", "key-other", "t", p.hostToken)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto x = WsClient::connect(*server);
        x->send(c.join);
        auto err = expectType(*x, "error");
        EXPECT_EQ(str(err, "reason"), "resume-rejected");
    }
    // After the grace period the other side is told the peer left, and the token is dead.
    p.controller->drop();
    expectType(*p.host, "peer-away");
    expectType(*p.host, "peer-left");
    auto late = WsClient::connect(*server);
    late->send(controllerJoin("888000222", p.controllerToken));
    EXPECT_EQ(str(expectType(*late, "error"), "reason"), "resume-rejected");
}

TEST_P(SignalRooms, UnansweredRequestTimesOutButAnAnsweredOneDoesNot) {
    auto server = startServer(GetParam(), {"--approval-timeout", "1", "--pin-window", "2"});
    {
        auto p = pairUp(*server, "999000111");
        EXPECT_EQ(p.controller->next().value_or(""),
                  R"({"type":"error","room":"999000111","reason":"approval-timeout"})");
        EXPECT_TRUE(p.controller->waitClosed().has_value());
        // The host keeps its room and waits for the next request.
        EXPECT_EQ(p.host->next().value_or(""), R"({"type":"peer-left","room":"999000111"})");
        auto ctrl2 = WsClient::connect(*server);
        joinAndTakeToken(*ctrl2, controllerJoin("999000111"));
        expectType(*ctrl2, "peer-joined");
        expectType(*p.host, "peer-joined");
    }
    {
        auto p = pairUp(*server, "999000112");
        p.host->send(R"({"type":"consent","room":"999000112","allow":true,"mode":"viewOnly"})");
        expectType(*p.controller, "consent");
        // Well past the time-out nothing but the relayed traffic arrives.
        EXPECT_FALSE(p.controller->next(2000ms).has_value());
        expectNextIsSentinel(*p.controller, *p.host, p.room);
    }
    {
        // A PIN exchange in progress keeps the request alive; silence afterwards ends it.
        auto p = pairUp(*server, "999000113");
        const std::string required = R"({"type":"pin","room":"999000113","reason":"REQUIRED"})";
        const std::string guess = R"({"type":"pin","room":"999000113","reason":"4321"})";
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(600ms);  // paces the user's typing, not a wait for state
            p.host->send(required);
            EXPECT_EQ(p.controller->next().value_or(""), required);
            p.controller->send(guess);
            EXPECT_EQ(p.host->next().value_or(""), guess);
        }
        EXPECT_EQ(p.controller->next(5000ms).value_or(""),
                  R"({"type":"error","room":"999000113","reason":"approval-timeout"})");
    }
}

// Once the host asked for a PIN, its dialog waits for the digits far longer than the
// approval time: a controller that types slowly is not cut off meanwhile.
TEST_P(SignalRooms, ApprovalTimeCoversThePinWindow) {
    auto server = startServer(GetParam(), {"--approval-timeout", "1", "--pin-window", "3"});
    auto p = pairUp(*server, "999000114");
    const std::string required = R"({"type":"pin","room":"999000114","reason":"REQUIRED"})";
    const std::string guess = R"({"type":"pin","room":"999000114","reason":"4321"})";
    p.host->send(required);
    EXPECT_EQ(p.controller->next().value_or(""), required);
    // The user takes twice the approval time to type.
    EXPECT_FALSE(p.controller->next(2000ms).has_value());
    p.controller->send(guess);
    EXPECT_EQ(p.host->next().value_or(""), guess);
    // The window runs anew from the guess: the host answers well within it.
    EXPECT_FALSE(p.controller->next(2000ms).has_value());
    p.host->send(R"({"type":"consent","room":"999000114","allow":true,"mode":"fullControl"})");
    expectType(*p.controller, "consent");
    expectNextIsSentinel(*p.controller, *p.host, p.room);
    // Without an answer after the window the request still ends.
    auto q = pairUp(*server, "999000115");
    q.host->send(R"({"type":"pin","room":"999000115","reason":"REQUIRED"})");
    expectType(*q.controller, "pin");
    EXPECT_EQ(q.controller->next(6000ms).value_or(""),
              R"({"type":"error","room":"999000115","reason":"approval-timeout"})");
}

TEST_P(SignalRooms, PinAttemptsBeyondTheLimitAreRefused) {
    auto server = startServer(GetParam(), {"--pin-attempts", "3", "--pin-requests", "4"});
    auto p = pairUp(*server, "999000222");
    p.host->send(R"({"type":"pin","room":"999000222","reason":"REQUIRED"})");
    expectType(*p.controller, "pin");
    // A trust answer is not a PIN guess.
    const std::string trust = R"({"type":"pin","room":"999000222","reason":"TRUST!xyz"})";
    p.controller->send(trust);
    EXPECT_EQ(p.host->next().value_or(""), trust);
    for (int i = 0; i < 3; ++i) {
        std::string guess =
            R"({"type":"pin","room":"999000222","reason":"000)" + std::to_string(i) + "\"}";
        p.controller->send(guess);
        EXPECT_EQ(p.host->next().value_or(""), guess);
    }
    p.controller->send(R"({"type":"pin","room":"999000222","reason":"0009"})");
    EXPECT_EQ(p.controller->next().value_or(""),
              R"({"type":"error","room":"999000222","reason":"too many PIN attempts"})");
    expectNextIsSentinel(*p.controller, *p.host, p.room);

    // The host's next PIN request starts a new count (a session raised to Full Control again,
    // or asked again after a wrong PIN), up to the limit of requests in one pairing.
    for (int request = 2; request <= 4; ++request) {
        SCOPED_TRACE(request);
        p.host->send(R"({"type":"pin","room":"999000222","reason":"REQUIRED"})");
        expectType(*p.controller, "pin");
        for (int i = 0; i < 3; ++i) {
            const std::string guess = R"({"type":"pin","room":"999000222","reason":"11)" +
                                      std::to_string(request) + std::to_string(i) + "\"}";
            p.controller->send(guess);
            EXPECT_EQ(p.host->next().value_or(""), guess);
        }
    }
    p.host->send(R"({"type":"pin","room":"999000222","reason":"REQUIRED"})");
    EXPECT_EQ(p.host->next().value_or(""),
              R"({"type":"error","room":"999000222","reason":"too many PIN attempts"})");
    p.controller->send(R"({"type":"pin","room":"999000222","reason":"5555"})");
    EXPECT_EQ(str(p.controller->nextJson(), "reason"), "too many PIN attempts");
    expectNextIsSentinel(*p.controller, *p.host, p.room);

    // A new pairing starts new counts.
    p.controller->close();
    expectType(*p.host, "peer-left");
    auto ctrl2 = WsClient::connect(*server);
    joinAndTakeToken(*ctrl2, controllerJoin("999000222"));
    expectType(*ctrl2, "peer-joined");
    expectType(*p.host, "peer-joined");
    const std::string guess = R"({"type":"pin","room":"999000222","reason":"1234"})";
    ctrl2->send(guess);
    EXPECT_EQ(p.host->next().value_or(""), guess);
}

TEST_P(SignalRooms, SameHostKeyJoiningAgainTakesTheRoomOver) {
    auto server = startServer(GetParam());
    auto p = pairUp(*server, "444000111", "key-same");
    auto host2 = WsClient::connect(*server);
    joinAndTakeToken(*host2, hostJoin("444000111", "key-same"));
    EXPECT_TRUE(p.host->waitClosed().has_value());
    // The controller's partner is gone; the new host starts a new request with it.
    expectType(*p.controller, "peer-left");
    expectType(*p.controller, "peer-joined");
    expectType(*host2, "peer-joined");
    expectNextIsSentinel(*p.controller, *host2, p.room);
}

INSTANTIATE_TEST_SUITE_P(Transports, SignalRooms,
                         ::testing::Values(Transport::plain, Transport::tls), transportName);

}  // namespace
}  // namespace quorvel::test
