/*
 * Keeps the rooms of a single process in memory: each room code maps to a room with an optional
 * host slot and an optional controller slot, and tokens_ maps resume-token digests back to a room
 * and role. join, resume, relay and leave change rooms under mutex_ and return an Outbox of
 * messages and closes for the caller to send. The two timer callbacks build their own Outbox and
 * deliver it only after the lock is released. Grace and approval timers carry an epoch, so an
 * expiry that a later resume or pairing has overtaken does nothing. BindingStore holds each code's
 * host binding and, through remember, a copy of each resumable room for the next start.
 */
#include "room_registry.h"

#include "ice_list.h"
#include "log.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace quorvel::signal {
namespace net = boost::asio;

namespace {

// WebSocket close codes: 1000 is a normal close, used when a connection is superseded or let go;
// 1008 is a policy close, used for refused joins and take-overs.
constexpr std::uint16_t kCloseNormal = 1000;
constexpr std::uint16_t kClosePolicy = 1008;

Role opposite(Role r) {
    return r == Role::host ? Role::controller : Role::host;
}

void push(Outbox& out, const std::weak_ptr<Peer>& to, Wire text, std::uint16_t close = 0) {
    out.push_back(Delivery{to, std::move(text), close});
}

}  // namespace

// Rooms from the state file are rebuilt before the registry is shared, so a returning client can
// resume at once.
RoomRegistry::RoomRegistry(net::any_io_executor timers, const Config& config, BindingStore& store)
    : timers_(std::move(timers)), config_(config), store_(store) {
    restore();
}

// The rooms of the process before this one: its members' connections are gone, so each
// member is away from now on and may resume with its token for the grace period, as if its
// connection had just dropped.
void RoomRegistry::restore() {
    std::lock_guard lock(mutex_);
    for (BindingStore::SavedRoom& saved : store_.savedRooms()) {
        // Nothing is restored when the grace period is zero, since no member could resume. Invalid
        // codes and codes already restored are dropped from the file as well.
        if (config_.gracePeriod.count() == 0 || !isRoomCode(saved.code) ||
            rooms_.count(saved.code)) {
            store_.forgetRoom(saved.code);
            continue;
        }
        Room& room = rooms_[saved.code];
        for (Role role : {Role::host, Role::controller}) {
            const std::optional<Digest>& resume =
                role == Role::host ? saved.hostResume : saved.controllerResume;
            // A slot comes back only if it had a token that no earlier restored slot claimed, so
            // each digest leads to exactly one slot.
            if (!resume || tokens_.count(*resume)) continue;
            Slot& slot = room.slot(role).emplace();
            slot.resumeHash = *resume;
            if (role == Role::host) slot.fingerprint = saved.hostFingerprint;
            tokens_[*resume] = TokenTarget{saved.code, role};
            // armGrace clears peer and connId, so the slot counts as away and its grace period
            // starts now.
            armGrace(saved.code, role, slot);
        }
        // A pairing survives only if both slots were restored. The approval timer restarts with
        // the full time-out, because the previous one died with the old process.
        room.paired = saved.paired && room.host && room.controller;
        room.consented = room.paired && saved.consented;
        if (room.paired) room.mode = saved.mode;
        if (room.paired && !room.consented) armApproval(saved.code, room, config_.approvalTimeout);
        // Drops a room whose two slots were both skipped, and rewrites or forgets its saved copy
        // to match.
        eraseIfEmpty(saved.code);
    }
}

// Keeps the state file's copy of a room in step with the room, for a restart.
void RoomRegistry::remember(const std::string& code) {
    // Runs with mutex_ already held by the caller. A room is saved only while some slot holds a
    // resume digest; otherwise its saved copy is removed.
    auto it = rooms_.find(code);
    const Room* room = it == rooms_.end() ? nullptr : &it->second;
    const bool resumable = room && ((room->host && room->host->resumeHash) ||
                                    (room->controller && room->controller->resumeHash));
    if (!resumable) {
        store_.forgetRoom(code);
        return;
    }
    BindingStore::SavedRoom saved{
        .code = code, .paired = room->paired, .consented = room->consented, .mode = room->mode};
    if (room->host) {
        saved.hostResume = room->host->resumeHash;
        saved.hostFingerprint = room->host->fingerprint;
    }
    if (room->controller) saved.controllerResume = room->controller->resumeHash;
    store_.saveRoom(saved);
}

