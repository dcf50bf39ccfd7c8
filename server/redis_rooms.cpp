/*
 * Keeps this node's room memberships and relayed messages in Redis over three RedisConnections:
 * cmd_ runs scripts and queries, sub_ listens on this node's own channel, and beat_ carries only
 * the heartbeat. start connects the three in turn, subscribes, loads the scripts, then starts the
 * heartbeat and fire loops; a loss on any connection closes every local peer and retries each
 * second. Each script call goes through run, and most script replies report the next due time,
 * which scheduleFire keeps on one timer. local_ maps a connection id to its peer, room and pending
 * token, and is shared by join, leave, onPublished and closeAllLocal.
 */
#include "redis_rooms.h"

#include "crypto.h"
#include "ice_list.h"
#include "log.h"

#include <hiredis/hiredis.h>
#include <openssl/crypto.h>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <charconv>

namespace quorvel::signal {
namespace net = boost::asio;
using namespace std::chrono;

namespace {

// Every key and channel named here starts with this, e.g. "quorvel:n:<nodeId>" for this node's
// channel and "quorvel:r:<code>" for a room hash.
constexpr std::string_view kPrefix = "quorvel:";
// Close code sent to a connection after a refused join or a refusal reply.
constexpr std::uint16_t kClosePolicy = 1008;

// Tokens and host keys reach Redis only as this hex digest, so join and online must hash the same
// way to compare them.
std::string hexDigest(std::string_view text) {
    return toHex(sha256(text));
}

// The JSON text of a string, as the app writes it.
std::string jsonString(std::string_view s) {
    // Lets the message writer escape s, then cuts off the fixed 18-character head and the closing
    // brace; for s = ab, {"type":"","room":"ab"} yields "ab" with its quotes. This relies on the
    // writer emitting exactly this key order with no spaces.
    std::string out = *makeMessage({.type = "", .room = s});
    // {"type":"","room":<s>}
    return out.substr(std::string_view(R"({"type":"","room":)").size(),
                      out.size() - std::string_view(R"({"type":"","room":)").size() - 1);
}

// -1 stands for a null reply, a non-array, an array too short, or an element that is not an
// integer.
long long integerAt(const redisReply* r, std::size_t i) {
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements <= i) return -1;
    const redisReply* e = r->element[i];
    return e->type == REDIS_REPLY_INTEGER ? e->integer : -1;
}

// Empty text stands for every case where element i is not a string.
std::string stringAt(const redisReply* r, std::size_t i) {
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements <= i) return {};
    const redisReply* e = r->element[i];
    return e->type == REDIS_REPLY_STRING ? std::string(e->str, e->len) : std::string();
}

// A null reply means the connection was lost, so callers handle it like a Redis error.
bool isError(const redisReply* r) {
    return !r || r->type == REDIS_REPLY_ERROR;
}

}  // namespace

// nodeId_ is the first 16 characters of a random token; channel_ is where other nodes publish
// records for this node.
RedisRooms::RedisRooms(net::any_io_executor executor, const Config& config, RedisEndpoint endpoint)
    : executor_(executor),
      config_(config),
      endpoint_(std::move(endpoint)),
      nodeId_(randomToken().substr(0, 16)),
      channel_(std::string(kPrefix) + "n:" + nodeId_),
      heartbeatTimer_(executor),
      fireTimer_(executor),
      reconnectTimer_(executor),
      joinRate_(JoinRate::from(config)) {
    // Precomputed once because every joinLimit run passes these three as text.
    joinArgs_[0] = std::to_string(joinRate_.interval.count());
    joinArgs_[1] = std::to_string(joinRate_.burst);
    joinArgs_[2] = std::to_string(joinRate_.maxWait.count());
    // Others notice this node's death within about four beats; the grace period leaves room
    // for that, down to a tenth of a second between beats.
    auto beat = config.gracePeriod.count() > 0 ? config.gracePeriod / 4 : milliseconds(1000);
    // E.g. a 2000 ms grace period gives 500 ms beats, 10000 ms gives 2500 clamped to 1000, 200 ms
    // gives 50 raised to 100, and no grace period gives 1000.
    heartbeatEvery_ =
        std::clamp(duration_cast<milliseconds>(beat), milliseconds(100), milliseconds(1000));
    // These four go in front of every script's own arguments in run, in this order; the binding
    // TTL is at least 1, and the PIN limits travel as one "attempts:requests:window" field.
    common_[0] = std::to_string(config.gracePeriod.count());
    common_[1] = std::to_string(config.approvalTimeout.count());
    common_[2] = std::to_string(std::max<long long>(1, config.bindingTtl.count()));
    common_[3] = std::to_string(config.pinAttempts) + ":" + std::to_string(config.pinRequests) +
                 ":" + std::to_string(config.pinWindow.count());
}

