/*
 * Speaks the Redis protocol over one asio TCP socket, using hiredis only to parse replies. connect
 * resolves and connects, starts the read loop, then pipelines AUTH (when a password is set),
 * SELECT and PING. command encodes its arguments as a RESP array into outgoing_ and queues its
 * callback. flush keeps one write in flight, and feed pairs each parsed reply with the oldest
 * callback, since Redis answers in order; pushed pub/sub messages go to push_ instead. fail closes
 * the socket, answers every waiting callback with null and calls lost_.
 */
#include "redis_client.h"

#include <hiredis/hiredis.h>
#include <hiredis/read.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <charconv>

namespace quorvel::signal {
namespace net = boost::asio;

std::optional<RedisEndpoint> parseRedisUrl(std::string_view url) {
    constexpr std::string_view scheme = "redis://";
    if (url.rfind(scheme, 0) != 0) return std::nullopt;
    url.remove_prefix(scheme.size());
    RedisEndpoint ep;
    std::string_view path;
    if (auto slash = url.find('/'); slash != std::string_view::npos) {
        path = url.substr(slash + 1);
        url = url.substr(0, slash);
    }
    // rfind lets the password itself contain '@'. Text before a ':' in this part is discarded, and
    // without a colon the whole part is the password.
    if (auto at = url.rfind('@'); at != std::string_view::npos) {
        std::string_view auth = url.substr(0, at);
        url = url.substr(at + 1);
        auto colon = auth.find(':');
        ep.password = std::string(colon == std::string_view::npos ? auth : auth.substr(colon + 1));
    }
    std::string_view host = url;
    // Brackets let an IPv6 host keep its colons: [::1]:6379 gives host ::1 and ":6379" for the
    // port check.
    if (!url.empty() && url.front() == '[') {  // [::1]:6379
        auto close = url.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = url.substr(1, close - 1);
        url = url.substr(close + 1);
        if (!url.empty() && url.front() != ':') return std::nullopt;
    } else if (auto colon = url.rfind(':'); colon != std::string_view::npos) {
        host = url.substr(0, colon);
        url = url.substr(colon);
    } else {
        url = {};
    }
    if (!url.empty()) {  // ":port"
        unsigned port = 0;
        auto [p, ec] = std::from_chars(url.data() + 1, url.data() + url.size(), port);
        // The digits must fill the rest exactly and lie in 1..65535; a bare trailing colon fails
        // because from_chars finds no digits.
        if (ec != std::errc() || p != url.data() + url.size() || port == 0 || port > 65535) {
            return std::nullopt;
        }
        ep.port = static_cast<std::uint16_t>(port);
    }
    if (host.empty()) return std::nullopt;
    ep.host = std::string(host);
    if (!path.empty()) {
        auto [p, ec] = std::from_chars(path.data(), path.data() + path.size(), ep.database);
        if (ec != std::errc() || p != path.data() + path.size() || ep.database < 0) {
            return std::nullopt;
        }
    }
    return ep;
}

RedisConnection::RedisConnection(net::any_io_executor executor, RedisEndpoint endpoint)
    : socket_(std::move(executor)),
      endpoint_(std::move(endpoint)),
      reader_(redisReaderCreate()),
      readBuffer_(64 * 1024) {}

RedisConnection::~RedisConnection() {
    if (reader_) redisReaderFree(reader_);
}

void RedisConnection::connect(std::function<void(std::string)> done) {
    auto resolver = std::make_shared<net::ip::tcp::resolver>(socket_.get_executor());
    resolver->async_resolve(
        endpoint_.host, std::to_string(endpoint_.port),
        [self = shared_from_this(), resolver, done](boost::system::error_code ec,
                                                    net::ip::tcp::resolver::results_type r) {
            if (ec) return done("cannot resolve " + self->endpoint_.host + ": " + ec.message());
            net::async_connect(
                self->socket_, r,
                [self, done](boost::system::error_code ec, const net::ip::tcp::endpoint&) {
                    if (ec) return done("cannot connect to Redis: " + ec.message());
                    self->socket_.set_option(net::ip::tcp::no_delay(true));
                    self->connected_ = true;
                    // Reading starts before the handshake commands go out, so their replies are
                    // parsed as they arrive.
                    self->doRead();
                    auto check = std::make_shared<std::string>();
                    auto onReply = [check](const char* what) {
                        return [check, what](const redisReply* r) {
                            // Only the first error is kept; later replies never overwrite it.
                            if (!check->empty()) return;
                            if (!r) {
                                *check = "Redis closed the connection";
                            } else if (r->type == REDIS_REPLY_ERROR) {
                                *check = std::string(what) + ": " + std::string(r->str, r->len);
                            }
                        };
                    };
                    if (!self->endpoint_.password.empty()) {
                        self->command({"AUTH", self->endpoint_.password}, onReply("AUTH"));
                    }
                    std::string db = std::to_string(self->endpoint_.database);
                    self->command({"SELECT", db}, onReply("SELECT"));
                    // Replies arrive in command order, so PING's callback runs after AUTH's and
                    // SELECT's. It reports whatever they recorded, which is empty when no error
                    // was seen.
                    self->command({"PING"}, [check, done](const redisReply* r) {
                        if (check->empty() && !r) *check = "Redis closed the connection";
                        done(*check);
                    });
                });
        });
}

namespace {

void appendHeader(std::string& out, char kind, std::size_t n) {
    char buf[24];
    buf[0] = kind;
    // The end bound leaves two bytes for the CRLF; e.g. kind '$' with n 5 appends "$5\r\n".
    auto [end, ec] = std::to_chars(buf + 1, buf + sizeof(buf) - 2, n);
    *end++ = '\r';
    *end++ = '\n';
    out.append(buf, end);
}

}  // namespace

template <class Range>
void RedisConnection::append(const Range& args) {
    // A rough reserve: 16 bytes of slack per argument covers its length header and CRLF.
    std::size_t bytes = 16;
    for (std::string_view a : args) bytes += a.size() + 16;
    outgoing_.reserve(outgoing_.size() + bytes);
    appendHeader(outgoing_, '*', args.size());
    for (std::string_view a : args) {
        appendHeader(outgoing_, '$', a.size());
        outgoing_.append(a.data(), a.size());
        outgoing_ += "\r\n";
    }
}

void RedisConnection::command(std::initializer_list<std::string_view> args, Callback cb) {
    command(std::vector<std::string_view>(args), std::move(cb));
}

void RedisConnection::command(const std::vector<std::string_view>& args, Callback cb) {
    if (failed_ || !connected_) {
        // Posted rather than called inline, so the caller is never re-entered from inside command;
        // the null reply means no answer will come.
        if (cb) net::post(socket_.get_executor(), [cb] { cb(nullptr); });
        return;
    }
    append(args);
    callbacks_.push_back(std::move(cb));
    // Callbacks queue in the same order as the encoded commands, which is the order feed pairs
    // them with replies.
    flush();
}

void RedisConnection::flush() {
    if (writeInFlight_ || outgoing_.empty() || failed_) return;
    writeInFlight_ = true;
    // Commands issued while this write is pending collect in outgoing_; the completion handler
    // calls flush again to send them, so only one async_write runs at a time.
    writing_.swap(outgoing_);
    outgoing_.clear();
    net::async_write(socket_, net::buffer(writing_),
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                         self->writeInFlight_ = false;
                         self->writing_.clear();
                         if (ec) return self->fail();
                         self->flush();
                     });
}

