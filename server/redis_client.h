// One connection to Redis on the server's io_context: commands are written as RESP and
// pipelined (all commands issued while a write is in flight leave together in the next one),
// replies are parsed with hiredis's reader and handed to the callbacks in order. A
// connection that has subscribed hands published messages to the push handler instead.
//
// Threads: everything runs on the io_context's one thread; no member is thread-safe.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct redisReply;
struct redisReader;

namespace quorvel::signal {

struct RedisEndpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 6379;
    std::string password;  // empty: no AUTH
    int database = 0;
};

// redis://[:password@]host[:port][/db] (or [user:password@]; the user is ignored).
// Nothing when the text is not such a URL.
std::optional<RedisEndpoint> parseRedisUrl(std::string_view url);

class RedisConnection : public std::enable_shared_from_this<RedisConnection> {
public:
    // `reply` is null when the connection was lost before the answer came.
    using Callback = std::function<void(const redisReply* reply)>;
    using PushHandler = std::function<void(std::string_view channel, std::string_view payload)>;

    RedisConnection(boost::asio::any_io_executor executor, RedisEndpoint endpoint);
    ~RedisConnection();

    // Connects, authenticates and selects the database; `done` gets an empty text on
    // success, else the reason.
    void connect(std::function<void(std::string error)> done);

    // Queues one command. Arguments are copied at once.
    void command(std::initializer_list<std::string_view> args, Callback cb);
    void command(const std::vector<std::string_view>& args, Callback cb);

    // Published messages ("message" pushes after SUBSCRIBE) go here.
    void setPushHandler(PushHandler handler) { push_ = std::move(handler); }
    // Called once when the connection is lost after it was established.
    void setLostHandler(std::function<void()> handler) { lost_ = std::move(handler); }

    bool connected() const { return connected_; }
    std::size_t pending() const { return callbacks_.size(); }
    void close();

private:
    template <class Range>
    void append(const Range& args);
    void flush();
    void doRead();
    // Hands `size` bytes to the reply parser and dispatches every complete reply; false when
    // the bytes are not RESP.
    bool feed(const char* data, std::size_t size);
    void fail();

    boost::asio::ip::tcp::socket socket_;
    RedisEndpoint endpoint_;
    redisReader* reader_ = nullptr;
    std::string outgoing_;  // commands not yet handed to a write
    std::string writing_;   // the write in flight
    bool writeInFlight_ = false;
    std::deque<Callback> callbacks_;
    PushHandler push_;
    std::function<void()> lost_;
    std::vector<char> readBuffer_;
    bool connected_ = false;
    bool failed_ = false;
};

}  // namespace quorvel::signal