// Marks the slot away and starts its grace timer. Replacing slot.grace destroys any earlier timer,
// which aborts that timer's wait. The captured epoch lets onGraceExpired ignore this timer once a
// resume or a later drop has bumped slot.epoch.
void RoomRegistry::armGrace(const std::string& code, Role role, Slot& slot) {
    slot.peer.reset();
    slot.connId = 0;
    std::uint64_t epoch = slot.epoch = nextEpoch_++;
    slot.grace = std::make_unique<net::steady_timer>(timers_, config_.gracePeriod);
    slot.grace->async_wait([this, code, role, epoch](boost::system::error_code ec) {
        if (!ec) onGraceExpired(code, role, epoch);
    });
}

RoomRegistry::~RoomRegistry() {
    shutdown();
}

std::size_t RoomRegistry::roomCount() {
    std::lock_guard lock(mutex_);
    return rooms_.size();
}

// Sets stopped_ so that join, relay, leave and both timer callbacks return without acting, and
// cancels every timer. Rooms stay in memory.
void RoomRegistry::shutdown() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& [code, room] : rooms_) {
        if (room.approval) room.approval->cancel();
        for (auto* s : {&room.host, &room.controller}) {
            if (*s && (*s)->grace) (*s)->grace->cancel();
        }
    }
}

// Returns the role to join as, or the text of the refusal. The room code is checked before the
// role.
std::variant<Role, std::string_view> checkJoin(const Inbound& in) {
    if (!in.room || !isRoomCode(*in.room)) return std::string_view("room must be nine digits");
    if (in.role == "host") return Role::host;
    if (in.role == "controller") return Role::controller;
    return std::string_view("role must be host or controller");
}

RoomRegistry::JoinResult RoomRegistry::join(const std::shared_ptr<Peer>& peer, std::uint64_t connId,
                                            const Inbound& in) {
    JoinResult result;
    const std::string roomText = in.room.value_or("");
    // A refused connection is closed at once: it has nothing more to do here, and a client
    // that keeps it open would only be told the same again after the join time-out.
    auto refuse = [&](std::string_view reason) {
        push(result.out, peer, errorMessage(roomText, reason), kClosePolicy);
        return std::move(result);
    };
    const auto checked = checkJoin(in);
    if (const auto* reason = std::get_if<std::string_view>(&checked)) return refuse(*reason);
    const Role role = std::get<Role>(checked);
    const std::string& code = *in.room;

    std::lock_guard lock(mutex_);
    if (stopped_) return refuse("server is shutting down");
    // A resume is decided by its token alone and skips the host-key and binding checks below.
    if (in.resume) return resume(peer, connId, in, code, role);

    if (role == Role::host) {
        if (!in.hostKey || in.hostKey->empty()) return refuse("host key required");
        // Only the hex SHA-256 of the host key is compared and kept, never the key itself.
        std::string fp = toHex(sha256(*in.hostKey));
        auto it = rooms_.find(code);
        if (it != rooms_.end() && it->second.host) {
            if (it->second.host->fingerprint != fp) {
                return refuse("this code belongs to another device");
            }
            // The same installation joins again without resuming (it restarted, or its
            // old connection is half-open): the new connection takes the room over.
            if (!it->second.host->away()) {
                // The old host connection is still attached, so it is closed with 1008 before its
                // slot is removed.
                push(result.out, it->second.host->peer, nullptr, kClosePolicy);
            }
            removeSlot(code, it->second, Role::host, result.out);
        }
        // At this point the room holds no host. refused means the code is bound to another
        // fingerprint, and failed means the state file could not be written. Either way, a room
        // left with only a controller, or with nothing, is cleaned up before refusing.
        switch (store_.claim(code, fp, BindingStore::nowMs())) {
            case BindingStore::Claim::bound:
                break;
            case BindingStore::Claim::refused:
                eraseIfEmpty(code);
                return refuse("this code belongs to another device");
            case BindingStore::Claim::failed:
                eraseIfEmpty(code);
                logLine("state file error while binding a code");
                return refuse("server storage unavailable");
        }
        // operator[] creates the room on its first member.
        Room& room = rooms_[code];
        Slot& slot = room.host.emplace();
        slot.peer = peer;
        slot.connId = connId;
        slot.fingerprint = std::move(fp);
        if (in.presenceToken && !in.presenceToken->empty()) {
            slot.presenceHash = sha256(*in.presenceToken);
        }
        attach(code, role, slot, result.out);
        // Pairing starts only when the other side is attached; an away partner triggers it when it
        // resumes.
        if (room.controller && !room.controller->away()) startPairing(code, room, result.out);
    } else {
        Room& room = rooms_[code];
        // An away controller still holds the slot, so a second controller is refused until the
        // first resumes, leaves or runs out its grace period.
        if (room.controller) return refuse("room already has a controller");
        Slot& slot = room.controller.emplace();
        slot.peer = peer;
        slot.connId = connId;
        attach(code, role, slot, result.out);
        if (room.host && !room.host->away()) startPairing(code, room, result.out);
    }
    result.member = Membership{code, role, connId};
    remember(code);
    return result;
}