void RedisConnection::doRead() {
    socket_.async_read_some(
        net::buffer(readBuffer_),
        [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
            if (ec) return self->fail();
            // hiredis moves what it has not parsed yet to the front of its buffer after every
            // reply: fed a whole read at once, that is quadratic in the read's size.
            constexpr std::size_t kFeed = 4096;
            // Feeding stops as soon as a callback has failed the connection.
            for (std::size_t at = 0; at < n && !self->failed_; at += kFeed) {
                if (!self->feed(self->readBuffer_.data() + at, std::min(kFeed, n - at))) {
                    return self->fail();
                }
            }
            if (!self->failed_) self->doRead();
        });
}

// Called from the read handler, which holds a reference to this connection.
bool RedisConnection::feed(const char* data, std::size_t size) {
    if (redisReaderFeed(reader_, data, size) != REDIS_OK) return false;
    for (;;) {
        void* raw = nullptr;
        if (redisReaderGetReply(reader_, &raw) != REDIS_OK) return false;
        // A null reply with REDIS_OK means the buffered bytes hold no complete reply yet.
        if (!raw) return true;
        std::unique_ptr<redisReply, void (*)(void*)> reply(static_cast<redisReply*>(raw),
                                                           freeReplyObject);
        const redisReply* r = reply.get();
        // A published message: ["message", channel, payload]. Subscription confirmations are
        // ordinary replies to SUBSCRIBE.
        if (r->type == REDIS_REPLY_ARRAY && r->elements == 3 &&
            r->element[0]->type == REDIS_REPLY_STRING &&
            std::string_view(r->element[0]->str, r->element[0]->len) == "message") {
            if (push_) {
                push_({r->element[1]->str, r->element[1]->len},
                      {r->element[2]->str, r->element[2]->len});
            }
            continue;
        }
        // A reply with no waiting callback is discarded.
        if (callbacks_.empty()) continue;
        Callback cb = std::move(callbacks_.front());
        callbacks_.pop_front();
        if (cb) cb(r);
        if (failed_) return true;  // closed by the callback: the rest is not ours to hand out
    }
}

void RedisConnection::fail() {
    if (failed_) return;
    failed_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    // The queue is moved out first, so the callbacks run over a list that nothing else can change.
    auto pending = std::move(callbacks_);
    callbacks_.clear();
    for (auto& cb : pending) {
        if (cb) cb(nullptr);
    }
    // lost_ fires only for a connection that had been established; a failed connect reports
    // through done instead.
    if (connected_ && lost_) {
        auto lost = std::move(lost_);
        lost();
    }
    connected_ = false;
}

void RedisConnection::close() {
    // Clearing lost_ first makes a deliberate close silent, while pending callbacks still receive
    // null.
    lost_ = nullptr;
    fail();
}

}  // namespace quorvel::signal
