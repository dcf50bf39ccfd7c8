// Shared helpers of the quorvel-signal tests: message builders and a paired room.
#pragma once

#include "support/signal_server.h"
#include "ws_test_client.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quorvel::test {

inline std::string str(const boost::json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

inline std::string hostJoin(const std::string& room, const std::string& key,
                            const std::string& presence = "presence-token",
                            const std::string& resume = "") {
    boost::json::object o{{"type", "join"},
                          {"room", room},
                          {"role", "host"},
                          {"hostKey", key},
                          {"presenceToken", presence}};
    if (!resume.empty()) o["resume"] = resume;
    return boost::json::serialize(o);
}

inline std::string controllerJoin(const std::string& room, const std::string& resume = "") {
    boost::json::object o{{"type", "join"}, {"room", room}, {"role", "controller"}};
    if (!resume.empty()) o["resume"] = resume;
    return boost::json::serialize(o);
}

inline std::string deviceId(const std::string& room, const std::string& id) {
    return boost::json::serialize(
        boost::json::object{{"type", "device-id"}, {"room", room}, {"reason", id}});
}

// Reads frames until one of `type` arrives (failing the test on anything else or on
// time-out); answers it.
inline boost::json::object expectType(WsClient& c, const std::string& type,
                                      std::chrono::milliseconds timeout = 5s) {
    auto m = c.nextJson(timeout);
    EXPECT_EQ(str(m, "type"), type) << boost::json::serialize(m);
    return m;
}

// Joins and reads the answers every join gets (resume token, ICE list); answers the token.
inline std::string joinAndTakeToken(WsClient& c, const std::string& joinText) {
    c.send(joinText);
    auto token = expectType(c, "resume-token");
    EXPECT_EQ(str(token, "reason").size(), 43u);
    expectType(c, "ice-servers");
    return str(token, "reason");
}

struct PairedRoom {
    std::string room;
    std::string hostKey;
    std::unique_ptr<WsClient> host, controller;
    std::string hostToken, controllerToken;
};

inline PairedRoom pairUp(const SignalServer& server, const std::string& room,
                         const std::string& hostKey = "host-key-1") {
    PairedRoom p{room, hostKey, WsClient::connect(server), WsClient::connect(server), {}, {}};
    p.hostToken = joinAndTakeToken(*p.host, hostJoin(room, hostKey));
    p.controllerToken = joinAndTakeToken(*p.controller, controllerJoin(room));
    expectType(*p.controller, "peer-joined");
    expectType(*p.host, "peer-joined");
    return p;
}

// `from` sends a device-id; the next frame `to` gets must be exactly it. Used after frames
// that must have been dropped: if they had been relayed they would arrive first.
inline void expectNextIsSentinel(WsClient& from, WsClient& to, const std::string& room) {
    static int counter = 0;
    std::string s = deviceId(room, "sentinel-" + std::to_string(++counter));
    from.send(s);
    EXPECT_EQ(to.next().value_or("<nothing>"), s);
}

enum class Transport { plain, tls };

inline std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::tls ? "tls" : "plain";
}

inline std::unique_ptr<SignalServer> startServer(Transport t, std::vector<std::string> extra = {}) {
    SignalServer::Options o;
    o.tls = t == Transport::tls;
    o.extraArgs = std::move(extra);
    return std::make_unique<SignalServer>(std::move(o));
}

}  // namespace quorvel::test
