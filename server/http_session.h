// One accepted connection before (or instead of) a WebSocket upgrade: the TLS handshake
// when configured, then HTTP requests: GET /ws with an upgrade hands the stream to a
// WsSession, POST /presence is answered here, with keep-alive.
//
// Handlers run on the connection's strand. Reads are bounded in time (the join time-out)
// and size (8 KiB of headers, 64 KiB of body).
#pragma once

#include "connection_limits.h"
#include "log.h"
#include "presence.h"
#include "server_context.h"
#include "ws_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <optional>
#include <type_traits>

namespace quorvel::signal {

template <class Stream>
class HttpSession : public Closable, public std::enable_shared_from_this<HttpSession<Stream>> {
    // True for the TLS instantiation: any Stream other than a plain tcp_stream is treated as an
    // ssl_stream.
    static constexpr bool kTls = !std::is_same_v<Stream, boost::beast::tcp_stream>;

public:
    // The executor is read from the socket before the socket is moved into the stream. The id is
    // drawn here so that the destructor can untrack it whatever happens later.
    HttpSession(boost::asio::ip::tcp::socket&& socket, ServerContext& ctx,
                std::unique_ptr<AddressLease> lease, boost::asio::ssl::context* tls)
        : executor_(socket.get_executor()),
          stream_(makeStream(std::move(socket), tls)),
          ctx_(ctx),
          lease_(std::move(lease)),
          id_(ctx.limits.nextId()) {}

    ~HttpSession() override { ctx_.limits.untrack(id_); }

    void run() {
        // weak_from_this only works once a shared_ptr owns this session, so tracking happens here
        // rather than in the constructor; the work itself is dispatched onto the connection's
        // strand.
        ctx_.limits.track(id_, this->weak_from_this());
        boost::asio::dispatch(executor_, [self = this->shared_from_this()] {
            if constexpr (kTls) {
                boost::beast::get_lowest_layer(self->stream_)
                    .expires_after(std::chrono::seconds(10));
                self->stream_.async_handshake(
                    boost::asio::ssl::stream_base::server,
                    boost::beast::bind_front_handler(&HttpSession::onHandshake, self));
            } else {
                self->doRead();
            }
        });
    }

    void shutdown() override {
        boost::asio::post(executor_, [self = this->shared_from_this()] {
            // After an upgrade the stream has been moved into the WsSession, so nothing is closed
            // here.
            if (self->upgraded_) return;
            boost::beast::error_code ignored;
            // Closing the socket makes the pending read or write complete with an error, which
            // ends this session's handler chain.
            boost::beast::get_lowest_layer(self->stream_).socket().close(ignored);
        });
    }

private:
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    static Stream makeStream(boost::asio::ip::tcp::socket&& socket,
                             boost::asio::ssl::context* tls) {
        if constexpr (kTls) {
            return Stream(std::move(socket), *tls);
        } else {
            return Stream(std::move(socket));
        }
    }

    void onHandshake(boost::beast::error_code ec) {
        if (ec) return fail(ec, "tls handshake");
        doRead();
    }

    void doRead() {
        // A fresh parser for every request, since one parser handles one message; buffer_
        // persists, so bytes of a pipelined next request are kept.
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(Config::kMaxPresenceBodyBytes);
        boost::beast::get_lowest_layer(stream_).expires_after(ctx_.config.joinTimeout);
        boost::beast::http::async_read(
            stream_, buffer_, *parser_,
            boost::beast::bind_front_handler(&HttpSession::onRead, this->shared_from_this()));
    }