// stopped_ is set before closing, so a loss reported during close finds it set and starts no
// reconnect.
RedisRooms::~RedisRooms() {
    stopped_ = true;
    if (cmd_) cmd_->close();
    if (sub_) sub_->close();
    if (beat_) beat_->close();
}

void RedisRooms::start(std::function<void(std::string)> done) {
    connectAll(std::move(done));
}

// Makes three fresh connections on every call, replacing those of an earlier attempt, and connects
// them strictly one after another; done is called once, with the first error or with empty text.
void RedisRooms::connectAll(std::function<void(std::string)> done) {
    cmd_ = std::make_shared<RedisConnection>(executor_, endpoint_);
    sub_ = std::make_shared<RedisConnection>(executor_, endpoint_);
    beat_ = std::make_shared<RedisConnection>(executor_, endpoint_);
    // Any step failing closes all three, even those still connecting, before reporting.
    auto fail = [this, done](std::string error) {
        if (cmd_) cmd_->close();
        if (sub_) sub_->close();
        if (beat_) beat_->close();
        done(std::move(error));
    };
    cmd_->connect([this, done, fail](std::string error) {
        if (!error.empty()) return fail(error);
        sub_->connect([this, done, fail](std::string error) {
            if (!error.empty()) return fail(error);
            beat_->connect([this, done, fail](std::string error) {
                if (!error.empty()) return fail(error);
                // Only messages on this node's own channel are parsed as records.
                sub_->setPushHandler([this](std::string_view channel, std::string_view payload) {
                    if (channel == channel_) onPublished(payload);
                });
                sub_->command({"SUBSCRIBE", channel_}, [this, done, fail](const redisReply* r) {
                    if (isError(r)) return fail("cannot subscribe in Redis");
                    loadScripts([this, done, fail](std::string error) {
                        if (!error.empty()) return fail(error);
                        // Lost handlers are installed only once everything succeeded; a failed
                        // attempt is reported through done, which the reconnect loop answers with
                        // another try.
                        cmd_->setLostHandler([this] { onRedisLost(); });
                        sub_->setLostHandler([this] { onRedisLost(); });
                        beat_->setLostHandler([this] { onRedisLost(); });
                        // Set before heartbeat and fire, which return at once while not ready.
                        ready_ = true;
                        if (everReady_) {
                            // Back after losing Redis: the connections this node held are gone,
                            // so whatever Redis still lists under it counts as dropped, before
                            // the heartbeat (on a connection of its own) registers it again.
                            run(Script::nodeDown, {nodeId_},
                                [this](const redisReply*) { heartbeat(); });
                        } else {
                            // First start: nothing is registered under this node yet, so the
                            // heartbeat goes straight away.
                            heartbeat();
                        }
                        everReady_ = true;
                        // One fire run learns the first due time from its reply.
                        fire();
                        done({});
                    });
                });
            });
        });
    });
}

// Sends one SCRIPT LOAD per Script value; a shared counter calls done once after the last reply,
// e.g. with three scripts it counts 3, 2, 1, 0, and failed keeps only the first error.
void RedisRooms::loadScripts(std::function<void(std::string)> done) {
    auto left = std::make_shared<int>(static_cast<int>(Script::count));
    auto failed = std::make_shared<std::string>();
    for (int i = 0; i < static_cast<int>(Script::count); ++i) {
        cmd_->command({"SCRIPT", "LOAD", redis_scripts::text(static_cast<Script>(i))},
                      [this, i, left, failed, done](const redisReply* r) {
                          if (r && r->type == REDIS_REPLY_STRING) {
                              // shas_ is indexed by the Script value, which run uses to pick the
                              // hash.
                              shas_[i] = std::string(r->str, r->len);
                          } else if (failed->empty()) {
                              *failed = r ? "Redis refused a script: " + std::string(r->str, r->len)
                                          : "Redis closed the connection";
                          }
                          // done runs once, with empty text only if every script loaded.
                          if (--*left == 0) done(*failed);
                      });
    }
}

