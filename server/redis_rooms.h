// Rooms shared by several quorvel-signal nodes through Redis.
//
// Every change of the shared state runs as one Lua script (redis_scripts.h) on this node's
// command connection, in the order the connections asked for it; the messages a change causes
// are published in the same script to the channels of the nodes that hold the receiving
// connections, and each node reads its own channel on a second connection and hands them on.
// So the order in which two connections see events is the order of the decisions in Redis,
// whichever nodes they are on.
//
// Timers (grace periods, approval time-outs) are deadlines in Redis: whichever node runs the
// fire script after a deadline removes it and applies it, so each fires once. Each node
// renews a heartbeat (on a third connection, never queued behind relays); a node whose heartbeat
// expires is reaped by the others: its members count as dropped and may resume on another node
// within the grace period.
//
// Threads: everything runs on the io_context's one thread.
#pragma once

#include "config.h"
#include "join_limits.h"
#include "redis_client.h"
#include "redis_scripts.h"
#include "rooms.h"

#include <boost/asio/steady_timer.hpp>

#include <array>
#include <unordered_map>

namespace quorvel::signal {

class RedisRooms : public Rooms {
public:
    RedisRooms(boost::asio::any_io_executor executor, const Config& config, RedisEndpoint endpoint);
    ~RedisRooms() override;

    // Connects the three Redis connections, loads the scripts, subscribes and registers this node;
    // `done` gets an empty text when ready, else the reason.
    void start(std::function<void(std::string error)> done);

    void join(const std::shared_ptr<Peer>& peer, std::uint64_t connId, const Inbound& in,
              JoinDone done) override;
    void relay(const Membership& from, const Inbound& in, const Wire& text) override;
    void leave(const Membership& member, LeaveKind kind) override;
    void online(std::vector<PresenceQuery> queries, OnlineDone done) override;
    void reserveJoin(const std::string& key, ReserveDone done) override;
    void refundJoin(const std::string& key) override;
    void shutdown() override;
    bool drained() override;

    const std::string& nodeId() const { return nodeId_; }

private:
    struct Local {
        std::weak_ptr<Peer> peer;
        std::string room;
        std::string token;  // the resume token the next "T" delivery sends; then cleared
    };
    using Script = redis_scripts::Script;
    using Reply = std::function<void(const redisReply*)>;

    void connectAll(std::function<void(std::string)> done);
    void loadScripts(std::function<void(std::string)> done);
    void run(Script s, std::vector<std::string> args, Reply onReply);
    void onPublished(std::string_view payload);
    void deliverRecord(std::uint64_t connId, char kind, std::string_view rest);
    void flushRelays();
    void onRedisLost();
    void scheduleReconnect();
    void closeAllLocal(std::uint16_t code);
    void heartbeat();
    void scheduleFire(long long inMs);
    void fire();
    void noteDue(const redisReply* r);

    boost::asio::any_io_executor executor_;
    const Config& config_;
    RedisEndpoint endpoint_;
    std::string nodeId_;
    std::string channel_;
    // Scripts and presence, published messages, and the heartbeat alone.
    std::shared_ptr<RedisConnection> cmd_, sub_, beat_;
    std::array<std::string, static_cast<std::size_t>(Script::count)> shas_;
    std::unordered_map<std::uint64_t, Local> local_;
    boost::asio::steady_timer heartbeatTimer_, fireTimer_, reconnectTimer_;
    // Relays not yet sent: the node, then six arguments per message (the relay script's).
    std::vector<std::string> batch_;
    std::size_t batchBytes_ = 0;
    bool batchArmed_ = false;
    int relaysInFlight_ = 0;  // relay script runs sent, not yet answered
    // A script run blocks Redis for everyone: batches stay small enough to be brief.
    static constexpr std::size_t kMaxBatchMessages = 256;
    static constexpr std::size_t kMaxBatchBytes = 256 * 1024;
    std::chrono::steady_clock::time_point fireAt_ = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds heartbeatEvery_;
    std::string common_[4];  // ARGV[1..4] of every script
    JoinRate joinRate_;
    std::string joinArgs_[3];  // interval, burst, longest wait
    bool ready_ = false;
    bool everReady_ = false;
    bool registered_ = false;
    bool stopped_ = false;
    bool downSent_ = false;
    bool downDone_ = false;
};

}  // namespace quorvel::signal
