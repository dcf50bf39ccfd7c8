// One WebSocket connection after the upgrade, plain or TLS (Stream is beast::tcp_stream or
// beast::ssl_stream<beast::tcp_stream>).
//
// All handlers run on the connection's strand (the executor of its socket). send() and
// closeAfterSend() may be called from anywhere; they post to the strand. Writes go through
// a queue with one write in flight; the queue is bounded in bytes, and a reader too slow to
// drain it is disconnected.
#pragma once

#include "connection_limits.h"
#include "join_limits.h"
#include "log.h"
#include "messages.h"
#include "peer.h"
#include "rooms.h"
#include "server_context.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace quorvel::signal {

template <class Stream>
class WsSession : public Peer,
                  public Closable,
                  public std::enable_shared_from_this<WsSession<Stream>> {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    WsSession(Stream&& stream, ServerContext& ctx, std::unique_ptr<AddressLease> lease)
        : ws_(std::move(stream)),
          ctx_(ctx),
          lease_(std::move(lease)),
          joinTimer_(ws_.get_executor()),
          holdTimer_(ws_.get_executor()),
          id_(ctx.limits.nextId()) {}

    ~WsSession() override { ctx_.limits.untrack(id_); }

    // Called on the strand, with the upgrade request that the HTTP session read.
    void run(Request req) {
        namespace websocket = boost::beast::websocket;
        ctx_.limits.track(id_, this->weak_from_this());
        boost::beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout t{};
        t.handshake_timeout = std::chrono::seconds(10);
        t.idle_timeout = ctx_.config.idleTimeout.count() > 0
                             ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   ctx_.config.idleTimeout)
                             : websocket::stream_base::none();
        t.keep_alive_pings = true;  // a ping at half the idle time; no answer drops the link
        ws_.set_option(t);
        ws_.read_message_max(Config::kMaxFrameBytes);
        ws_.auto_fragment(false);
        // A client that sends its close frame and then shuts the socket at once (as Qt's
        // QWebSocket does) makes our close reply fail with a reset; the departure was still
        // deliberate, so it is remembered here rather than read off the final error.
        ws_.control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
            if (kind == websocket::frame_type::close) closeReceived_ = true;
        });
        request_ = std::make_unique<Request>(std::move(req));
        ws_.async_accept(*request_, boost::beast::bind_front_handler(&WsSession::onAccept,
                                                                     this->shared_from_this()));
    }

    void send(Wire text) override {
        boost::asio::post(ws_.get_executor(),
                          [self = this->shared_from_this(), text = std::move(text)]() mutable {
                              self->onSend(std::move(text));
                          });
    }

    void send(std::vector<Wire> texts) override {
        boost::asio::post(ws_.get_executor(),
                          [self = this->shared_from_this(), texts = std::move(texts)]() mutable {
                              for (auto& t : texts) self->onSend(std::move(t));
                          });
    }

    void closeAfterSend(std::uint16_t code) override {
        boost::asio::post(ws_.get_executor(),
                          [self = this->shared_from_this(), code] { self->onCloseRequest(code); });
    }

    void shutdown() override { closeAfterSend(boost::beast::websocket::close_code::going_away); }