// EVALSHA with the common limits first; a Redis that lost its script cache (restarted) gets
// the text once more.
void RedisRooms::run(Script s, std::vector<std::string> args, Reply onReply) {
    // The heartbeat has a connection of its own: under load the command connection carries
    // seconds of relays, and a node busy with them is not dead.
    const bool beat = s == Script::heartbeat;
    // Relays still waiting for their batch were decided first: they go first.
    if (s != Script::relay && !beat) flushRelays();
    const std::size_t i = static_cast<std::size_t>(s);
    // The key count is 0, so the script sees common_ first and then args.
    std::vector<std::string_view> cmd{"EVALSHA", shas_[i], "0"};
    for (auto& c : common_) cmd.push_back(c);
    for (auto& a : args) cmd.push_back(a);
    // conn is captured below so that a NOSCRIPT retry leaves on the same connection, keeping
    // heartbeats off cmd_.
    auto conn = beat ? beat_ : cmd_;
    conn->command(cmd, [this, s, conn, args = std::move(args),
                        onReply = std::move(onReply)](const redisReply* r) mutable {
        // Only an error starting with NOSCRIPT triggers the retry; the retry's reply goes straight
        // to onReply, so an error from it is not logged here.
        if (r && r->type == REDIS_REPLY_ERROR &&
            std::string_view(r->str, r->len).rfind("NOSCRIPT", 0) == 0) {
            std::vector<std::string_view> cmd{"EVAL", redis_scripts::text(s), "0"};
            for (auto& c : common_) cmd.push_back(c);
            for (auto& a : args) cmd.push_back(a);
            conn->command(cmd, std::move(onReply));
            return;
        }
        // Other script errors are logged and still passed on, so callers see them as errors.
        if (r && r->type == REDIS_REPLY_ERROR) {
            logLine("Redis script failed: " + std::string(r->str, r->len));
        }
        if (onReply) onReply(r);
    });
}

// A script reply's element 2 is the milliseconds until its next due work; an absent or negative
// value leaves the timer as it is.
void RedisRooms::noteDue(const redisReply* r) {
    long long due = integerAt(r, 2);
    if (due >= 0) scheduleFire(due);
}

// The timer only ever moves earlier: armed for 500 ms from now, a due of 200 re-arms it, a due of
// 800 is ignored. Setting a new expiry cancels the pending wait, whose handler then returns on its
// error.
void RedisRooms::scheduleFire(long long inMs) {
    auto at = steady_clock::now() + milliseconds(inMs);
    if (at >= fireAt_ || stopped_) return;
    fireAt_ = at;
    fireTimer_.expires_at(at);
    fireTimer_.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        // Reset before firing so the fire reply's due time can arm the timer again.
        fireAt_ = steady_clock::time_point::max();
        fire();
    });
}

// The fire script's reply reports the next due time, so fire and scheduleFire keep each other
// going.
void RedisRooms::fire() {
    if (!ready_ || stopped_) return;
    run(Script::fire, {}, [this](const redisReply* r) { noteDue(r); });
}

// Runs every heartbeatEvery_ until cancelled; the TTL passed is three beats, e.g. 1500 ms for 500
// ms beats.
void RedisRooms::heartbeat() {
    if (!ready_ || stopped_) return;
    const auto ttl = heartbeatEvery_ * 3;
    run(Script::heartbeat, {nodeId_, std::to_string(ttl.count())}, [this](const redisReply* r) {
        if (isError(r)) return;
        // Element 0 is 1 when Redis still knew this node.
        const bool known = integerAt(r, 0) == 1;
        // registered_ is false after a start or a loss, so only a node that had registered and was
        // then forgotten closes its peers.
        if (registered_ && !known) {
            // The others took this node for dead (it could not reach Redis for a while) and
            // its members are away now; their connections here are worthless, so they go and
            // resume wherever they land.
            logLine("this node was taken for dead; closing its connections");
            closeAllLocal(1001);
        }
        registered_ = true;
    });
    // Each beat also fires, so due work runs even when no timer was armed for it.
    fire();
    heartbeatTimer_.expires_after(heartbeatEvery_);
    // onRedisLost and shutdown cancel this timer; the cancelled wait gets an error and stops the
    // loop.
    heartbeatTimer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) heartbeat();
    });
}

