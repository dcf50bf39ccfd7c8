/*
 * Provides WebSocket and HTTP clients for tests against the signal server, picking plain TCP or
 * TLS from `server.tls()`. Each WebSocket client owns a private io_context that runs only inside
 * its own calls: `pump` drives it until a condition holds or a deadline passes. The constructor
 * connects, does the TLS and WebSocket handshakes, then starts a read loop that queues text frames
 * in `inbox_` and sets `closed_` on any read error. `next`, `waitClosed`, `close` and `drop` all
 * work from that queue and flag. `httpRequest` sends one blocking request over a fresh connection.
 */
#include "ws_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <type_traits>

namespace quorvel::test {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Turns a failed step into an exception, so a client that could not connect or handshake is never
// returned.
void check(const beast::error_code& ec, const char* what) {
    if (ec) throw boost::system::system_error(ec, what);
}

// The server certificate must chain to the server's CA file and match "localhost", the same name
// sent as SNI.
std::unique_ptr<ssl::context> makeTlsContext(const SignalServer& server) {
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    ctx->load_verify_file(server.caFile());
    ctx->set_verify_mode(ssl::verify_peer);
    ctx->set_verify_callback(ssl::host_name_verification("localhost"));
    return ctx;
}

// Runs `ioc` until `done()` or the deadline; false on time-out.
template <class Pred>
bool pump(net::io_context& ioc, Clock::time_point deadline, Pred done) {
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        // `run_one_until` leaves the context stopped once it runs out of work, and it must be
        // restarted before it will run again.
        if (ioc.stopped()) ioc.restart();
        // A return of 0 with a stopped context means no operation is pending, for example after
        // the read loop has ended. Without this check the loop would spin until the deadline.
        if (ioc.run_one_until(deadline) == 0 && ioc.stopped() && !done()) {
            // Nothing left to run: what we wait for can no longer happen.
            return done();
        }
    }
    return true;
}

template <class Stream>
class Client final : public WsClient {
public:
    // Every stream type other than a plain `tcp_stream` is treated as TLS.
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    // A non-zero `port` connects there instead of the server's own port.
    Client(const SignalServer& server, std::uint16_t port)
        : tls_(kTls ? makeTlsContext(server) : nullptr), ws_(makeStream()) {
        // One 10-second deadline covers connect and all handshakes together.
        auto deadline = Clock::now() + 10s;
        // `would_block` marks "handler not run yet". If `pump` times out, `check` throws with that
        // code.
        beast::error_code result = net::error::would_block;
        auto& tcpLayer = beast::get_lowest_layer(ws_);
        tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port ? port : server.port());
        tcpLayer.expires_after(10s);
        tcpLayer.async_connect(ep, [&](beast::error_code ec) { result = ec; });
        pump(ioc_, deadline, [&] { return result != net::error::would_block; });
        check(result, "connect");
        if constexpr (kTls) {
            // SNI has to be set before the TLS handshake starts.
            SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), "localhost");
            result = net::error::would_block;
            ws_.next_layer().async_handshake(ssl::stream_base::client,
                                             [&](beast::error_code ec) { result = ec; });
            pump(ioc_, deadline, [&] { return result != net::error::would_block; });
            check(result, "tls handshake");
        }
        // Clears the TCP timer so it cannot close an idle connection. The WebSocket's suggested
        // timeouts apply from here on.
        tcpLayer.expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        result = net::error::would_block;
        ws_.async_handshake("localhost", "/ws", [&](beast::error_code ec) { result = ec; });
        pump(ioc_, deadline, [&] { return result != net::error::would_block; });
        check(result, "websocket handshake");
        // Starts the only reader. It runs whenever a later call pumps the context.
        doRead();
    }

    void send(const std::string& text) override { write(text, true); }
    void sendBinary(const std::string& data) override { write(data, false); }

    std::optional<std::string> next(std::chrono::milliseconds timeout) override {
        // Queued frames are returned without waiting. Frames queued before a close are still
        // handed out after it.
        pump(ioc_, Clock::now() + timeout, [&] { return !inbox_.empty() || closed_; });
        if (inbox_.empty()) return std::nullopt;
        std::string m = std::move(inbox_.front());
        inbox_.pop_front();
        return m;
    }

    std::optional<std::uint16_t> waitClosed(std::chrono::milliseconds timeout) override {
        pump(ioc_, Clock::now() + timeout, [&] {
            // Clearing inside the predicate discards every frame that arrives before the close.
            inbox_.clear();
            return closed_;
        });
        if (!closed_) return std::nullopt;
        return closeCode_;
    }

    void close() override {
        if (closed_) return;
        bool done = false;
        ws_.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
        // Waits for both our close handler and the read loop seeing the peer's close, so
        // `closeCode_` is set afterwards.
        pump(ioc_, Clock::now() + 5s, [&] { return done && closed_; });
    }

    void drop() override {
        beast::error_code ignored;
        // Closes the socket without a close frame. The pending read then fails, and that sets
        // `closed_`.
        beast::get_lowest_layer(ws_).socket().close(ignored);
        pump(ioc_, Clock::now() + 5s, [&] { return closed_; });
    }