private:
    void onAccept(boost::beast::error_code ec) {
        request_.reset();
        if (ec) return fail(ec, "websocket accept");
        armJoinTimer();
        doRead();
    }

    void doRead() {
        ws_.async_read(buffer_, boost::beast::bind_front_handler(&WsSession::onRead,
                                                                 this->shared_from_this()));
    }

    void onRead(boost::beast::error_code ec, std::size_t) {
        if (ec) return onReadError(ec);
        bool joining = false;
        if (!closing_ && ws_.got_text()) {
            if (lease_->allowMessage()) {
                auto data = buffer_.cdata();
                joining = handleText(
                    std::string_view(static_cast<const char*>(data.data()), data.size()));
            } else {
                onCloseRequest(boost::beast::websocket::close_code::policy_error);
            }
        }
        buffer_.consume(buffer_.size());
        // A rare large frame must not keep its buffer for the connection's whole life.
        if (buffer_.capacity() > 16 * 1024) buffer_.shrink_to_fit();
        // While a join is being decided nothing else is read: what follows it must find the
        // connection in its room.
        if (!joining) doRead();
    }

    // True when a join was handed to the rooms; reading resumes when they answer.
    bool handleText(std::string_view text) {
        std::optional<Inbound> in = parseInbound(text);
        if (!in) return false;  // not for us: dropped, the connection stays
        if (in->type == InboundType::join) {
            if (member_) {
                onSend(errorMessage(member_->room, "already joined"));
                return false;
            }
            joinPending_ = true;
            // A resume carries its own secret, and a join that names no valid room or role
            // is refused as it stands; every other join may be a guess at a code.
            if (in->resume || std::holds_alternative<std::string_view>(checkJoin(*in))) {
                startJoin(std::move(*in), false);
                return true;
            }
            ctx_.rooms->reserveJoin(
                limitKey(lease_->address()), [self = this->shared_from_this(), in = std::move(*in)](
                                                 std::optional<Millis> wait) mutable {
                    boost::asio::post(self->ws_.get_executor(),
                                      [self, in = std::move(in), wait]() mutable {
                                          self->onJoinReserved(std::move(in), wait);
                                      });
                });
            return true;
        }
        if (member_) {
            ctx_.rooms->relay(*member_, *in, std::make_shared<const std::string>(text));
        }
        return false;
    }

    // A join that may be a guess got its turn: held back `wait`, or refused (nothing).
    void onJoinReserved(Inbound in, std::optional<Millis> wait) {
        if (closing_) return;
        if (!wait) {
            joinPending_ = false;
            onSend(errorMessage(in.room.value_or(""), kTooManyJoins));
            onCloseRequest(boost::beast::websocket::close_code::policy_error);
            return doRead();
        }
        if (wait->count() == 0) return startJoin(std::move(in), true);
        // Nothing is read meanwhile: the join is this connection's business until it ran.
        joinTimer_.cancel();
        holdTimer_.expires_after(*wait);
        holdTimer_.async_wait([self = this->shared_from_this(),
                               in = std::move(in)](boost::beast::error_code ec) mutable {
            if (!ec && !self->closing_) self->startJoin(std::move(in), true);
        });
    }

    void startJoin(Inbound in, bool reserved) {
        // A host that took its own code (or a free one) guessed nothing: its attempt is
        // given back, so a host that joins again after every session is never held back.
        const bool refundIfJoined = reserved && in.role == "host";
        ctx_.rooms->join(
            this->shared_from_this(), id_, in,
            [self = this->shared_from_this(), refundIfJoined](std::optional<Membership> m) {
                if (m && refundIfJoined) {
                    self->ctx_.rooms->refundJoin(limitKey(self->lease_->address()));
                }
                boost::asio::post(self->ws_.get_executor(), [self, m = std::move(m)]() mutable {
                    self->onJoined(std::move(m));
                });
            });
    }

    void onJoined(std::optional<Membership> member) {
        joinPending_ = false;
        if (member) {
            member_ = std::move(member);
            joinTimer_.cancel();
        } else if (!closing_) {
            armJoinTimer();  // a rejected resume may be followed by a fresh join
        }
        doRead();
    }

    void armJoinTimer() {
        joinTimer_.expires_after(ctx_.config.joinTimeout);
        joinTimer_.async_wait([self = this->shared_from_this()](boost::beast::error_code ec) {
            if (!ec && !self->member_ && !self->joinPending_) {
                self->onCloseRequest(boost::beast::websocket::close_code::policy_error);
            }
        });
    }

    void onReadError(boost::beast::error_code ec) {
        joinTimer_.cancel();
        holdTimer_.cancel();
        if (member_) {
            LeaveKind kind =
                (!closing_ && !closeReceived_ && isDrop(ec)) ? LeaveKind::dropped : LeaveKind::left;
            ctx_.rooms->leave(*member_, kind);
            member_.reset();
        }
        fail(ec, "websocket read");
    }

    void onSend(Wire text) {
        if (closing_) return;
        queuedBytes_ += text->size();
        if (queuedBytes_ > Config::kMaxQueuedBytesPerConnection) {
            logLine("closing a connection that does not read its messages");
            closing_ = true;
            boost::beast::error_code ignored;
            boost::beast::get_lowest_layer(ws_).socket().close(ignored);
            return;
        }
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) doWrite();
    }

    void doWrite() {
        // With more queued behind this message, hold partial segments back (TCP_CORK) so a
        // burst leaves in full segments and wakes the reader once, not once per message.
        // Uncorked as soon as the queue is empty, so a lone message is never delayed.
        if (!corked_ && queue_.size() > 1) setCork(true);
        ws_.text(true);
        ws_.async_write(
            boost::asio::buffer(*queue_.front()),
            boost::beast::bind_front_handler(&WsSession::onWrite, this->shared_from_this()));
    }

    void onWrite(boost::beast::error_code ec, std::size_t) {
        if (ec) return fail(ec, "websocket write");
        queuedBytes_ -= queue_.front()->size();
        queue_.pop_front();
        if (!queue_.empty()) return doWrite();
        if (corked_) setCork(false);
        if (pendingClose_) startClose();
    }

    void setCork(bool on) {
        corked_ = on;
        int value = on ? 1 : 0;
        auto& socket = boost::beast::get_lowest_layer(ws_).socket();
        ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof(value));
    }

    void onCloseRequest(std::uint16_t code) {
        if (pendingClose_ || !ws_.is_open()) return;
        closing_ = true;
        pendingClose_ = code;
        if (queue_.empty()) startClose();
    }

    void startClose() {
        // The pending read ends with websocket::error::closed once the peer answers (or the
        // handshake time-out tears the socket down).
        ws_.async_close(boost::beast::websocket::close_reason(pendingClose_),
                        [self = this->shared_from_this()](boost::beast::error_code) {});
    }

    boost::beast::websocket::stream<Stream, false> ws_;
    boost::beast::flat_buffer buffer_;
    ServerContext& ctx_;
    std::unique_ptr<AddressLease> lease_;
    boost::asio::steady_timer joinTimer_;
    boost::asio::steady_timer holdTimer_;  // a join held back by the join limit
    std::unique_ptr<Request> request_;     // only while the handshake runs
    std::deque<Wire> queue_;
    std::size_t queuedBytes_ = 0;
    std::optional<Membership> member_;
    const std::uint64_t id_;
    std::uint16_t pendingClose_ = 0;
    bool corked_ = false;
    bool closing_ = false;        // we decided to close: incoming messages are ignored
    bool joinPending_ = false;    // a join is held back or being decided
    bool closeReceived_ = false;  // the peer sent its close frame: it left on purpose
};

}  // namespace quorvel::signal