void RedisRooms::closeAllLocal(std::uint16_t code) {
    // local_ is emptied before any peer is told to close, so the loop walks a map nothing can
    // change meanwhile.
    auto all = std::move(local_);
    local_.clear();
    for (auto& [id, l] : all) {
        if (auto p = l.peer.lock()) p->closeAfterSend(code);
    }
}

void RedisRooms::onRedisLost() {
    // All three connections report a loss to this; the ready_ guard makes only the first one do
    // the cleanup.
    if (!ready_) return;
    ready_ = false;
    registered_ = false;
    batch_.clear();  // from connections that are closed now
    batchBytes_ = 0;
    // Replies for relays in flight will come back null, so the counter starts over from zero.
    relaysInFlight_ = 0;
    heartbeatTimer_.cancel();
    fireTimer_.cancel();
    fireAt_ = steady_clock::time_point::max();
    if (cmd_) cmd_->close();
    if (sub_) sub_->close();
    if (beat_) beat_->close();
    // During shutdown a loss ends the node-down wait and no reconnect follows.
    if (stopped_) {
        downDone_ = true;
        return;
    }
    logLine("lost the connection to Redis; closing this node's connections");
    closeAllLocal(1001);
    scheduleReconnect();
}

// Retries every second until connectAll succeeds; the success path installs new lost handlers.
void RedisRooms::scheduleReconnect() {
    reconnectTimer_.expires_after(seconds(1));
    reconnectTimer_.async_wait([this](boost::system::error_code ec) {
        if (ec || stopped_) return;
        connectAll([this](std::string error) {
            if (error.empty()) {
                logLine("connected to Redis again");
            } else {
                scheduleReconnect();
            }
        });
    });
}

void RedisRooms::onPublished(std::string_view payload) {
    // Records "<connId> <kind><length>:<rest>", one after the other. Consecutive messages for
    // one connection (a burst it is relayed) are handed to it together.
    std::uint64_t runConn = 0;
    // run gathers consecutive M records for one connection so they go out in one send.
    std::vector<Wire> run;
    auto endRun = [&] {
        if (run.empty()) return;
        auto it = local_.find(runConn);
        if (it != local_.end()) {
            if (auto peer = it->second.peer.lock()) {
                if (run.size() == 1) {
                    peer->send(std::move(run.front()));
                } else {
                    peer->send(std::move(run));
                }
            }
        }
        run.clear();
    };
    while (!payload.empty()) {
        auto space = payload.find(' ');
        // A record needs a space, a kind and at least one length character; malformed input ends
        // parsing, while records already parsed are still delivered.
        if (space == std::string_view::npos || space + 2 >= payload.size()) break;
        std::uint64_t connId = 0;
        // The connection id must fill everything before the space.
        auto [p, ec] = std::from_chars(payload.data(), payload.data() + space, connId);
        if (ec != std::errc() || p != payload.data() + space) break;
        const char kind = payload[space + 1];
        const char* lengthAt = payload.data() + space + 2;
        const char* end = payload.data() + payload.size();
        std::size_t length = 0;
        auto [q, ec2] = std::from_chars(lengthAt, end, length);
        // The length must be followed by a colon.
        if (ec2 != std::errc() || q == end || *q != ':') break;
        const std::size_t restAt = static_cast<std::size_t>(q + 1 - payload.data());
        // A length reaching past the payload ends parsing.
        if (payload.size() - restAt < length) break;
        const std::string_view rest = payload.substr(restAt, length);
        payload.remove_prefix(restAt + length);
        if (kind == 'M') {
            // A different connection ends the previous run first. E.g. "7 M5:hello7 M2:hi9
            // C4:1000" sends hello and hi to 7 together, then closes 9 with 1000.
            if (connId != runConn) endRun();
            runConn = connId;
            run.push_back(std::make_shared<const std::string>(rest));
            continue;
        }
        // Any other record flushes the run before it, so each connection sees its records in
        // order.
        endRun();
        deliverRecord(connId, kind, rest);
    }
    endRun();
}