    void onRead(boost::beast::error_code ec, std::size_t) {
        namespace http = boost::beast::http;
        // The client closed between requests, so our side of the stream is closed as well.
        if (ec == http::error::end_of_stream) return doClose();
        if (ec == http::error::body_limit) {
            // The client is still sending the body; closing with unread data would reset the
            // connection before it reads the answer, so the rest is read and discarded.
            drainBeforeClose_ = true;
            // 11 stands for HTTP/1.1, since the request was only half read. keep-alive false makes
            // onWrite close after this answer, with a drain first.
            return respond(http::status::payload_too_large, R"({"error":"body too large"})", false,
                           11);
        }
        if (ec) return fail(ec, "http read");
        auto& req = parser_->get();
        const bool keepAlive = req.keep_alive();
        const unsigned version = req.version();
        // Each HTTP request spends one token of the address's message bucket; over the rate it
        // gets 429 and the connection closes.
        if (!lease_->allowMessage()) {
            return respond(http::status::too_many_requests, R"({"error":"too many requests"})",
                           false, version);
        }
        std::string_view target(req.target().data(), req.target().size());
        // The query string is ignored, so "/ws?x=1" is routed as "/ws".
        std::string_view path = target.substr(0, target.find('?'));

        if (path == "/ws") {
            // An upgrade request is handed over whatever its method. Other requests to /ws get 405
            // with Allow: GET, and a plain GET gets 426.
            if (boost::beast::websocket::is_upgrade(req)) return upgrade();
            if (req.method() != http::verb::get) {
                return respond(http::status::method_not_allowed,
                               R"({"error":"method not allowed"})", keepAlive, version, "GET");
            }
            return respond(http::status::upgrade_required,
                           R"({"error":"WebSocket upgrade required"})", keepAlive, version);
        }
        if (path == "/presence") {
            if (req.method() != http::verb::post) {
                return respond(http::status::method_not_allowed,
                               R"({"error":"method not allowed"})", keepAlive, version, "POST");
            }
            auto parsed = parsePresence(req.body(), ctx_.config);
            if (auto* bad = std::get_if<PresenceAnswer>(&parsed)) {
                return respond(static_cast<http::status>(bad->status), std::move(bad->body),
                               keepAlive, version);
            }
            // The rooms may answer later (from Redis): back to this connection's strand then.
            ctx_.rooms->online(
                std::move(std::get<std::vector<PresenceQuery>>(parsed)),
                [self = this->shared_from_this(), keepAlive, version](std::vector<std::string> on) {
                    boost::asio::post(self->executor_,
                                      [self, keepAlive, version, on = std::move(on)] {
                                          PresenceAnswer a = presenceAnswer(on);
                                          self->respond(static_cast<http::status>(a.status),
                                                        std::move(a.body), keepAlive, version);
                                      });
                });
            // No read starts here; the next read follows only once the posted answer is written,
            // so one request is in flight at a time.
            return;
        }
        respond(http::status::not_found, R"({"error":"not found"})", keepAlive, version);
    }

    void upgrade() {
        // Set before the move, so a later shutdown() on this object does nothing.
        upgraded_ = true;
        auto ws = std::make_shared<WsSession<Stream>>(std::move(stream_), ctx_, std::move(lease_));
        // The parser gives up the request it already read, so the WebSocket session can answer the
        // upgrade with it.
        ws->run(parser_->release());
    }

    void respond(boost::beast::http::status status, std::string body, bool keepAlive,
                 unsigned version, const char* allow = nullptr) {
        namespace http = boost::beast::http;
        // The response is held in a member so that it outlives the asynchronous write.
        response_ = std::make_unique<Response>(status, version);
        response_->set(http::field::server, "quorvel-signal");
        response_->set(http::field::content_type, "application/json");
        response_->set(http::field::cache_control, "no-store");
        if (allow) response_->set(http::field::allow, allow);
        response_->keep_alive(keepAlive);
        response_->body() = std::move(body);
        response_->prepare_payload();
        http::async_write(
            stream_, *response_,
            boost::beast::bind_front_handler(&HttpSession::onWrite, this->shared_from_this()));
    }

    void onWrite(boost::beast::error_code ec, std::size_t) {
        if (ec) return fail(ec, "http write");
        // need_eof is true whenever keep-alive was off, e.g. for every 413 and 429 answer, or when
        // the client asked to close.
        bool close = response_->need_eof();
        response_.reset();
        if (close && drainBeforeClose_) return doDrain();
        if (close) return doClose();
        doRead();
    }

    // Reads and discards what the client still sends, at most 1 MiB or 2 s, then closes.
    void doDrain() {
        // Whatever was read last is thrown away and the buffer reused for the next chunk.
        buffer_.consume(buffer_.size());
        // Past 1 MiB counted, draining stops and the connection closes.
        if (drained_ > 1024 * 1024) return doClose();
        if (drained_ == 0) {
            // The 2 s deadline is set once, on the first pass, so it bounds the whole drain rather
            // than each read.
            boost::beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
        }
        stream_.async_read_some(
            buffer_.prepare(16 * 1024),
            [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t n) {
                self->buffer_.commit(n);
                // Each read counts one byte more than it returned, so even empty reads move toward
                // the 1 MiB limit.
                self->drained_ += n + 1;
                // A read error, including the 2 s deadline running out, ends the drain with a
                // close.
                if (ec) return self->doClose();
                self->doDrain();
            });
    }

    void doClose() {
        if constexpr (kTls) {
            boost::beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
            // The TLS close is given 5 s, and its outcome is ignored because the session ends
            // either way.
            stream_.async_shutdown([self = this->shared_from_this()](boost::beast::error_code) {});
        } else {
            boost::beast::error_code ignored;
            // Only the sending half is shut, so the client sees end of stream after the last
            // response; the socket itself closes when the session is destroyed.
            stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        }
    }

    boost::asio::any_io_executor executor_;  // kept: stream_ is moved away by an upgrade
    Stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::unique_ptr<Response> response_;
    ServerContext& ctx_;
    std::unique_ptr<AddressLease> lease_;
    const std::uint64_t id_;
    // Bytes counted by doDrain against its 1 MiB limit.
    std::size_t drained_ = 0;
    bool drainBeforeClose_ = false;
    bool upgraded_ = false;
};

}  // namespace quorvel::signal
