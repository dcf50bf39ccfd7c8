// What a connection asks of the rooms, whichever keeps them: this process alone
// (MemoryRooms over RoomRegistry) or every node of a cluster through Redis (RedisRooms).
//
// The calls are asynchronous because a cluster node must ask Redis; answers come back
// through callbacks on the server's io thread (callers re-post them to their own strand).
// Messages for connections are delivered by the implementation itself, in the order in which
// the decisions were taken.
#pragma once

#include "join_limits.h"
#include "messages.h"
#include "peer.h"
#include "room_registry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::signal {

class Rooms {
public:
    virtual ~Rooms() = default;

    // `member` is set when the connection is now in a room; otherwise it has been told why
    // not (and closed, where that is the rule).
    using JoinDone = std::function<void(std::optional<Membership> member)>;
    using OnlineDone = std::function<void(std::vector<std::string> codes)>;

    // A "join" from connection `connId` (never 0, unique in this process). `peer` receives
    // the answers. The connection sends nothing else until `done` has run.
    virtual void join(const std::shared_ptr<Peer>& peer, std::uint64_t connId, const Inbound& in,
                      JoinDone done) = 0;
    // A relayable message from a member: normally the unchanged `text` goes to the other one.
    virtual void relay(const Membership& from, const Inbound& in, const Wire& text) = 0;
    // The member's connection ended. Stale memberships (the slot moved on) change nothing.
    virtual void leave(const Membership& member, LeaveKind kind) = 0;
    // Codes whose host is attached now and joined with exactly that presence token.
    virtual void online(std::vector<PresenceQuery> queries, OnlineDone done) = 0;

    // One join that may be a guess at a code, from the address `key` (limitKey()): `done` gets
    // how long to hold it back, or nothing when it is refused (join_limits.h). Shared by every
    // node, like the rooms.
    using ReserveDone = std::function<void(std::optional<Millis> wait)>;
    virtual void reserveJoin(const std::string& key, ReserveDone done) = 0;
    // The join reserved for `key` was no guess after all (a host took its own code).
    virtual void refundJoin(const std::string& key) = 0;
    // The server is going down: stop timers; later joins are refused.
    virtual void shutdown() = 0;
    // True once nothing started by shutdown() is still on its way.
    virtual bool drained() { return true; }
};

// The single-process rooms: RoomRegistry, with its answers delivered at once.
class MemoryRooms : public Rooms {
public:
    MemoryRooms(boost::asio::any_io_executor timers, const Config& config, BindingStore& store)
        : registry_(std::move(timers), config, store), joins_(JoinRate::from(config)) {}

    void join(const std::shared_ptr<Peer>& peer, std::uint64_t connId, const Inbound& in,
              JoinDone done) override {
        auto result = registry_.join(peer, connId, in);
        deliver(result.out);
        done(std::move(result.member));
    }
    void relay(const Membership& from, const Inbound& in, const Wire& text) override {
        Outbox out = registry_.relay(from, in, text);
        deliver(out);
    }
    void leave(const Membership& member, LeaveKind kind) override {
        Outbox out = registry_.leave(member, kind);
        deliver(out);
    }
    void online(std::vector<PresenceQuery> queries, OnlineDone done) override {
        done(registry_.online(queries));
    }
    void reserveJoin(const std::string& key, ReserveDone done) override {
        done(joins_.reserve(key));
    }
    void refundJoin(const std::string& key) override { joins_.refund(key); }
    void shutdown() override { registry_.shutdown(); }

private:
    RoomRegistry registry_;
    JoinLimiter joins_;
};

}  // namespace quorvel::signal