void RedisRooms::deliverRecord(std::uint64_t connId, char kind, std::string_view rest) {
    auto it = local_.find(connId);
    // Ids without a local entry (left, refused or unknown here) are ignored.
    if (it == local_.end()) return;
    auto peer = it->second.peer.lock();
    if (!peer) return;
    switch (kind) {
        case 'M':
            peer->send(std::make_shared<const std::string>(rest));
            break;
        case 'C': {
            std::uint16_t code = 1000;
            // A code that does not parse leaves 1000.
            std::from_chars(rest.data(), rest.data() + rest.size(), code);
            peer->closeAfterSend(code);
            break;
        }
        // The resume token goes out at most once; it is cleared after sending, so a repeated T
        // record sends nothing.
        case 'T':
            if (!it->second.token.empty()) {
                peer->send(makeMessage(
                    {.type = "resume-token", .room = it->second.room, .reason = it->second.token}));
                it->second.token.clear();
            }
            break;
        case 'I':
            // Sent only when iceServersFor yields a list.
            if (auto ice = iceServersFor(config_)) {
                peer->send(makeMessage(
                    {.type = "ice-servers", .room = it->second.room, .iceServersJson = *ice}));
            }
            break;
        default:
            break;
    }
}

void RedisRooms::join(const std::shared_ptr<Peer>& peer, std::uint64_t connId, const Inbound& in,
                      JoinDone done) {
    const std::string roomText = in.room.value_or("");
    // A refused connection is closed at once: it has nothing more to do here.
    auto refuse = [&](std::string_view reason) {
        peer->send(errorMessage(roomText, reason));
        peer->closeAfterSend(kClosePolicy);
        done(std::nullopt);
    };
    const auto checked = checkJoin(in);
    if (const auto* reason = std::get_if<std::string_view>(&checked)) return refuse(*reason);
    const Role role = std::get<Role>(checked);
    if (stopped_) return refuse("server is shutting down");
    if (!ready_) return refuse("server storage unavailable");
    // A host must bring a host key unless it is resuming.
    if (role == Role::host && !in.resume && (!in.hostKey || in.hostKey->empty())) {
        return refuse("host key required");
    }
    const std::string& code = *in.room;
    // The raw token stays in local_ for the T record; Redis only gets its digest.
    std::string token = randomToken();
    // Script arguments: room, role letter, node, connection id, token digest, host-key digest,
    // presence digest, resume digest, with empty text where a value is absent.
    std::vector<std::string> args{
        code,
        role == Role::host ? "h" : "c",
        nodeId_,
        std::to_string(connId),
        hexDigest(token),
        role == Role::host && in.hostKey && !in.hostKey->empty() ? hexDigest(*in.hostKey) : "",
        role == Role::host && in.presenceToken && !in.presenceToken->empty()
            ? hexDigest(*in.presenceToken)
            : "",
        in.resume ? hexDigest(*in.resume) : "",
    };
    // Entered before the script runs so records published for connId while the reply is pending
    // find their peer; it is erased again on refusal.
    local_[connId] = Local{peer, code, std::move(token)};
    // Held weakly so the pending reply does not keep the peer alive.
    std::weak_ptr<Peer> weak = peer;
    run(Script::join, std::move(args),
        [this, weak, connId, code, role, done = std::move(done)](const redisReply* r) {
            noteDue(r);
            const long long result = integerAt(r, 0);
            // Element 0 of 1 means joined; element 1 otherwise carries the reason.
            if (result == 1) return done(Membership{code, role, connId});
            local_.erase(connId);
            std::string reason = isError(r) ? "server storage unavailable" : stringAt(r, 1);
            if (reason.empty()) reason = "server storage unavailable";
            if (auto p = weak.lock()) {
                p->send(errorMessage(code, reason));
                // A rejected resume may be tried again as a fresh join; other refusals end it.
                if (reason != "resume-rejected") p->closeAfterSend(kClosePolicy);
            }
            done(std::nullopt);
        });
}