RoomRegistry::JoinResult RoomRegistry::resume(const std::shared_ptr<Peer>& peer,
                                              std::uint64_t connId, const Inbound& in,
                                              const std::string& code, Role role) {
    JoinResult result;
    auto reject = [&] {
        push(result.out, peer, errorMessage(code, "resume-rejected"));
        return std::move(result);
    };
    auto t = tokens_.find(sha256(*in.resume));
    if (t == tokens_.end() || t->second.room != code || t->second.role != role) return reject();
    // tokens_ entries are erased whenever their slot is reset or their token is reissued, so a
    // digest found here has a live room and slot and at() does not throw.
    Room& room = rooms_.at(code);
    Slot& slot = *room.slot(role);
    // On resume the host key is optional; if it is given, it must match the stored fingerprint.
    if (role == Role::host && in.hostKey && toHex(sha256(*in.hostKey)) != slot.fingerprint) {
        return reject();
    }
    const bool wasAway = slot.away();
    if (!wasAway) {
        // The old connection has not been seen to drop yet; it is superseded.
        push(result.out, slot.peer, nullptr, kCloseNormal);
    }
    // The new epoch makes any grace expiry still queued for this slot a no-op.
    if (slot.grace) slot.grace->cancel();
    slot.grace.reset();
    slot.peer = peer;
    slot.connId = connId;
    slot.epoch = nextEpoch_++;
    if (role == Role::host && in.presenceToken && !in.presenceToken->empty()) {
        slot.presenceHash = sha256(*in.presenceToken);
    }
    std::optional<std::string_view> mode;
    if (room.paired && room.mode) mode = *room.mode;
    // Order for the resuming client: resumed (with the mode only while paired), then its new token
    // and the ICE list, then any peer-left it missed.
    push(result.out, peer, makeMessage({.type = "resumed", .room = code, .mode = mode}));
    attach(code, role, slot, result.out);
    if (slot.partnerLeft) {
        slot.partnerLeft = false;
        push(result.out, peer, makeMessage({.type = "peer-left", .room = code}));
    }
    std::optional<Slot>& other = room.slot(opposite(role));
    if (other && !other->away()) {
        // If the pairing ended while this side was away, and the partner is attached, the two pair
        // again. A superseding connection that was never away does not cause a peer-back.
        if (!room.paired) {
            startPairing(code, room, result.out);
        } else if (wasAway) {
            push(result.out, other->peer, makeMessage({.type = "peer-back", .room = code}));
        }
    }
    result.member = Membership{code, role, connId};
    remember(code);
    return result;
}

// Messages every newly attached connection gets: its resume token, then the ICE servers.
void RoomRegistry::attach(const std::string& code, Role role, Slot& slot, Outbox& out) {
    issueToken(code, role, slot, out);
    if (auto ice = iceServersFor(config_)) {
        push(out, slot.peer,
             makeMessage({.type = "ice-servers", .room = code, .iceServersJson = *ice}));
    }
}

// The previous digest is erased first, so an older token no longer resumes. Only the digest stays
// here; the token itself leaves in the reason field.
void RoomRegistry::issueToken(const std::string& code, Role role, Slot& slot, Outbox& out) {
    if (slot.resumeHash) tokens_.erase(*slot.resumeHash);
    std::string token = randomToken();
    slot.resumeHash = sha256(token);
    tokens_[*slot.resumeHash] = TokenTarget{code, role};
    push(out, slot.peer, makeMessage({.type = "resume-token", .room = code, .reason = token}));
}

// Both slots must be present. Every pairing starts with no consent, no mode and fresh PIN
// counters.
void RoomRegistry::startPairing(const std::string& code, Room& room, Outbox& out) {
    room.paired = true;
    room.consented = false;
    room.mode.reset();
    room.pinAttempts = 0;
    room.pinRequests = 0;
    room.pinCheck = false;
    Wire joined = makeMessage({.type = "peer-joined", .room = code});
    push(out, room.host->peer, joined);
    push(out, room.controller->peer, joined);
    armApproval(code, room, config_.approvalTimeout);
}

