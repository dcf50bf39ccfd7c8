// Rooms, their two members, resume tokens and the per-room timers. Every room whose members
// could resume is also kept in the state file, so that a server started again after a crash or
// a restart lets them resume there (its members count as dropped at the new start).
//
// A room holds at most one host and one controller. Each member slot is either attached to
// a live connection or "away": its connection dropped without a close handshake, and for the
// grace period a join carrying the slot's resume token re-attaches it. A room is "paired"
// once both members got "peer-joined"; the approval timer and the PIN counters belong to
// that pairing and start again with the next one. PIN guesses are counted per PIN request of
// the host (each "REQUIRED" starts a new count), and the requests per pairing are bounded, so
// a session may raise to Full Control many times while guessing stays bounded.
//
// Threads: every public member is thread-safe (mutex_). Timer handlers run on the executor
// given at construction and take the same lock. Nothing is sent under the lock: operations
// answer an Outbox and deliver() it after unlocking.
#pragma once

#include "binding_store.h"
#include "config.h"
#include "crypto.h"
#include "messages.h"
#include "peer.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quorvel::signal {

enum class Role { host, controller };

// The role a join asks for, or why it is refused before any room is looked at (the room must
// be nine digits, the role "host" or "controller"). Shared by every room store so that all
// nodes refuse alike.
std::variant<Role, std::string_view> checkJoin(const Inbound& in);

// How a connection ended: a close handshake or a server-side close counts as leaving; a
// connection that just vanished (reset, EOF without close, no pong) may come back.
enum class LeaveKind { left, dropped };

// What a connection remembers about its place; connId tells it apart from a later
// connection that took over the same slot.
struct Membership {
    std::string room;
    Role role = Role::host;
    std::uint64_t connId = 0;
};

struct PresenceQuery {
    std::string code;
    std::string token;
};

class RoomRegistry {
public:
    RoomRegistry(boost::asio::any_io_executor timers, const Config& config, BindingStore& store);
    ~RoomRegistry();
    RoomRegistry(const RoomRegistry&) = delete;
    RoomRegistry& operator=(const RoomRegistry&) = delete;

    struct JoinResult {
        std::optional<Membership> member;  // set when the connection is now in a room
        Outbox out;
    };
    // Handles a "join" from connection `connId` (never 0). `peer` receives the answers.
    JoinResult join(const std::shared_ptr<Peer>& peer, std::uint64_t connId, const Inbound& in);

    // Decides what happens to a relayable message from a member: normally the unchanged
    // `text` to the other member; nothing when that member is absent or away.
    Outbox relay(const Membership& from, const Inbound& in, const Wire& text);

    // The member's connection ended. Stale memberships (the slot moved on) are ignored.
    Outbox leave(const Membership& member, LeaveKind kind);

    // Codes whose host is attached now and joined with exactly that presence token.
    std::vector<std::string> online(const std::vector<PresenceQuery>& queries);

    // Stops all timers; afterwards joins are refused and leaves change nothing.
    void shutdown();

    std::size_t roomCount();

private:
    struct Slot {
        std::weak_ptr<Peer> peer;
        std::uint64_t connId = 0;  // 0 while away
        std::optional<Digest> resumeHash;
        std::unique_ptr<boost::asio::steady_timer> grace;  // only while away
        std::uint64_t epoch = 0;   // changes on every attach and drop; stale timers compare it
        bool partnerLeft = false;  // the partner left while this slot was away
        // Host only: the key's fingerprint (hex) and the presence token's digest.
        std::string fingerprint;
        std::optional<Digest> presenceHash;
        bool away() const { return connId == 0; }
    };
    struct Room {
        std::optional<Slot> host;
        std::optional<Slot> controller;
        bool paired = false;
        bool consented = false;
        std::optional<std::string> mode;  // last set by the host's consent or mode-change
        int pinAttempts = 0;              // guesses since the host's last PIN request
        int pinRequests = 0;              // the host's PIN requests in this pairing
        bool pinCheck = false;  // the host asked for a PIN (before consent: it is still deciding)
        std::unique_ptr<boost::asio::steady_timer> approval;
        std::uint64_t approvalEpoch = 0;
        std::optional<Slot>& slot(Role r) { return r == Role::host ? host : controller; }
        bool empty() const { return !host && !controller; }
    };
    struct TokenTarget {
        std::string room;
        Role role;
    };

    JoinResult resume(const std::shared_ptr<Peer>& peer, std::uint64_t connId, const Inbound& in,
                      const std::string& code, Role role);
    void attach(const std::string& code, Role role, Slot& slot, Outbox& out);
    void issueToken(const std::string& code, Role role, Slot& slot, Outbox& out);
    void startPairing(const std::string& code, Room& room, Outbox& out);
    void endPairing(Room& room);
    void armApproval(const std::string& code, Room& room, Millis after);
    void removeSlot(const std::string& code, Room& room, Role role, Outbox& out,
                    bool notifyOther = true);
    // Also brings the state file's copy of the room up to date.
    void eraseIfEmpty(const std::string& code);
    void restore();
    void remember(const std::string& code);
    void armGrace(const std::string& code, Role role, Slot& slot);
    void onGraceExpired(const std::string& code, Role role, std::uint64_t epoch);
    void onApprovalExpired(const std::string& code, std::uint64_t epoch);

    boost::asio::any_io_executor timers_;
    const Config& config_;
    BindingStore& store_;

    // Lock order: mutex_ before the binding store's own mutex.
    std::mutex mutex_;
    std::unordered_map<std::string, Room> rooms_;
    std::unordered_map<Digest, TokenTarget, DigestHash> tokens_;
    std::uint64_t nextEpoch_ = 1;
    bool stopped_ = false;
};

}  // namespace quorvel::signal