void RedisRooms::relay(const Membership& from, const Inbound& in, const Wire& text) {
    // Messages for another room than the membership's are dropped, as is everything while Redis is
    // unavailable.
    if (stopped_ || !ready_ || !in.room || *in.room != from.room) return;
    const bool host = from.role == Role::host;
    // The kind letter tells the script what a message is: x plain, c consent, m mode change, q PIN
    // request, t trust answer, g PIN guess, e end; mode is a JSON string or empty.
    std::string kind = "x", mode;
    switch (in.type) {
        case InboundType::consent:
            if (host) {
                kind = "c";
                if (in.allow && in.mode) mode = jsonString(*in.mode);
            }
            break;
        case InboundType::modeChange:
            if (host) {
                kind = "m";
                if (in.mode) mode = jsonString(*in.mode);
            }
            break;
        case InboundType::pin:
            // Answers to a trust challenge are not PIN guesses; everything else from the
            // controller is. The host's "REQUIRED" starts a new PIN request.
            if (host) {
                kind = in.reason == "REQUIRED" ? "q" : "t";
            } else {
                kind = (in.reason && in.reason->rfind("TRUST!", 0) == 0) ? "t" : "g";
            }
            break;
        case InboundType::end:
            kind = "e";
            break;
        default:
            break;
    }
    // Relays are gathered and decided in one script run: for the rest of this turn of the io
    // loop, and while the previous batch is still in Redis, for as long as that takes. Under
    // load one round trip and one published payload per node carry many messages, and Redis
    // never holds a queue of relays that a heartbeat or a join would wait behind; alone, a
    // message waits for nothing but the loop's next turn.
    if (batch_.empty()) {
        // Room for 64 messages of six fields after the node id.
        batch_.reserve(1 + 6 * 64);
        // A batch is the node id followed by six fields per message.
        batch_.push_back(nodeId_);
    }
    batch_.push_back(from.room);
    batch_.push_back(host ? "h" : "c");
    batch_.push_back(std::to_string(from.connId));
    batch_.push_back(std::move(kind));
    batch_.push_back(*text);
    batch_.push_back(std::move(mode));
    batchBytes_ += text->size();
    // With the node id first, size / 6 is the message count, e.g. 19 entries give 3.
    if (batch_.size() / 6 >= kMaxBatchMessages || batchBytes_ >= kMaxBatchBytes) {
        return flushRelays();
    }
    // At most one posted flush, and none while a batch is in Redis: that batch's reply sends what
    // gathered meanwhile.
    if (!batchArmed_ && relaysInFlight_ == 0) {
        // Queued behind the handlers that are ready now (a timer would cost two system calls
        // per batch to arm and disarm).
        batchArmed_ = true;
        net::post(executor_, [this] {
            batchArmed_ = false;
            if (relaysInFlight_ == 0) flushRelays();
        });
    }
}

void RedisRooms::flushRelays() {
    if (batch_.empty()) return;
    std::vector<std::string> args;
    // Swapped out even when Redis is down, so messages gathered then are dropped rather than kept.
    args.swap(batch_);
    batchBytes_ = 0;
    if (stopped_ || !ready_) return;
    // Counts batches in Redis; relay and the reply below both check it.
    ++relaysInFlight_;
    run(Script::relay, std::move(args), [this](const redisReply* r) {
        if (relaysInFlight_ > 0) --relaysInFlight_;
        noteDue(r);
        // What came in meanwhile goes now (without a reply the connection is gone, and with
        // it what was gathered).
        if (r && relaysInFlight_ == 0) flushRelays();
    });
}

void RedisRooms::leave(const Membership& member, LeaveKind kind) {
    // The local entry goes even when Redis cannot be told.
    local_.erase(member.connId);
    if (stopped_ || !ready_) return;
    run(Script::leave,
        {member.room, member.role == Role::host ? "h" : "c", nodeId_, std::to_string(member.connId),
         kind == LeaveKind::left ? "left" : "dropped"},
        [this](const redisReply* r) { noteDue(r); });
}