// The host is deciding while a trust check or the PIN exchange runs, so every PIN message
// before consent starts the approval time anew; once the host asked for a PIN, its dialog
// waits up to 180 s for the digits and the time is stretched to cover that.
void RoomRegistry::armApproval(const std::string& code, Room& room, Millis after) {
    // A time-out of zero or less disables approval expiry entirely. Example: with approvalTimeout
    // 60 s and pinWindow 180 s, a PIN message after a PIN request arms 180 s rather than 60 s.
    if (config_.approvalTimeout.count() <= 0) return;
    if (room.approval) room.approval->cancel();
    room.approval = std::make_unique<net::steady_timer>(timers_, after);
    std::uint64_t epoch = room.approvalEpoch = nextEpoch_++;
    room.approval->async_wait([this, code, epoch](boost::system::error_code ec) {
        if (!ec) onApprovalExpired(code, epoch);
    });
}

void RoomRegistry::endPairing(Room& room) {
    room.paired = false;
    room.consented = false;
    room.mode.reset();
    room.pinAttempts = 0;
    room.pinRequests = 0;
    room.pinCheck = false;
    if (room.approval) room.approval->cancel();
    room.approval.reset();
    // Resetting approvalEpoch means an expiry already queued no longer matches.
    room.approvalEpoch = 0;
}

void RoomRegistry::removeSlot(const std::string& code, Room& room, Role role, Outbox& out,
                              bool notifyOther) {
    std::optional<Slot>& slot = room.slot(role);
    if (!slot) return;
    if (slot->resumeHash) tokens_.erase(*slot->resumeHash);
    if (slot->grace) slot->grace->cancel();
    // The code's binding is touched with the host's fingerprint, so the binding dates from when
    // its host left.
    if (role == Role::host) store_.touch(code, slot->fingerprint, BindingStore::nowMs());
    slot.reset();
    std::optional<Slot>& other = room.slot(opposite(role));
    if (room.paired && other && notifyOther) {
        if (!other->away()) {
            push(out, other->peer, makeMessage({.type = "peer-left", .room = code}));
        } else {
            // An away partner cannot be told now, so the flag holds the peer-left until resume
            // sends it.
            other->partnerLeft = true;  // told when (if) it resumes
        }
    }
    // Removing either member always ends the pairing, even when the other slot stays.
    endPairing(room);
}

void RoomRegistry::eraseIfEmpty(const std::string& code) {
    auto it = rooms_.find(code);
    if (it != rooms_.end() && it->second.empty()) rooms_.erase(it);
    // Called even after the room was erased, so the saved copy is forgotten too.
    remember(code);
}

Outbox RoomRegistry::relay(const Membership& from, const Inbound& in, const Wire& text) {
    Outbox out;
    std::lock_guard lock(mutex_);
    if (stopped_ || !in.room || *in.room != from.room) return out;
    auto it = rooms_.find(from.room);
    if (it == rooms_.end()) return out;
    Room& room = it->second;
    std::optional<Slot>& self = room.slot(from.role);
    // A connection superseded by a resume still has its old connId, so its messages are dropped
    // here.
    if (!self || self->connId != from.connId) return out;
    std::optional<Slot>& other = room.slot(opposite(from.role));
    if (!other || other->away()) return out;

    if (from.role == Role::host) {
        if (in.type == InboundType::consent) {
            room.consented = true;
            if (room.approval) room.approval->cancel();
            room.approval.reset();
            if (in.allow && in.mode) room.mode = in.mode;
        } else if (in.type == InboundType::modeChange && in.mode) {
            room.mode = in.mode;
        } else if (in.type == InboundType::pin && in.reason == "REQUIRED") {
            // A new PIN request: the guesses are counted afresh for it.
            if (++room.pinRequests > config_.pinRequests) {
                push(out, self->peer, errorMessage(from.room, "too many PIN attempts"));
                return out;
            }
            room.pinAttempts = 0;
            room.pinCheck = true;
        }
    } else if (in.type == InboundType::pin && !(in.reason && in.reason->rfind("TRUST!", 0) == 0)) {
        // Answers to a trust challenge are not PIN guesses; everything else is.
        if (++room.pinAttempts > config_.pinAttempts) {
            push(out, self->peer, errorMessage(from.room, "too many PIN attempts"));
            return out;
        }
    }
    // Only messages before consent stretch the approval time; after consent no approval timer
    // runs.
    if (in.type == InboundType::pin && room.paired && !room.consented) {
        armApproval(from.room, room,
                    room.pinCheck ? std::max(config_.approvalTimeout, config_.pinWindow)
                                  : config_.approvalTimeout);
    }
    push(out, other->peer, text);
    if (in.type == InboundType::end) {
        // "end" is the sender's last word in this room. Its connection may linger for a moment
        // (or close with a reset), and a host that goes back to waiting joins again at once:
        // without this the host would be paired again with a controller that is leaving, or
        // be told it went away and wait out the grace period. The other side has its "end"
        // and needs no peer-left.
        removeSlot(from.room, room, from.role, out, /*notifyOther=*/false);
        eraseIfEmpty(from.room);
    } else if (in.type == InboundType::consent || in.type == InboundType::modeChange) {
        remember(from.room);
    }
    return out;
}