private:
    Stream makeStream() {
        if constexpr (kTls) {
            return Stream(ioc_, *tls_);
        } else {
            return Stream(ioc_);
        }
    }

    void doRead() {
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                closed_ = true;
                closeCode_ = ws_.reason().code;
                return;
            }
            // Binary frames are read but dropped. The buffer is emptied so each message starts
            // fresh.
            if (ws_.got_text()) inbox_.push_back(beast::buffers_to_string(buffer_.data()));
            buffer_.consume(buffer_.size());
            doRead();
        });
    }

    // Throws once the connection is closed. The text or binary mode is set per message, and the
    // call blocks for up to 10 seconds.
    void write(const std::string& data, bool text) {
        if (closed_) throw std::runtime_error("send on a closed connection");
        beast::error_code result = net::error::would_block;
        ws_.text(text);
        ws_.async_write(net::buffer(data), [&](beast::error_code ec, std::size_t) { result = ec; });
        pump(ioc_, Clock::now() + 10s, [&] { return result != net::error::would_block; });
        check(result, "websocket write");
    }

    // Declared before `tls_` and `ws_`, which `makeStream` builds from both, so they are
    // constructed first and destroyed last.
    net::io_context ioc_;
    std::unique_ptr<ssl::context> tls_;
    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> inbox_;
    bool closed_ = false;
    std::uint16_t closeCode_ = 0;
};

// Uses blocking calls, so any network or HTTP error is thrown as an exception. The request is
// HTTP/1.1 with a JSON content type, and `prepare_payload` sets the body length.
template <class Stream>
HttpResult request(const SignalServer& server, const std::string& method, const std::string& target,
                   const std::string& body) {
    net::io_context ioc;
    std::unique_ptr<ssl::context> tls;
    std::optional<Stream> stream;
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
        stream.emplace(ioc);
    } else {
        tls = makeTlsContext(server);
        stream.emplace(ioc, *tls);
        SSL_set_tlsext_host_name(stream->native_handle(), "localhost");
    }
    auto& tcpLayer = beast::get_lowest_layer(*stream);
    tcpLayer.expires_after(10s);
    tcpLayer.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
        stream->handshake(ssl::stream_base::client);
    }
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "localhost");
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(*stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(*stream, buffer, res);
    return {res.result_int(), res.body()};
}

}  // namespace

std::unique_ptr<WsClient> WsClient::connect(const SignalServer& server, std::uint16_t viaPort) {
    if (server.tls()) {
        return std::make_unique<Client<beast::ssl_stream<beast::tcp_stream>>>(server, viaPort);
    }
    return std::make_unique<Client<beast::tcp_stream>>(server, viaPort);
}

// Time-out, close, unparsable text and non-object JSON all give an empty object, so `str` then
// reads "type" as "".
boost::json::object WsClient::nextJson(std::chrono::milliseconds timeout) {
    auto m = next(timeout);
    if (!m) return {};
    boost::system::error_code ec;
    auto v = boost::json::parse(*m, ec);
    if (ec || !v.is_object()) return {};
    return v.as_object();
}

HttpResult httpRequest(const SignalServer& server, const std::string& method,
                       const std::string& target, const std::string& body) {
    if (server.tls()) {
        return request<beast::ssl_stream<beast::tcp_stream>>(server, method, target, body);
    }
    return request<beast::tcp_stream>(server, method, target, body);
}

}  // namespace quorvel::test