// One HMGET per query on cmd_; a room is online when its hi field is not "0" and its hp field
// matches the token's digest, compared in constant time. The result lists each online code once,
// in the order first asked.
void RedisRooms::online(std::vector<PresenceQuery> queries, OnlineDone done) {
    // No queries, or no Redis, answers at once with an empty list.
    if (queries.empty() || !ready_) return done({});
    struct State {
        std::vector<PresenceQuery> queries;
        std::vector<bool> online;
        std::size_t left;
        OnlineDone done;
    };
    auto state = std::make_shared<State>();
    state->online.assign(queries.size(), false);
    state->left = queries.size();
    state->done = std::move(done);
    state->queries = std::move(queries);
    for (std::size_t i = 0; i < state->queries.size(); ++i) {
        std::string key = std::string(kPrefix) + "r:" + state->queries[i].code;
        cmd_->command({"HMGET", key, "hi", "hp"}, [state, i](const redisReply* r) {
            if (r && r->type == REDIS_REPLY_ARRAY && r->elements == 2 &&
                r->element[0]->type == REDIS_REPLY_STRING &&
                r->element[1]->type == REDIS_REPLY_STRING) {
                std::string_view conn(r->element[0]->str, r->element[0]->len);
                std::string_view stored(r->element[1]->str, r->element[1]->len);
                std::string asked = hexDigest(state->queries[i].token);
                state->online[i] = conn != "0" && stored.size() == asked.size() &&
                                   CRYPTO_memcmp(stored.data(), asked.data(), asked.size()) == 0;
            }
            // Only the last reply to arrive builds the answer.
            if (--state->left > 0) return;
            std::vector<std::string> codes;
            for (std::size_t j = 0; j < state->queries.size(); ++j) {
                const auto& c = state->queries[j].code;
                if (state->online[j] && std::find(codes.begin(), codes.end(), c) == codes.end()) {
                    codes.push_back(c);
                }
            }
            state->done(std::move(codes));
        });
    }
}

void RedisRooms::reserveJoin(const std::string& key, ReserveDone done) {
    // Millis(0) lets the join go on now, nullopt refuses it, any other value is a wait in ms.
    if (!joinRate_.enabled()) return done(Millis(0));
    // Without Redis the join itself is refused, with its own reason.
    if (!ready_ || stopped_) return done(Millis(0));
    run(Script::joinLimit, {key, joinArgs_[0], joinArgs_[1], joinArgs_[2], "take"},
        [done = std::move(done)](const redisReply* r) {
            // Element 0 other than 1 refuses; otherwise element 1 is the wait as text, e.g. [1,
            // "250"] waits 250 ms.
            if (isError(r)) return done(Millis(0));  // the join then meets the same trouble
            if (integerAt(r, 0) != 1) return done(std::nullopt);
            long long wait = 0;
            const std::string text = stringAt(r, 1);
            // Text that does not parse leaves a wait of 0; a negative wait becomes 0.
            std::from_chars(text.data(), text.data() + text.size(), wait);
            done(Millis(std::max(0LL, wait)));
        });
}

void RedisRooms::refundJoin(const std::string& key) {
    if (!joinRate_.enabled() || !ready_ || stopped_) return;
    // Gives back a reservation taken with "take"; the reply is not awaited.
    run(Script::joinLimit, {key, joinArgs_[0], joinArgs_[1], joinArgs_[2], "give"}, nullptr);
}

void RedisRooms::shutdown() {
    if (stopped_) return;
    // Flushed before stopped_ is set, because flushRelays drops the batch once stopped.
    flushRelays();
    stopped_ = true;
    heartbeatTimer_.cancel();
    fireTimer_.cancel();
    reconnectTimer_.cancel();
    // Entries are dropped without closing their peers.
    local_.clear();
    if (!ready_) {
        downDone_ = true;
        return;
    }
    // This node's members are away now, not gone: they resume on the nodes that remain.
    downSent_ = true;
    // drained turns true once this reply, or a null one on loss, arrives.
    run(Script::nodeDown, {nodeId_}, [this](const redisReply*) { downDone_ = true; });
}

bool RedisRooms::drained() {
    // True when no node-down was sent, or once its reply came.
    return !downSent_ || downDone_;
}

}  // namespace quorvel::signal