Outbox RoomRegistry::leave(const Membership& member, LeaveKind kind) {
    Outbox out;
    std::lock_guard lock(mutex_);
    if (stopped_) return out;
    auto it = rooms_.find(member.room);
    if (it == rooms_.end()) return out;
    Room& room = it->second;
    std::optional<Slot>& slot = room.slot(member.role);
    // A leave from a connection that a resume already replaced does not touch the slot.
    if (!slot || slot->connId != member.connId) return out;

    // Without a grace period a dropped connection is treated like a deliberate leave.
    if (kind == LeaveKind::left || config_.gracePeriod.count() == 0) {
        removeSlot(member.room, room, member.role, out);
        eraseIfEmpty(member.room);
        return out;
    }
    armGrace(member.room, member.role, *slot);
    std::optional<Slot>& other = room.slot(opposite(member.role));
    // Only an attached partner of a paired room hears peer-away; otherwise nobody is told until
    // the grace period ends.
    if (room.paired && other && !other->away()) {
        push(out, other->peer, makeMessage({.type = "peer-away", .room = member.room}));
    }
    return out;
}

void RoomRegistry::onGraceExpired(const std::string& code, Role role, std::uint64_t epoch) {
    Outbox out;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        auto it = rooms_.find(code);
        if (it == rooms_.end()) return;
        std::optional<Slot>& slot = it->second.slot(role);
        // A resume (new epoch, not away) or a later drop (new epoch) turns this expiry into a
        // no-op.
        if (!slot || !slot->away() || slot->epoch != epoch) return;
        removeSlot(code, it->second, role, out);
        eraseIfEmpty(code);
    }
    deliver(out);
}

void RoomRegistry::onApprovalExpired(const std::string& code, std::uint64_t epoch) {
    Outbox out;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        auto it = rooms_.find(code);
        if (it == rooms_.end()) return;
        Room& room = it->second;
        // Consent, an ended pairing or a re-armed timer (new epoch) all cancel this expiry.
        if (!room.paired || room.consented || room.approvalEpoch != epoch) return;
        // The request is over: the controller learns why and is let go; the host, whose
        // prompt is still open, gets "peer-left" and keeps waiting in its room.
        if (room.controller && !room.controller->away()) {
            push(out, room.controller->peer, errorMessage(code, "approval-timeout"), kCloseNormal);
        }
        removeSlot(code, room, Role::controller, out);
        eraseIfEmpty(code);
    }
    deliver(out);
}

std::vector<std::string> RoomRegistry::online(const std::vector<PresenceQuery>& queries) {
    std::vector<Digest> digests;
    digests.reserve(queries.size());
    // Digests are computed before taking the lock to keep the locked part short.
    for (const auto& q : queries) digests.push_back(sha256(q.token));
    std::vector<std::string> result;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        auto it = rooms_.find(queries[i].code);
        if (it == rooms_.end()) continue;
        const std::optional<Slot>& host = it->second.host;
        if (!host || host->away() || !host->presenceHash) continue;
        // Only an attached host with a stored presence digest answers, and the digests are
        // compared in constant time.
        if (!constantTimeEqual(*host->presenceHash, digests[i])) continue;
        bool seen = false;
        // A code asked for twice appears once; results keep the order of the queries.
        for (const auto& r : result) seen = seen || r == queries[i].code;
        if (!seen) result.push_back(queries[i].code);
    }
    return result;
}

}  // namespace quorvel::signal
